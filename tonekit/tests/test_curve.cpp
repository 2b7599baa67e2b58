// The HDR Vivid tone curve: worked cases, gain limits, delta modes, set
// selection, high segments, degenerate thresholds, continuity and properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "VividEncoder.h"
#include "VividPayload.h"
#include <tonekit/cuva/CuvaTonemap.h>

using namespace nk_hdrkit;
using nk_hdrkit_tools::VividBase;
using nk_hdrkit_tools::VividPayload;
using nk_hdrkit_tools::VividSegment;
using nk_hdrkit_tools::VividSet;

namespace {

// About 0.9775. The tests expect this value in RML unless the display peak is higher.
constexpr double kDefaultMastering = 1000.0 / 1023.0;

// Independent ST 2084 encode (float result, as the curve code rounds it).
double pq(double nits) {
  const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
               c3 = 2392.0 / 4096 * 32;
  const double l = std::pow(nits / 10000.0, m1);
  // At 0 nits this is about 7e-7 rather than 0, because the formula leaves c1 to the power m2.
  return static_cast<float>(std::pow((c1 + c2 * l) / (1 + c3 * l), m2));
}

// Holds the tone mapper so that the curve lives as long as the test needs it. c() returns a
// reference into tm, and f evaluates in double while the shader works in float.
struct Computed {
  CuvaTonemap tm;
  const CuvaCurve& c() const { return tm.curve(); }
  double f(double x) const { return cuva_curve_value<double>(tm.curve(), x); }
};

// Returns void because ASSERT_EQ leaves the function with a plain return. A parse failure is
// reported, but only this helper stops: the calling test goes on with an uncomputed curve.
void compute(Computed* out, const VividPayload& p, bool sdr, unsigned long nits, double mastering = kDefaultMastering) {
  CuvaMetadata md;
  const auto b = p.build();
  ASSERT_EQ(md.parse_metadata_from_sei(b.data(), b.size()), 0);
  out->tm.do_tonemap(&md, mastering, sdr, nits);
}

VividSet base_set(uint32_t target, VividBase base) {
  VividSet s;
  s.target_pq = target;
  s.base_enable = true;
  s.base = base;
  return s;
}

VividSet spline_set(uint32_t target, std::vector<VividSegment> segs) {
  VividSet s;
  s.target_pq = target;
  s.spline_enable = true;
  s.segments = std::move(segs);
  return s;
}

// Base p = 5, m = 2.4, a = 1, b = 0, n = 1, K1 = K2 = K3 = 1 with the given delta mode and strength.
VividBase plain_base(uint32_t delta_mode, uint32_t delta) {
  // The fields are integer codes: p = 10 * 8192 / 16383 = 5.0003, m = 24 / 10, a = 1023 / 1023 and
  // n = 10 / 10. As p is not exactly 5, tests that check it recompute the quotient.
  return VividBase{8192, 24, 1023, 0, 10, 1, 1, 1, delta_mode, delta};
}

// Thresholds at which the curve switches pieces (those in force).
std::vector<double> thresholds(const CuvaCurve& c) {
  std::vector<double> t;
  if (c.curve_mintiao) t.insert(t.end(), {c.TH1, c.TH2, c.TH3});
  if (c.curve_mintiao_high_area) {
    t.insert(t.end(), {c.TH1_HIGH, c.TH2_HIGH});
    t.push_back(c.TH3_HIGH);  // continuation line, or base curve again for a mode 3 segment
  }
  return t;
}

void expect_continuous(const Computed& r, const char* what) {
  for (double t : thresholds(r.c())) {
    if (t <= 0 || t >= 1) continue;
    // The two points lie on either side of the switch. Over a step of 1e-10 a continuous piece
    // moves by its slope times that step, so 1e-7 leaves room for slopes up to about 1000 and
    // still catches a jump. Thresholds at or outside the ends of [0, 1] are skipped, because one
    // side would lie outside the range.
    EXPECT_NEAR(r.f(t), r.f(t + 1e-10), 1e-7) << what << " at threshold " << t;
  }
}

}  // namespace

TEST(CuvaCurve, AllZeroRecordHdrDisplay) {
  Computed r;
  compute(&r, VividPayload{}, false, 500);
  // About 0.6766, the PQ code that most of the HDR cases below use as the display peak.
  const double dp = pq(500);
  EXPECT_NEAR(r.tm.TML(), dp, 1e-7);
  EXPECT_NEAR(r.tm.m_maxEtemp_store(), dp, 1e-7);
  EXPECT_NEAR(r.tm.RML(), kDefaultMastering, 1e-12);
  const CuvaCurve& c = r.c();
  EXPECT_DOUBLE_EQ(c.m_p, 4.0);
  EXPECT_DOUBLE_EQ(c.m_m, 2.4);
  EXPECT_DOUBLE_EQ(c.m_n, 1.0);
  EXPECT_DOUBLE_EQ(c.m_b, 0.0);
  // source_peak = max(0.5081, display_peak) = display_peak: the base curve ends at the display peak.
  EXPECT_NEAR(c.m_a, dp / std::pow(4 * dp / (3 * dp + 1), 2.4), 1e-9);
  EXPECT_NEAR(cuva_base_curve<double>(c, dp), dp, 1e-9);
  EXPECT_EQ(c.curve_mintiao, 1);
  EXPECT_DOUBLE_EQ(c.TH1, 0.25);
  EXPECT_DOUBLE_EQ(c.TH2, 0.4);
  EXPECT_DOUBLE_EQ(c.TH3, 0.475);
  EXPECT_DOUBLE_EQ(c.DARKcurble_S1, 1.0);
  EXPECT_DOUBLE_EQ(c.DARKcurble_offset, 0.0);
  EXPECT_EQ(c.curve_mintiao_high_area, 0);
  EXPECT_EQ(c.high_area_flag, 0);
  // The spline: identity below TH1, on the chord at TH2, joins the base curve with its slope at TH3.
  EXPECT_DOUBLE_EQ(r.f(0.1), 0.1);
  const double y3 = cuva_base_curve<double>(c, 0.475);
  // TH2 is 0.15 into a spline 0.225 wide, so its value lies two thirds of the way from 0.25 up to
  // the base curve at TH3.
  EXPECT_NEAR(r.f(0.4), 0.25 + (y3 - 0.25) * (0.15 / 0.225), 1e-12);
  EXPECT_NEAR(r.f(0.475), y3, 1e-12);
  const double h = 1e-6;
  // Both differences are taken from inside the spline, backwards from TH3 and forwards from TH1,
  // so they measure the slope of the cubics and not that of the neighbouring piece.
  EXPECT_NEAR((r.f(0.475) - r.f(0.475 - h)) / h, cuva_base_curve_slope<double>(c, 0.475), 1e-4);
  EXPECT_NEAR((r.f(0.25 + h) - r.f(0.25)) / h, 1.0, 1e-4);
  // A tolerance of 0 asks for the identical value: past TH3, with no high segment, the curve is
  // the base curve itself.
  EXPECT_NEAR(r.f(0.8), cuva_base_curve<double>(c, 0.8), 0);
}

