// Heading predictor: packet handling, the history window and its clamp.
#include <android/log.h>

#include <cmath>
#include <cstring>
#include <string>

#include <yawcore/yawcore.h>

#include "internal.h"

namespace {

constexpr int kWindowRows = 15;
constexpr int kFillRows = 12;              // below this many rows a pair is appended without the model
constexpr float kGapLimit = 0.027777778f;  // 1/36 of a turn: 100 tenths of a degree
constexpr unsigned char kCipherMarker = 0xC3;
constexpr int kPacketSlot = 0;
constexpr int kResultSlot = 1;

uint16_t read_u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Tenths of a degree to the window's scale: 0..1 for 0..3600, divided in double precision.
float tenths_to_value(double tenths) { return static_cast<float>(tenths / 3600.0); }

bool in_degree_range(float deg) { return deg >= -360.0f && deg <= 360.0f; }

void set_row(int row, float v0, float v1, float v2) {
  g_tf_data[row][0] = v0;
  g_tf_data[row][1] = v1;
  g_tf_data[row][2] = v2;
}

// Moves the window toward row 0 (by one row when 14 are held, else by two) and puts the pair
// into rows 13 and 14.
void shift_in_pair(float a0, float a1, float a2, float b0, float b1, float b2) {
  const int shift = g_tf_size == 14 ? 1 : 2;
  std::memmove(&g_tf_data[0][0], &g_tf_data[shift][0], sizeof(float) * 3 * (kWindowRows - shift));
  set_row(13, a0, a1, a2);
  set_row(14, b0, b1, b2);
  g_tf_size = kWindowRows;
}

// Deciphers the payload block of a local packet copy when the marker asks for it.
bool decipher_payload(unsigned char* pkt) {
  if (pkt[1] != kCipherMarker) return true;
  return aes_decrypt(kPacketSlot, pkt + 4, 16) == 0;
}

}  // namespace

extern "C" {

int isInit = 0;
float g_tf_data[15][3] = {};
int g_tf_size = 0;
float tfValueMaxOff = 0.083333336f;

int wInitTflite(void) {
  yawcore::KeyMaterial km;
  std::string error;
  if (!yawcore::load_key_material(&km, &error)) {
    yawcore::log_fz(ANDROID_LOG_ERROR, "wInitTflite", __LINE__, "%s; library not initialised.", error.c_str());
    wReleaseTflite();
    return 0;
  }
  initAesKeyNumbers(2);
  setIndexKeys(kPacketSlot, km.packet_key, yawcore::kPacketKeyLen);
  setIndexKeys(kResultSlot, km.result_key, yawcore::kResultKeyLen);
  yawcore::set_slot_iv(km.iv);
  yawcore::secure_wipe(&km, sizeof km);
  const int ready = nCreate(0);
  isInit = 1;
  return ready;
}

void wReleaseTflite(void) {
  if (isInit != 1) return;
  destroyAesKeys();
  yawcore::clear_slot_iv();
  nRelease();
  isInit = 0;
}

int wProcessTflite(const unsigned char* packet, int len, void* result, int direction) {
  if (isInit == 0) return -1;
  if (packet == nullptr || result == nullptr || len < 30 || checkCrc(packet, len) != 0) return -1;
  const unsigned char type = packet[2];
  if (type != 0 && type != 1 && type != 4) return 0;

  unsigned char pkt[30];  // the fields read lie in bytes 0..29; the caller's packet stays as sent
  std::memcpy(pkt, packet, sizeof pkt);
  if (!decipher_payload(pkt)) return -1;
  const uint16_t heading = read_u16(pkt + 4);
  if (heading > 3600) return -1;

  float out0 = 0.0f, out1 = 0.0f;
  if (type == 4) {
    const uint16_t reference = read_u16(pkt + 11);
    const unsigned char aux = pkt[13];
    const int16_t second = static_cast<int16_t>(read_u16(pkt + 14));
    const float* p = getTFData2(tenths_to_value(heading), 0.0f, 0.0f, tenths_to_value(reference), 0.0f, 0.0f);
    int v = static_cast<int>(p[0] * 3600.0f - 1800.0f);
    while (v > 3600) v -= 3600;
    while (v < 0) v += 3600;
    g_PCCmd_data[0] = static_cast<int16_t>(v);
    g_PCCmd_data[1] = second;
    g_PCCmd_data[2] = aux;
    const float h = static_cast<float>((direction == 1 ? v : -v) / 10.0);
    const float s = static_cast<float>(second / 10.0);
    out0 = in_degree_range(h) ? h : 0.0f;
    out1 = in_degree_range(h) && in_degree_range(s) ? s : 0.0f;
  } else {
    const uint16_t second = read_u16(pkt + 7);
    const float h = static_cast<float>((direction == 1 ? heading : -static_cast<int>(heading)) / 10.0);
    const float s = static_cast<float>(second / 10.0);
    if (in_degree_range(h)) {
      out0 = h;
      out1 = s;
    }
  }

  unsigned char record[16] = {};
  std::memcpy(record, &out0, 4);
  std::memcpy(record + 4, &out1, 4);
  if (aes_encrypt(kResultSlot, record, sizeof record) != 0) return -1;
  std::memcpy(result, record, sizeof record);
  return 0;
}

float* getTFData2(float a0, float a1, float a2, float b0, float b1, float b2) {
  int n = g_tf_size;
  if (n < 0 || n > kWindowRows) n = 0;  // the size is a writable global: never index past the window
  if (n > 0) {
    const float last = g_tf_data[n - 1][0];
    if (std::fabs(a0 - last) > kGapLimit || std::fabs(b0 - last) > kGapLimit) n = 0;
  }
  if (n < kFillRows) {
    set_row(n, a0, a1, a2);
    set_row(n + 1, b0, b1, b2);
    g_tf_size = n + 2;
    return g_tf_data[n + 1];
  }
  shift_in_pair(a0, a1, a2, b0, b1, b2);

  float scratch[kWindowRows * 3];  // the model's input takes the ten oldest rows
  std::memcpy(scratch, g_tf_data, sizeof scratch);
  nCopyToInput(scratch, 0, 0);
  const int status = nInvokeModel();
  float* out = nGetOutputTensor();
  // Without a fresh model output (not ready, or the run failed) the prediction is b0.
  if (status != 0 || out == nullptr) return g_tf_data[14];
  // A non-finite output counts as too far away.
  if (!std::isfinite(out[0]) || !(std::fabs(out[0] - b0) <= tfValueMaxOff)) out[0] = b0;
  return out;
}

void setToFullTFData2(float a0, float a1, float a2, float b0, float b1, float b2) {
  shift_in_pair(a0, a1, a2, b0, b1, b2);
}

}  // extern "C"
