// The tone-mapping shader on real GL ES 3 (llvmpipe) against the CPU reference,
// through the texture-mode host, for every content type; and the uniforms that
// update_hdr_drawcall uploads.
#include <GLES3/gl3.h>
#include <androidhost/gl_context.h>
#include <androidhost/log_capture.h>
#include <grf/GPUCanvas.h>
#include <grf/GPUDrawCall.h>
#include <grf/GPUProgram.h>
#include <grf/GPUTexture.h>
#include <grf/GPUVertexArray.h>
#include <grf/GRFPlane.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tonekit/HdrRenderAndroid.h>
#include "ToneReference.h"
#include "VividEncoder.h"
#include "VividPayload.h"

using namespace nk_hdrkit;
using nk_hdrkit_test::Rgb;
using nk_hdrkit_test::ToneUniforms;
using nk_hdrkit_tools::make_vivid_payload;
using nk_hdrkit_tools::VividBase;
using nk_hdrkit_tools::VividEncoderParams;
using nk_hdrkit_tools::VividPayload;
using nk_hdrkit_tools::VividSegment;
using nk_hdrkit_tools::VividSet;

namespace {

constexpr int kW = 16, kH = 16;
// Tolerance between the GPU and the reference: 2 output steps, or 0.001 of white in linear light (before
// the 1/2.2 gamma, which is steep near black). The reference runs the same float formulas; llvmpipe's
// pow/exp2/log2 differ in the last bits, which the steep ST 2084 exponents (78.8, 6.3) amplify.
constexpr int kTolerance = 2;
constexpr double kLinearTolerance = 1e-3;

bool within(int a, int b) {
  if (std::abs(a - b) <= kTolerance) return true;
  return std::fabs(std::pow(a / 255.0, 2.2) - std::pow(b / 255.0, 2.2)) <= kLinearTolerance;
}

// Input codes: black, white, primaries, a grey ramp, then a spread over the cube.
std::vector<uint8_t> grid() {
  std::vector<uint8_t> px(kW * kH * 4);
  for (int i = 0; i < kW * kH; ++i) {
    uint8_t* p = &px[i * 4];
    p[0] = static_cast<uint8_t>(i);
    p[1] = static_cast<uint8_t>((i * 7 + 13) % 256);
    p[2] = static_cast<uint8_t>((i * 29 + 101) % 256);
    p[3] = 255;
  }
  const uint8_t special[][3] = {{0, 0, 0},    {255, 255, 255}, {255, 0, 0},     {0, 255, 0},   {0, 0, 255},
                                {64, 64, 64}, {128, 128, 128}, {192, 192, 192}, {230, 20, 20}, {1, 0, 0}};
  for (size_t i = 0; i < sizeof(special) / 3; ++i)
    for (int c = 0; c < 3; ++c) px[i * 4 + c] = special[i][c];
  return px;
}

// Every input code once, as a grey: pixel i has code i (the picture is 256 pixels).
std::vector<uint8_t> grey_ramp() {
  std::vector<uint8_t> px(kW * kH * 4);
  for (int i = 0; i < kW * kH; ++i)
    px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = static_cast<uint8_t>(i), px[i * 4 + 3] = 255;
  return px;
}

// The drawn grey ramp never gets darker as the input rises, in any channel.
void expect_monotone_ramp(const std::vector<uint8_t>& out, const std::string& what) {
  for (int i = 1; i < kW * kH; ++i)
    for (int c = 0; c < 3; ++c)
      ASSERT_GE(out[i * 4 + c], out[(i - 1) * 4 + c]) << what << ": input code " << i << " channel " << c;
}

std::vector<uint8_t> from_hex(const char* hex) {
  std::vector<uint8_t> b;
  for (const char* p = hex; p[0] && p[1]; p += 2)
    b.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
  return b;
}

// Two computed curves describe the same tone mapping (values at every 12-bit code and the uniforms
// besides the curve).
void expect_same_curve(const CuvaTonemap& a, const CuvaTonemap& b, const std::string& what) {
  for (int i = 0; i <= 4095; ++i)
    ASSERT_EQ(cuva_curve_value<double>(a.curve(), i / 4095.0), cuva_curve_value<double>(b.curve(), i / 4095.0))
        << what << " at code " << i;
  EXPECT_EQ(a.m_maxEtemp_store(), b.m_maxEtemp_store()) << what;
  EXPECT_EQ(a.RML(), b.RML()) << what;
  EXPECT_EQ(a.TML(), b.TML()) << what;
  EXPECT_EQ(a.display_nits(), b.display_nits()) << what;
  EXPECT_EQ(a.metadata().color_saturation_mapping_flag, b.metadata().color_saturation_mapping_flag) << what;
  EXPECT_EQ(a.metadata().color_saturation_gain[0], b.metadata().color_saturation_gain[0]) << what;
}

class ShaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_unique<androidhost::OffscreenContext>(kW, kH);
    ASSERT_TRUE(ctx_->ok());
    ASSERT_TRUE(ctx_->make_current());
    input_ = grid();
    in_tex_ = androidhost::make_texture_rgba(kW, kH, input_.data());
    out_tex_ = androidhost::make_texture_rgba(kW, kH, nullptr);
    host_ = std::make_unique<HdrRenderAndroid>(nullptr, static_cast<int>(in_tex_), nullptr, 3);
    host_->set_width_height(kW, kH);
    host_->set_video_size(kW, kH);
    ASSERT_EQ(host_->set_output_texid(static_cast<int>(out_tex_)), 0);
  }
  void TearDown() override {
    host_.reset();
    GLuint t[2] = {in_tex_, out_tex_};
    glDeleteTextures(2, t);
    ctx_.reset();
  }

  // Replaces the input picture (kW * kH RGBA codes).
  void set_input(const std::vector<uint8_t>& px) {
    input_ = px;
    glBindTexture(GL_TEXTURE_2D, in_tex_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  }

  // Through the host: the program specialised for the current path.
  std::vector<uint8_t> draw() {
    GRF::Matrix4x4<float> identity;
    EXPECT_EQ(host_->draw_frame_from_texid(identity), 0);
    return androidhost::read_texture_rgba(out_tex_, kW, kH);
  }

  // The general program, whose path the uniforms select (or the given program, with the uniforms of
  // content type `type`); `hlg_source` then sets hlgSource to 1 over what the pipeline uploaded.
  std::vector<uint8_t> draw_general(const GRF::GRFString& fragment = HdrRenderCommon::rgb_2d_fragment_program(),
                                    int type = -1, bool hlg_source = false) {
    std::unique_ptr<GRF::GPUVertexArray> va(GRF::make_plane_vertex_array());
    GRF::GPUDrawCall call(HdrRenderCommon::_hdr_vertex_shader_src, fragment);
    call.set_vertex_array(va.get());
    GRF::GPUTexture in(GRF::GPU_TEXTURE_2D, static_cast<int>(in_tex_));
    GRF::GPUTexture out(GRF::GPU_TEXTURE_2D, static_cast<int>(out_tex_));
    GRF::GPUCanvasParam param;
    param.width = kW;
    param.height = kH;
    GRF::GPUCanvas canvas(param, &out);
    canvas.add_draw_call(&call);
    GRF::Matrix4x4<float> identity;
    call.put_uniform_texture("inputImageTexture", &in, 0);
    call.put_uniform_mat4x4("texMat", identity, true);
    call.put_uniform_mat4x4("videoCrop", identity, true);
    if (type < 0)
      host_->update_hdr_drawcall(&call);
    else
      host_->update_hdr_drawcall(&call, type);
    if (hlg_source) call.put_uniform_int("hlgSource", 1);
    canvas.draw();
    return androidhost::read_texture_rgba(out_tex_, kW, kH);
  }

  // Compares every pixel with the reference; returns the largest difference seen.
  int compare(const std::vector<uint8_t>& out, const ToneUniforms& u, const char* what) {
    int worst = 0;
    for (int i = 0; i < kW * kH; ++i) {
      const Rgb in = {input_[i * 4] / 255.0f, input_[i * 4 + 1] / 255.0f, input_[i * 4 + 2] / 255.0f};
      const Rgb want = nk_hdrkit_test::ref::full_tone(u, in);
      for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(std::isfinite(want[c]));
        const int expect = static_cast<int>(std::lround(std::min(std::max(want[c], 0.0f), 1.0f) * 255.0f));
        const int d = std::abs(expect - out[i * 4 + c]);
        worst = std::max(worst, d);
        EXPECT_TRUE(within(expect, out[i * 4 + c]))
            << what << ": input (" << int(input_[i * 4]) << ", " << int(input_[i * 4 + 1]) << ", "
            << int(input_[i * 4 + 2]) << ") channel " << c << " gpu " << int(out[i * 4 + c]) << " reference " << expect;
      }
      EXPECT_EQ(out[i * 4 + 3], 255);
    }
    return worst;
  }

  std::unique_ptr<androidhost::OffscreenContext> ctx_;
  std::vector<uint8_t> input_;
  GLuint in_tex_ = 0, out_tex_ = 0;
  std::unique_ptr<HdrRenderAndroid> host_;
};

}  // namespace

