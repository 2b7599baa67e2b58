// BitStream, StaticMetadata and CuvaMetadata: bit order, header checks, optional
// fields, values kept between parses, short payloads.
#include <androidhost/log_capture.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BitStream.h"
#include <tonekit/StaticMetadata.h>
#include "VividPayload.h"
#include <tonekit/cuva/CuvaMetadata.h>

using namespace nk_hdrkit;
using nk_hdrkit_tools::VividPayload;
using nk_hdrkit_tools::VividSegment;
using nk_hdrkit_tools::VividSet;

namespace {

// The log line of a kit message from `file`: "[file(line)] message".
bool logged(const androidhost::LogCapture& cap, const std::string& file, const std::string& msg) {
  // A match needs the "[file(" prefix, the message at the very end, and nothing between the first
  // ")] " and the message. For "[A.cpp(7)] x\n" that marker is at 8, so the message must start at
  // 11, which is 13 - 2. The size test comes before compare so that the subtraction cannot wrap.
  // The message has to include its trailing newline.
  for (const auto& l : cap.lines())
    if (l.tag == "GRF" && l.priority == 6 && l.text.rfind("[" + file + "(", 0) == 0 && l.text.size() >= msg.size() &&
        l.text.compare(l.text.size() - msg.size(), msg.size(), msg) == 0 &&
        l.text.find(")] ") + 3 == l.text.size() - msg.size())
      return true;
  return false;
}

}  // namespace

TEST(BitStream, ReadsMostSignificantBitFirstAndZeroPastTheEnd) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::vector<int> widths;  // reads in order
    uint32_t last;            // value of the last read
    // Goes negative once reads pass the end: one byte less a 12-bit read leaves -4.
    int left;                 // get_left_bit() afterwards
    bool eof;
  };
  // 0xA5 is 1010 0101, so its top five bits give 10100, or 0x14, and 24 - 5 leaves 19. The 12-bit
  // read of 0xAB is filled with zeros on the right, not shortened to 0xAB. The {1, 32} case makes
  // a full-width read start off a byte boundary and span five bytes. End of data is reported both
  // at exactly zero bits left and below zero.
  const Case cases[] = {
      {{0x12, 0x34}, {16}, 4660, 0, true},
      {{0xA5, 0x00, 0x00}, {5}, 0x14, 19, false},
      {{0xAB}, {12}, 0xAB0, -4, true},
      {{0x80}, {1}, 1, 7, false},
      {{0x7F, 0xFF, 0xFF, 0xFF, 0xFF}, {1, 32}, 0xFFFFFFFFu, 7, false},
      {{0x01}, {7, 1}, 1, 0, true},
      {{}, {8, 8}, 0, -16, true},
  };
  for (const Case& c : cases) {
    BitStream bs(c.bytes.data(), c.bytes.size());
    uint32_t v = 0;
    // Only the last value is kept; the earlier reads just move the position.
    for (int w : c.widths) v = bs.bs_read_u(w);
    EXPECT_EQ(v, c.last) << "first byte " << (c.bytes.empty() ? -1 : c.bytes[0]);
    EXPECT_EQ(bs.get_left_bit(), c.left);
    EXPECT_EQ(bs.bs_eof(), c.eof);
  }
  const uint8_t b = 0xC3;
  BitStream bs(&b, 1);
  EXPECT_EQ(bs.bs_read_u8(), 0xC3u);
  // 0xC3 starts and ends with a 1 bit, so a reader that repeated old data past the end would
  // return 1 here.
  EXPECT_EQ(bs.bs_read_u1(), 0u);
}

TEST(StaticMetadata, ColorVolumeFieldsAndLuminanceUnits) {
  struct Case {
    uint32_t max_raw;
    uint32_t expect_max;
  };
  // The maximum is divided by 10000 and truncated: 9999 gives 0, and 4294967295 gives 429496
  // rather than a rounded 429497. The minimum keeps its raw value, 50.
  for (const Case& c : {Case{10000000u, 1000u}, Case{9999u, 0u}, Case{40000000u, 4000u}, Case{0xFFFFFFFFu, 429496u}}) {
    std::vector<uint8_t> p;
    // Eight big-endian 16-bit values, entry i being 0x1020 + i * 0x101. Entries 0 to 5 are the
    // primaries and 6 and 7 the white point, so a swapped byte or shifted index changes the
    // result.
    for (int i = 0; i < 8; ++i) {
      p.push_back(static_cast<uint8_t>(0x10 + i));
      p.push_back(static_cast<uint8_t>(0x20 + i));
    }
    // Maximum first, then minimum, each as four bytes with the highest first; this brings the
    // payload to the required 24 bytes.
    for (uint32_t v : {c.max_raw, 50u})
      for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<uint8_t>(v >> s));
    p.push_back(0xEE);  // trailing bytes are ignored
    StaticMetadata md;
    androidhost::LogCapture cap;
    ASSERT_EQ(md.parse_color_volume(p.data(), p.size()), 0);
    MasteringColorVolume v = md.get_color_volume();
    EXPECT_EQ(v.display_primaries[0], 0x1020);
    EXPECT_EQ(v.display_primaries[5], 0x1525);
    EXPECT_EQ(v.white_point[0], 0x1626);
    EXPECT_EQ(v.white_point[1], 0x1727);
    EXPECT_EQ(v.max_display_mastering_luminance, c.expect_max);
    EXPECT_EQ(v.min_display_mastering_luminance, 50u);
    EXPECT_TRUE(
        logged(cap, "StaticMetadata.cpp",
               "Master display lum max is " + std::to_string(static_cast<int>(c.expect_max)) + ", min is 50\n"));
  }
}

