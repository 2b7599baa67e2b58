// The table of the specialised HDR Vivid program: on the CPU against the exact functions it samples,
// in output steps (1/255 after the display encode); on the GPU, the program with the table against
// the one with the formulas (TONE_VIVID_EXACT) on dense inputs and the demo picture.
#include <GLES3/gl3.h>
#include <androidhost/gl_context.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <tonekit/HdrRenderCommon.h>
#include "HdrTestImage.h"
#include "ToneReference.h"
#include "ToneRender.h"
#include "VividEncoder.h"
#include "VividPayload.h"
#include <tonekit/VividTables.h>

using namespace nk_hdrkit;
using nk_hdrkit_tools::VividBase;
using nk_hdrkit_tools::VividEncoderParams;
using nk_hdrkit_tools::VividPayload;
using nk_hdrkit_tools::VividSegment;
using nk_hdrkit_tools::VividSet;

namespace {

// The operator's ST 2084 constants (its rounded ones) for the black level, double precision.
constexpr double kVC1 = 0.835938f, kVM2 = 78.84375f;

struct Case {
  std::string name;
  std::vector<uint8_t> payload;
  bool sdr;
  unsigned long nits;
};

// Payloads as an encoder writes them for displays from 100 to 1000 cd/m2 (base curve; with both
// spline segments; with saturation gains too), hand-written ones with splines and a saturation
// roll-off, and the default curves.
std::vector<Case> cases() {
  std::vector<Case> out;
  for (unsigned long nits : {100ul, 203ul, 500ul, 1000ul})
    for (int kind = 0; kind < 3; ++kind) {
      VividEncoderParams e;
      e.peak_nits = 1000;
      e.average_nits = 20;
      e.target_nits = static_cast<double>(nits);
      e.low_spline = e.high_spline = kind > 0;
      if (kind == 2) e.saturation_gains = {150, 0x81};
      static const char* kinds[] = {"", ", splines", ", splines and gains"};
      out.push_back(
          {"encoder " + std::to_string(nits) + kinds[kind], nk_hdrkit_tools::make_vivid_payload(e), nits <= 203, nits});
    }
  VividPayload rich = nk_hdrkit_tools::rich_vivid_payload();
  out.push_back({"base and both splines, 600", rich.build(), false, 600});
  out.push_back({"base and both splines, SDR 100", rich.build(), true, 100});
  out.push_back({"base and both splines, 300", rich.build(), false, 300});  // strongly bent near 0.73
  VividPayload rolloff;
  rolloff.avg_pq = 2400, rolloff.max_pq = 3900;
  rolloff.saturation = true;
  rolloff.gains = {160, 0x86};  // C1 = 1.03, C2 = 2: the roll-off between TML and RML, a jump at TML
  out.push_back({"saturation roll-off, 300", rolloff.build(), false, 300});
  out.push_back({"saturation roll-off, SDR 203", rolloff.build(), true, 203});
  out.push_back({"default curve, 500", VividPayload{}.build(), false, 500});
  out.push_back({"default curve, SDR", VividPayload{}.build(), true, 0});
  return out;
}

// What the pipeline publishes for a case.
struct Published {
  CuvaTonemap tm;
  VividTables tables;
  VividSaturation sat;
  double scale = 1;  // display_scale
};

bool published(const HdrRenderCommon& pipeline, Published* out);

bool publish(const Case& k, Published* out) {
  HdrRenderCommon pipeline(1);
  pipeline.set_max_display_luminance(k.nits);
  std::vector<uint8_t> b = k.payload;
  pipeline.set_vivid_metadata(b.data(), b.size(), k.sdr);
  return published(pipeline, out);
}

bool published(const HdrRenderCommon& pipeline, Published* out) {
  if (!pipeline.get_curve(&out->tm) || !pipeline.get_vivid_tables(&out->tables)) return false;
  const nk_hdrkit_test::ToneUniforms u = nk_hdrkit_test::ToneUniforms::vivid(out->tm);
  out->sat = vivid_saturation(out->tm, nk_hdrkit_test::ref::curve_ratio(u, u.m_maxEtemp_store));
  out->scale = u.display_scale;
  return true;
}

// The operator (HDR Vivid path of the fragment program) in double precision on PQ codes e, given
// qout and sf of the pixel's x0; output codes 0..255, not rounded.
std::array<double, 3> operator_codes(const std::array<double, 3>& e, double qout, double sf, double scale) {
  std::array<double, 3> out{};
  vivid_operator_codes(e.data(), qout, sf, scale, out.data());
  return out;
}

double worst_diff(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  double w = 0;
  for (int i = 0; i < 3; ++i) w = std::max(w, std::fabs(a[i] - b[i]));
  return w;
}

// x0 over [0, 1]: a dense uniform set, and TML and RML with their float neighbours.
std::vector<float> x0_samples(const VividSaturation& s) {
  std::vector<float> xs;
  for (int i = 0; i <= 1 << 14; ++i) xs.push_back(static_cast<float>(i) / (1 << 14));
  for (float b : {s.TML, s.RML})
    for (float x : {std::nextafter(b, 0.0f), b, std::nextafter(b, 1.0f)}) xs.push_back(x);
  return xs;
}

}  // namespace

