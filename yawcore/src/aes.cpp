// AES-256 (FIPS 197) and the ECB, CBC and CTR modes (NIST SP 800-38A).
// The state is 16 bytes in column order (byte 4c + r is row r of column c), as in FIPS 197 3.4.
#include <yawcore/aes.h>

#include <array>
#include <cstring>

namespace {

constexpr int kNb = 4;   // columns of the state
constexpr int kNk = 8;   // 32-bit words of an AES-256 key
constexpr int kNr = 14;  // rounds of AES-256

// GF(2^8) arithmetic with the reduction polynomial x^8 + x^4 + x^3 + x + 1 (FIPS 197 4.2).
constexpr uint8_t xtime(uint8_t b) { return static_cast<uint8_t>((b << 1) ^ ((b & 0x80) ? 0x1B : 0x00)); }

constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  while (b) {
    if (b & 1) p ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return p;
}

// Multiplicative inverse as a^254 (a^255 = 1 for a != 0); {00} maps to itself (FIPS 197 5.1.1).
constexpr uint8_t gf_inv(uint8_t a) {
  uint8_t result = 1, base = a;
  for (int e = 254; e > 0; e >>= 1) {
    if (e & 1) result = gf_mul(result, base);
    base = gf_mul(base, base);
  }
  return a == 0 ? 0 : result;
}

constexpr uint8_t rotl8(uint8_t x, int s) { return static_cast<uint8_t>((x << s) | (x >> (8 - s))); }

// S-box: multiplicative inverse followed by the affine transformation with c = {63} (FIPS 197 5.1.1).
constexpr std::array<uint8_t, 256> make_sbox() {
  std::array<uint8_t, 256> s{};
  for (int i = 0; i < 256; ++i) {
    uint8_t b = gf_inv(static_cast<uint8_t>(i));
    s[i] = static_cast<uint8_t>(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
  }
  return s;
}

constexpr std::array<uint8_t, 256> make_inv_sbox(const std::array<uint8_t, 256>& s) {
  std::array<uint8_t, 256> inv{};
  for (int i = 0; i < 256; ++i) inv[s[i]] = static_cast<uint8_t>(i);
  return inv;
}

constexpr std::array<uint8_t, 256> kSbox = make_sbox();
constexpr std::array<uint8_t, 256> kInvSbox = make_inv_sbox(kSbox);
static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xED && kSbox[0xFF] == 0x16, "FIPS 197 Figure 7");

// Round constants x^(i-1) in GF(2^8); AES-256 uses Rcon[1..7] (FIPS 197 5.2).
constexpr uint8_t kRcon[8] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40};

using State = uint8_t[16];

// FIPS 197 5.2: 60 words w[0..59], stored as 240 bytes.
void KeyExpansion(uint8_t* round_key, const uint8_t* key) {
  std::memcpy(round_key, key, 4 * kNk);
  for (int i = kNk; i < kNb * (kNr + 1); ++i) {
    uint8_t temp[4];
    std::memcpy(temp, round_key + 4 * (i - 1), 4);
    if (i % kNk == 0) {
      const uint8_t t0 = temp[0];  // RotWord, then SubWord, then Rcon
      temp[0] = static_cast<uint8_t>(kSbox[temp[1]] ^ kRcon[i / kNk]);
      temp[1] = kSbox[temp[2]];
      temp[2] = kSbox[temp[3]];
      temp[3] = kSbox[t0];
    } else if (i % kNk == 4) {
      for (uint8_t& t : temp) t = kSbox[t];
    }
    for (int j = 0; j < 4; ++j) round_key[4 * i + j] = round_key[4 * (i - kNk) + j] ^ temp[j];
  }
}

void AddRoundKey(int round, State& s, const uint8_t* round_key) {
  for (int i = 0; i < 16; ++i) s[i] ^= round_key[16 * round + i];
}

void SubBytes(State& s) {
  for (uint8_t& b : s) b = kSbox[b];
}

void InvSubBytes(State& s) {
  for (uint8_t& b : s) b = kInvSbox[b];
}

// Row r is rotated left by r columns (FIPS 197 5.1.2): byte 4c + r takes byte 4((c + r) mod 4) + r.
constexpr uint8_t kShiftSource[16] = {0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11};
constexpr uint8_t kInvShiftSource[16] = {0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3};

void ShiftRows(State& s) {
  State t;
  for (int i = 0; i < 16; ++i) t[i] = s[kShiftSource[i]];
  std::memcpy(s, t, 16);
}

void InvShiftRows(State& s) {
  State t;
  for (int i = 0; i < 16; ++i) t[i] = s[kInvShiftSource[i]];
  std::memcpy(s, t, 16);
}

// Each column times a(x) = {03}x^3 + {01}x^2 + {01}x + {02} (FIPS 197 5.1.3).
void MixColumns(State& s) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = s + 4 * c;
    const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    col[0] = static_cast<uint8_t>(xtime(a0) ^ (xtime(a1) ^ a1) ^ a2 ^ a3);
    col[1] = static_cast<uint8_t>(a0 ^ xtime(a1) ^ (xtime(a2) ^ a2) ^ a3);
    col[2] = static_cast<uint8_t>(a0 ^ a1 ^ xtime(a2) ^ (xtime(a3) ^ a3));
    col[3] = static_cast<uint8_t>((xtime(a0) ^ a0) ^ a1 ^ a2 ^ xtime(a3));
  }
}

