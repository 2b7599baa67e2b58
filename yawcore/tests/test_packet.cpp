// CRC-16/ARC and the packet check.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_util.h"

namespace {

using yawtest::crc16_arc_bitwise;

TEST(YawcoreCrc, CheckValueAndTable) {
  const char* digits = "123456789";
  EXPECT_EQ(_crc16(0, reinterpret_cast<const uint8_t*>(digits), 9), 0xBB3D);
  for (int i = 0; i < 256; ++i) {
    const unsigned char b = static_cast<unsigned char>(i);
    ASSERT_EQ(crc16_table[i], crc16_arc_bitwise(&b, 1)) << "entry " << i;
  }
  // A computation split in two continues from the first part's value.
  const uint16_t first = _crc16(0, reinterpret_cast<const uint8_t*>(digits), 4);
  EXPECT_EQ(_crc16(first, reinterpret_cast<const uint8_t*>(digits) + 4, 5), 0xBB3D);
  EXPECT_EQ(_crc16(0x1234, reinterpret_cast<const uint8_t*>(digits), 0), 0x1234);
}

// Which bytes of a 32-byte packet the check covers: flip each byte of a valid packet.
TEST(YawcoreCrc, CoverageOf32BytePacket) {
  std::vector<unsigned char> pkt(32);
  for (int i = 0; i < 32; ++i) pkt[i] = static_cast<unsigned char>(i * 37 + 11);
  yawtest::stamp_crc(pkt.data(), 32);
  ASSERT_EQ(checkCrc(pkt.data(), 32), 0);
  for (int i = 0; i < 32; ++i) {
    std::vector<unsigned char> p = pkt;
    p[i] ^= 0x01;
    const bool covered = i >= 1 && i <= 29;  // bytes 1..27 and the CRC field itself
    EXPECT_EQ(checkCrc(p.data(), 32), covered ? -1 : 0) << "byte " << i;
  }
}

// With len 34 the range 1 .. len-5 reaches bytes 28 and 29: the stored CRC covers itself.
TEST(YawcoreCrc, Len34IncludesTheCrcBytes) {
  std::vector<unsigned char> pkt(34, 0x42);
  bool found = false;
  for (int b27 = 0; b27 < 256 && !found; ++b27) {
    pkt[27] = static_cast<unsigned char>(b27);
    for (int v = 0; v < 65536 && !found; ++v) {
      yawtest::put_u16(&pkt[28], static_cast<uint16_t>(v));
      found = crc16_arc_bitwise(&pkt[1], 29) == v;
    }
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(checkCrc(pkt.data(), 34), 0);
  // The same bytes checked as a 32-byte packet cover only bytes 1..27.
  const uint16_t crc27 = crc16_arc_bitwise(&pkt[1], 27);
  EXPECT_EQ(checkCrc(pkt.data(), 32), crc27 == (pkt[28] | pkt[29] << 8) ? 0 : -1);
  std::vector<unsigned char> p = pkt;
  p[30] ^= 0xFF;  // still outside the range
  EXPECT_EQ(checkCrc(p.data(), 34), 0);
}

TEST(YawcoreCrc, ShortOrNullPacketIsRefused) {
  std::vector<unsigned char> pkt(32, 0);
  yawtest::stamp_crc(pkt.data(), 30);
  EXPECT_EQ(checkCrc(pkt.data(), 30), 0);
  EXPECT_EQ(checkCrc(pkt.data(), 29), -1);
  EXPECT_EQ(checkCrc(pkt.data(), -5), -1);
  EXPECT_EQ(checkCrc(nullptr, 32), -1);
}

}  // namespace
