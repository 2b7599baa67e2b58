// The exported SR_ plane routines.
#include "sr_yuv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(SrYuv, ARGBToRGB24KeepsTheFirstThreeBytesInOrder) {
  const uint8_t rgba[2 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t rgb[2 * 2 * 3] = {};
  // Strides are in bytes: 8 is two 4-byte pixels and 6 is two 3-byte pixels, so neither side has
  // row padding. Bytes 4, 8, 12 and 16 are the ones dropped.
  ASSERT_EQ(SR_ARGBToRGB24(rgba, 8, rgb, 6, 2, 2), 0);
  const uint8_t expected[] = {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(rgb[i], expected[i]) << i;
  EXPECT_EQ(SR_ARGBToRGB24(nullptr, 8, rgb, 6, 2, 2), -1);
  EXPECT_EQ(SR_ARGBToRGB24(rgba, 8, rgb, 6, 0, 2), -1);
}

TEST(SrYuv, PlaneCopyHonoursStrides) {
  // The 99s are row padding; a copy that ignored the source stride would put one in dst[3], where
  // 4 is expected.
  const uint8_t src[] = {1, 2, 3, 99, 4, 5, 6, 99};  // 3 x 2 with stride 4
  uint8_t dst[6] = {};
  SR_CopyPlane(src, 4, dst, 3, 3, 2);
  const uint8_t expected[] = {1, 2, 3, 4, 5, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dst[i], expected[i]);
  SR_CopyPlane(nullptr, 4, dst, 3, 3, 2);  // refused, no crash
}

TEST(SrYuv, UvSplitMergeAndI420Nv12RoundTrip) {
  const int w = 6, h = 4, cw = w / 2, ch = h / 2;
  std::vector<uint8_t> y(w * h), u(cw * ch), v(cw * ch);
  // Values reach 23 * 7 = 161 without wrapping, so each luma sample is distinct. U holds 100 to
  // 105 and V 200 to 205, so swapped chroma planes cannot compare equal.
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7);
  for (size_t i = 0; i < u.size(); ++i) {
    u[i] = static_cast<uint8_t>(100 + i);
    v[i] = static_cast<uint8_t>(200 + i);
  }
  std::vector<uint8_t> ny(w * h), nuv(cw * ch * 2);
  ASSERT_EQ(SR_I420ToNV12(y.data(), w, u.data(), cw, v.data(), cw, ny.data(), w, nuv.data(), cw * 2, w, h), 0);
  EXPECT_EQ(ny, y);
  // U comes first in each pair: nuv starts 100, 200, 101, 201.
  for (int i = 0; i < cw * ch; ++i) {
    EXPECT_EQ(nuv[2 * i], u[i]);
    EXPECT_EQ(nuv[2 * i + 1], v[i]);
  }
  std::vector<uint8_t> y2(w * h), u2(cw * ch), v2(cw * ch);
  ASSERT_EQ(SR_NV12ToI420(ny.data(), w, nuv.data(), cw * 2, y2.data(), w, u2.data(), cw, v2.data(), cw, w, h), 0);
  EXPECT_EQ(y2, y);
  EXPECT_EQ(u2, u);
  EXPECT_EQ(v2, v);

  std::vector<uint8_t> su(cw * ch), sv(cw * ch), merged(cw * ch * 2);
  // The width here counts UV pairs (3), while the interleaved stride counts bytes (6).
  SR_SplitUVPlane(nuv.data(), cw * 2, su.data(), cw, sv.data(), cw, cw, ch);
  EXPECT_EQ(su, u);
  EXPECT_EQ(sv, v);
  SR_MergeUVPlane(su.data(), cw, sv.data(), cw, merged.data(), cw * 2, cw, ch);
  EXPECT_EQ(merged, nuv);
  EXPECT_EQ(SR_I420ToNV12(nullptr, w, u.data(), cw, v.data(), cw, ny.data(), w, nuv.data(), cw * 2, w, h), -1);
  // A negative height must be refused, not taken as a request for a vertical flip.
  EXPECT_EQ(SR_NV12ToI420(ny.data(), w, nuv.data(), cw * 2, y2.data(), w, u2.data(), cw, v2.data(), cw, w, -4), -1);
}

}  // namespace
