// AES-256 block cipher and modes against the published vectors and OpenSSL; the key slots.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// Takes two digits at a time, so "8ea2" gives the bytes 0x8E, 0xA2. The bound i + 1 < s.size()
// makes an empty string give an empty vector and drops an odd last digit instead of reading past
// the end. A pair that does not start with a hex digit makes std::stoi throw, which fails the
// test.
std::vector<uint8_t> hex(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// AES_init_ctx fills only the key schedule and leaves ctx.Iv unset. That is enough here because
// the ECB calls never read the chaining value. Both calls work in place, so the second one
// deciphers what the first one produced and must get back to the starting block.
TEST(YawcoreAes, Fips197AppendixC3) {
  const auto key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  auto block = hex("00112233445566778899aabbccddeeff");
  AES_ctx ctx;
  AES_init_ctx(&ctx, key.data());
  AES_ECB_encrypt(&ctx, block.data());
  EXPECT_EQ(block, hex("8ea2b7ca516745bfeafc49904b496089"));
  AES_ECB_decrypt(&ctx, block.data());
  EXPECT_EQ(block, hex("00112233445566778899aabbccddeeff"));
}

// NIST SP 800-38A F.2.5/F.2.6 (CBC-AES256) and F.5.5/F.5.6 (CTR-AES256).
const char* kSpKey = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
// Four blocks, 64 bytes once decoded; both mode vectors share this plaintext and kSpKey.
const char* kSpPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

// One row of the parameterised test; iv and cipher are hex strings decoded in the test body. name
// becomes the test's suffix, so it must be unique in the suite and hold only characters that
// GoogleTest accepts in a test name.
struct ModeVector {
  const char* name;
  bool ctr;
  const char* iv;
  const char* cipher;
};

class YawcoreAesSp80038a : public ::testing::TestWithParam<ModeVector> {};

TEST_P(YawcoreAesSp80038a, EncryptAndDecrypt) {
  const ModeVector& v = GetParam();
  const auto key = hex(kSpKey), iv = hex(v.iv), plain = hex(kSpPlain), cipher = hex(v.cipher);
  AES_ctx ctx;
  std::vector<uint8_t> buf = plain;
  AES_init_ctx_iv(&ctx, key.data(), iv.data());
  if (v.ctr) {
    AES_CTR_xcrypt_buffer(&ctx, buf.data(), static_cast<uint32_t>(buf.size()));
  } else {
    AES_CBC_encrypt_buffer(&ctx, buf.data(), static_cast<uint32_t>(buf.size()));
  }
  EXPECT_EQ(buf, cipher);
  // Decrypt in two calls: the context carries the chaining value / counter across them.
  AES_ctx_set_iv(&ctx, iv.data());
  // The pieces are 16 and 48 bytes, and both start on a block boundary. If the first call did not
  // leave the right chaining value in ctx, the plaintext would come out wrong from byte 16 on.
  for (uint32_t off : {0u, 16u}) {
    const uint32_t n = off == 0 ? 16u : static_cast<uint32_t>(buf.size()) - 16u;
    if (v.ctr) {
      // CTR has no separate decrypt call: XOR with the same key stream restores the plaintext,
      // provided the counter was first set back to the IV.
      AES_CTR_xcrypt_buffer(&ctx, buf.data() + off, n);
    } else {
      AES_CBC_decrypt_buffer(&ctx, buf.data() + off, n);
    }
  }
  EXPECT_EQ(buf, plain);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, YawcoreAesSp80038a,
    ::testing::Values(ModeVector{"CBC", false, "000102030405060708090a0b0c0d0e0f",
                                 "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                                 "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
                      ModeVector{"CTR", true, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
                                 "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
                                 "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"}),
    [](const ::testing::TestParamInfo<ModeVector>& info) { return std::string(info.param.name); });

// Reference result from OpenSSL. Padding is switched off so that the output is as long as the
// input and can be compared directly; CBC and ECB input must therefore be whole blocks, while CTR
// takes any length. ECB callers pass a null iv.
std::vector<uint8_t> openssl_run(const EVP_CIPHER* cipher, bool enc, const uint8_t* key, const uint8_t* iv,
                                 const std::vector<uint8_t>& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, enc ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<uint8_t> out(in.size() + 32);
  int n = 0, m = 0;
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n) + static_cast<size_t>(m));
  return out;
}

