// BitStream: most-significant-bit-first reader over a byte range it does not own.
// Reading past the end is not an error: missing bits read as 0 and the position
// keeps moving, so get_left_bit() turns negative.
#ifndef NK_HDRKIT_BITSTREAM_H
#define NK_HDRKIT_BITSTREAM_H

#include <cstddef>
#include <cstdint>

namespace nk_hdrkit {

class BitStream {
 public:
  BitStream(const unsigned char* data, size_t len) : start(data), current(data), end(data + len) {}

  uint32_t bs_read_u1();
  uint32_t bs_read_u(int n);  // 0 <= n <= 32; the first bit read is the most significant
  uint32_t bs_read_u8() { return bs_read_u(8); }
  bool bs_eof() const { return current >= end; }
  // Unread bits: (end - current) * 8 + bits_left - 8.
  int get_left_bit() const { return static_cast<int>(end - current) * 8 + bits_left - 8; }

  const unsigned char* start;
  const unsigned char* current;
  const unsigned char* end;
  int bits_left = 8;  // unread bits of *current, 8 down to 1
};

}  // namespace nk_hdrkit

#endif
