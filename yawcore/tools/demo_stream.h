// The demo's device: a turning device that sends enciphered packets (type-4 prediction requests,
// a type-0 heading report every 25th packet, a transmission error every 97th), and the receiver
// that opens the result records. Shared by yawcore_demo (600 packets, plotted) and
// yawcore_replay (any number, digested).
#ifndef YAWCORE_TOOLS_DEMO_STREAM_H_
#define YAWCORE_TOOLS_DEMO_STREAM_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <yawcore/yawcore.h>

namespace yawdemo {

// DEMO KEYS: for the demo tools only. Real deployments provision their own material.
inline const unsigned char kDemoPacketKey[14] = "demo-pkt-key!";
inline const unsigned char kDemoResultKey[26] = "demo-result-key-000000000";
inline const unsigned char kDemoIv[16] = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
                                          0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};

inline int provision_demo_keys() { return wSetAesKeyMaterial(kDemoPacketKey, 14, kDemoResultKey, 26, kDemoIv, 16); }

inline void slot_key(const unsigned char* key, size_t len, uint8_t out[32]) {
  std::memset(out, 0, 32);
  std::memcpy(out, key, len);
}

inline void put_u16(unsigned char* p, uint16_t v) {
  p[0] = v & 0xFF;
  p[1] = v >> 8;
}

// What the device sends: a type-4 prediction request or a type-0 heading report.
inline std::vector<unsigned char> device_packet(uint8_t type, uint16_t heading, uint16_t reference, int16_t second) {
  std::vector<unsigned char> p(32, 0);
  p[0] = 0xAA;
  p[1] = 0xC3;
  p[2] = type;
  put_u16(&p[4], heading);
  if (type == 4) {
    put_u16(&p[11], reference);
    p[13] = 1;
    put_u16(&p[14], static_cast<uint16_t>(second));
  } else {
    put_u16(&p[7], static_cast<uint16_t>(second));
  }
  uint8_t key[32];
  slot_key(kDemoPacketKey, sizeof kDemoPacketKey, key);
  AES_ctx ctx;
  AES_init_ctx_iv(&ctx, key, kDemoIv);
  AES_CBC_encrypt_buffer(&ctx, &p[4], 16);
  const uint16_t crc = _crc16(0, &p[1], 27);
  put_u16(&p[28], crc);
  return p;
}

// What the receiver does with a record.
inline void open_record(const unsigned char* enc, float* heading, float* second) {
  uint8_t buf[16], key[32];
  std::memcpy(buf, enc, 16);
  slot_key(kDemoResultKey, sizeof kDemoResultKey, key);
  AES_ctx ctx;
  AES_init_ctx_iv(&ctx, key, kDemoIv);
  AES_CBC_decrypt_buffer(&ctx, buf, 16);
  std::memcpy(heading, buf, 4);
  std::memcpy(second, buf + 4, 4);
}

// A device turning back and forth, with a faster weave on top, in tenths of a degree per packet
// (steps stay well below the 100-tenth gap limit), and what the device reports: the reference
// with noise.
struct Trajectory {
  std::vector<double> reference, device;
};

inline Trajectory make_trajectory(int n) {
  Trajectory t;
  t.reference.resize(n);
  t.device.resize(n);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 4.0);
  for (int i = 0; i < n; ++i) {
    t.reference[i] = 1800.0 + 800.0 * std::sin(i * 2.0 * M_PI / 300.0) + 300.0 * std::sin(i * 2.0 * M_PI / 70.0);
    t.device[i] = t.reference[i] + noise(rng);
  }
  return t;
}

inline bool is_report(int i) { return i % 25 == 24; }
inline bool is_corrupted(int i) { return i % 97 == 50; }

// Packet i of the stream, as it arrives.
inline std::vector<unsigned char> stream_packet(const Trajectory& t, int i) {
  const uint16_t ref = static_cast<uint16_t>(std::lround(std::clamp(t.reference[i], 0.0, 3600.0)));
  const uint16_t hd = static_cast<uint16_t>(std::lround(std::clamp(t.device[i], 0.0, 3600.0)));
  auto pkt = device_packet(is_report(i) ? 0 : 4, hd, ref, static_cast<int16_t>(50));
  if (is_corrupted(i)) pkt[9] ^= 0x10;  // a transmission error
  return pkt;
}

}  // namespace yawdemo

#endif
