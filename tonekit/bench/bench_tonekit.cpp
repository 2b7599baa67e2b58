// Tone mapping of one 1920x1080 frame per content type on the GPU (the render
// loop's path: program built once, uniforms and one canvas draw per frame, which
// ends with glFinish), against a plain textured pass of the same size and one that
// applies only the output gamma; the HDR Vivid program piece by piece; the
// texture-mode draw; the HDR Vivid curve per payload.
#include <GLES3/gl3.h>
#include <androidhost/gl_context.h>
#include <benchmark/benchmark.h>
#include <grf/GPUCanvas.h>
#include <grf/GPUDrawCall.h>
#include <grf/GPUTexture.h>
#include <grf/GPUVertexArray.h>
#include <grf/GRFPlane.h>

#include <sys/resource.h>

#include <androidhost/headless_window.h>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <tonekit/HdrRenderAndroid.h>
#include "VividEncoder.h"
#include "VividPayload.h"

using namespace nk_hdrkit;
using namespace nk_hdrkit_tools;

namespace {

constexpr int kW = 1920, kH = 1080;

const char* kPlainFragment = R"(#version 300 es
precision highp float;
uniform sampler2D inputImageTexture;
in vec2 outCoor;
out vec4 color;
void main() { color = vec4(texture(inputImageTexture, outCoor).rgb, 1.0); }
)";

// The plain pass with only the 2.2 gamma encode that every tone path ends with, written as the tone
// shader writes its powers: the cost of one vec3 power next to the plain pass.
const char* kGammaFragment = R"(#version 300 es
precision highp float;
uniform sampler2D inputImageTexture;
in vec2 outCoor;
out vec4 color;
void main() {
  vec3 rgb = texture(inputImageTexture, outCoor).rgb;
  color = vec4(exp2(min(log2(clamp(rgb, 0.0, 1.0)), 0.0) * (1.0 / 2.2)), 1.0);
}
)";

// What an encoder writes for 1000 cd/m2 content: two parameter sets (a 100 cd/m2 and a 500 cd/m2
// display), each with its base curve and both spline segments, and saturation gains.
VividPayload rich_payload() {
  VividEncoderParams e;
  e.peak_nits = 1000;
  e.average_nits = 40;
  e.target_nits = 100;
  e.second_target_nits = 500;
  e.low_spline = e.high_spline = true;
  e.saturation_gains = {150, 0x81};
  VividPayload p;
  vivid_encoder_payload(e, &p);
  return p;
}

struct Gpu {
  Gpu() : ctx(16, 16) {
    ctx.make_current();
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        uint8_t* p = &px[(static_cast<size_t>(y) * kW + x) * 4];
        p[0] = static_cast<uint8_t>(x * 255 / kW);
        p[1] = static_cast<uint8_t>(y * 255 / kH);
        p[2] = static_cast<uint8_t>((x + y) & 255);
        p[3] = 255;
      }
    in_tex = androidhost::make_texture_rgba(kW, kH, px.data());
    out_tex = androidhost::make_texture_rgba(kW, kH, nullptr);
  }
  ~Gpu() {
    GLuint t[2] = {in_tex, out_tex};
    glDeleteTextures(2, t);
  }
  androidhost::OffscreenContext ctx;
  GLuint in_tex = 0, out_tex = 0;
};

Gpu& gpu() {
  static Gpu g;
  return g;
}