// Random keys, IVs and buffers against OpenSSL EVP; the IV set includes counters that carry
// across several bytes (…ff ff fe) and wrap around 2^128.
TEST(YawcoreAes, MatchesOpenSslOnRandomInput) {
  // The fixed seed gives the same keys and lengths on every run, so a trial number printed by a
  // failure can be reproduced.
  std::mt19937 rng(20240611);
  auto bytes = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  };
  for (int trial = 0; trial < 60; ++trial) {
    const auto key = bytes(32);
    auto iv = bytes(16);
    // With the low eight bytes at 0xFF, the first counter increment clears them and carries into
    // byte 7.
    if (trial % 3 == 1) std::memset(iv.data() + 8, 0xFF, 8);
    // An IV of all 0xFF bytes becomes all zeros after the first CTR block.
    if (trial % 3 == 2) std::memset(iv.data(), 0xFF, 16);
    // Gives 0 to 8 blocks, so zero-length CBC buffers are tried as well.
    const size_t blocks = rng() % 9;
    const auto plain = bytes(blocks * 16);
    AES_ctx ctx;

    std::vector<uint8_t> buf = plain;
    AES_init_ctx_iv(&ctx, key.data(), iv.data());
    AES_CBC_encrypt_buffer(&ctx, buf.data(), static_cast<uint32_t>(buf.size()));
    ASSERT_EQ(buf, openssl_run(EVP_aes_256_cbc(), true, key.data(), iv.data(), plain)) << "CBC trial " << trial;
    AES_ctx_set_iv(&ctx, iv.data());
    AES_CBC_decrypt_buffer(&ctx, buf.data(), static_cast<uint32_t>(buf.size()));
    ASSERT_EQ(buf, plain);

    // The ECB check needs one full block, so trials with an empty plaintext skip it. It can reuse
    // ctx because the CBC calls change only the chaining value, not the key schedule.
    if (!plain.empty()) {
      std::vector<uint8_t> blk(plain.begin(), plain.begin() + 16);
      AES_ECB_encrypt(&ctx, blk.data());
      ASSERT_EQ(blk, openssl_run(EVP_aes_256_ecb(), true, key.data(), nullptr,
                                 std::vector<uint8_t>(plain.begin(), plain.begin() + 16)));
    }

    // CTR on any length, split at a block boundary.
    const auto data = bytes(rng() % 150);
    buf = data;
    AES_init_ctx_iv(&ctx, key.data(), iv.data());
    // The cut is 0, 16, 32 or 48, limited to the data size: 20 bytes with a draw of 48 gives a cut
    // of 20 and an empty second call. A cut inside a block with data after it would not match,
    // since every call starts on a new key-stream block and the unused rest of the last one is
    // lost.
    const uint32_t cut = static_cast<uint32_t>(std::min<size_t>(data.size(), 16 * (rng() % 4)));
    AES_CTR_xcrypt_buffer(&ctx, buf.data(), cut);
    AES_CTR_xcrypt_buffer(&ctx, buf.data() + cut, static_cast<uint32_t>(data.size()) - cut);
    ASSERT_EQ(buf, openssl_run(EVP_aes_256_ctr(), true, key.data(), iv.data(), data)) << "CTR trial " << trial;
  }
}

// ---- Key slots -------------------------------------------------------------------------------

class YawcoreKeySlots : public ::testing::Test {
 protected:
  // The keys must be provisioned before wInitTflite, which reads them. Its return value is ignored
  // because it reports whether the model loaded; isInit becomes 1 even without a model, and the
  // slots need only that.
  void SetUp() override {
    ASSERT_EQ(yawtest::provision_fixture_keys(), 0);
    wInitTflite();  // installs the fixture IV and a 2-slot table
    ASSERT_EQ(isInit, 1);
  }
  // Passing null pointers also wipes the provisioned material, so a later test in the same process
  // does not inherit the fixture keys.
  void TearDown() override {
    wReleaseTflite();
    wSetAesKeyMaterial(nullptr, 0, nullptr, 0, nullptr, 0);
  }

  // What a slot holding `key` must produce for `plain` (already a multiple of 16).
  static std::vector<uint8_t> expected_cbc(const uint8_t* key, size_t key_len, std::vector<uint8_t> plain) {
    const auto k = yawtest::slot_key(key, key_len);
    yawtest::openssl_cbc(true, k.data(), yawtest::kIv, plain.data(), static_cast<int>(plain.size()));
    return plain;
  }
};

// A length of 16 is already a whole block, so no fill block is added and the four 0xA5 guard bytes
// must survive. The second encryption of the same plaintext would differ if the chain went on from
// the first call.
TEST_F(YawcoreKeySlots, FullBlockIsWrittenExactlyAndEachCallRestartsFromTheIv) {
  std::vector<uint8_t> buf(20, 0xA5);
  for (int i = 0; i < 16; ++i) buf[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> plain16(buf.begin(), buf.begin() + 16);
  ASSERT_EQ(aes_encrypt(1, buf.data(), 16), 0);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 16),
            expected_cbc(yawtest::kResultKey, sizeof yawtest::kResultKey, plain16));
  for (int i = 16; i < 20; ++i) EXPECT_EQ(buf[i], 0xA5) << "byte " << i << " past the block";
  std::vector<uint8_t> again = plain16;
  ASSERT_EQ(aes_encrypt(1, again.data(), 16), 0);
  EXPECT_EQ(again, std::vector<uint8_t>(buf.begin(), buf.begin() + 16));
  // Deciphering restores the bytes exactly, and enciphering again gives the same block.
  ASSERT_EQ(aes_decrypt(1, again.data(), 16), 0);
  EXPECT_EQ(again, plain16);
  ASSERT_EQ(aes_encrypt(1, again.data(), 16), 0);
  ASSERT_EQ(aes_decrypt(1, again.data(), 16), 0);
  EXPECT_EQ(again, plain16);
}