// The HDR Vivid program takes a PQ code as its own code under the operator's encode, and the PQ
// decode's intermediate (light / 10000 cd/m2)^m1 as the encode's: the two sets of ST 2084 constants
// differ in the seventh digit. Checked on every 12-bit code in double precision.
TEST(VividEncodeIdentity, PqCodeIsItsOwnVividCode) {
  const double m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0, c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0,
               c3 = 2392.0 / 4096.0 * 32.0;
  namespace r = nk_hdrkit_test::ref;
  const double vm1 = r::kVM1, vc1 = r::kVC1, vc2 = r::kVC2, vc3 = r::kVC3, vm2 = r::kVM2, vs = r::kVScale;
  const double peak = std::pow((vc1 + vc2) / (1.0 + vc3), vm2);
  double worst_code = 0.0, worst_q = 0.0;
  for (int i = 0; i <= 4095; ++i) {
    const double e = i / 4095.0;
    const double p = std::pow(e, 1.0 / m2);
    const double q = std::max(p - c1, 0.0) / (c2 - c3 * p);
    const double light = std::pow(q, 1.0 / m1) * 49.261086;
    const double vq = std::pow(std::min(light / vs, 1.0), vm1);
    const double code = std::pow((vc1 + vc2 * vq) / (1.0 + vc3 * vq), vm2) / peak;
    worst_code = std::max(worst_code, std::fabs(code - std::max(e, std::pow(vc1, vm2)) / peak));
    if (q > 0.0) worst_q = std::max(worst_q, std::fabs(vq - q) / q);
  }
  EXPECT_LT(worst_code, 3e-6) << worst_q;
  EXPECT_LT(worst_q, 1e-5) << worst_code;
}