TEST(CuvaCurve, AllZeroRecordSdrDisplay) {
  Computed r;
  compute(&r, VividPayload{}, true, 0);  // 0 nits: 100 cd/m2 for an SDR display
  const double dp = pq(100);
  EXPECT_NEAR(r.tm.TML(), dp, 1e-7);
  const CuvaCurve& c = r.c();
  // p = 6 from the average, +0.3 for a source peak of 0.5081.
  EXPECT_NEAR(c.m_p, 6.3, 1e-12);
  // Here the source peak is 0.5081, so the base curve is solved for F(0.5081) = dp, with p = 6.3
  // and p - 1 = 5.3.
  EXPECT_NEAR(c.m_a, dp / std::pow(6.3 * 0.5081 / (5.3 * 0.5081 + 1), 2.4), 1e-9);
  // TH1 at 0 leaves no identity stretch before the spline. The widths stay 0.15 and 0.075, as on
  // the HDR display.
  EXPECT_DOUBLE_EQ(c.TH1, 0.0);
  EXPECT_DOUBLE_EQ(c.TH2, 0.15);
  EXPECT_NEAR(c.TH3, 0.225, 1e-15);
  EXPECT_DOUBLE_EQ(c.DARKcurble_S1, 1.0);
  // Unlike the HDR case, where the middle point sits on the chord, here it sits on the base curve.
  EXPECT_NEAR(r.f(0.15), cuva_base_curve<double>(c, 0.15), 1e-12);  // y2 = F(TH2)
  EXPECT_NEAR(r.f(0.225), cuva_base_curve<double>(c, 0.225), 1e-12);
  EXPECT_DOUBLE_EQ(r.f(0.0), 0.0);
}

TEST(CuvaCurve, DisplayLuminanceDefaultsAndBrightestDisplay) {
  struct Case {
    bool sdr;
    unsigned long nits;
    double expect_peak;
  };
  // Zero nits picks a default by display type, 500 for HDR and 100 for SDR. The largest unsigned
  // value stands for a display with no limit and must end at code 1.0.
  for (const Case& k : {Case{false, 0, pq(500)}, Case{true, 0, pq(100)}, Case{false, 1000, pq(1000)},
                        Case{false, static_cast<unsigned long>(-1), 1.0}}) {
    Computed r;
    compute(&r, VividPayload{}, k.sdr, k.nits);
    EXPECT_NEAR(r.tm.TML(), k.expect_peak, 1e-7) << k.nits;
    // RML does not fall below the display peak. At 1000 nits the peak is 0.752 and the mastering
    // value 0.9775 wins, while the brightest display raises RML to 1.0.
    EXPECT_NEAR(r.tm.RML(), std::max(kDefaultMastering, k.expect_peak), 1e-7);
  }
}

TEST(CuvaCurve, GainLimitFromTPA) {
  struct Case {
    double p, a, expect_a;
    int capped;
  };
  // The expected limit drops as p grows, from 0.99 at p = 2.5 to 0.54 at 7.5, and it is the same
  // at 1.0 and at 8.0 as at those two points. The last two cases start with a gain under the limit
  // and must keep it.
  const Case cases[] = {
      {2.5, 1.0, 0.99, 1}, {3.0, 1.0, 0.9345, 1}, {8.0, 1.0, 0.54, 1}, {1.0, 1.0, 0.99, 1},
      {7.5, 1.0, 0.54, 1}, {4.0, 1.0, 0.828, 1},  {3.0, 0.5, 0.5, 0},  {3.5, 0.879, 0.879, 0},
  };
  for (const Case& k : cases) {
    CuvaCurve c{};
    c.m_p = k.p;
    c.m_a = k.a;
    // A non-zero offset shows whether the cap was applied: capping clears b, and an uncapped curve
    // keeps 0.3.
    c.m_b = 0.3;
    CuvaTonemap tm;
    tm.getCuvaBaseParameterAdjust(&c);
    EXPECT_NEAR(c.m_a, k.expect_a, 1e-12) << "p " << k.p;
    EXPECT_EQ(c.gain_capped, k.capped) << "p " << k.p;
    if (k.capped) {
      EXPECT_DOUBLE_EQ(c.capped_gain, k.expect_a);
      EXPECT_DOUBLE_EQ(c.m_b, 0.0);
    } else {
      EXPECT_DOUBLE_EQ(c.m_b, 0.3);
    }
  }
}