// The table against the curve and the saturation factor it samples, over the whole input range,
// through the operator: greys (the curve alone) within 0.25 output step, colours (the curve and the
// saturation factor) within 0.5 step.
TEST(VividTables, CurveTableFollowsTheExactOperator) {
  const double black = std::pow(kVC1, kVM2);
  double worst_grey = 0, worst_colour = 0;
  for (const Case& k : cases()) {
    Published pub;
    ASSERT_TRUE(publish(k, &pub)) << k.name;
    ASSERT_TRUE(vivid_tables_finite(pub.tables)) << k.name;
    double grey = 0, colour = 0;
    float grey_at = 0, colour_at = 0;
    for (float x0 : x0_samples(pub.sat)) {
      const double x = std::max(static_cast<double>(x0), black);
      const float x0_shader = std::max(x0, static_cast<float>(black));
      float q_table, sm_table;
      vivid_tables_lookup(pub.tables, x0_shader, &q_table, &sm_table);
      const float sf_table = vivid_saturation_factor_from_table(pub.tables, pub.sat.C2, x0_shader, sm_table);
      const double q_exact = vivid_qout(pub.tm.curve(), x);
      const double sf_exact = vivid_saturation_factor(pub.tm.curve(), pub.sat, x);
      const double d = worst_diff(operator_codes({x, x, x}, q_table, sf_table, pub.scale),
                                  operator_codes({x, x, x}, q_exact, sf_exact, pub.scale));
      if (d > grey) grey = d, grey_at = x0;
      // Primaries, secondaries and two mixtures with x0 as the largest code.
      const std::array<double, 3> colours[] = {{x, 0, 0}, {0, x, 0}, {0, 0, x},         {x, x, 0},
                                               {0, x, x}, {x, 0, x}, {x, x / 2, x / 4}, {x / 3, x / 2, x}};
      for (const auto& c : colours) {
        const double dc = worst_diff(operator_codes(c, q_table, sf_table, pub.scale),
                                     operator_codes(c, q_exact, sf_exact, pub.scale));
        if (dc > colour) colour = dc, colour_at = x0;
      }
    }
    EXPECT_LE(grey, 0.25) << k.name << " at x0 " << grey_at;
    EXPECT_LE(colour, 0.5) << k.name << " at x0 " << colour_at;
    worst_grey = std::max(worst_grey, grey);
    worst_colour = std::max(worst_colour, colour);
  }
  RecordProperty("worst_grey_steps_x1000", static_cast<int>(std::lround(worst_grey * 1000)));
  RecordProperty("worst_colour_steps_x1000", static_cast<int>(std::lround(worst_colour * 1000)));
}

namespace {

class VividTablesGpu : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_unique<androidhost::OffscreenContext>(16, 16);
    ASSERT_TRUE(ctx_->ok());
    ASSERT_TRUE(ctx_->make_current());
  }
  void TearDown() override { ctx_.reset(); }

  // Draws w x h float RGBA codes (nearest sampling, so every pixel keeps its code) with the HDR
  // Vivid program of `pipeline`, the tables' one or the formulas'.
  std::vector<uint8_t> draw(HdrRenderCommon& pipeline, const std::vector<float>& rgba, int w, int h, bool exact) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, rgba.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    std::vector<uint8_t> out = nk_hdrkit_tools::tone_map_texture(pipeline, tex, w, h, false, exact);
    glDeleteTextures(1, &tex);
    return out;
  }

  std::unique_ptr<androidhost::OffscreenContext> ctx_;
};