TEST_F(ShaderTest, HableAndPassthroughContentTypes) {
  struct Case {
    int type;
    int sdr, hlg;
  };
  for (const Case& k : {Case{PQ, 0, 0}, Case{HLG, 0, 1}, Case{SDR, 1, 0}, Case{7, 0, 0}}) {
    host_->set_content_type(static_cast<ContentType>(k.type));
    ToneUniforms u;
    u.sdrSource = k.sdr;
    u.hlgSource = k.hlg;
    const auto out = draw();
    const int worst = compare(out, u, "content type");
    RecordProperty("max_diff_type_" + std::to_string(k.type), worst);
    EXPECT_EQ(draw_general(), out) << "general and specialised programs agree, type " << k.type;
    EXPECT_EQ(out[0], 0);  // black stays black
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    if (k.type == SDR) {
      for (int i = 0; i < kW * kH * 4; i += 4)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(out[i + c], input_[i + c]);  // no gamma, no primaries
    }
    if (k.type == PQ) {
      EXPECT_EQ(out[4], 255);  // PQ 1.0 in every channel: white
      EXPECT_EQ(out[5], 255);
      EXPECT_EQ(out[6], 255);
    }
  }
}

TEST_F(ShaderTest, VividTypeBeforeAnyCurveUsesHable) {
  host_->set_content_type(HDR_VIVID);
  EXPECT_EQ(host_->tone_path(), PQ);
  compare(draw(), ToneUniforms{}, "vivid before curve");
  compare(draw_general(), ToneUniforms{}, "vivid before curve, general program");
}

TEST_F(ShaderTest, VividCurveAndSaturation) {
  struct Case {
    const char* name;
    VividPayload payload;
    bool sdr_display;
    unsigned long nits;
  };
  VividPayload plain;  // no tone-mapping sets: the default curve
  VividPayload sat = plain;
  sat.avg_pq = 2400, sat.max_pq = 3900;
  sat.saturation = true;
  sat.gains = {160, 0x86};  // C1 = 1.03, C2 = 2: the saturation roll-off between TML and RML
  // Both splines from the encoder for a 203 cd/m2 HDR display (rich_vivid_payload falls there).
  VividPayload encoder_203;
  nk_hdrkit_tools::VividEncoderParams e203;
  e203.peak_nits = 1000, e203.average_nits = 20, e203.target_nits = 203;
  e203.low_spline = e203.high_spline = true;
  nk_hdrkit_tools::vivid_encoder_payload(e203, &encoder_203);
  VividPayload one_gain = sat;
  one_gain.gains = {160};  // the record keeps C1 = 1.03 from the payload before, but one gain: plain sm
  const Case cases[] = {
      {"default curve", plain, false, 500},
      {"default curve, SDR display", plain, true, 0},
      {"saturation gains", sat, false, 300},
      {"one saturation gain", one_gain, false, 300},
      {"base and both splines", nk_hdrkit_tools::rich_vivid_payload(), false, 600},
      {"base and both splines, SDR display", nk_hdrkit_tools::rich_vivid_payload(), true, 100},
      // At 203 cd/m2 the output is the one the formulas give without rescaling (scale exactly 1).
      {"saturation gains, 203 cd/m2 SDR display", sat, true, 203},
      {"encoder splines, 203 cd/m2", encoder_203, false, 203},
  };
  for (const Case& k : cases) {
    host_->set_content_type(PQ);
    host_->set_max_display_luminance(k.nits);
    const auto bytes = k.payload.build();
    std::vector<uint8_t> b = bytes;
    host_->set_vivid_metadata(b.data(), b.size(), k.sdr_display);
    ASSERT_EQ(host_->get_content_type(), HDR_VIVID) << k.name;
    CuvaTonemap tm;
    ASSERT_TRUE(host_->get_curve(&tm));
    ASSERT_EQ(host_->tone_path(), HDR_VIVID);
    if (std::string(k.name) == "one saturation gain") {
      ASSERT_EQ(tm.metadata().color_saturation_num, 1u);
      ASSERT_EQ(tm.metadata().color_saturation_gain[1], 0x86u);
    }
    if (k.nits == 203) {
      ASSERT_EQ(ToneUniforms::vivid(tm).display_scale, 1.0f);
    }
    const auto out = draw();
    const int worst = compare(out, ToneUniforms::vivid(tm), k.name);
    RecordProperty(std::string("max_diff_") + k.name, worst);
    compare(draw_general(), ToneUniforms::vivid(tm), k.name);
  }
}