TEST(CuvaCurve, BaseDeltaModes) {
  const uint32_t target = 3079;  // about 1000 cd/m2, on the display's side of 0.509
  const double dp = pq(500);
  const double t = static_cast<double>(3079.0f / 4095.0f);
  // The strength of the change comes from the distance between display and target luminance:
  // sqrt(|500 - 1000| / 100) is about 2.24. The casts to float stay in the expectation so that it
  // rounds at the same step.
  const double dL = std::sqrt(
      std::fabs(static_cast<float>(cuva_pq_decode(dp) * 10000) - static_cast<float>(cuva_pq_decode(t) * 10000)) / 100);
  const double p_loaded = 10.0 * 8192 / 16383;
  struct Case {
    uint32_t mode, delta;
    double expect_p, expect_a;
  };
  // Delta 127 applies dL in full and 32 about a quarter of it. From p = 5.0003, mode 2 gives 2.76,
  // held at 3.0, or 4.44 with delta 32; mode 0 gives 5.56 and mode 4 gives 7.24, under its limit
  // of 7.5. In these modes the gain becomes dp / t, about 0.9.
  const Case cases[] = {
      {2, 127, 3.0, dp / t},                      // lowered by dL, clamped at 3.0
      {2, 32, p_loaded - dL * 32 / 127, dp / t},  // lowered, not clamped
      {0, 32, p_loaded + dL * 32 / 127, dp / t},  // raised
      {6, 127, 3.0, dp / t},
      {4, 127, std::min(p_loaded + dL, 7.5), dp / t},
      {3, 127, p_loaded, 1.0},  // loaded values kept
  };
  for (const Case& k : cases) {
    VividPayload p;
    p.tone_mapping = true;
    p.sets = {base_set(target, plain_base(k.mode, k.delta))};
    Computed r;
    compute(&r, p, false, 500);
    EXPECT_NEAR(r.c().m_p, k.expect_p, 1e-6) << "mode " << k.mode << " delta " << k.delta;
    EXPECT_NEAR(r.c().m_a, k.expect_a, 1e-9) << "mode " << k.mode;
  }
  // Mode 3 in set 0 lets set 1 apply after it.
  VividPayload p;
  p.tone_mapping = true;
  // Delta 0 adds nothing to p, so the result is the loaded 10 * 12000 / 16383 = 7.32. Only the
  // gain is rescaled, to 800 / 1023 * dp / t1, about 0.62. Finding the values of this set in the
  // curve proves that set 0 did not end the search.
  VividBase second{12000, 20, 800, 0, 12, 1, 0, 1, 0, 0};
  p.sets = {base_set(target, plain_base(3, 127)), base_set(3500, second)};
  Computed r;
  compute(&r, p, false, 500);
  const double t1 = static_cast<double>(3500.0f / 4095.0f);
  EXPECT_NEAR(r.c().m_p, 10.0 * 12000 / 16383, 1e-9);
  EXPECT_NEAR(r.c().m_m, 2.0, 1e-12);
  EXPECT_NEAR(r.c().m_n, 1.2, 1e-12);
  EXPECT_NEAR(r.c().K2, 0.0, 0);
  EXPECT_NEAR(r.c().m_a, 800.0 / 1023 * dp / t1, 1e-9);
}

TEST(CuvaCurve, BlendModeMixesWithThePreviousParameters) {
  const double dp = pq(500);
  VividPayload p;
  p.tone_mapping = true;
  p.sets = {base_set(3079, VividBase{8192, 30, 1023, 0, 10, 1, 1, 1, 1, 20})};
  Computed r;
  compute(&r, p, false, 500);
  const double t = static_cast<double>(3079.0f / 4095.0f);
  const double dL = std::sqrt(
      std::fabs(static_cast<float>(cuva_pq_decode(dp) * 10000) - static_cast<float>(cuva_pq_decode(t) * 10000)) / 100);
  // About 2.24 * 20 / 127 = 0.35, capped at 1. That is the share of the previous parameters, here
  // the 4.0 and 2.4 of a record without sets, so p comes out near 4.65 and m near 2.79.
  const double w = std::min(dL * 20 / 127, 1.0);
  EXPECT_NEAR(r.c().m_p, (1 - w) * (10.0 * 8192 / 16383) + w * 4.0, 1e-6);
  EXPECT_NEAR(r.c().m_m, (1 - w) * 3.0 + w * 2.4, 1e-6);
  // The gain puts the blended curve's source peak on the display peak.
  Computed zero;
  compute(&zero, VividPayload{}, false, 500);
  EXPECT_NEAR(cuva_base_curve<double>(r.c(), dp), dp, 1e-9);
}

TEST(CuvaCurve, SetOnTheOtherSideOfTheThresholdIsIgnored) {
  Computed ref_hdr, ref_sdr;
  compute(&ref_hdr, VividPayload{}, false, 500);
  compute(&ref_sdr, VividPayload{}, true, 100);
  struct Case {
    bool sdr;
    uint32_t target;
    const Computed* ref;
  };
  // Target 1000 is code 0.244, on the SDR side, and meets an HDR display; target 3079 is 0.752 and
  // meets an SDR display. Each is compared with the curve of a record without sets on the same
  // display.
  for (const Case& k : {Case{false, 1000, &ref_hdr}, Case{true, 3079, &ref_sdr}}) {
    for (bool base : {false, true}) {
      VividPayload p;
      p.tone_mapping = true;
      VividSet s =
          spline_set(k.target, {VividSegment{0, 0xFF, 100, 300, 300, 255}, VividSegment{1, 0, 3000, 50, 50, 0}});
      s.base_enable = base;
      s.base = VividBase{2000, 50, 300, 900, 30, 3, 0, 7, 0, 127};
      p.sets = {s};
      Computed r;
      compute(&r, p, k.sdr, k.sdr ? 100 : 500);
      const CuvaCurve& c = r.c();
      const CuvaCurve& e = k.ref->c();
      // Neither the base parameters nor the segments of the set are used.
      for (auto f : {&CuvaCurve::m_p, &CuvaCurve::m_m, &CuvaCurve::m_n, &CuvaCurve::K1, &CuvaCurve::K2, &CuvaCurve::K3,
                     &CuvaCurve::DARKcurble_offset})
        EXPECT_DOUBLE_EQ(c.*f, e.*f) << "sdr " << k.sdr << " base " << base;
      EXPECT_EQ(c.curve_mintiao_high_area, 0);
      EXPECT_EQ(c.curve_mintiao, 1);
      EXPECT_NEAR(c.TH2 - c.TH1, 0.15, 1e-12);  // the default dark spline
      if (!base) {
        // Steps of 1/64 are exact in binary, so x lands on 1.0 and both curves are evaluated at
        // identical points. Equality can therefore be exact.
        for (double x = 0; x <= 1.0; x += 1.0 / 64) EXPECT_DOUBLE_EQ(r.f(x), k.ref->f(x)) << "x " << x;
      } else if (!k.sdr) {
        // Set 0's base flag (delta mode 0) still switches on the gain cap and dark lift of the default
        // spline, whichever side set 0 lies on: the dark range is lifted (the capped gain itself is dropped).
        EXPECT_DOUBLE_EQ(c.m_a, e.m_a);
        EXPECT_GT(c.TH1, e.TH1);
        EXPECT_GT(c.DARKcurble_S1, e.DARKcurble_S1 - 1e-12);
      }
    }
  }
}