// Inverse: a^-1(x) = {0b}x^3 + {0d}x^2 + {09}x + {0e} (FIPS 197 5.3.3), from the multiples
// {02}, {04}, {08} of each byte.
void InvMixColumns(State& s) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = s + 4 * c;
    uint8_t m9[4], mb[4], md[4], me[4];
    for (int r = 0; r < 4; ++r) {
      const uint8_t x = col[r], x2 = xtime(x), x4 = xtime(x2), x8 = xtime(x4);
      m9[r] = static_cast<uint8_t>(x8 ^ x);
      mb[r] = static_cast<uint8_t>(x8 ^ x2 ^ x);
      md[r] = static_cast<uint8_t>(x8 ^ x4 ^ x);
      me[r] = static_cast<uint8_t>(x8 ^ x4 ^ x2);
    }
    col[0] = static_cast<uint8_t>(me[0] ^ mb[1] ^ md[2] ^ m9[3]);
    col[1] = static_cast<uint8_t>(m9[0] ^ me[1] ^ mb[2] ^ md[3]);
    col[2] = static_cast<uint8_t>(md[0] ^ m9[1] ^ me[2] ^ mb[3]);
    col[3] = static_cast<uint8_t>(mb[0] ^ md[1] ^ m9[2] ^ me[3]);
  }
}

// FIPS 197 5.1 Cipher.
void Cipher(State& s, const uint8_t* round_key) {
  AddRoundKey(0, s, round_key);
  for (int round = 1; round < kNr; ++round) {
    SubBytes(s);
    ShiftRows(s);
    MixColumns(s);
    AddRoundKey(round, s, round_key);
  }
  SubBytes(s);
  ShiftRows(s);
  AddRoundKey(kNr, s, round_key);
}

// FIPS 197 5.3 InvCipher.
void InvCipher(State& s, const uint8_t* round_key) {
  AddRoundKey(kNr, s, round_key);
  for (int round = kNr - 1; round > 0; --round) {
    InvShiftRows(s);
    InvSubBytes(s);
    AddRoundKey(round, s, round_key);
    InvMixColumns(s);
  }
  InvShiftRows(s);
  InvSubBytes(s);
  AddRoundKey(0, s, round_key);
}

void encrypt_block(const uint8_t* round_key, uint8_t* block) {
  State s;
  std::memcpy(s, block, 16);
  Cipher(s, round_key);
  std::memcpy(block, s, 16);
}

void decrypt_block(const uint8_t* round_key, uint8_t* block) {
  State s;
  std::memcpy(s, block, 16);
  InvCipher(s, round_key);
  std::memcpy(block, s, 16);
}

void xor_block(uint8_t* dst, const uint8_t* src) {
  for (unsigned i = 0; i < AES_BLOCKLEN; ++i) dst[i] ^= src[i];
}

}  // namespace

extern "C" {

void AES_init_ctx(struct AES_ctx* ctx, const uint8_t* key) { KeyExpansion(ctx->RoundKey, key); }

void AES_init_ctx_iv(struct AES_ctx* ctx, const uint8_t* key, const uint8_t* iv) {
  KeyExpansion(ctx->RoundKey, key);
  std::memcpy(ctx->Iv, iv, AES_BLOCKLEN);
}

void AES_ctx_set_iv(struct AES_ctx* ctx, const uint8_t* iv) { std::memcpy(ctx->Iv, iv, AES_BLOCKLEN); }

void AES_ECB_encrypt(const struct AES_ctx* ctx, uint8_t* buf) { encrypt_block(ctx->RoundKey, buf); }

void AES_ECB_decrypt(const struct AES_ctx* ctx, uint8_t* buf) { decrypt_block(ctx->RoundKey, buf); }

// SP 800-38A 6.2: C_j = CIPH(P_j xor C_{j-1}), C_0 = IV.
void AES_CBC_encrypt_buffer(struct AES_ctx* ctx, uint8_t* buf, uint32_t length) {
  for (uint32_t off = 0; length - off >= AES_BLOCKLEN; off += AES_BLOCKLEN) {
    uint8_t* block = buf + off;
    xor_block(block, ctx->Iv);
    encrypt_block(ctx->RoundKey, block);
    std::memcpy(ctx->Iv, block, AES_BLOCKLEN);
  }
}

// SP 800-38A 6.2: P_j = CIPH^-1(C_j) xor C_{j-1}.
void AES_CBC_decrypt_buffer(struct AES_ctx* ctx, uint8_t* buf, uint32_t length) {
  for (uint32_t off = 0; length - off >= AES_BLOCKLEN; off += AES_BLOCKLEN) {
    uint8_t* block = buf + off;
    uint8_t kept[AES_BLOCKLEN];
    std::memcpy(kept, block, AES_BLOCKLEN);
    decrypt_block(ctx->RoundKey, block);
    xor_block(block, ctx->Iv);
    std::memcpy(ctx->Iv, kept, AES_BLOCKLEN);
  }
}

// SP 800-38A 6.5 with the standard incrementing function over the whole 128-bit block.
void AES_CTR_xcrypt_buffer(struct AES_ctx* ctx, uint8_t* buf, uint32_t length) {
  uint32_t off = 0;
  while (off < length) {
    uint8_t stream[AES_BLOCKLEN];
    std::memcpy(stream, ctx->Iv, AES_BLOCKLEN);
    encrypt_block(ctx->RoundKey, stream);
    for (int i = AES_BLOCKLEN - 1; i >= 0; --i) {
      if (++ctx->Iv[i] != 0) break;
    }
    const uint32_t n = (length - off < AES_BLOCKLEN) ? length - off : AES_BLOCKLEN;
    for (uint32_t i = 0; i < n; ++i) buf[off + i] ^= stream[i];
    off += n;
  }
}

}  // extern "C"