struct Diff {
  int max = 0;
  int pixels = 0;  // pixels with any channel different
};

Diff diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  Diff d;
  for (size_t i = 0; i + 3 < std::min(a.size(), b.size()); i += 4) {
    int m = 0;
    for (int c = 0; c < 3; ++c) m = std::max(m, std::abs(a[i + c] - b[i + c]));
    d.max = std::max(d.max, m);
    d.pixels += m > 0 ? 1 : 0;
  }
  return d;
}

}  // namespace

// Dense inputs: every 12-bit grey and a 16-level lattice of colours, for every case: the program with
// the tables stays within one output step of the one with the formulas.
TEST_F(VividTablesGpu, TablesMatchTheFormulasOnDenseCodes) {
  constexpr int kW = 128, kH = 64;
  std::vector<float> px(kW * kH * 4, 1.0f);
  for (int i = 0; i < 4096; ++i) px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = i / 4095.0f;
  for (int i = 0; i < 4096; ++i) {
    float* p = &px[(4096 + i) * 4];
    const int r = i % 16, g = i / 16 % 16, b = i / 256;  // a 16 x 16 x 16 lattice
    p[0] = r / 15.0f;
    p[1] = g / 15.0f;
    p[2] = b / 15.0f;
  }
  int worst = 0;
  for (const Case& k : cases()) {
    HdrRenderCommon pipeline(2);
    pipeline.set_max_display_luminance(k.nits);
    std::vector<uint8_t> b = k.payload;
    pipeline.set_vivid_metadata(b.data(), b.size(), k.sdr);
    ASSERT_EQ(pipeline.tone_path(), HDR_VIVID) << k.name;
    const std::vector<uint8_t> tables = draw(pipeline, px, kW, kH, false);
    const std::vector<uint8_t> exact = draw(pipeline, px, kW, kH, true);
    ASSERT_EQ(tables.size(), exact.size());
    const Diff d = diff(tables, exact);
    EXPECT_LE(d.max, 1) << k.name;
    worst = std::max(worst, d.max);
    RecordProperty("dense_pixels_differing_" + k.name, d.pixels);
    EXPECT_EQ(tables[0], 0) << k.name << ": black stays black";
  }
  RecordProperty("dense_max_diff", worst);
}

// The demo picture (grey ramp, patches, sunset) for the demo's three displays.
TEST_F(VividTablesGpu, TablesMatchTheFormulasOnTheDemoPicture) {
  constexpr int kW = 384, kH = 216;
  const nk_hdrkit_tools::HdrTestImage img = nk_hdrkit_tools::make_hdr_test_image(kW, kH, 1000);
  const std::vector<uint8_t> pq = nk_hdrkit_tools::encode_pq_rgba(img);
  for (unsigned long nits : {100ul, 203ul, 500ul}) {
    VividEncoderParams e;
    e.peak_nits = img.max_maxrgb();
    e.average_pq = img.average_maxrgb_pq();
    e.target_nits = static_cast<double>(nits);
    std::vector<uint8_t> payload = nk_hdrkit_tools::make_vivid_payload(e);
    HdrRenderCommon pipeline(3);
    pipeline.set_max_display_luminance(nits);
    pipeline.set_vivid_metadata(payload.data(), payload.size(), nits < 500);
    ASSERT_EQ(pipeline.tone_path(), HDR_VIVID);
    const std::vector<uint8_t> tables = nk_hdrkit_tools::tone_map_rgba(pipeline, pq, kW, kH);
    const std::vector<uint8_t> exact = nk_hdrkit_tools::tone_map_rgba(pipeline, pq, kW, kH, false, true);
    ASSERT_EQ(tables.size(), static_cast<size_t>(kW) * kH * 4);
    const Diff d = diff(tables, exact);
    EXPECT_LE(d.max, 1) << nits << " cd/m2";
    RecordProperty("demo_max_diff_" + std::to_string(nits), d.max);
    RecordProperty("demo_pixels_differing_" + std::to_string(nits), d.pixels);
  }
}