// Payloads as an encoder writes them (base curve ending at the target) drawn for the display they were
// made for: the content's peak grey comes out white, a 20 cd/m2 grey keeps its level on the display,
// and the ramp rises, from the SDR default of 100 cd/m2 to 1000 cd/m2.
TEST_F(ShaderTest, VividOutputWhiteIsTheDisplayPeak) {
  set_input(grey_ramp());
  constexpr int kPeakCode = 192;  // the content's peak, about 1010 cd/m2
  constexpr int kGreyCode = 91;   // about 20 cd/m2
  const double peak_nits = cuva_pq_decode(kPeakCode / 255.0) * 10000;
  const double grey_nits = cuva_pq_decode(kGreyCode / 255.0) * 10000;
  for (unsigned long nits : {100ul, 203ul, 300ul, 500ul, 1000ul}) {
    for (bool sdr : {true, false}) {
      for (bool splines : {false, true}) {
        const std::string what = std::to_string(nits) + " cd/m2" + (sdr ? ", SDR display" : "") +
                                 (splines ? ", dark and high segments" : "");
        VividEncoderParams e;
        e.peak_nits = peak_nits;
        e.average_nits = 20;
        e.target_nits = static_cast<double>(nits);
        e.low_spline = e.high_spline = splines;
        std::vector<uint8_t> b = make_vivid_payload(e);
        host_->set_max_display_luminance(nits);
        host_->set_vivid_metadata(b.data(), b.size(), sdr);
        CuvaTonemap tm;
        ASSERT_TRUE(host_->get_curve(&tm)) << what;
        ASSERT_EQ(tm.display_nits(), static_cast<double>(nits)) << what;
        const auto out = draw();
        compare(out, ToneUniforms::vivid(tm), what.c_str());
        for (int c = 0; c < 3; ++c) {
          EXPECT_GE(out[kPeakCode * 4 + c], 253) << what << ": the content's peak is white";
          EXPECT_EQ(out[c], 0) << what << ": black stays black";
        }
        // Light on the display: the curve compresses, but neither crushes a mid grey nor lifts it.
        // Without the scale a 100 cd/m2 display would show it at about 0.2 of its light, a 500 cd/m2 one at 2.
        const double shown = std::pow(out[kGreyCode * 4 + 1] / 255.0, 2.2) * static_cast<double>(nits);
        EXPECT_GT(shown, 0.35 * grey_nits) << what;
        EXPECT_LT(shown, 1.05 * grey_nits) << what;
        expect_monotone_ramp(out, what);
      }
    }
  }
}

// Payloads whose curve is not finite somewhere in [0, 1] (a base curve with n = 0 and K3 = 0, one with
// K1 = 0 and a pole), goes far outside [0, 1], or is flat: refused, the previous curve stays in force and draws
// the same ramp as before.
TEST_F(ShaderTest, DegenerateVividPayloadsKeepThePreviousCurve) {
  // p = 2.00085, K1 = 1, K2 = 3, K3 = 1, kept as loaded (delta mode 3): no pole, but y(1) = 2340.
  VividPayload above;
  above.avg_pq = 1500, above.max_pq = 3000;
  above.tone_mapping = true;
  VividSet s;
  s.target_pq = nk_hdrkit_tools::vivid_pq_code(500);
  s.base_enable = true;
  s.base = VividBase{3278, 24, 1000, 0, 10, 1, 3, 1, 3, 0};
  above.sets = {s};
  VividPayload flat = above;  // p = 0: every input gives b
  flat.sets[0].base = VividBase{0, 24, 1000, 100, 10, 1, 1, 1, 3, 0};
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    bool sdr;
    const char* why;
  };
  const Case cases[] = {
      {"n = 0, K3 = 0 (the demo payload cut short)", from_hex("260004000501000960258ed8ad530cc31f40"), false,
       "base curve n = 0"},
      {"K1 = 0, K2 = 1, SDR display", from_hex("260004040000003b58962592cb53754b4a80405896"), true,
       "base curve K1 = 0"},
      {"base curve far above 1", above.build(), false, "curve leaves [0, 1] at "},
      {"flat base curve", flat.build(), false, "base curve p = 0"},
  };
  set_input(grey_ramp());
  host_->set_max_display_luminance(0);
  for (const Case& k : cases) {
    VividEncoderParams e;
    e.peak_nits = 1000;
    e.average_nits = 30;
    e.target_nits = k.sdr ? 100 : 500;
    std::vector<uint8_t> good = make_vivid_payload(e);
    host_->set_vivid_metadata(good.data(), good.size(), k.sdr);
    CuvaTonemap before, after;
    ASSERT_TRUE(host_->get_curve(&before));
    const auto out_before = draw();
    expect_monotone_ramp(out_before, k.name);

    androidhost::LogCapture cap;
    std::vector<uint8_t> bad = k.payload;
    host_->set_vivid_metadata(bad.data(), bad.size(), k.sdr);
    EXPECT_TRUE(cap.contains(std::string("] Error: vivid tone curve refused: ") + k.why, "GRF")) << k.name;
    EXPECT_TRUE(cap.contains("; the previous curve stays\n", "GRF")) << k.name;
    ASSERT_TRUE(host_->get_curve(&after));
    expect_same_curve(before, after, k.name);
    EXPECT_EQ(host_->tone_path(), HDR_VIVID);
    EXPECT_EQ(draw(), out_before) << k.name;
  }
}