TEST(StaticMetadata, ShortPayloadsAreRejectedAndChangeNothing) {
  StaticMetadata md;
  // Big-endian pairs: 0x03E8 is 1000 and 0x0190 is 400.
  const std::vector<uint8_t> cll = {0x03, 0xE8, 0x01, 0x90};
  ASSERT_EQ(md.parse_content_level(cll.data(), cll.size()), 0);
  std::vector<uint8_t> cv(24, 0);
  // Bytes 16 to 19 hold the maximum, 0x00989680 = 10000000, which is stored as 1000.
  cv[16] = 0x00, cv[17] = 0x98, cv[18] = 0x96, cv[19] = 0x80;
  ASSERT_EQ(md.parse_color_volume(cv.data(), cv.size()), 0);

  androidhost::LogCapture cap;
  // One byte under the minimum length. This call and the null one below log the same message,
  // hence the count of 2.
  EXPECT_EQ(md.parse_color_volume(cv.data(), 23), -1);
  EXPECT_EQ(md.parse_color_volume(nullptr, 0), -1);
  EXPECT_EQ(md.parse_content_level(cll.data(), 3), -1);
  EXPECT_EQ(cap.count("Error: color volume static data len too short!\n", "GRF"), 2);
  EXPECT_TRUE(logged(cap, "StaticMetadata.cpp", "Error: content light level static data len too short!\n"));
  // Both records survive the failed parses.
  EXPECT_EQ(md.get_color_volume().max_display_mastering_luminance, 1000u);
  EXPECT_EQ(md.get_content_level().max_content_light_level, 1000);
  EXPECT_EQ(md.get_content_level().max_pic_average_light_level, 400);
}

TEST(CuvaMetadata, HeaderChecks) {
  struct Case {
    std::vector<uint8_t> bytes;
    int result;
    const char* message;  // null: none
  };
  // The header is checked in order: length, the country byte 0x26, then the 16-bit provider code
  // 0x0004. Two bytes already pass the length check, so {0x26, 0x00} fails on the provider code
  // instead. In the last case the header is complete and the body empty, which still succeeds.
  const Case cases[] = {
      {{0x26}, -1, "SEI too short!\n"},
      {{}, -1, "SEI too short!\n"},
      {{0x27, 0x00, 0x04, 0x00, 0x05}, -1, "SEI country code error!\n"},
      {{0x26, 0x00, 0x05}, -1, "SEI provider code error!\n"},
      {{0x26, 0x00}, -1, "SEI provider code error!\n"},  // the missing bits read as 0
      {{0x26, 0x00, 0x04, 0x00, 0x05}, 0, nullptr},
  };
  for (const Case& c : cases) {
    CuvaMetadata md;
    androidhost::LogCapture cap;
    EXPECT_EQ(md.parse_metadata_from_sei(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size()), c.result);
    if (c.message) {
      EXPECT_TRUE(logged(cap, "CuvaMetadata.cpp", c.message)) << c.message;
    } else {
      EXPECT_TRUE(cap.lines().empty());
    }
    // Comparing the whole record covers every field at once. It is zero after a rejected header,
    // and also after the accepted one, whose absent body reads as zeros.
    CuvaHDRVividMetadata zero{};
    CuvaHDRVividMetadata r = md.get_hdrvivid_metadata();
    EXPECT_EQ(0, memcmp(&zero, &r, sizeof(r)));
  }
}