namespace {

std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Payloads whose table is far outside its bound: a jump in an SDR curve and a steep curve without a
// jump (both of which fall somewhere, and are refused for it), saturated colours on an HDR display.
constexpr int kSteepFalling = 2;  // the first two
std::vector<Case> steep_cases() {
  return {{"jump, SDR 203", from_hex("2600040005010497052cabc8bc8763931a6032528c7defce19aa4b8b0f27844c0d26fa00"), true,
           203},
          {"steep, 10000", from_hex("260004000501043666145e01a416b4331a702652963d542db13c878240"), false, 10000},
          {"saturated, 500", from_hex("26000400050103c6e4164d9db866914319100a528a338d432c81535534b4331a86b14cde80"),
           false, 500}};
}

// The table's largest error (output steps, every channel at every code) through the operator of this
// file, greys and the colours of CurveTableFollowsTheExactOperator, on a uniform grid of x0 and both
// sides of every threshold.
double table_error(const Published& pub, int grid) {
  const double black = std::pow(kVC1, kVM2);
  std::vector<float> xs;
  for (int i = 0; i <= grid; ++i) xs.push_back(static_cast<float>(i) / grid);
  const CuvaCurve& c = pub.tm.curve();
  for (double t : {c.TH1, c.TH2, c.TH3, c.TH1_HIGH, c.TH2_HIGH, c.TH3_HIGH, static_cast<double>(pub.sat.TML),
                   static_cast<double>(pub.sat.RML)})
    if (t > 0 && t < 1)
      for (float x : {std::nextafter(static_cast<float>(t), 0.0f), static_cast<float>(t),
                      std::nextafter(static_cast<float>(t), 1.0f)})
        xs.push_back(x);
  double worst = 0;
  for (float x0 : xs) {
    const float xf = std::max(x0, static_cast<float>(black));
    const double x = xf;
    float q_table, sm_table;
    vivid_tables_lookup(pub.tables, xf, &q_table, &sm_table);
    const float sf_table = vivid_saturation_factor_from_table(pub.tables, pub.sat.C2, xf, sm_table);
    const double q_exact = vivid_qout(c, x), sf_exact = vivid_saturation_factor(c, pub.sat, x);
    const std::array<double, 3> colours[] = {{x, x, x}, {x, 0, 0}, {0, x, 0},         {0, 0, x},        {x, x, 0},
                                             {0, x, x}, {x, 0, x}, {x, x / 2, x / 4}, {x / 3, x / 2, x}};
    for (const auto& col : colours)
      worst = std::max(worst, worst_diff(operator_codes(col, q_table, sf_table, pub.scale),
                                         operator_codes(col, q_exact, sf_exact, pub.scale)));
  }
  return worst;
}

// Random payloads with steep splines: every segment mode (3: ends that need not meet), any strength and
// width, on every kind of display.
std::vector<Case> random_steep_cases(int count) {
  std::mt19937 rng(192);
  auto U = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  std::vector<Case> out;
  for (int n = 0; n < count; ++n) {
    VividPayload p;
    p.avg_pq = U(0, 4095), p.var_pq = U(0, 2000), p.max_pq = U(1, 4095);
    p.tone_mapping = true;
    VividSet s;
    s.target_pq = U(0, 4095);
    s.base_enable = U(0, 3) != 0;
    const uint32_t k1 = U(1, 3);
    s.base =
        VividBase{U(1639, 16383), U(10, 40), U(300, 1023), U(0, 200), U(5, 20), k1, U(0, k1), 1, U(0, 7), U(0, 127)};
    s.spline_enable = true;
    for (int j = 0, segs = static_cast<int>(U(1, 2)); j < segs; ++j)
      s.segments.push_back(VividSegment{U(0, 3), U(0, 255), U(0, 4095), U(1, 400), U(1, 400), U(0, 255)});
    p.sets = {s};
    p.saturation = U(0, 1);
    if (p.saturation) p.gains = {U(0, 255), U(0, 255)};
    const bool sdr = U(0, 1);
    out.push_back({"random " + std::to_string(n), p.build(), sdr, U(0, 1) ? 0ul : U(100, 10000)});
  }
  return out;
}

}  // namespace