// The general program also runs the HDR Vivid operator on HLG light (hlgSource and useCuva both 1),
// which no content type selects: there it encodes the light itself.
TEST_F(ShaderTest, GeneralProgramVividOnHlgLight) {
  host_->set_content_type(PQ);
  host_->set_max_display_luminance(600);
  std::vector<uint8_t> b = nk_hdrkit_tools::rich_vivid_payload().build();
  host_->set_vivid_metadata(b.data(), b.size(), false);
  CuvaTonemap tm;
  ASSERT_TRUE(host_->get_curve(&tm));
  ToneUniforms u = ToneUniforms::vivid(tm);
  u.hlgSource = 1;
  const int worst = compare(draw_general(HdrRenderCommon::rgb_2d_fragment_program(), -1, true), u, "vivid on HLG");
  RecordProperty("max_diff_vivid_hlg", worst);
}

TEST_F(ShaderTest, UniformsFollowTheTypeTheProgramWasPickedFor) {
  // The host picks the HDR Vivid program, then another thread switches the stream to PQ before the
  // uniforms are uploaded: the uniforms still belong to the type the program was picked for.
  auto b = nk_hdrkit_tools::rich_vivid_payload().build();
  host_->set_vivid_metadata(b.data(), b.size(), false);
  CuvaTonemap tm;
  ASSERT_TRUE(host_->get_curve(&tm));
  const int type = host_->get_content_type();
  ASSERT_EQ(type, HDR_VIVID);
  const GRF::GRFString program = HdrRenderCommon::rgb_2d_fragment_program(host_->tone_path(type));
  host_->set_content_type(PQ);
  compare(draw_general(program, type), ToneUniforms::vivid(tm), "type changed after the program was picked");
}

TEST_F(ShaderTest, UploadedUniforms) {
  auto* call =
      new GRF::GPUDrawCall(HdrRenderCommon::_hdr_vertex_shader_src, HdrRenderCommon::rgb_2d_fragment_program());
  const GLuint prog = call->get_program()->get_program_id();
  auto geti = [&](const char* n) {
    GLint v = -99;
    glGetUniformiv(prog, glGetUniformLocation(prog, n), &v);
    return v;
  };
  auto getf = [&](const char* n) {
    GLfloat v = -99;
    glGetUniformfv(prog, glGetUniformLocation(prog, n), &v);
    return v;
  };
  for (const char* n : {"useCuva", "sdrSource", "hlgSource", "curve_mintiao", "curve_mintiao_high_area",
                        "high_area_flag", "color_saturation_mapping_flag", "color_saturation_num"})
    EXPECT_GE(glGetUniformLocation(prog, n), 0) << n;

  host_->set_content_type(HDR_VIVID);
  host_->update_hdr_drawcall(call);
  EXPECT_EQ(geti("useCuva"), 0);  // no curve computed yet
  EXPECT_EQ(geti("sdrSource"), 0);
  EXPECT_EQ(geti("hlgSource"), 0);

  VividPayload p = nk_hdrkit_tools::rich_vivid_payload();
  auto b = p.build();
  host_->set_vivid_metadata(b.data(), b.size(), false);
  host_->update_hdr_drawcall(call);
  CuvaTonemap tm;
  ASSERT_TRUE(host_->get_curve(&tm));
  const CuvaCurve& c = tm.curve();
  EXPECT_EQ(geti("useCuva"), 1);
  EXPECT_EQ(geti("curve_mintiao"), c.curve_mintiao);
  EXPECT_EQ(geti("curve_mintiao_high_area"), c.curve_mintiao_high_area);
  EXPECT_EQ(geti("high_area_flag"), c.high_area_flag);
  EXPECT_EQ(geti("color_saturation_mapping_flag"), 1);
  EXPECT_EQ(geti("color_saturation_num"), 2);
  EXPECT_FLOAT_EQ(getf("C0"), 140.0f / 128.0f);
  EXPECT_FLOAT_EQ(getf("C1"), 1.0f);  // gain 0x81: (0x81 & 0xFC) / 128
  EXPECT_FLOAT_EQ(getf("C2"), 1.0f);  // 0x81 & 3
  struct F {
    const char* name;
    double value;
  };
  for (const F& f : {F{"m_p", c.m_p},
                     F{"m_m", c.m_m},
                     F{"m_a", c.m_a},
                     F{"m_b", c.m_b},
                     F{"m_n", c.m_n},
                     F{"K1", c.K1},
                     F{"K2", c.K2},
                     F{"K3", c.K3},
                     F{"TH1", c.TH1},
                     F{"TH2", c.TH2},
                     F{"TH3", c.TH3},
                     F{"md1", c.md1},
                     F{"mc1", c.mc1},
                     F{"mb1", c.mb1},
                     F{"ma1", c.ma1},
                     F{"md2", c.md2},
                     F{"mc2", c.mc2},
                     F{"mb2", c.mb2},
                     F{"ma2", c.ma2},
                     F{"DARKcurble_S1", c.DARKcurble_S1},
                     F{"DARKcurble_offset", c.DARKcurble_offset},
                     F{"TH1_HIGH", c.TH1_HIGH},
                     F{"TH2_HIGH", c.TH2_HIGH},
                     F{"TH3_HIGH", c.TH3_HIGH},
                     F{"md1_high", c.md1_high},
                     F{"mc1_high", c.mc1_high},
                     F{"mb1_high", c.mb1_high},
                     F{"ma1_high", c.ma1_high},
                     F{"md2_high", c.md2_high},
                     F{"mc2_high", c.mc2_high},
                     F{"mb2_high", c.mb2_high},
                     F{"ma2_high", c.ma2_high},
                     F{"m_maxEtemp_store", tm.m_maxEtemp_store()},
                     F{"RML", tm.RML()},
                     F{"TML", tm.TML()}})
    EXPECT_FLOAT_EQ(getf(f.name), static_cast<float>(f.value)) << f.name;
  // Luminance 0 with an HDR display: 500 cd/m2, whose light the output scale brings to 1.0.
  EXPECT_FLOAT_EQ(getf("display_scale"), 203.0f / 500.0f);
  host_->set_max_display_luminance(203);
  nk_hdrkit_tools::VividEncoderParams e203;  // rich_vivid_payload falls at 203 cd/m2: refused
  e203.peak_nits = 1000, e203.average_nits = 20, e203.target_nits = 203;
  std::vector<uint8_t> b203 = nk_hdrkit_tools::make_vivid_payload(e203);
  host_->set_vivid_metadata(b203.data(), b203.size(), false);
  host_->update_hdr_drawcall(call);
  EXPECT_EQ(getf("display_scale"), 1.0f);  // exactly: a 203 cd/m2 display draws as without the scale
  host_->set_max_display_luminance(static_cast<unsigned long>(-1));
  host_->set_vivid_metadata(b.data(), b.size(), false);
  host_->update_hdr_drawcall(call);
  EXPECT_FLOAT_EQ(getf("display_scale"), 203.0f / 10000.0f);  // the brightest display PQ describes

  // Back to HLG: the curve is no longer used; SDR sets only sdrSource.
  host_->set_content_type(HLG);
  host_->update_hdr_drawcall(call);
  EXPECT_EQ(geti("useCuva"), 0);
  EXPECT_EQ(geti("hlgSource"), 1);
  host_->set_content_type(SDR);
  host_->update_hdr_drawcall(call);
  EXPECT_EQ(geti("sdrSource"), 1);
  EXPECT_EQ(geti("hlgSource"), 1);  // left as it was
  delete call;
}

