// HdrRenderCommon without a GPU: static metadata dispatch, the HDR Vivid payload
// path (content type, mastering peak, display luminance) and its refusals.
#include <androidhost/log_capture.h>
#include <gtest/gtest.h>

#include <vector>

#include <tonekit/HdrRenderCommon.h>
#include "VividEncoder.h"
#include "VividPayload.h"

using namespace nk_hdrkit;

namespace {

std::vector<uint8_t> colour_volume(uint32_t max_raw) {
  std::vector<uint8_t> p(24, 0);
  for (int s = 0; s < 4; ++s) p[16 + s] = static_cast<uint8_t>(max_raw >> (24 - 8 * s));
  return p;
}

std::vector<uint8_t> vivid() {
  nk_hdrkit_tools::VividPayload p;
  p.avg_pq = 1500, p.max_pq = 3000;
  return p.build();
}

}  // namespace

TEST(HdrPipeline, StaticMetadataDispatch) {
  androidhost::LogCapture cap;
  HdrRenderCommon pipe(4);
  EXPECT_EQ(cap.count("[4] init HdrKit, version 1.0.0\n", "GRF"), 1);
  StaticMetadata sm;
  EXPECT_FALSE(pipe.get_static_metadata(&sm));

  pipe.set_hdr_static_metadata(137, nullptr, 24);
  std::vector<uint8_t> cll = {0x03, 0xE8, 0x01, 0x90};
  pipe.set_hdr_static_metadata(144, cll.data(), 0);
  EXPECT_EQ(cap.count("] Error: static metadata is null or size <= 0\n", "GRF"), 2);
  EXPECT_FALSE(pipe.get_static_metadata(&sm));  // nothing created

  pipe.set_hdr_static_metadata(138, cll.data(), cll.size());
  EXPECT_EQ(cap.count("] Error: unknown static metadata\n", "GRF"), 1);
  ASSERT_TRUE(pipe.get_static_metadata(&sm));  // created, left empty
  EXPECT_EQ(sm.get_content_level().max_content_light_level, 0);

  pipe.set_hdr_static_metadata(144, cll.data(), cll.size());
  std::vector<uint8_t> cv = colour_volume(40000000);
  pipe.set_hdr_static_metadata(137, cv.data(), cv.size());
  ASSERT_TRUE(pipe.get_static_metadata(&sm));
  EXPECT_EQ(sm.get_content_level().max_content_light_level, 1000);  // both records stay
  EXPECT_EQ(sm.get_color_volume().max_display_mastering_luminance, 4000u);
}

TEST(HdrPipeline, VividPayloadSwitchesTheContentTypeAndUsesTheMasteringPeak) {
  androidhost::LogCapture cap;
  HdrRenderCommon pipe(5);
  CuvaTonemap tm;
  EXPECT_FALSE(pipe.get_curve(&tm));
  pipe.set_vivid_metadata(nullptr, 10, false);
  EXPECT_EQ(cap.count("] Error: vivid metadata is null or size <= 0\n", "GRF"), 1);
  EXPECT_FALSE(pipe.get_curve(&tm));

  pipe.set_content_type(HLG);
  auto p = vivid();
  pipe.set_vivid_metadata(p.data(), p.size(), false);
  EXPECT_EQ(pipe.get_content_type(), HDR_VIVID);
  ASSERT_TRUE(pipe.get_curve(&tm));
  EXPECT_NEAR(tm.RML(), 1000.0 / 1023, 1e-12);         // no static metadata: 1000 cd/m2
  EXPECT_NEAR(tm.TML(), cuva_pq_encode(0.05), 1e-12);  // luminance 0: 500 cd/m2 for an HDR display

  // A raw maximum of 9999 (0 cd/m2) counts as unknown; 4000 cd/m2 is used.
  auto cv = colour_volume(9999);
  pipe.set_hdr_static_metadata(137, cv.data(), cv.size());
  pipe.set_vivid_metadata(p.data(), p.size(), false);
  ASSERT_TRUE(pipe.get_curve(&tm));
  EXPECT_NEAR(tm.RML(), 1000.0 / 1023, 1e-12);
  cv = colour_volume(40000000);
  pipe.set_hdr_static_metadata(137, cv.data(), cv.size());
  pipe.set_max_display_luminance(static_cast<unsigned long>(-1));  // brightest display
  pipe.set_vivid_metadata(p.data(), p.size(), true);
  ASSERT_TRUE(pipe.get_curve(&tm));
  EXPECT_NEAR(tm.RML(), 4000.0 / 1023, 1e-12);
  EXPECT_DOUBLE_EQ(tm.TML(), 1.0);
  EXPECT_TRUE(tm.sdr_display());

  // A rejected payload keeps the content type the application set, but the curve is recomputed.
  pipe.set_content_type(PQ);
  pipe.set_max_display_luminance(100);
  const uint8_t bad[] = {0x26, 0x00, 0x05};
  pipe.set_vivid_metadata(const_cast<uint8_t*>(bad), sizeof(bad), false);
  EXPECT_EQ(cap.count("] SEI provider code error!\n", "GRF"), 1);
  EXPECT_EQ(cap.count("] Error: vivid metadata parse failed!\n", "GRF"), 1);
  EXPECT_EQ(pipe.get_content_type(), PQ);
  ASSERT_TRUE(pipe.get_curve(&tm));
  EXPECT_NEAR(tm.TML(), cuva_pq_encode(0.01), 1e-12);
  EXPECT_FALSE(tm.sdr_display());
}