// The kit draws with the table only where it stays within one output step of the formulas: the
// three steep curves, whose table is far off, are drawn by the formulas; on 2,000 random steep
// payloads every curve the kit accepts and draws with the table is within one step on a grid of its
// own, and the curves it hands to the formulas include ones whose table is off.
TEST(VividTables, TableOnlyWhereWithinOneStep) {
  const std::vector<Case> steep = steep_cases();
  for (size_t i = 0; i < steep.size(); ++i) {
    const Case& k = steep[i];
    Published pub;
    HdrRenderCommon pipeline(1);
    pipeline.set_max_display_luminance(k.nits);
    std::vector<uint8_t> b = k.payload;
    pipeline.set_vivid_metadata(b.data(), b.size(), k.sdr);
    if (i < kSteepFalling) {
      EXPECT_FALSE(publish(k, &pub)) << k.name << ": refused, it falls";
      EXPECT_EQ(pipeline.tone_path(), PQ) << k.name;
      continue;
    }
    ASSERT_TRUE(publish(k, &pub)) << k.name;
    EXPECT_FALSE(pipeline.vivid_uses_tables()) << k.name;
    EXPECT_EQ(pipeline.tone_program(HDR_VIVID), kVividExactProgram) << k.name;
    EXPECT_GT(table_error(pub, 4096), 1.0) << k.name << ": the table alone is off";
  }
  for (const Case& k : cases()) {
    HdrRenderCommon pipeline(1);
    pipeline.set_max_display_luminance(k.nits);
    std::vector<uint8_t> b = k.payload;
    pipeline.set_vivid_metadata(b.data(), b.size(), k.sdr);
    EXPECT_TRUE(pipeline.vivid_uses_tables()) << k.name << ": within its bound, the table draws";
  }
  int accepted = 0, with_tables = 0, table_off = 0;
  double worst = 0;
  for (const Case& k : random_steep_cases(2000)) {
    HdrRenderCommon pipeline(1);
    pipeline.set_max_display_luminance(k.nits);
    std::vector<uint8_t> b = k.payload;
    pipeline.set_vivid_metadata(b.data(), b.size(), k.sdr);
    if (pipeline.tone_path() != HDR_VIVID) continue;
    ++accepted;
    Published pub;
    ASSERT_TRUE(published(pipeline, &pub));
    const double err = table_error(pub, 1024);
    if (pipeline.vivid_uses_tables()) {
      ++with_tables;
      EXPECT_LE(err, 1.0) << k.name;
      worst = std::max(worst, err);
    } else if (err > 1.0) {
      ++table_off;
    }
  }
  EXPECT_GT(with_tables, 100);
  EXPECT_GT(table_off, 10);
  RecordProperty("random_accepted", accepted);
  RecordProperty("random_with_tables", with_tables);
  RecordProperty("random_formulas_table_off", table_off);
  RecordProperty("random_worst_steps_x1000", static_cast<int>(std::lround(worst * 1000)));
}

// On the GPU, over a 128 x 128 grid of float codes (every 12-bit grey, a colour lattice, random
// colours), what the kit draws for the steep curve it accepts, and for random steep ones (the first
// with the table and the first handed to the formulas for every display kind), is within one step of
// the formulas.
TEST_F(VividTablesGpu, SteepCurvesDrawWithinOneStep) {
  constexpr int kW = 128, kH = 128;
  std::vector<float> px(kW * kH * 4, 1.0f);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> U(0.0f, 1.0f);
  for (int i = 0; i < kW * kH; ++i) {
    float* p = &px[i * 4];
    if (i < 4096) {
      p[0] = p[1] = p[2] = i / 4095.0f;
    } else if (i < 8192) {
      const int j = i - 4096;
      p[0] = (j % 16) / 15.0f, p[1] = (j / 16 % 16) / 15.0f, p[2] = (j / 256) / 15.0f;
    } else {
      p[0] = U(rng), p[1] = U(rng), p[2] = U(rng);
    }
  }
  std::vector<Case> gpu_cases = {steep_cases()[kSteepFalling]};
  int picked[2][2] = {{0, 0}, {0, 0}};  // [sdr][with tables]
  for (const Case& k : random_steep_cases(300)) {
    HdrRenderCommon pipeline(1);
    pipeline.set_max_display_luminance(k.nits);
    std::vector<uint8_t> b = k.payload;
    pipeline.set_vivid_metadata(b.data(), b.size(), k.sdr);
    if (pipeline.tone_path() != HDR_VIVID) continue;
    int& n = picked[k.sdr ? 1 : 0][pipeline.vivid_uses_tables() ? 1 : 0];
    if (n++ == 0) gpu_cases.push_back(k);
  }
  ASSERT_EQ(gpu_cases.size(), 5u);
  for (const Case& k : gpu_cases) {
    HdrRenderCommon pipeline(2);
    pipeline.set_max_display_luminance(k.nits);
    std::vector<uint8_t> b = k.payload;
    pipeline.set_vivid_metadata(b.data(), b.size(), k.sdr);
    ASSERT_EQ(pipeline.tone_path(), HDR_VIVID) << k.name;
    const std::vector<uint8_t> drawn = draw(pipeline, px, kW, kH, false);
    const std::vector<uint8_t> exact = draw(pipeline, px, kW, kH, true);
    ASSERT_EQ(drawn.size(), exact.size());
    const Diff d = diff(drawn, exact);
    EXPECT_LE(d.max, 1) << k.name;
    RecordProperty("steep_max_diff_" + k.name, d.max);
  }
}