TEST_F(ShaderTest, TextureModeRefusals) {
  androidhost::LogCapture cap;
  EXPECT_EQ(host_->set_output_texid(-1), -1);
  EXPECT_TRUE(cap.contains("] Invalid output texid!", "GRF"));
  compare(draw(), ToneUniforms{}, "previous output texture kept");
  EXPECT_EQ(host_->set_output_texid(static_cast<int>(out_tex_)), 0);  // same id: nothing changes

  HdrRenderAndroid no_output(nullptr, static_cast<int>(in_tex_), nullptr, 4);
  GRF::Matrix4x4<float> m;
  EXPECT_EQ(no_output.draw_frame_from_texid(m), -1);
  EXPECT_TRUE(cap.contains("[4] HdrRenderAndroid no output texture set: frame not drawn\n", "GRF"));
  EXPECT_GT(no_output.get_oes_texture_id(), 0);
}

namespace {

// Static metadata payloads as an encoder writes them (H.265 D.2.28, D.2.35): BT.2020 primaries, D65.
std::vector<uint8_t> colour_volume(double max_nits) {
  std::vector<uint8_t> b;
  auto u16 = [&b](uint32_t v) { b.push_back(static_cast<uint8_t>(v >> 8)), b.push_back(static_cast<uint8_t>(v)); };
  for (uint32_t v : {8500u, 39850u, 6550u, 2300u, 35400u, 14600u, 15635u, 16450u}) u16(v);
  const uint32_t max = static_cast<uint32_t>(max_nits * 10000), min = 50;
  u16(max >> 16), u16(max & 0xFFFF), u16(min >> 16), u16(min & 0xFFFF);
  return b;
}

std::vector<uint8_t> light_level(uint32_t max_cll, uint32_t max_fall) {
  return {static_cast<uint8_t>(max_cll >> 8), static_cast<uint8_t>(max_cll), static_cast<uint8_t>(max_fall >> 8),
          static_cast<uint8_t>(max_fall)};
}

}  // namespace