// 20 bytes are filled up to 32, so 12 bytes of 0x0F are added; the fill value does not depend on
// the count, unlike PKCS#7, which would use 0x0C. The last 8 bytes of the buffer must stay 0x55.
TEST_F(YawcoreKeySlots, PartialBlockIsFilledWith0x0F) {
  std::vector<uint8_t> buf(40, 0x55);
  for (int i = 0; i < 20; ++i) buf[i] = static_cast<uint8_t>(0x30 + i);
  ASSERT_EQ(aes_encrypt(0, buf.data(), 20), 0);
  std::vector<uint8_t> plain(32, 0x0F);
  for (int i = 0; i < 20; ++i) plain[i] = static_cast<uint8_t>(0x30 + i);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 32),
            expected_cbc(yawtest::kPacketKey, sizeof yawtest::kPacketKey, plain));
  for (int i = 32; i < 40; ++i) EXPECT_EQ(buf[i], 0x55);
}

TEST_F(YawcoreKeySlots, KeysAreTruncatedTo32AndZeroPadded) {
  unsigned char long_key[40];
  for (int i = 0; i < 40; ++i) long_key[i] = static_cast<unsigned char>(200 - i);
  setIndexKeys(0, long_key, 40);
  std::vector<uint8_t> a(16, 7);
  ASSERT_EQ(aes_encrypt(0, a.data(), 16), 0);
  EXPECT_EQ(a, expected_cbc(long_key, 32, std::vector<uint8_t>(16, 7)));

  const unsigned char short_key[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  // Storing the short key over the long one also shows that bytes 14..31 are cleared and do not
  // keep the earlier key's values.
  setIndexKeys(0, short_key, 14);
  std::vector<uint8_t> b(16, 7);
  ASSERT_EQ(aes_encrypt(0, b.data(), 16), 0);
  EXPECT_EQ(b, expected_cbc(short_key, 14, std::vector<uint8_t>(16, 7)));  // bytes 14..31 zero
}

TEST_F(YawcoreKeySlots, InvalidParametersChangeNothing) {
  const unsigned char other[32] = {9};
  const std::vector<uint8_t> plain(16, 3);
  const auto with_result_key = expected_cbc(yawtest::kResultKey, sizeof yawtest::kResultKey, plain);
  // message tells the two kinds of refusal apart: bad arguments print a line, while an index
  // beyond the 2-slot table is ignored silently.
  struct Case {
    int index;
    const unsigned char* key;
    int len;
    bool message;
  } cases[] = {{-1, other, 32, true}, {1, nullptr, 32, true}, {1, other, -1, true}, {2, other, 32, false}};
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    setIndexKeys(c.index, c.key, c.len);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message ? "parameter is invalid\n" : "") << c.index;
    // Enciphering with slot 1 after each refused call shows that its key is still the fixture's
    // result key.
    std::vector<uint8_t> buf = plain;
    ASSERT_EQ(aes_encrypt(1, buf.data(), 16), 0);
    EXPECT_EQ(buf, with_result_key) << "slot 1 changed by index " << c.index;
  }
  std::vector<uint8_t> buf = plain;
  EXPECT_EQ(aes_encrypt(2, buf.data(), 16), -1);  // index 2 was refused: there is no slot 2
  EXPECT_EQ(buf, plain);
}

TEST_F(YawcoreKeySlots, MissingSlotOrTableRefusesAndLeavesTheBuffer) {
  const std::vector<uint8_t> plain(16, 0x11);
  std::vector<uint8_t> buf = plain;
  EXPECT_EQ(aes_encrypt(-1, buf.data(), 16), -1);
  EXPECT_EQ(aes_decrypt(5, buf.data(), 16), -1);
  EXPECT_EQ(aes_encrypt(1, nullptr, 16), -1);
  EXPECT_EQ(aes_encrypt(1, buf.data(), -16), -1);
  // Replacing the table drops the fixture keys, so slot 1 exists here but is empty, which must be
  // refused just like an index out of range.
  ASSERT_NE(initAesKeyNumbers(3), nullptr);  // a new table: every slot empty
  EXPECT_EQ(aes_encrypt(1, buf.data(), 16), -1);
  destroyAesKeys();
  EXPECT_EQ(aes_encrypt(0, buf.data(), 16), -1);
  EXPECT_EQ(aes_decrypt(0, buf.data(), 16), -1);
  setIndexKeys(0, yawtest::kPacketKey, 14);  // no table: nothing stored
  EXPECT_EQ(aes_encrypt(0, buf.data(), 16), -1);
  // One comparison at the end covers all the refused calls above, since each was given this same
  // buffer.
  EXPECT_EQ(buf, plain);
  EXPECT_EQ(initAesKeyNumbers(0), nullptr);
}

}  // namespace