// Builds a payload with both sets and all optional parts, parses it and compares field by field.
// Since the fields are packed bit by bit, one wrong width or a wrongly skipped element would shift
// everything after it.
TEST(CuvaMetadata, FullPayloadRoundTrip) {
  VividPayload p;
  p.start_code = 0xA5;
  p.min_pq = 12, p.avg_pq = 2000, p.var_pq = 300, p.max_pq = 4000;
  p.tone_mapping = true;
  VividSet s0;
  s0.target_pq = 2081;
  s0.base_enable = true;
  // In order: m_p, m_m, m_a, m_b, m_n, k1, k2, k3, delta mode, delta.
  s0.base = {8192, 24, 1000, 17, 10, 1, 2, 2, 5, 99};
  s0.spline_enable = true;
  // Each segment lists its mode, the 8-bit field, three thresholds and the strength. The 0x55 here
  // and the 0x99 in the second set belong to modes that do not carry the field, so neither may
  // show up in the result.
  s0.segments = {VividSegment{0, 0xB7, 1000, 200, 300, 128}, VividSegment{1, 0x55, 3000, 1023, 7, 255}};
  VividSet s1;
  s1.target_pq = 3079;
  // With the base part off, the parser has to go straight on to the spline part of this set.
  s1.base_enable = false;
  s1.spline_enable = true;
  s1.segments = {VividSegment{2, 0x42, 4095, 1, 2, 3}, VividSegment{3, 0x99, 5, 6, 7, 8}};
  p.sets = {s0, s1};
  p.saturation = true;
  p.gains = {128, 0x81, 3, 4, 5, 6, 7};

  CuvaMetadata md;
  const auto bytes = p.build();
  ASSERT_EQ(md.parse_metadata_from_sei(bytes.data(), bytes.size()), 0);
  const CuvaHDRVividMetadata r = md.get_hdrvivid_metadata();
  EXPECT_EQ(r.system_start_code, 0xA5u);
  EXPECT_EQ(r.minimum_maxrgb_pq, 12u);
  EXPECT_EQ(r.average_maxrgb_pq, 2000u);
  EXPECT_EQ(r.variance_maxrgb_pq, 300u);
  EXPECT_EQ(r.maximum_maxrgb_pq, 4000u);
  EXPECT_EQ(r.tone_mapping_enable_mode_flag, 1u);
  EXPECT_EQ(r.tone_mapping_param_num, 2u);
  EXPECT_EQ(r.targeted_system_display_maximum_luminance_pq[0], 2081u);
  EXPECT_EQ(r.targeted_system_display_maximum_luminance_pq[1], 3079u);
  EXPECT_EQ(r.base_enable_flag[0], 1u);
  EXPECT_EQ(r.base_param_m_p[0], 8192u);
  EXPECT_EQ(r.base_param_m_m[0], 24u);
  EXPECT_EQ(r.base_param_m_a[0], 1000u);
  EXPECT_EQ(r.base_param_m_b[0], 17u);
  EXPECT_EQ(r.base_param_m_n[0], 10u);
  EXPECT_EQ(r.base_param_k1[0], 1u);
  EXPECT_EQ(r.base_param_k2[0], 2u);
  EXPECT_EQ(r.base_param_k3[0], 2u);
  EXPECT_EQ(r.base_param_delta_enable_mode[0], 5u);
  EXPECT_EQ(r.base_param_enable_delta[0], 99u);
  EXPECT_EQ(r.three_spline_num[0], 2u);
  // Mode 0 carries the 8-bit field, mode 1 does not (the stale zero stays), mode 2 does.
  EXPECT_EQ(r.three_spline_th_enable_mb[0][0], 0xB7u);
  EXPECT_EQ(r.three_spline_th_enable_mb[0][1], 0u);
  EXPECT_EQ(r.three_spline_th_enable_mb[1][0], 0x42u);
  EXPECT_EQ(r.three_spline_th_enable_mb[1][1], 0u);  // mode 3: no 8-bit field either
  // The two digits are the set and the segment, matching the first two indexes of three_spline_th.
  const uint32_t th00[3] = {1000, 200, 300}, th01[3] = {3000, 1023, 7}, th10[3] = {4095, 1, 2}, th11[3] = {5, 6, 7};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(r.three_spline_th[0][0][k], th00[k]);
    EXPECT_EQ(r.three_spline_th[0][1][k], th01[k]);
    EXPECT_EQ(r.three_spline_th[1][0][k], th10[k]);
    EXPECT_EQ(r.three_spline_th[1][1][k], th11[k]);
  }
  EXPECT_EQ(r.three_spline_th_mode[1][1], 3u);
  EXPECT_EQ(r.three_spline_strength[1][1], 8u);
  EXPECT_EQ(r.three_spline_th_mode[0][1], 1u);
  EXPECT_EQ(r.three_spline_strength[0][1], 255u);
  EXPECT_EQ(r.three_spline_strength[1][0], 3u);
  EXPECT_EQ(r.three_spline_num[1], 2u);
  EXPECT_EQ(r.color_saturation_mapping_flag, 1u);
  EXPECT_EQ(r.color_saturation_num, 7u);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(r.color_saturation_gain[k], p.gains[k]);
}

