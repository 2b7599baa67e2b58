// Numbered key slots and the CBC wrappers the predictor uses (one shared cipher context).
#include <yawcore/yawcore.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace {

// Every stored key takes this many bytes, the size KeyExpansion reads, so a slot can be passed to
// it whatever length the caller gave.
constexpr int kSlotKeyBytes = 32;
constexpr unsigned char kFillByte = 0x0F;  // fill up to the block size, whatever its count

// Owned here even though initAesKeyNumbers also returns it. A non-null entry is its own allocation
// of kSlotKeyBytes; a null entry is an empty slot.
unsigned char** g_key_slots = nullptr;
int g_key_slot_count = 0;
uint8_t g_iv[AES_BLOCKLEN];
bool g_iv_set = false;
AES_ctx g_ctx;  // shared by the wrappers; wiped after every use

// The slot's key, or null when the slot is missing or empty.
const unsigned char* slot_key(int index) {
  if (g_key_slots == nullptr || index < 0 || index >= g_key_slot_count) return nullptr;
  return g_key_slots[index];
}

// The index must already be in range. The key is wiped while its memory is still held, and the
// null entry then makes slot_key report an empty slot.
void release_slot(int index) {
  if (g_key_slots[index] != nullptr) {
    yawcore::secure_wipe(g_key_slots[index], kSlotKeyBytes);
    std::free(g_key_slots[index]);
    g_key_slots[index] = nullptr;
  }
}

}  // namespace

namespace yawcore {

void secure_wipe(void* p, size_t n) {
  // Volatile writes count as visible effects, so they stay even when the memory is freed right
  // afterwards.
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n--) *v++ = 0;
}

void set_slot_iv(const uint8_t* iv) {
  std::memcpy(g_iv, iv, AES_BLOCKLEN);
  g_iv_set = true;
}

void clear_slot_iv() {
  secure_wipe(g_iv, sizeof g_iv);
  g_iv_set = false;
}

}  // namespace yawcore

extern "C" {

unsigned char** initAesKeyNumbers(int count) {
  if (count <= 0) return nullptr;
  // The old table goes before the new one is allocated, so a failed allocation leaves no table at
  // all, while a count of zero or less leaves the old one in place.
  destroyAesKeys();
  auto** table = static_cast<unsigned char**>(std::calloc(static_cast<size_t>(count), sizeof(unsigned char*)));
  if (table == nullptr) return nullptr;
  g_key_slots = table;
  g_key_slot_count = count;
  return table;
}

void setIndexKeys(int index, const unsigned char* key, int len) {
  if (key == nullptr || index < 0 || len < 0) {
    std::printf("parameter is invalid\n");
    return;
  }
  if (g_key_slots == nullptr || index >= g_key_slot_count) return;
  // Starting from zeros pads a short key: 14 bytes leave bytes 14 to 31 zero. The old key is
  // released only after the copy, so a failed allocation keeps it.
  auto* buf = static_cast<unsigned char*>(std::calloc(1, kSlotKeyBytes));
  if (buf == nullptr) return;
  std::memcpy(buf, key, len < kSlotKeyBytes ? static_cast<size_t>(len) : kSlotKeyBytes);
  release_slot(index);
  g_key_slots[index] = buf;
}

void destroyAesKeys(void) {
  if (g_key_slots == nullptr) return;
  for (int i = 0; i < g_key_slot_count; ++i) release_slot(i);
  std::free(g_key_slots);
  g_key_slots = nullptr;
  g_key_slot_count = 0;
}

int aes_encrypt(int index, unsigned char* buf, int len) {
  if (buf == nullptr || len < 0) return -1;
  const unsigned char* key = slot_key(index);
  if (key == nullptr || !g_iv_set) return -1;
  // Rounds up to whole blocks: 20 gives 35 / 16 * 16 = 32, and 16 stays 16. The caller's buffer
  // needs room for this size, since all of it is written back.
  const size_t padded = (static_cast<size_t>(len) + AES_BLOCKLEN - 1) / AES_BLOCKLEN * AES_BLOCKLEN;
  if (padded == 0) return 0;
  auto* tmp = static_cast<unsigned char*>(std::malloc(padded));
  if (tmp == nullptr) return -1;
  std::memset(tmp, kFillByte, padded);
  std::memcpy(tmp, buf, static_cast<size_t>(len));
  AES_init_ctx_iv(&g_ctx, key, g_iv);
  AES_CBC_encrypt_buffer(&g_ctx, tmp, static_cast<uint32_t>(padded));
  yawcore::secure_wipe(&g_ctx, sizeof g_ctx);
  std::memcpy(buf, tmp, padded);
  std::free(tmp);
  return 0;
}

int aes_decrypt(int index, unsigned char* buf, int len) {
  if (buf == nullptr || len < 0) return -1;
  const unsigned char* key = slot_key(index);
  if (key == nullptr || !g_iv_set) return -1;
  AES_init_ctx_iv(&g_ctx, key, g_iv);
  AES_CBC_decrypt_buffer(&g_ctx, buf, static_cast<uint32_t>(len));
  yawcore::secure_wipe(&g_ctx, sizeof g_ctx);
  return 0;
}

}  // extern "C"