TEST(CuvaCurve, ModeOneHighSegmentIsStretchedToTheDisplayPeak) {
  const double dp = pq(500);
  VividPayload p;
  p.tone_mapping = true;
  // The segment starts at 2252 / 4095 = 0.55 and its coded widths are small. The checks below
  // expect them to be replaced: TH3_HIGH moves to the display peak of 0.6766 and TH2_HIGH to the
  // midpoint, about 0.613.
  p.sets = {spline_set(3079, {VividSegment{1, 0, 2252, 123, 123, 128}})};
  Computed r;
  compute(&r, p, false, 500);
  const CuvaCurve& c = r.c();
  ASSERT_EQ(c.curve_mintiao_high_area, 1);
  EXPECT_EQ(c.high_area_flag, 0);
  EXPECT_NEAR(c.TH1_HIGH, 2252 / 4095.0, 1e-12);
  EXPECT_NEAR(c.TH3_HIGH, dp, 1e-12);
  EXPECT_NEAR(c.TH2_HIGH, (c.TH1_HIGH + dp) / 2, 1e-12);
  EXPECT_NEAR(r.f(dp), dp, 1e-12);
  // End slope 1: above the display peak the curve continues as the diagonal.
  EXPECT_NEAR(r.f(0.9), 0.9, 1e-9);
  // The high spline has to leave the base curve without a step at its first threshold.
  EXPECT_NEAR(r.f(c.TH1_HIGH), cuva_base_curve<double>(c, c.TH1_HIGH), 1e-12);
  // The default dark spline is still there.
  EXPECT_EQ(c.curve_mintiao, 1);
  EXPECT_DOUBLE_EQ(c.TH3, 0.475);
}

TEST(CuvaCurve, HighSegmentModes) {
  const double dp = pq(500);
  struct Case {
    uint32_t mode, mb;
    int high_area_flag;
  };
  // Modes 1 and 2 end on the display peak and leave high_area_flag at 0. Mode 3 sets the flag and
  // hands back to the base curve at its last threshold.
  for (const Case& k : {Case{1, 0, 0}, Case{2, 40, 0}, Case{3, 0, 1}}) {
    VividPayload p;
    p.tone_mapping = true;
    p.sets = {spline_set(3079, {VividSegment{k.mode, k.mb, 2100, 300, 300, 200}})};
    Computed r;
    compute(&r, p, false, 500);
    const CuvaCurve& c = r.c();
    ASSERT_EQ(c.curve_mintiao_high_area, 1) << k.mode;
    EXPECT_EQ(c.high_area_flag, k.high_area_flag);
    const double end = k.mode == 3 ? cuva_base_curve<double>(c, c.TH3_HIGH) : dp;
    EXPECT_NEAR(r.f(c.TH3_HIGH), end, 1e-12) << k.mode;
    if (k.mode == 3) {
      // Past TH3_HIGH a mode 3 curve is the base curve again, so the values must be identical and
      // not merely close.
      EXPECT_DOUBLE_EQ(r.f(0.95), cuva_base_curve<double>(c, 0.95));
    }
    expect_continuous(r, "high segment");
  }
}

TEST(CuvaCurve, ModeZeroSegmentReplacesTheDarkSpline) {
  VividPayload p;
  p.tone_mapping = true;
  // mb 0xB7: slope (0xB7 >> 2) / 63 = 45/63, offset (0xB7 & 3) * 0.1 / 3 = 0.1.
  VividSet s = base_set(3079, plain_base(0, 0));
  s.spline_enable = true;
  s.segments = {VividSegment{0, 0xB7, 400, 300, 300, 128}};
  p.sets = {s};
  Computed r;
  compute(&r, p, false, 500);
  const CuvaCurve& c = r.c();
  EXPECT_EQ(c.curve_mintiao, 1);
  EXPECT_NEAR(c.DARKcurble_offset, 0.1, 1e-15);
  EXPECT_NEAR(r.f(0), 0.1, 1e-12);
  // The segment starts at 400 / 4095 = 0.0977. This is a lower bound and not an equality, because
  // the set also has its base flag on and the lift may then shift the start.
  EXPECT_GT(c.TH1, 400 / 4095.0 - 1e-12);  // the dark lift may only move it up
  // The two widths come from the segment, 300 / 4092 = 0.0733 each, and are unchanged even if the
  // start has moved.
  EXPECT_NEAR(c.TH2 - c.TH1, 300 / 4092.0, 1e-12);
  EXPECT_NEAR(c.TH3 - c.TH2, 300 / 4092.0, 1e-12);
  expect_continuous(r, "mode 0");
}

