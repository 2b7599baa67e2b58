// Library-internal helpers shared by the source files of libyawcore (not exported).
#ifndef YAWCORE_INTERNAL_H
#define YAWCORE_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace yawcore {

constexpr int kPacketKeyLen = 14;  // slot 0: 13 characters and a terminating zero byte
constexpr int kResultKeyLen = 26;  // slot 1: 25 characters and a terminating zero byte
constexpr int kIvLen = 16;

// Overwrites n bytes in a way the compiler may not drop.
void secure_wipe(void* p, size_t n);

// The IV that aes_encrypt/aes_decrypt start every chain from; without one they refuse.
void set_slot_iv(const uint8_t* iv);
void clear_slot_iv();

struct KeyMaterial {
  uint8_t packet_key[kPacketKeyLen];
  uint8_t result_key[kResultKeyLen];
  uint8_t iv[kIvLen];
};

// Fills `out` from the material set by wSetAesKeyMaterial, or else from the file named by
// YAWCORE_KEY_FILE. On failure returns false with a reason (never containing key bytes).
bool load_key_material(KeyMaterial* out, std::string* error);

// Model runner log line: "[tfLite/tf-sdk <func>:<line>] " + message, tag "fz".
void log_fz(int prio, const char* func, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));

}  // namespace yawcore

#endif