// A payload whose curve is refused changes nothing: not the content type, not the curve, and not the
// record a later payload builds on (elements it leaves out keep the values of the last good one).
TEST(HdrPipeline, RefusedVividPayloadLeavesTheStateAsItWas) {
  const std::vector<uint8_t> cut = {0x26, 0x00, 0x04, 0x00, 0x05, 0x01, 0x00, 0x09, 0x60,
                                    0x25, 0x8e, 0xd8, 0xad, 0x53, 0x0c, 0xc3, 0x1f, 0x40};  // base n = 0, K3 = 0
  androidhost::LogCapture cap;
  HdrRenderCommon pipe(6);
  std::vector<uint8_t> b = cut;
  pipe.set_vivid_metadata(b.data(), b.size(), false);
  EXPECT_EQ(cap.count("] Error: vivid tone curve refused: base curve n = 0; no curve yet\n", "GRF"), 1);
  CuvaTonemap tm;
  EXPECT_FALSE(pipe.get_curve(&tm));
  EXPECT_EQ(pipe.get_content_type(), PQ);  // not switched to HDR Vivid
  pipe.set_content_type(HDR_VIVID);
  EXPECT_EQ(pipe.tone_path(), PQ);  // drawn as PQ until a curve exists

  // Statistics only (no parameter sets): the refused payload's base parameters must not come back.
  nk_hdrkit_tools::VividPayload stats;
  stats.avg_pq = 1500, stats.max_pq = 3000;
  std::vector<uint8_t> s = stats.build();
  pipe.set_vivid_metadata(s.data(), s.size(), false);
  ASSERT_TRUE(pipe.get_curve(&tm));
  EXPECT_EQ(tm.metadata().base_enable_flag[0], 0u);
  EXPECT_EQ(tm.metadata().base_param_m_p[0], 0u);
  HdrRenderCommon fresh(7);
  fresh.set_vivid_metadata(s.data(), s.size(), false);
  CuvaTonemap expect;
  ASSERT_TRUE(fresh.get_curve(&expect));
  for (int i = 0; i <= 64; ++i)
    EXPECT_EQ(cuva_curve_value<double>(tm.curve(), i / 64.0), cuva_curve_value<double>(expect.curve(), i / 64.0));

  // An accepted payload, then the refused one again: the first stays, with its log line.
  pipe.set_content_type(HLG);
  pipe.set_vivid_metadata(b.data(), b.size(), false);
  EXPECT_EQ(cap.count("] Error: vivid tone curve refused: base curve n = 0; the previous curve stays\n", "GRF"), 1);
  EXPECT_EQ(pipe.get_content_type(), HLG);
  CuvaTonemap after;
  ASSERT_TRUE(pipe.get_curve(&after));
  EXPECT_EQ(after.metadata().base_enable_flag[0], 0u);
  EXPECT_EQ(cuva_curve_value<double>(after.curve(), 0.7), cuva_curve_value<double>(tm.curve(), 0.7));
}

// The same payload again for the same display keeps the published curve (it is not computed twice)
// and still switches the content type; another display setting, mastering peak or payload computes
// anew.
TEST(HdrPipeline, RepeatedVividPayloadKeepsItsCurve) {
  HdrRenderCommon pipe(1);
  nk_hdrkit_tools::VividEncoderParams e;
  e.peak_nits = 1000, e.average_nits = 20, e.target_nits = 100;
  e.low_spline = e.high_spline = true;
  std::vector<uint8_t> b = nk_hdrkit_tools::make_vivid_payload(e);
  pipe.set_vivid_metadata(b.data(), b.size(), true);
  CuvaTonemap first, again;
  ASSERT_TRUE(pipe.get_curve(&first));
  pipe.set_content_type(PQ);
  pipe.set_vivid_metadata(b.data(), b.size(), true);
  EXPECT_EQ(pipe.get_content_type(), HDR_VIVID);
  ASSERT_TRUE(pipe.get_curve(&again));
  for (int i = 0; i <= 64; ++i)
    EXPECT_EQ(cuva_curve_value<double>(first.curve(), i / 64.0), cuva_curve_value<double>(again.curve(), i / 64.0));
  pipe.set_max_display_luminance(203);
  pipe.set_vivid_metadata(b.data(), b.size(), true);
  ASSERT_TRUE(pipe.get_curve(&again));
  EXPECT_EQ(again.display_nits(), 203);
  uint8_t volume[24] = {};
  volume[16] = 0x02, volume[17] = 0x62, volume[18] = 0x5A;  // 4000 cd/m2 (0.0001 units, big-endian)
  pipe.set_hdr_static_metadata(kSeiMasteringDisplayColourVolume, volume, sizeof(volume));
  StaticMetadata sm;
  ASSERT_TRUE(pipe.get_static_metadata(&sm));
  const double rml_before = again.RML();
  pipe.set_vivid_metadata(b.data(), b.size(), true);
  ASSERT_TRUE(pipe.get_curve(&again));
  EXPECT_NE(again.RML(), rml_before) << "mastering " << sm.get_color_volume().max_display_mastering_luminance;
  pipe.set_vivid_metadata(b.data(), b.size(), false);
  ASSERT_TRUE(pipe.get_curve(&again));
  EXPECT_FALSE(again.sdr_display());
}
