// libFuzzer target for wProcessTflite. Input byte 0 selects the direction, whether the CRC is
// fixed up (so that most inputs get past the check), whether the window is made full first and
// whether it is emptied afterwards; the rest is the packet.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <yawcore/yawcore.h>

namespace {

// Fuzzing fixture keys; they match no device.
const unsigned char kFuzzPacketKey[14] = "fuzz-pkt-key!";
const unsigned char kFuzzResultKey[26] = "fuzz-result-key-012345678";
const unsigned char kFuzzIv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wSetAesKeyMaterial(kFuzzPacketKey, 14, kFuzzResultKey, 26, kFuzzIv, 16);
  wInitTflite();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::vector<unsigned char> pkt(data + 1, data + size);
  const int len = static_cast<int>(pkt.size());
  if ((mode & 1) && len >= 30) {
    const uint16_t crc = _crc16(0, pkt.data() + 1, len - 5);
    pkt[28] = crc & 0xFF;
    pkt[29] = crc >> 8;
  }
  if ((mode & 0x40) && len >= 13) {  // a full window around the packet's reference: the model runs
    const float v = static_cast<float>((pkt[11] | pkt[12] << 8) / 3600.0);
    setToFullTFData2(v, 0, 0, v, 0, 0);
  }
  static const int kDirections[4] = {1, 0, -1, 2};
  unsigned char result[16];
  const int rc = wProcessTflite(pkt.empty() ? nullptr : pkt.data(), len, result, kDirections[(mode >> 1) & 3]);
  if (rc != 0 && rc != -1) __builtin_trap();
  if (g_tf_size < 0 || g_tf_size > 15) __builtin_trap();
  if (mode & 0x80) {  // now and then start from an empty window
    g_tf_size = 0;
  }
  return 0;
}