TEST(CuvaCurve, DegenerateThresholdsSkipTheSegmentAndStayContinuous) {
  struct Case {
    const char* name;
    VividSegment seg;
    bool low;  // mode 0 segment
  };
  // A width of zero would put a zero divisor into the cubic coefficients, so these segments must
  // be dropped before any coefficient is computed. The two high cases start at 3500 / 4095 =
  // 0.855, beyond the display peak of 0.677.
  const Case cases[] = {
      {"low T1 = T0", VividSegment{0, 0x80, 500, 0, 300, 128}, true},
      {"low T2 = T1", VividSegment{0, 0x80, 500, 300, 0, 128}, true},
      {"low T2 = T0", VividSegment{0, 0x80, 500, 0, 0, 128}, true},
      {"low all zero", VividSegment{0, 0, 0, 0, 0, 0}, true},
      {"high T2 = T0 past the display", VividSegment{3, 0, 3500, 0, 0, 128}, false},
      {"high T2 = T1 past the display", VividSegment{3, 0, 3500, 100, 0, 128}, false},
  };
  Computed ref;
  compute(&ref, VividPayload{}, false, 500);
  for (const Case& k : cases) {
    for (bool with_base : {false, true}) {
      VividPayload p;
      p.tone_mapping = true;
      VividSet s = spline_set(3079, {k.seg});
      if (with_base) {
        s.base_enable = true;
        s.base = plain_base(0, 0);
      }
      p.sets = {s};
      Computed r;
      compute(&r, p, false, 500);
      const CuvaCurve& c = r.c();
      // Checks the stored numbers as well as the curve: a NaN in a coefficient that is switched
      // off would not show in f, but it would still be part of the record.
      for (double v : {c.md1,      c.mc1,      c.mb1,      c.ma1,      c.md2,      c.mc2,      c.mb2,
                       c.ma2,      c.md1_high, c.mc1_high, c.mb1_high, c.ma1_high, c.md2_high, c.mc2_high,
                       c.mb2_high, c.ma2_high, c.m_a,      c.m_b,      c.TH1,      c.TH2,      c.TH3})
        EXPECT_TRUE(std::isfinite(v)) << k.name;
      if (k.low) {
        // A dropped mode 0 segment does not bring the default dark spline back, which is why the
        // low cases are not compared with ref.
        EXPECT_EQ(c.curve_mintiao, 0) << k.name;  // base curve kept in the dark range
      } else {
        EXPECT_EQ(c.curve_mintiao_high_area, 0) << k.name;
        if (!with_base) {
          // With no base parameters and the one segment dropped, nothing of the set is left, so
          // the whole curve must equal the default one.
          for (double x = 0; x <= 1.0; x += 1.0 / 128) EXPECT_DOUBLE_EQ(r.f(x), ref.f(x)) << k.name;
        }
      }
      for (double x = 0; x <= 1.0; x += 1.0 / 512) EXPECT_TRUE(std::isfinite(r.f(x))) << k.name << " x " << x;
      expect_continuous(r, k.name);
    }
  }
}

TEST(CuvaCurve, DefaultCurvesAreMonotoneAndFixBlack) {
  for (bool sdr : {false, true}) {
    for (unsigned long nits : {100ul, 300ul, 500ul, 1000ul, 4000ul}) {
      for (uint32_t avg : {0u, 800u, 1500u, 2000u, 2600u, 3500u}) {
        // Includes a maximum equal to the average and, for 3500 with 3000, one below it, so
        // inconsistent statistics must give a usable curve too.
        for (uint32_t mx : {avg, 3000u, 4095u}) {
          VividPayload p;
          p.avg_pq = avg, p.max_pq = mx, p.var_pq = 200;
          Computed r;
          compute(&r, p, sdr, nits);
          EXPECT_NEAR(r.f(0), 0.0, 1e-12);
          double prev = r.f(0);
          for (int i = 1; i <= 2000; ++i) {
            const double v = r.f(i / 2000.0);
            ASSERT_TRUE(std::isfinite(v));
            // Compares with the previous sample and allows 1e-12 for rounding. The assertion ends
            // the test at the first fall, and the message names the combination that caused it.
            ASSERT_GE(v, prev - 1e-12) << "sdr " << sdr << " nits " << nits << " avg " << avg << " x " << i / 2000.0;
            prev = v;
          }
          expect_continuous(r, "default");
        }
      }
    }
  }
}

TEST(CuvaCurve, RandomPayloadsGiveFiniteCurves) {
  // A fixed seed repeats the draws from run to run, so the payload number in a failure message can
  // be found again. Adding, removing or moving a draw changes the payloads after it.
  std::mt19937 rng(20240601);
  auto U = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  auto segment = [&]() {
    VividSegment g;
    g.th_mode = U(0, 3);
    g.th_enable_mb = U(0, 255);
    g.th = U(0, 4095);
    // One draw in four forces the width to 0, which a plain draw from 0 to 1023 would hardly
    // reach. The path that drops a segment is then exercised often.
    g.delta1 = U(0, 3) == 0 ? 0 : U(0, 1023);  // zero widths often
    g.delta2 = U(0, 3) == 0 ? 0 : U(0, 1023);
    g.strength = U(0, 255);
    return g;
  };
  for (int n = 0; n < 400; ++n) {
    VividPayload p;
    p.min_pq = U(0, 4095), p.avg_pq = U(0, 4095), p.var_pq = U(0, 4095), p.max_pq = U(1, 4095);
    p.tone_mapping = true;
    const int sets = static_cast<int>(U(1, 2));
    for (int i = 0; i < sets; ++i) {
      VividSet s;
      s.target_pq = U(0, 4095);
      s.base_enable = U(0, 1);
      // Base curves without a pole: p >= 1, K2 <= K1, K3 >= 1.
      const uint32_t k1 = U(1, 3);
      uint32_t k3 = U(1, 15);
      if (k3 == 2) k3 = 1;
      // Code 1639 is the smallest that gives p >= 1, as 10 * 1639 / 16383 = 1.0004. The braces
      // evaluate their elements from left to right, so the order of the draws is fixed.
      s.base =
          VividBase{U(1639, 16383), U(1, 63), U(1, 1023), U(0, 1023), U(1, 63), k1, U(0, k1), k3, U(0, 7), U(0, 127)};
      s.spline_enable = U(0, 1);
      const int segs = static_cast<int>(U(1, 2));
      for (int j = 0; j < segs; ++j) s.segments.push_back(segment());
      p.sets.push_back(s);
    }
    const bool sdr = U(0, 1);
    // Half of the payloads use 0 and so take the default luminance of their display type.
    const unsigned long nits = U(0, 1) ? 0 : U(50, 10000);
    Computed r;
    // The mastering value runs from about 0.098 to 9.8, so it also covers values above code 1.
    compute(&r, p, sdr, nits, U(100, 10000) / 1023.0);
    const CuvaCurve& c = r.c();
    for (double v : {c.m_p,
                     c.m_m,
                     c.m_a,
                     c.m_b,
                     c.m_n,
                     c.K1,
                     c.K2,
                     c.K3,
                     c.TH1,
                     c.TH2,
                     c.TH3,
                     c.md1,
                     c.mc1,
                     c.mb1,
                     c.ma1,
                     c.md2,
                     c.mc2,
                     c.mb2,
                     c.ma2,
                     c.DARKcurble_S1,
                     c.DARKcurble_offset,
                     c.TH1_HIGH,
                     c.TH2_HIGH,
                     c.TH3_HIGH,
                     c.md1_high,
                     c.mc1_high,
                     c.mb1_high,
                     c.ma1_high,
                     c.md2_high,
                     c.mc2_high,
                     c.mb2_high,
                     c.ma2_high,
                     r.tm.RML(),
                     r.tm.TML()})
      ASSERT_TRUE(std::isfinite(v)) << "payload " << n;
    for (int i = 0; i <= 256; ++i) ASSERT_TRUE(std::isfinite(r.f(i / 256.0))) << "payload " << n << " x " << i;
  }
}