// The BT.2390 mode on the GPU against its CPU reference (within 2 steps), PQ and HLG, with the source
// peak from each kind of static metadata and for several displays; its grey ramp never falls. The
// Hable path draws as before once the mode is switched back.
TEST_F(ShaderTest, Bt2390MatchesTheReference) {
  struct Case {
    const char* name;
    int type;
    double mastering;  // 0: no record
    uint32_t max_cll;  // 0: no record
    unsigned long display;
    double want_source;  // the source peak the parameters must pick
    PeakSource want_from;
  };
  const Case cases[] = {
      {"PQ, no metadata", PQ, 0, 0, 0, 1000, PeakSource::Default},
      {"PQ, mastering 4000", PQ, 4000, 0, 0, 4000, PeakSource::MasteringDisplay},
      {"PQ, MaxCLL 1500 of mastering 4000", PQ, 4000, 1500, 0, 1500, PeakSource::ContentLightLevel},
      {"PQ, MaxCLL 3000 above mastering 1000", PQ, 1000, 3000, 0, 1000, PeakSource::ContentLightLevel},
      {"PQ, MaxCLL 600, 300 cd/m2 display", PQ, 0, 600, 300, 609, PeakSource::ContentLightLevel},
      {"HDR Vivid before its curve, MaxCLL 2000", HDR_VIVID, 0, 2000, 0, 2000, PeakSource::ContentLightLevel},
      {"HLG", HLG, 0, 0, 0, 1000, PeakSource::Default},
      {"HLG, mastering 2000", HLG, 2000, 0, 0, 2000, PeakSource::MasteringDisplay},
  };
  for (const Case& k : cases) {
    host_ = std::make_unique<HdrRenderAndroid>(nullptr, static_cast<int>(in_tex_), nullptr, 3);
    host_->set_width_height(kW, kH);
    host_->set_video_size(kW, kH);
    ASSERT_EQ(host_->set_output_texid(static_cast<int>(out_tex_)), 0);
    if (k.mastering > 0) {
      std::vector<uint8_t> b = colour_volume(k.mastering);
      host_->set_hdr_static_metadata(kSeiMasteringDisplayColourVolume, b.data(), b.size());
    }
    if (k.max_cll > 0) {
      std::vector<uint8_t> b = light_level(k.max_cll, 400);
      host_->set_hdr_static_metadata(kSeiContentLightLevel, b.data(), b.size());
    }
    host_->set_max_display_luminance(k.display);
    host_->set_content_type(static_cast<ContentType>(k.type));
    ASSERT_EQ(host_->set_tone_mapping(TONE_MAPPING_BT2390), 0);
    const bool hlg = k.type == HLG;
    EXPECT_EQ(host_->tone_program(k.type), hlg ? kBt2390HlgProgram : kBt2390PqProgram) << k.name;
    const Bt2390Params p = host_->get_bt2390_params(k.type);
    EXPECT_NEAR(p.source_nits, k.want_source, 1e-9) << k.name;
    EXPECT_EQ(p.peak_source, k.want_from) << k.name;
    const ToneUniforms u = ToneUniforms::bt2390_mode(p, hlg);
    set_input(grid());
    RecordProperty(std::string("bt2390_max_diff_") + k.name, compare(draw(), u, k.name));
    set_input(grey_ramp());
    const std::vector<uint8_t> ramp = draw();
    compare(ramp, u, k.name);
    expect_monotone_ramp(ramp, k.name);
    EXPECT_EQ(ramp[0], 0) << k.name << ": black stays black";
  }
  // Back to Hable: the PQ program and its pixels.
  host_->set_content_type(PQ);
  ASSERT_EQ(host_->set_tone_mapping(TONE_MAPPING_HABLE), 0);
  EXPECT_EQ(host_->tone_program(PQ), PQ);
  set_input(grid());
  compare(draw(), ToneUniforms{}, "Hable after BT.2390");
  EXPECT_EQ(host_->set_tone_mapping(2), -1);
  EXPECT_EQ(host_->get_tone_mapping(), TONE_MAPPING_HABLE);
}

// The EETF itself (double precision): the identity below the knee, the source peak onto the target,
// continuous and rising, the knee where the offset puts it, a 100 cd/m2 white only a little darker
// when the target is 203 cd/m2.
TEST(Bt2390, EetfShape) {
  for (double source : {400.0, 1000.0, 4000.0, 10000.0}) {
    StaticMetadata sm;
    const uint32_t cll = static_cast<uint32_t>(source);
    const uint8_t b[4] = {static_cast<uint8_t>(cll >> 8), static_cast<uint8_t>(cll), 0, 100};
    ASSERT_EQ(sm.parse_content_level(b, 4), 0);
    const Bt2390Params p = bt2390_params(&sm, 0, false);
    ASSERT_NEAR(p.target_nits, 203, 1e-9);
    EXPECT_NEAR(bt2390_eetf(p, p.src_pq), cuva_pq_encode(203 / 10000.0), 1e-6) << source;
    EXPECT_NEAR(p.ks, 2 * p.max_lum - 1, 1e-6) << source;  // offset 1
    const double knee = p.ks * p.src_pq;
    for (double f : {0.0, 0.25, 0.5, 0.999}) EXPECT_NEAR(bt2390_eetf(p, f * knee), f * knee, 1e-7) << source;
    double prev = 0;
    for (int i = 1; i <= 4000; ++i) {
      const double e = p.src_pq * i / 4000.0, v = bt2390_eetf(p, e);
      ASSERT_GE(v, prev) << source << " at " << e;
      ASSERT_LE(v, e + 1e-12) << source;
      prev = v;
    }
    EXPECT_NEAR(bt2390_eetf(p, knee + 1e-7), knee, 1e-6) << source << ": continuous at the knee";
    const double white = cuva_pq_decode(bt2390_eetf(p, cuva_pq_encode(0.01))) * 10000;
    EXPECT_GT(white, source <= 1000 ? 80 : 40) << source;
    EXPECT_LE(white, 100.001) << source;
  }
}