// Where a channel of a saturated colour crosses 0 the encode's slope is unbounded and a difference
// of 5e-6 of the peak's light is a step: on a grid 16 times as fine as above (1/16384 of the range),
// fine enough to land next to such crossings, the random payloads drawn with the table stay within one
// step in every channel: every 20th, and three whose table is more than a step off where the blue of
// an orange mixture or the green of a red crosses 0 (1.72, 1.48 and 0.89 steps with sm interpolated
// after its limit).
TEST(VividTables, TableWithinOneStepOnAFineGrid) {
  const std::vector<Case> all = random_steep_cases(2000);
  int checked = 0;
  double worst = 0;
  for (size_t n = 0; n < all.size(); ++n) {
    if (n % 20 != 0 && n != 1157 && n != 1297 && n != 1817) continue;
    const Case& k = all[n];
    HdrRenderCommon pipeline(1);
    pipeline.set_max_display_luminance(k.nits);
    std::vector<uint8_t> b = k.payload;
    pipeline.set_vivid_metadata(b.data(), b.size(), k.sdr);
    if (pipeline.tone_path() != HDR_VIVID || !pipeline.vivid_uses_tables()) continue;
    Published pub;
    ASSERT_TRUE(published(pipeline, &pub));
    const double err = table_error(pub, 1 << 14);
    EXPECT_LE(err, 1.0) << k.name;
    worst = std::max(worst, err);
    ++checked;
  }
  EXPECT_GT(checked, 50);
  RecordProperty("fine_checked", checked);
  RecordProperty("fine_worst_steps_x1000", static_cast<int>(std::lround(worst * 1000)));
}

// On the GPU, for the three random payloads with zero crossings of TableWithinOneStepOnAFineGrid:
// primaries, secondaries and two mixtures at 2048 levels each of their largest code, what the kit
// draws is within one step of the formulas.
TEST_F(VividTablesGpu, ZeroCrossingColoursDrawWithinOneStep) {
  constexpr int kW = 128, kH = 128, kLevels = kW * kH / 8;
  std::vector<float> px(kW * kH * 4, 1.0f);
  for (int i = 0; i < kW * kH; ++i) {
    const float x = static_cast<float>(i / 8) / (kLevels - 1);
    const float colours[8][3] = {{x, 0, 0}, {0, x, 0}, {0, 0, x},         {x, x, 0},
                                 {0, x, x}, {x, 0, x}, {x, x / 2, x / 4}, {x / 3, x / 2, x}};
    std::copy(colours[i % 8], colours[i % 8] + 3, &px[i * 4]);
  }
  const std::vector<Case> all = random_steep_cases(1818);
  for (size_t n : {1157u, 1297u, 1817u}) {
    const Case& k = all[n];
    HdrRenderCommon pipeline(2);
    pipeline.set_max_display_luminance(k.nits);
    std::vector<uint8_t> b = k.payload;
    pipeline.set_vivid_metadata(b.data(), b.size(), k.sdr);
    ASSERT_EQ(pipeline.tone_path(), HDR_VIVID) << k.name;
    const std::vector<uint8_t> drawn = draw(pipeline, px, kW, kH, false);
    const std::vector<uint8_t> exact = draw(pipeline, px, kW, kH, true);
    ASSERT_EQ(drawn.size(), exact.size());
    const Diff d = diff(drawn, exact);
    EXPECT_LE(d.max, 1) << k.name;
    RecordProperty("crossing_max_diff_" + k.name, d.max);
    RecordProperty("crossing_with_tables_" + k.name, pipeline.vivid_uses_tables() ? 1 : 0);
  }
}