TEST(CuvaCurve, PqRoundTrip) {
  for (double nits : {0.0, 0.005, 1.0, 100.0, 203.0, 1000.0, 10000.0}) {
    const double e = cuva_pq_encode(nits / 10000);
    EXPECT_NEAR(e, pq(nits), 1e-7);
    // The error allowed is relative, 0.1 nits at 10000, with a floor of 1e-4 so that the case of 0
    // nits has some room.
    EXPECT_NEAR(cuva_pq_decode(e) * 10000, nits, std::max(1e-4, nits * 1e-5)) << nits;
  }
  // Out-of-range input is clamped on both sides: light above 10000 nits encodes to 1, and a
  // negative code decodes to 0.
  EXPECT_DOUBLE_EQ(cuva_pq_encode(2.0), 1.0);
  EXPECT_DOUBLE_EQ(cuva_pq_decode(-1.0), 0.0);
}

// Which computed curves the pipeline refuses, and why (the first fault found is named).
TEST(CuvaCurveFault, NamesTheFirstFault) {
  Computed ok;
  compute(&ok, VividPayload{}, false, 500);
  struct Case {
    const char* name;
    // A plain function pointer is enough because none of the lambdas captures anything. Each one
    // damages a single aspect of a good curve.
    void (*change)(CuvaCurve*);
    const char* fault;  // "" for a usable curve
  };
  const Case cases[] = {
      {"default curve", [](CuvaCurve*) {}, ""},
      {"n = 0", [](CuvaCurve* c) { c->m_n = 0; }, "base curve n = 0"},
      {"K3 = 0", [](CuvaCurve* c) { c->K3 = 0; }, "base curve K3 = 0"},
      {"K1 = 0", [](CuvaCurve* c) { c->K1 = 0; }, "base curve K1 = 0"},
      {"flat: p = 0", [](CuvaCurve* c) { c->m_p = 0; }, "base curve p = 0"},
      {"flat: a = 0", [](CuvaCurve* c) { c->m_a = 0; }, "base curve a = 0"},
      {"pole at x^n = 2/3", [](CuvaCurve* c) { c->m_p = 1.5, c->K2 = 3; }, "base curve has a pole in [0, 1]"},
      {"NaN coefficient", [](CuvaCurve* c) { c->md2 = std::nan(""); }, "md2 is not finite"},
      {"dark line below black", [](CuvaCurve* c) { c->DARKcurble_offset = -0.05; }, "curve leaves [0, 1] at 0.0000"},
      {"just below black (slack)", [](CuvaCurve* c) { c->DARKcurble_offset = -0.005; }, ""},
      {"base curve ends at 1.5 (shown as white)",
       [](CuvaCurve* c) { c->m_a *= 1.5 / cuva_base_curve<double>(*c, 1.0); }, ""},
      {"base curve ends at 3", [](CuvaCurve* c) { c->m_a *= 3 / cuva_base_curve<double>(*c, 1.0); },
       "curve leaves [0, 1] at "},
      {"high cubic beyond float range",
       [](CuvaCurve* c) {
         c->curve_mintiao_high_area = 1, c->TH1_HIGH = 0.8, c->TH2_HIGH = 0.9, c->TH3_HIGH = 0.95;
         c->ma2_high = 1e300, c->md2_high = 1e300;  // finite in double, inf in the shader's float
       },
       "curve is not finite at 0.9"},
  };
  for (const Case& k : cases) {
    // A fresh copy for each case, so that one change does not leak into the next.
    CuvaCurve c = ok.c();
    k.change(&c);
    const std::string fault = cuva_curve_fault(c);
    // The usable cases need their own comparison, since each string starts with the empty one and
    // the prefix test would pass for any fault. The others match by prefix because some messages
    // go on with a position or a number.
    if (k.fault[0] == 0)
      EXPECT_EQ(fault, "") << k.name;
    else
      EXPECT_EQ(fault.rfind(k.fault, 0), 0u) << k.name << ": " << fault;
  }
}

// Whatever the payload, a curve the check accepts is finite everywhere in [0, 1] (double and float).
TEST(CuvaCurveFault, AcceptedCurvesAreFinite) {
  std::mt19937 rng(77);
  auto U = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  int accepted = 0;
  for (int n = 0; n < 300; ++n) {
    VividPayload p;
    p.avg_pq = U(0, 4095), p.var_pq = U(0, 4095), p.max_pq = U(0, 4095);
    p.tone_mapping = true;
    VividSet s;
    s.target_pq = U(0, 4095);
    s.base_enable = true;
    // Unlike the earlier random test, the codes start at 0 and K2 may exceed K1, so flat curves
    // and poles do occur. The check has to sort them out, and refused curves are skipped.
    s.base = VividBase{U(0, 16383), U(0, 63), U(0, 1023), U(0, 1023), U(0, 63),
                       U(0, 3),     U(0, 3),  U(0, 15),   U(0, 7),    U(0, 127)};
    s.spline_enable = U(0, 1);
    s.segments = {VividSegment{U(0, 3), U(0, 255), U(0, 4095), U(0, 1023), U(0, 1023), U(0, 255)}};
    p.sets = {s};
    Computed r;
    compute(&r, p, U(0, 1), U(0, 1) ? 0 : U(1, 10000));
    if (!cuva_curve_fault(r.c()).empty()) continue;
    ++accepted;
    for (int i = 0; i <= 8192; ++i) {
      const double x = i / 8192.0;
      ASSERT_TRUE(std::isfinite(r.f(x))) << "payload " << n << " x " << x;
      // Tested apart from the double value: a coefficient that is finite in double can overflow in
      // float.
      ASSERT_TRUE(std::isfinite(cuva_curve_value<float>(r.c(), static_cast<float>(x)))) << "payload " << n;
    }
  }
  // Without this bound the test would pass even if each curve were refused and the loop above had
  // checked nothing.
  EXPECT_GT(accepted, 30);  // the draw reaches usable curves too
}