// The meter: the first frame gives its peak, later ones move the peak by 1/n of the difference up to
// 1/16, and a scene cut (the mean code moving by more than 0.08) starts again at the new frame's peak.
TEST(Bt2390, PeakMeterSmoothsAndRestartsAtSceneCuts) {
  PeakMeter m;
  EXPECT_FALSE(m.has_peak());
  m.add_frame(0.75, 0.4);
  EXPECT_DOUBLE_EQ(m.peak_pq(), 0.75);
  m.add_frame(0.65, 0.41);
  EXPECT_DOUBLE_EQ(m.peak_pq(), 0.70);  // k = 1/2
  for (int i = 0; i < 100; ++i) m.add_frame(0.65, 0.41);
  EXPECT_NEAR(m.peak_pq(), 0.65, 1e-3);
  const double before = m.peak_pq();
  m.add_frame(0.85, 0.42);
  EXPECT_NEAR(m.peak_pq(), before + (0.85 - before) / kPeakMeterFrames, 1e-12);
  m.add_frame(0.3, 0.2);  // a cut
  EXPECT_EQ(m.frames(), 1);
  EXPECT_DOUBLE_EQ(m.peak_pq(), 0.3);
  EXPECT_NEAR(m.peak_nits(), cuva_pq_decode(0.3) * 10000, 1e-9);
}

// Texture mode, BT.2390, no static metadata: the frame's peak is measured on the GPU before it is drawn
// (its largest code, to the 16 bits the pass keeps), the frame is drawn with it (the CPU reference with
// the measured parameters, over the whole output: the pass's corner is drawn over), a dark scene
// restarts the measurement, and static metadata takes over from it.
TEST(Bt2390, PeakMeasuredFromTheFrames) {
  constexpr int W = 64, H = 36;
  androidhost::OffscreenContext ctx(16, 16);
  ASSERT_TRUE(ctx.ok());
  ASSERT_TRUE(ctx.make_current());
  auto picture = [](uint8_t base, uint8_t bright) {
    std::vector<uint8_t> px(W * H * 4);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint8_t* p = &px[(y * W + x) * 4];
        const bool patch = x >= 40 && x < 56 && y >= 10 && y < 26;
        p[0] = patch ? bright : base, p[1] = patch ? bright / 2 : base, p[2] = base / 2, p[3] = 255;
      }
    return px;
  };
  std::vector<uint8_t> first = picture(90, 200);
  const GLuint in_tex = androidhost::make_texture_rgba(W, H, first.data());
  const GLuint out_tex = androidhost::make_texture_rgba(W, H, nullptr);
  {
    androidhost::LogCapture log;
    HdrRenderAndroid host(nullptr, static_cast<int>(in_tex), nullptr, 6);
    host.set_width_height(W, H);
    host.set_video_size(W, H);
    ASSERT_EQ(host.set_output_texid(static_cast<int>(out_tex)), 0);
    host.set_tone_mapping(TONE_MAPPING_BT2390);
    EXPECT_TRUE(host.wants_peak_measurement(PQ));
    EXPECT_FALSE(host.wants_peak_measurement(HLG));
    EXPECT_EQ(host.get_bt2390_params(PQ).peak_source, PeakSource::Default);
    GRF::Matrix4x4<float> identity;
    ASSERT_EQ(host.draw_frame_from_texid(identity), 0);
    Bt2390Params p = host.get_bt2390_params(PQ);
    EXPECT_EQ(p.peak_source, PeakSource::Measured);
    EXPECT_NEAR(cuva_pq_encode(p.source_nits / 10000), 200 / 255.0, 5e-4);
    const std::vector<uint8_t> out = androidhost::read_texture_rgba(out_tex, W, H);
    const ToneUniforms u = ToneUniforms::bt2390_mode(p, false);
    int worst = 0;
    for (int i = 0; i < W * H; ++i) {
      const Rgb want = nk_hdrkit_test::ref::full_tone(
          u, {first[i * 4] / 255.0f, first[i * 4 + 1] / 255.0f, first[i * 4 + 2] / 255.0f});
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(static_cast<int>(std::lround(want[c] * 255)) - out[i * 4 + c]));
    }
    EXPECT_LE(worst, kTolerance);
    // A dark scene: a cut, the new peak at once.
    std::vector<uint8_t> dark = picture(40, 170);
    glBindTexture(GL_TEXTURE_2D, in_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, dark.data());
    ASSERT_EQ(host.draw_frame_from_texid(identity), 0);
    p = host.get_bt2390_params(PQ);
    EXPECT_NEAR(cuva_pq_encode(p.source_nits / 10000), 170 / 255.0, 5e-4);
    // Static metadata wins.
    std::vector<uint8_t> cll = light_level(1500, 300);
    host.set_hdr_static_metadata(kSeiContentLightLevel, cll.data(), cll.size());
    EXPECT_FALSE(host.wants_peak_measurement(PQ));
    EXPECT_EQ(host.get_bt2390_params(PQ).peak_source, PeakSource::ContentLightLevel);
    EXPECT_EQ(log.count("Shader Src", "GRF"), 0) << "every program compiled";
  }
  GLuint t[2] = {in_tex, out_tex};
  glDeleteTextures(2, t);
}
