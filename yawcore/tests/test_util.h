// Test fixtures: fixture key material, and a device/receiver pair built on OpenSSL (independent
// of the library's own cipher and CRC code).
#ifndef YAWCORE_TESTS_TEST_UTIL_H
#define YAWCORE_TESTS_TEST_UTIL_H

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <yawcore/yawcore.h>

namespace yawtest {

// Test fixtures only; they match no device.
inline const unsigned char kPacketKey[14] = {'t', 'e', 's', 't', '-', 'p', 'k', 't', '-', 'k', 'e', 'y', '!', 0};
inline const unsigned char kResultKey[26] = {'t', 'e', 's', 't', '-', 'r', 'e', 's', 'u', 'l', 't', '-', 'k',
                                             'e', 'y', '-', '0', '1', '2', '3', '4', '5', '6', '7', '8', 0};
inline const unsigned char kIv[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                      0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

inline int provision_fixture_keys() {
  return wSetAesKeyMaterial(kPacketKey, sizeof kPacketKey, kResultKey, sizeof kResultKey, kIv, sizeof kIv);
}

// A key as a slot holds it: zero-padded to 32 bytes.
inline std::array<unsigned char, 32> slot_key(const unsigned char* key, size_t len) {
  std::array<unsigned char, 32> k{};
  std::memcpy(k.data(), key, len < 32 ? len : 32);
  return k;
}

// AES-256-CBC without padding through OpenSSL EVP; len a multiple of 16.
inline void openssl_cbc(bool encrypt, const unsigned char* key32, const unsigned char* iv, unsigned char* buf,
                        int len) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key32, iv, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<unsigned char> out(len + 16);
  int n = 0, m = 0;
  EVP_CipherUpdate(ctx, out.data(), &n, buf, len);
  EVP_CipherFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  std::memcpy(buf, out.data(), len);
}

// Bitwise CRC-16/ARC (reflected 0xA001, initial 0, no final xor).
inline uint16_t crc16_arc_bitwise(const unsigned char* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

// Stores the CRC of bytes 1 .. len-5 at offsets 28..29.
inline void stamp_crc(unsigned char* pkt, int len) {
  const uint16_t crc = crc16_arc_bitwise(pkt + 1, len - 5);
  pkt[28] = crc & 0xFF;
  pkt[29] = crc >> 8;
}

inline void put_u16(unsigned char* p, uint16_t v) {
  p[0] = v & 0xFF;
  p[1] = v >> 8;
}

struct PacketFields {
  uint8_t type = 4;
  uint16_t heading = 0;    // tenths of a degree
  uint16_t second = 0;     // type 0/1: offset 7, unsigned
  uint16_t reference = 0;  // type 4: offset 11
  uint8_t aux = 0;         // type 4: offset 13
  int16_t second4 = 0;     // type 4: offset 14, signed
  bool encipher = true;    // cipher marker 0xC3 and bytes 4..19 enciphered with the packet key
};

// A 32-byte device packet as the device sends it.
inline std::vector<unsigned char> make_packet(const PacketFields& f) {
  std::vector<unsigned char> p(32, 0);
  p[0] = 0xAA;
  p[1] = f.encipher ? 0xC3 : 0x00;
  p[2] = f.type;
  p[3] = 0x5A;
  put_u16(&p[4], f.heading);
  if (f.type == 4) {
    put_u16(&p[11], f.reference);
    p[13] = f.aux;
    put_u16(&p[14], static_cast<uint16_t>(f.second4));
  } else {
    put_u16(&p[7], f.second);
  }
  p[18] = 0x77;  // payload bytes that are not examined
  p[24] = 0x99;
  if (f.encipher) {
    const auto key = slot_key(kPacketKey, sizeof kPacketKey);
    openssl_cbc(true, key.data(), kIv, &p[4], 16);
  }
  stamp_crc(p.data(), 32);
  p[30] = 0xEE;
  p[31] = 0xEF;
  return p;
}

inline std::vector<unsigned char> heading_packet(uint16_t heading, uint16_t reference) {
  PacketFields f;
  f.heading = heading;
  f.reference = reference;
  return make_packet(f);
}

struct Record {
  float heading;
  float second;
  unsigned char rest[8];
};

// Deciphers a result record as the receiver does.
inline Record open_record(const unsigned char* enc) {
  unsigned char buf[16];
  std::memcpy(buf, enc, 16);
  const auto key = slot_key(kResultKey, sizeof kResultKey);
  openssl_cbc(false, key.data(), kIv, buf, 16);
  Record r;
  std::memcpy(&r.heading, buf, 4);
  std::memcpy(&r.second, buf + 4, 4);
  std::memcpy(r.rest, buf + 8, 8);
  return r;
}

}  // namespace yawtest

#endif