// One full-frame pass with a program built once, as the render loop draws.
void run_pass(benchmark::State& state, const GRF::GRFString& fragment, HdrRenderCommon* pipeline) {
  Gpu& g = gpu();
  GRF::GPUTexture input(GRF::GPU_TEXTURE_2D, static_cast<int>(g.in_tex));
  GRF::GPUTexture output(GRF::GPU_TEXTURE_2D, static_cast<int>(g.out_tex));
  std::unique_ptr<GRF::GPUVertexArray> va(GRF::make_plane_vertex_array());
  GRF::GPUDrawCall call(HdrRenderCommon::_hdr_vertex_shader_src, fragment);
  call.set_vertex_array(va.get());
  GRF::GPUCanvasParam param;
  param.width = kW;
  param.height = kH;
  GRF::GPUCanvas canvas(param, &output);
  canvas.add_draw_call(&call);
  GRF::Matrix4x4<float> identity;
  for (auto _ : state) {
    call.put_uniform_texture("inputImageTexture", &input, 0);
    call.put_uniform_mat4x4("texMat", identity, true);
    call.put_uniform_mat4x4("videoCrop", identity, true);
    if (pipeline) pipeline->update_hdr_drawcall(&call);
    canvas.draw();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PlainTexturedPass1080p(benchmark::State& state) { run_pass(state, kPlainFragment, nullptr); }
BENCHMARK(BM_PlainTexturedPass1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GammaOnlyPass1080p(benchmark::State& state) { run_pass(state, kGammaFragment, nullptr); }
BENCHMARK(BM_GammaOnlyPass1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0): content type; range(1): 1 for the program specialised for the path (what the hosts draw
// with), 0 for the general program that selects the path by uniforms, 2 for the specialised HDR Vivid
// program with the formulas instead of its tables, 3 for the BT.2390 mode's program (PQ and HLG, a
// stream with MaxCLL 1000 cd/m2).
void BM_ToneFrame1080p(benchmark::State& state) {
  HdrRenderCommon pipeline(1);
  const int type = static_cast<int>(state.range(0));
  if (state.range(1) == 3) {
    uint8_t cll[4] = {0x03, 0xE8, 0x01, 0x90};
    pipeline.set_hdr_static_metadata(kSeiContentLightLevel, cll, sizeof(cll));
    pipeline.set_tone_mapping(TONE_MAPPING_BT2390);
  }
  if (type == HDR_VIVID) {
    std::vector<uint8_t> p = rich_payload().build();
    pipeline.set_vivid_metadata(p.data(), p.size(), true);
  }
  pipeline.set_content_type(static_cast<ContentType>(type));
  if (pipeline.tone_path() != pipeline.get_content_type()) {
    state.SkipWithError("the payload's curve was refused: the frame would be drawn as PQ");
    return;
  }
  const char* names[] = {"PQ", "HLG", "HDR_VIVID", "SDR"};
  const bool special = state.range(1) != 0, exact = state.range(1) == 2, bt2390 = state.range(1) == 3;
  state.SetLabel(std::string(names[type]) + (bt2390    ? ", BT.2390 program"
                                             : exact   ? ", specialised program, formulas"
                                             : special ? ", specialised program"
                                                       : ", general program"));
  run_pass(state,
           bt2390    ? HdrRenderCommon::rgb_2d_fragment_program_for(pipeline.tone_program(type))
           : special ? HdrRenderCommon::rgb_2d_fragment_program(pipeline.tone_path(), exact)
                     : HdrRenderCommon::rgb_2d_fragment_program(),
           &pipeline);
}
BENCHMARK(BM_ToneFrame1080p)->ArgsProduct({{0, 1, 2, 3}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToneFrame1080p)->Args({HDR_VIVID, 2})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToneFrame1080p)->ArgsProduct({{PQ, HLG}, {3}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The specialised HDR Vivid program, with the formulas (exact) or with its tables, and the same with
// one piece of the per-pixel work taken out (text replaced in the program): what each piece costs,
// next to the plain pass. The replacements keep the data flow, so that the compiler cannot drop more
// than the piece.
struct VividVariant {
  const char* name;
  bool exact;
  std::vector<std::pair<std::string, std::string>> edits;
};

const VividVariant kVividVariants[] = {
    {"formulas: full program", true, {}},
    {"formulas: no PQ decode (q = code)",
     true,
     {{"vec3 p = powUnit(e, 1.0 / PQ_M2);\n  q = max(p - PQ_C1, 0.0) / (PQ_C2 - PQ_C3 * p);", "q = e;"}}},
    {"formulas: no splines (base curve only)",
     true,
     {{"float cuvaCurve(float x) {\n", "float cuvaCurve(float x) {\n  return cuvaBase(x);\n"}}},
    {"formulas: no curve (identity)",
     true,
     {{"float cuvaCurve(float x) {\n", "float cuvaCurve(float x) {\n  return x;\n"}}},
    {"formulas: no curve-value decode (xp = x)",
     true,
     {{"float xp = powUnit(clamp(x * peak, 0.0, 1.0), 1.0 / V_M2);", "float xp = x;"}}},
    {"formulas: no saturation factor (sf = 1)", true, {{"float sf = saturation_modify(x0, cx);", "float sf = 1.0;"}}},
    {"formulas: no saturation correction (gain on light)",
     true,
     {{"  e = powUnit((V_C1 + V_C2 * q) / (1.0 + V_C3 * q), V_M2) / peak;\n",
       "  return powUnit(q, 1.0 / V_M1) * V_SCALE;\n"}}},
    {"formulas: no curve, saturation factor or curve-value decode",
     true,
     {{"float cuvaCurve(float x) {\n", "float cuvaCurve(float x) {\n  return x;\n"},
      {"float sf = saturation_modify(x0, cx);", "float sf = 1.0;"},
      {"float xp = powUnit(clamp(x * peak, 0.0, 1.0), 1.0 / V_M2);", "float xp = x;"}}},
    {"tables: full program", false, {}},
    {"tables: no input decode (p = code)", false, {{"vec3 p = powUnit(e, 1.0 / PQ_M2);", "vec3 p = e;"}}},
    {"tables: no curve table (qout, sm = x0)", false, {{"vec2 qs = vividCurveTable(x0);", "vec2 qs = vec2(x0);"}}},
    {"tables: no saturation roll-off",
     false,
     {{"float sf = ro.w != 0.0 && (x0 >= ro.x || x0 >= ro.y) ? roll : qs.y;", "float sf = qs.y;"}}},
    {"tables: no encode of the gained light",
     false,
     {{"e = powUnit((V_C1 * d + V_C2 * gw) / (d + V_C3 * gw), V_M2) / peak;",
       "e = (V_C1 * d + V_C2 * gw) / (d + V_C3 * gw);"}}},
    {"tables: no final decode (light = code)",
     false,
     {{"return powUnit(max(p2 - V_C1, 0.0) / (V_C2 - V_C3 * p2), 1.0 / V_M1) * V_SCALE;", "return p2;"}}},
    // Pieces shared by both programs.
    {"tables: no gamut matrix",
     false,
     {{"vec3 o = vec3(1.6605 * t.r - 0.5876 * t.g - 0.0728 * t.b,\n"
       "                -0.1246 * t.r + 1.1329 * t.g - 0.0083 * t.b,\n"
       "                -0.0182 * t.r - 0.1006 * t.g + 1.1187 * t.b);",
       "vec3 o = t;"}}},
    {"tables: no output gamma",
     false,
     {{"return powUnit(clamp(o, 0.0, 1.0), 1.0 / 2.2);", "return clamp(o, 0.0, 1.0);"}}},
};

void BM_VividPieces1080p(benchmark::State& state) {
  const VividVariant& v = kVividVariants[state.range(0)];
  HdrRenderCommon pipeline(1);
  std::vector<uint8_t> p = rich_payload().build();
  pipeline.set_vivid_metadata(p.data(), p.size(), true);
  if (pipeline.tone_path() != HDR_VIVID) {
    state.SkipWithError("the payload's curve was refused");
    return;
  }
  std::string src = HdrRenderCommon::rgb_2d_fragment_program(HDR_VIVID, v.exact).c_str();
  for (const auto& e : v.edits) {
    const size_t at = src.find(e.first);
    if (at == std::string::npos) {
      state.SkipWithError(("shader text not found: " + e.first).c_str());
      return;
    }
    src.replace(at, e.first.size(), e.second);
  }
  state.SetLabel(v.name);
  run_pass(state, GRF::GRFString(src), &pipeline);
}
BENCHMARK(BM_VividPieces1080p)
    ->DenseRange(0, static_cast<int>(sizeof(kVividVariants) / sizeof(kVividVariants[0])) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Texture mode as the bridge runs it: geometry, program and canvas built for every call.
// range(0) 0: HDR Vivid; 1: PQ with Hable; 2: PQ in the BT.2390 mode without static metadata (the
// peak pass and its read-back, then the tone pass).
void BM_TextureModeDraw1080p(benchmark::State& state) {
  Gpu& g = gpu();
  HdrRenderAndroid host(nullptr, static_cast<int>(g.in_tex), nullptr, 2);
  host.set_width_height(kW, kH);
  host.set_video_size(kW, kH);
  host.set_output_texid(static_cast<int>(g.out_tex));
  const int kind = static_cast<int>(state.range(0));
  if (kind == 0) {
    std::vector<uint8_t> p = rich_payload().build();
    host.set_vivid_metadata(p.data(), p.size(), true);
  }
  if (kind == 2) host.set_tone_mapping(TONE_MAPPING_BT2390);
  const char* labels[] = {"HDR Vivid", "PQ, Hable", "PQ, BT.2390, peak measured"};
  state.SetLabel(labels[kind]);
  GRF::Matrix4x4<float> identity;
  for (auto _ : state) host.draw_frame_from_texid(identity);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextureModeDraw1080p)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurvePerPayload(benchmark::State& state) {
  VividPayload p = state.range(0) == 0 ? VividPayload{} : rich_payload();
  state.SetLabel(state.range(0) == 0 ? "statistics only" : "two sets, base and splines");
  const std::vector<uint8_t> bytes = p.build();
  CuvaMetadata md;
  md.parse_metadata_from_sei(bytes.data(), bytes.size());
  CuvaTonemap tm;
  for (auto _ : state) {
    tm.do_tonemap(&md, 1000.0 / 1023, state.range(1) != 0, 0);
    benchmark::DoNotOptimize(tm.curve().m_a);
  }
}
BENCHMARK(BM_CurvePerPayload)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

// The whole payload path of the Java call: parse, lock, curve.
// range(0) 0: two payloads in turn, each one parsed, computed and checked (the fall, the table against
// the formulas); 1: the same payload every time (its published curve stands).
void BM_SetVividMetadata(benchmark::State& state) {
  HdrRenderCommon pipeline(3);
  std::vector<uint8_t> bytes[2] = {rich_payload().build(), rich_payload().build()};
  if (state.range(0) == 0) bytes[1][8] ^= 1;  // another average maxRGB
  state.SetLabel(state.range(0) == 0 ? "a new payload each time" : "the same payload again");
  int i = 0;
  for (auto _ : state) {
    std::vector<uint8_t>& b = bytes[i ^= 1];
    pipeline.set_vivid_metadata(b.data(), b.size(), true);
  }
}
BENCHMARK(BM_SetVividMetadata)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A started surface-mode host with no frames: process CPU time per second of wall time.
void BM_IdleHostCpu(benchmark::State& state) {
  auto cpu = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  gpu();  // a context current on this thread, for the OES texture
  ANativeWindow* window = androidhost::window_create(64, 48);
  {
    ANativeWindow_acquire(window);  // the host takes over this reference
    HdrRenderAndroid host(window, -12345, nullptr, 4);
    host.set_output_size(64, 48);
    host.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double used = 0, wall = 0;
    for (auto _ : state) {
      const double c0 = cpu();
      const auto t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      used += cpu() - c0;
      wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    host.stop();
    state.counters["cpu_percent"] = 100.0 * used / wall;
  }
  ANativeWindow_release(window);
}
BENCHMARK(BM_IdleHostCpu)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