// The payload maker writes what the parser reads back, and a curve that takes the content's peak
// to the target display's peak (or leaves content darker than the target where it is).
TEST(VividEncoder, PayloadFieldsAndCurveEnd) {
  struct Case {
    double peak, average, target, second;
    bool splines;
    bool sdr;
  };
  // A second target of 0 means that one parameter set is written. The last case has content of 300
  // on a display of 500, where the curve must not brighten the peak.
  const Case cases[] = {
      {1000, 20, 100, 0, false, true}, {1000, 20, 500, 0, true, false}, {4000, 150, 1000, 100, true, false},
      {600, 5, 203, 0, true, true},    {300, 30, 500, 0, false, false},
  };
  for (const Case& k : cases) {
    nk_hdrkit_tools::VividEncoderParams e;
    e.peak_nits = k.peak;
    e.average_nits = k.average;
    e.target_nits = k.target;
    e.second_target_nits = k.second;
    e.low_spline = e.high_spline = k.splines;
    e.saturation_gains = {128, 0x81, 7};
    const std::vector<uint8_t> bytes = nk_hdrkit_tools::make_vivid_payload(e);
    CuvaMetadata md;
    ASSERT_EQ(md.parse_metadata_from_sei(bytes.data(), bytes.size()), 0);
    const CuvaHDRVividMetadata m = md.get_hdrvivid_metadata();
    const std::string what = std::to_string(k.peak) + " on " + std::to_string(k.target);
    // The fields are PQ codes in 1/4095 steps, rounded to nearest: 1000 cd/m2 is 0.7518 * 4095,
    // which gives 3079.
    EXPECT_EQ(m.maximum_maxrgb_pq, static_cast<uint32_t>(std::lround(pq(k.peak) * 4095))) << what;
    EXPECT_EQ(m.average_maxrgb_pq, static_cast<uint32_t>(std::lround(pq(k.average) * 4095))) << what;
    EXPECT_EQ(m.tone_mapping_param_num, k.second > 0 ? 2u : 1u);
    EXPECT_EQ(m.targeted_system_display_maximum_luminance_pq[0],
              static_cast<uint32_t>(std::lround(pq(k.target) * 4095)));
    EXPECT_EQ(m.base_enable_flag[0], 1u);
    EXPECT_EQ(m.three_spline_enable_flag[0], k.splines ? 1u : 0u);
    EXPECT_EQ(m.color_saturation_num, 3u);
    EXPECT_EQ(m.color_saturation_gain[1], 0x81u);

    Computed r;
    // The display is given the target luminance of the first set, so the curve is judged on the
    // display it was made for.
    r.tm.do_tonemap(&md, kDefaultMastering, k.sdr, static_cast<unsigned long>(k.target));
    EXPECT_EQ(cuva_curve_fault(r.c()), "") << what;
    // Taken from the rounded code that was read back and not from k.peak, so that x is the point
    // at which the payload ends its curve.
    const double peak = m.maximum_maxrgb_pq / 4095.0;
    // The smaller of display peak and content peak. The tolerance of 2e-3 below is about 8 codes
    // of 4095.
    const double end = std::min(pq(k.target), peak);
    EXPECT_NEAR(r.f(peak), end, 2e-3) << what;
    double prev = r.f(0);
    for (int i = 1; i <= 1000; ++i) {
      const double v = r.f(i / 1000.0);
      ASSERT_GE(v, prev - 1e-9) << what << " at " << i / 1000.0;
      prev = v;
    }
  }
  nk_hdrkit_tools::VividEncoderParams bad;
  bad.peak_nits = 0;
  // Unusable parameters give an empty payload instead of an exception: first a peak of 0, then,
  // with the peak valid again, a target that is NaN.
  EXPECT_TRUE(nk_hdrkit_tools::make_vivid_payload(bad).empty());
  bad.peak_nits = 1000;
  bad.target_nits = std::nan("");
  EXPECT_TRUE(nk_hdrkit_tools::make_vivid_payload(bad).empty());
}

namespace {

std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  // The bound i + 1 < size drops an odd last digit, and an empty string gives an empty vector.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The largest fall of the clamped curve on a uniform grid of n + 1 codes (independent of the check's
// own sampling).
double grid_fall(const CuvaCurve& c, int n) {
  double top = -1, fall = 0;
  for (int i = 0; i <= n; ++i) {
    const double v = std::min(std::max(cuva_curve_value<double>(c, static_cast<double>(i) / n), 0.0), 1.0);
    top = std::max(top, v);
    fall = std::max(fall, top - v);
  }
  return fall;
}

}  // namespace

