/*
 * Reads bits singly and shifts them together, first bit highest: the bits 101 read with
 * bs_read_u(3) give 4 + 1 = 5.
 */
#include "BitStream.h"

namespace nk_hdrkit {

uint32_t BitStream::bs_read_u1() {
  bits_left--;
  uint32_t bit = 0;
  if (!bs_eof()) bit = (static_cast<uint32_t>(*current) >> bits_left) & 1u;
  if (bits_left == 0) {
    current++;
    bits_left = 8;
  }
  return bit;
}

uint32_t BitStream::bs_read_u(int n) {
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) value |= bs_read_u1() << (n - 1 - i);
  return value;
}

}  // namespace nk_hdrkit