TEST(CuvaMetadata, AbsentElementsKeepThePreviousValues) {
  VividPayload first;
  first.avg_pq = 1111;
  first.tone_mapping = true;
  VividSet s;
  s.target_pq = 2000;
  s.base_enable = true;
  s.base = {1234, 20, 500, 100, 11, 1, 1, 1, 0, 64};
  s.spline_enable = true;
  s.segments = {VividSegment{0, 200, 100, 100, 100, 100}};
  // Two sets first and one afterwards, so index 1 shows what happens to a set the second payload
  // leaves out.
  first.sets = {s, s};
  first.saturation = true;
  first.gains = {10, 20, 30};

  VividPayload second;
  second.avg_pq = 2222;
  second.tone_mapping = true;
  VividSet t;
  t.target_pq = 3000;
  t.base_enable = false;
  t.spline_enable = false;
  second.sets = {t};
  second.saturation = true;
  second.gains = {99};

  CuvaMetadata md;
  // Both payloads go through the same parser object, in this order; a fresh object would have no
  // earlier values to keep.
  for (const VividPayload* p : {&first, &second}) {
    const auto b = p->build();
    ASSERT_EQ(md.parse_metadata_from_sei(b.data(), b.size()), 0);
  }
  const CuvaHDRVividMetadata r = md.get_hdrvivid_metadata();
  EXPECT_EQ(r.average_maxrgb_pq, 2222u);
  // Counts and flags follow the latest payload while the arrays keep old entries behind them. Code
  // that reads the record must therefore go by the counts and flags, not by whether an entry is
  // nonzero.
  EXPECT_EQ(r.tone_mapping_param_num, 1u);
  EXPECT_EQ(r.targeted_system_display_maximum_luminance_pq[0], 3000u);
  EXPECT_EQ(r.targeted_system_display_maximum_luminance_pq[1], 2000u);  // second set not carried
  EXPECT_EQ(r.base_enable_flag[0], 0u);
  EXPECT_EQ(r.base_param_m_p[0], 1234u);  // base parameters not carried
  EXPECT_EQ(r.base_param_enable_delta[0], 64u);
  EXPECT_EQ(r.three_spline_enable_flag[0], 0u);
  EXPECT_EQ(r.three_spline_th_enable_mb[0][0], 200u);
  EXPECT_EQ(r.color_saturation_num, 1u);
  EXPECT_EQ(r.color_saturation_gain[0], 99u);
  // One gain was carried this time, so entries 1 and 2 still hold 20 and 30 from the first
  // payload.
  EXPECT_EQ(r.color_saturation_gain[1], 20u);
  EXPECT_EQ(r.color_saturation_gain[2], 30u);

  // A failed parse changes nothing.
  const uint8_t bad[] = {0x27, 0, 4, 0, 5, 0xFF, 0xFF};
  // The wrong country byte stops the parse before the 0xFF bytes, so the average from the second
  // payload remains.
  EXPECT_EQ(md.parse_metadata_from_sei(bad, sizeof(bad)), -1);
  EXPECT_EQ(md.get_hdrvivid_metadata().average_maxrgb_pq, 2222u);
}

TEST(CuvaMetadata, PayloadCutShortReadsZeros) {
  VividPayload p;
  // All bits set, so a zero bit in these four results can only come from reading past the cut.
  p.min_pq = 0xFFF, p.avg_pq = 0xFFF, p.var_pq = 0xFFF, p.max_pq = 0xFFF;
  const auto full = p.build();
  // Cut inside average_maxrgb_pq: header (6 bytes) + min (12 bits) + 4 bits of avg = 8 bytes.
  CuvaMetadata md;
  // Unlike a bad header, a body that ends early is not an error.
  ASSERT_EQ(md.parse_metadata_from_sei(full.data(), 8), 0);
  const CuvaHDRVividMetadata r = md.get_hdrvivid_metadata();
  EXPECT_EQ(r.minimum_maxrgb_pq, 0xFFFu);
  // The four bits present are the high ones: 1111 followed by eight zeros is 0xF00.
  EXPECT_EQ(r.average_maxrgb_pq, 0xF00u);
  EXPECT_EQ(r.variance_maxrgb_pq, 0u);
  EXPECT_EQ(r.maximum_maxrgb_pq, 0u);
  // The flag also reads as 0, so a cut payload does not turn tone mapping on.
  EXPECT_EQ(r.tone_mapping_enable_mode_flag, 0u);
}