// Payloads whose curves fall (one flipped bit, three changed bytes, a corrupted tail) are refused with
// the reason, whatever display they meet; the curve they carry does fall by far more than the tolerance.
TEST(CuvaCurveFault, FallingCurvesAreRefused) {
  struct Falling {
    const char* hex;
    bool sdr;
    unsigned long nits;
  };
  // Two of the payloads appear with both display types, so the refusal is shown not to depend on
  // one choice of default curve.
  const Falling cases[] = {
      {"26000400055731da9d4c670cffb6c5a5ad494a7fd023a003d5b27ea6fbe72eac6f6104d0743089cef925ecaefa548d4377350fa6a8"
       "c6fb9f0d933cace2651004eea385db0809",
       true, 4117},
      {"260004000501000960258ed8ad530c771f400052303dea02589625922ee8190643754b4080", true, 8397},
      {"260004000501000960258ed8ad530c771f400052303dea02589625922ee8190643754b4080", false, 8397},
      {"260004000501f40960258ed8ff530cc31f400052883d9f0258962592cbe8190643754b40800000008000ff", true, 997},
      {"260004000501f40960258ed8ff530cc31f400052883d9f0258962592cbe8190643754b40800000008000ff", false, 997},
      // rich_vivid_payload on a 203 cd/m2 HDR display: the high spline falls from 0.62 to 0.36.
      {"26000400050100a708190e10ad5319431c20285288519ea2587d1f518d1419064325464080", false, 203},
  };
  for (const Falling& k : cases) {
    CuvaMetadata md;
    const std::vector<uint8_t> b = from_hex(k.hex);
    ASSERT_EQ(md.parse_metadata_from_sei(b.data(), b.size()), 0) << k.hex;
    CuvaTonemap tm;
    tm.do_tonemap(&md, kDefaultMastering, k.sdr, k.nits);
    const std::string fault = cuva_curve_fault(tm.curve());
    // Tests the start of the message, since the size of the fall follows. The reason matters here:
    // a refusal for some other fault would not show that falls are detected.
    EXPECT_EQ(fault.rfind("curve falls by", 0), 0u) << k.hex << " at " << k.nits << ": \"" << fault << "\"";
    // Confirms the refusal on 65537 codes with the test's own measure, so it does not rest on the
    // check's sampling alone.
    EXPECT_GT(grid_fall(tm.curve(), 1 << 16), kCurveFallTolerance) << k.hex;
  }
}

// The check's fall against a dense grid, on random payloads with steep splines of every mode: every
// curve it accepts stays within the tolerance on 65537 codes, and the splines' legitimate overshoot
// (encoder payloads, hand-written ones) is accepted.
TEST(CuvaCurveFault, AcceptedCurvesDoNotFall) {
  std::mt19937 rng(4117);
  auto U = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  int accepted = 0, refused_fall = 0;
  for (int n = 0; n < 1500; ++n) {
    VividPayload p;
    p.avg_pq = U(0, 4095), p.var_pq = U(0, 4095), p.max_pq = U(1, 4095);
    p.tone_mapping = true;
    VividSet s;
    s.target_pq = U(0, 4095);
    // Three sets in four carry base parameters. The spline flag is on in each of them, because the
    // splines are what this test is after.
    s.base_enable = U(0, 3) != 0;
    const uint32_t k1 = U(1, 3);
    s.base = VividBase{U(1639, 16383), U(1, 63), U(1, 1023), U(0, 1023), U(1, 63), k1,
                       U(0, k1),       U(1, 15), U(0, 7),    U(0, 127)};
    s.spline_enable = true;
    for (int j = 0, segs = static_cast<int>(U(1, 2)); j < segs; ++j)
      s.segments.push_back(VividSegment{U(0, 3), U(0, 255), U(0, 4095), U(0, 1023), U(0, 1023), U(0, 255)});
    p.sets = {s};
    Computed r;
    compute(&r, p, U(0, 1), U(0, 1) ? 0 : U(50, 10000));
    const std::string fault = cuva_curve_fault(r.c());
    // Counted before the skip below, so that the test can show its draws reached curves refused
    // for falling and not just for other faults.
    if (fault.rfind("curve falls by", 0) == 0) ++refused_fall;
    if (!fault.empty()) continue;
    ++accepted;
    ASSERT_LE(grid_fall(r.c(), 1 << 16), kCurveFallTolerance) << "payload " << n;
    // The library's own measure must agree with the dense grid: both have to stay within the
    // tolerance on an accepted curve.
    ASSERT_LE(cuva_curve_largest_fall(r.c()), kCurveFallTolerance) << "payload " << n;
  }
  EXPECT_GT(accepted, 100);
  EXPECT_GT(refused_fall, 10);  // the draw does reach falling curves
  RecordProperty("accepted", accepted);
  RecordProperty("refused_for_falling", refused_fall);
  // From here on the test looks at payloads that must be accepted, and keeps the largest fall
  // found among them.
  double legit = 0;
  for (unsigned long nits : {100ul, 203ul, 500ul, 1000ul})
    for (bool splines : {false, true}) {
      nk_hdrkit_tools::VividEncoderParams e;
      e.peak_nits = 1000, e.average_nits = 20, e.target_nits = static_cast<double>(nits);
      e.low_spline = e.high_spline = splines;
      CuvaMetadata md;
      const std::vector<uint8_t> b = nk_hdrkit_tools::make_vivid_payload(e);
      ASSERT_EQ(md.parse_metadata_from_sei(b.data(), b.size()), 0);
      CuvaTonemap tm;
      // Targets up to 203 are treated as SDR displays and the brighter ones as HDR.
      tm.do_tonemap(&md, kDefaultMastering, nits <= 203, nits);
      EXPECT_EQ(cuva_curve_fault(tm.curve()), "") << nits;
      legit = std::max(legit, grid_fall(tm.curve(), 1 << 16));
    }
  // The same payload on a 203 cd/m2 HDR display is one of the refused cases in the test above. On
  // these three displays it has to pass.
  for (unsigned long nits : {100ul, 300ul, 600ul}) {
    Computed r;
    compute(&r, nk_hdrkit_tools::rich_vivid_payload(), nits == 100, nits);
    EXPECT_EQ(cuva_curve_fault(r.c()), "");
    legit = std::max(legit, grid_fall(r.c(), 1 << 16));
  }
  // The fall is stored in millionths because the property is passed as an integer: 0.00125 would
  // be recorded as 1250. It is reported for comparison with the tolerance and is not asserted.
  RecordProperty("legitimate_fall_x1e6", static_cast<int>(std::lround(legit * 1e6)));
}
