// Keying a 1920x1080 frame in texture mode and in surface mode (default chain, shrink on), the
// fine-matte mode alone and interleaved with the default chain, the CPU time a frame costs, the
// start to the first frame, each pass of the default chain alone, the plain full-screen textured
// pass they are compared with, the CPU a started idle host uses, and the texture memory a 1080p
// host allocates.
#include <GLES3/gl3.h>
#include <androidhost/egl_host.h>
#include <androidhost/gl_context.h>
#include <androidhost/headless_window.h>
#include <androidhost/log_capture.h>
#include <benchmark/benchmark.h>
#include <grf/GPUTexture.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "GRFRenderNodeColorKey.h"
#include "GRFRenderNodeFineMatte.h"
#include "GRFRenderNodeVideo.h"
#include <keyerkit/VezorerIrarAndroid.h>

namespace {

using namespace nk_vlkit;

constexpr int kW = 1920;
constexpr int kH = 1080;

// A green-screen-like 1080p picture: green backdrop, a block of other colours, grain.
std::vector<uint8_t> frame_pixels() {
  std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * kW + x) * 4];
      const bool fg = x > kW / 3 && x < 2 * kW / 3 && y > kH / 4;
      const uint8_t grain = static_cast<uint8_t>((x * 2654435761u + y * 40503u) >> 28);
      p[0] = fg ? 200 : static_cast<uint8_t>(30 + grain);
      p[1] = fg ? 120 : static_cast<uint8_t>(190 - grain);
      p[2] = fg ? 90 : 60;
      p[3] = 255;
    }
  return px;
}

// The frame as the keying passes get it inside the chain: a target of the graph, which the
// pipeline samples with nearest filtering (it is read 1:1, at texel centres).
void make_graph_texture(GRF::GPUTexture* t, std::vector<uint8_t>& px) {
  t->set_data_RGBA(px.data(), kW, kH);
  t->bind_texture();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
}

struct Gl {
  androidhost::OffscreenContext ctx{16, 16};
  bool ok() { return ctx.ok() && ctx.make_current(); }
};

// A texture-mode keyer over `input`, drawing the whole 1080p frame into its own output texture.
struct TextureKeyer {
  TextureKeyer(const GRF::GPUTexture& input, int id, bool fine_matte = false)
      : host(nullptr, static_cast<int>(input.get_texture_id()), nullptr, id) {
    output.set_data_RGBA(nullptr, kW, kH);
    if (fine_matte) host.set_fine_matte(true);
    host.set_video_size(kW, kH);
    host.set_output_size(kW, kH);
    host.set_output_texid(static_cast<int>(output.get_texture_id()));
  }
  ~TextureKeyer() { host.uninit_render_nodes(); }
  GRF::GPUTexture output{GRF::GPU_TEXTURE_2D, -1};
  VezorerIrarAndroid host;
};

// One 1080p frame in texture mode: the default chain (argument 0) or the fine-matte mode (1; its
// estimate runs every eighth frame, so the figure includes its share).
void BM_TextureMode1080p(benchmark::State& state, bool fine_matte) {
  androidhost::set_log_echo(false);
  Gl gl;
  if (!gl.ok()) return state.SkipWithError("no EGL context");
  std::vector<uint8_t> px = frame_pixels();
  GRF::GPUTexture input(GRF::GPU_TEXTURE_2D, -1);
  input.set_data_RGBA(px.data(), kW, kH);
  TextureKeyer keyer(input, 1, fine_matte);
  VezorerIrarAndroid& host = keyer.host;
  GRF::Matrix4x4<float> m;
  for (int i = 0; i < 3; ++i) host.draw_frame_from_texid(m);  // build, estimate the key, warm up
  for (auto _ : state) host.draw_frame_from_texid(m);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["texture_MiB"] = static_cast<double>(host.texture_bytes()) / (1024.0 * 1024.0);
}
BENCHMARK_CAPTURE(BM_TextureMode1080p, default_chain, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_TextureMode1080p, fine_matte, true)->Unit(benchmark::kMillisecond)->UseRealTime();

// Default chain and fine-matte mode on the same 1080p frame, one frame of each in turn, so that
// both see the same machine load: the ratio is fine-matte time over default time.
void BM_FineMatteVsDefault1080p(benchmark::State& state) {
  androidhost::set_log_echo(false);
  Gl gl;
  if (!gl.ok()) return state.SkipWithError("no EGL context");
  std::vector<uint8_t> px = frame_pixels();
  GRF::GPUTexture input(GRF::GPU_TEXTURE_2D, -1);
  input.set_data_RGBA(px.data(), kW, kH);
  TextureKeyer def_keyer(input, 1), fine_keyer(input, 2, true);
  VezorerIrarAndroid& def = def_keyer.host;
  VezorerIrarAndroid& fine = fine_keyer.host;
  GRF::Matrix4x4<float> m;
  for (int i = 0; i < 3; ++i) {
    def.draw_frame_from_texid(m);
    fine.draw_frame_from_texid(m);
  }
  double def_s = 0, fine_s = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    def.draw_frame_from_texid(m);
    const auto t1 = std::chrono::steady_clock::now();
    fine.draw_frame_from_texid(m);
    const auto t2 = std::chrono::steady_clock::now();
    def_s += std::chrono::duration<double>(t1 - t0).count();
    fine_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["default_ms"] = def_s / n * 1e3;
  state.counters["fine_ms"] = fine_s / n * 1e3;
  state.counters["fine_fps"] = n / fine_s;
  state.counters["ratio"] = fine_s / def_s;
}
BENCHMARK(BM_FineMatteVsDefault1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// CPU time of the whole process (the GL thread and llvmpipe's rasteriser threads) per 1080p
// texture-mode frame: what a frame of the default chain (argument false) or of the fine-matte
// mode costs the machine, beside its wall time.
void BM_ChainCpu1080p(benchmark::State& state, bool fine_matte) {
  androidhost::set_log_echo(false);
  Gl gl;
  if (!gl.ok()) return state.SkipWithError("no EGL context");
  std::vector<uint8_t> px = frame_pixels();
  GRF::GPUTexture input(GRF::GPU_TEXTURE_2D, -1);
  input.set_data_RGBA(px.data(), kW, kH);
  TextureKeyer keyer(input, 1, fine_matte);
  GRF::Matrix4x4<float> m;
  for (int i = 0; i < 3; ++i) keyer.host.draw_frame_from_texid(m);
  timespec a{}, b{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
  for (auto _ : state) keyer.host.draw_frame_from_texid(m);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
  const double cpu_ms = (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
  state.counters["cpu_ms_per_frame"] = cpu_ms / static_cast<double>(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK_CAPTURE(BM_ChainCpu1080p, default_chain, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ChainCpu1080p, fine_matte, true)->Unit(benchmark::kMillisecond)->UseRealTime();

// Start to first frame: a texture-mode host made, sized and drawing its first 1080p frame (graph
// built, programs compiled, targets allocated, the first draws' shader variants generated), then
// torn down; the default chain (false) or the fine-matte mode (true). The context and the input
// stay across iterations, as an application's do.
void BM_StartToFirstFrame1080p(benchmark::State& state, bool fine_matte) {
  androidhost::set_log_echo(false);
  Gl gl;
  if (!gl.ok()) return state.SkipWithError("no EGL context");
  std::vector<uint8_t> px = frame_pixels();
  GRF::GPUTexture input(GRF::GPU_TEXTURE_2D, -1);
  input.set_data_RGBA(px.data(), kW, kH);
  GRF::Matrix4x4<float> m;
  double first_ms = 0, bytes = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    {
      TextureKeyer keyer(input, 1, fine_matte);
      keyer.host.draw_frame_from_texid(m);
      first_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      bytes = static_cast<double>(keyer.host.texture_bytes());
    }
  }
  state.counters["first_frame_ms"] = first_ms / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.counters["texture_MiB"] = bytes / (1024.0 * 1024.0);
}
BENCHMARK_CAPTURE(BM_StartToFirstFrame1080p, default_chain, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StartToFirstFrame1080p, fine_matte, true)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SurfaceMode1080p(benchmark::State& state) {
  androidhost::set_log_echo(false);
  Gl gl;  // the application's context: the OES name is generated here
  if (!gl.ok()) return state.SkipWithError("no EGL context");
  ANativeWindow* window = androidhost::window_create(kW, kH);
  auto host = std::make_unique<VezorerIrarAndroid>(window, -12345, nullptr, 2);  // takes the reference
  host->set_video_size(kW, kH);
  host->set_output_size(kW, kH);
  // No SurfaceTexture feeds the OES texture in this bench: black frames, whose black sample would
  // run the automatic key colour's estimate again on every frame. A given colour keeps it out.
  host->set_key_color(0, 255, 0, 255);
  host->start();
  GRF::Matrix4x4<float> m;
  uint64_t n = 0;
  for (int i = 0; i < 3; ++i) {
    host->frame_available(m);
    androidhost::window_wait_frame(window, ++n, 20000);
  }
  for (auto _ : state) {
    host->frame_available(m);
    if (!androidhost::window_wait_frame(window, ++n, 20000)) return state.SkipWithError("no frame");
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  host->stop();
  host.reset();
}
BENCHMARK(BM_SurfaceMode1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each pass of the default chain and of the fine-matte chain on its own, over a 1080p input (for the
// keying passes, the fine-matte keyer and its clean-up, a nearest-sampled one, as the graph's own
// targets are sampled in the chain).
enum Pass {
  kInput,
  kStep1,
  kStep2Hori,
  kStep2Vert,
  kBlend,
  kFineKey,
  kFineCleanHori,
  kFineCleanVert,
  kFineStatsMean,
  kFineStatsBackdrop,
  kPlain
};

void BM_PassAlone1080p(benchmark::State& state) {
  androidhost::set_log_echo(false);
  Gl gl;
  if (!gl.ok()) return state.SkipWithError("no EGL context");
  std::vector<uint8_t> px = frame_pixels();
  GRF::GPUTexture input(GRF::GPU_TEXTURE_2D, -1);
  input.set_data_RGBA(px.data(), kW, kH);
  GRF::GPUTexture second(GRF::GPU_TEXTURE_2D, -1);
  second.set_data_RGBA(px.data(), kW, kH);
  // Plates of the 1080p grid for the fine-matte keyer: green backdrop, no solid foreground.
  std::vector<uint8_t> plate_px(120 * 68 * 4);
  for (size_t i = 0; i < plate_px.size(); i += 4) {
    plate_px[i] = 40;
    plate_px[i + 1] = 180;
    plate_px[i + 2] = 60;
    plate_px[i + 3] = 0;
  }
  GRF::GPUTexture plate(GRF::GPU_TEXTURE_2D, -1);
  plate.set_data_RGBA(plate_px.data(), 120, 68);
  std::unique_ptr<GRF::GRFRenderNode> node;
  switch (state.range(0)) {
    case kInput:
    case kPlain: {
      auto* n = new GRFRenderNode2DImg(kW, kH);
      n->set_video_size(kW, kH);
      node.reset(n);
      break;
    }
    case kStep1:
      node.reset(new GRFRenderNodeColorKeyStep1(kW, kH));
      break;
    case kStep2Hori:
    case kStep2Vert: {
      auto* n = new GRFRenderNodeColorKeyStep2("node_step2", kW, kH);
      n->set_process_vertical(state.range(0) == kStep2Vert);
      n->set_tex_offset(1.5f);
      node.reset(n);
      break;
    }
    case kBlend:
      node.reset(new GRFRenderNodeColorKeyBlend(false, kW, kH, GRF::GRF_RENDER_NODE_TARGET_TEXTURE));
      node->add_input_texture("input_texture2", &second);
      break;
    case kFineKey: {
      auto* n = new GRFRenderNodeFineMatteKey(kW, kH);
      n->set_plate_size(120, 68);
      n->add_input_texture("backdrop_plate", &plate);
      n->add_input_texture("foreground_plate", &plate);
      node.reset(n);
      break;
    }
    case kFineStatsMean:
    case kFineStatsBackdrop: {
      auto* n = new GRFRenderNodeFineMatteStats(state.range(0) == kFineStatsBackdrop, 120, 68);
      n->set_source_size(kW, kH);
      node.reset(n);
      break;
    }
    case kFineCleanHori:
    case kFineCleanVert:
      node.reset(new GRFRenderNodeFineMatteClean(state.range(0) == kFineCleanVert, kW, kH));
      node->add_input_texture("key_texture", &second);
      break;
  }
  // The video pass samples the application's texture; the keying passes a target of the graph.
  GRF::GPUTexture graph_input(GRF::GPU_TEXTURE_2D, -1);
  make_graph_texture(&graph_input, px);
  const bool keying_pass = state.range(0) >= kStep1 && state.range(0) <= kFineCleanVert;
  node->add_input_texture("input_texture", keying_pass ? &graph_input : &input);
  node->init();
  node->render();
  timespec a{}, b{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
  for (auto _ : state) node->render();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
  const double cpu_ms = (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
  state.counters["cpu_ms_per_pass"] = cpu_ms / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  node->uninit();
}
BENCHMARK(BM_PassAlone1080p)
    // 0 input, 1 step1, 2 step2 horizontal, 3 step2 vertical, 4 blend; fine-matte: 5 keyer,
    // 6 clean-up horizontal, 7 clean-up vertical, 8 mean grid, 9 backdrop grid (both 120 x 68)
    ->ArgName("pass")
    ->DenseRange(kInput, kFineStatsBackdrop)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor every pass is measured against: one RGBA8 texture sampled at texel centres (linear
// filtering, as the kit's textures have; or nearest) into an RGBA8 framebuffer by a trivial
// program, then glFinish. Plain GL, no framework.
class BareCopyPass {
 public:
  // own_target false: draws into the surface current when draw() runs.
  BareCopyPass(const uint8_t* rgba, int width, int height, bool own_target, bool nearest = false)
      : w_(width), h_(height) {
    static const char* kVs =
        "#version 300 es\n"
        "layout(location = 0) in vec2 pos;\n"
        "out vec2 uv;\n"
        "void main() { uv = pos * 0.5 + 0.5; gl_Position = vec4(pos, 0.0, 1.0); }\n";
    static const char* kFs =
        "#version 300 es\n"
        "precision highp float;\n"
        "uniform sampler2D tex;\n"
        "in vec2 uv;\n"
        "out vec4 color;\n"
        "void main() { color = texture(tex, uv); }\n";
    prog_ = glCreateProgram();
    for (auto [type, src] : {std::pair<GLenum, const char*>{GL_VERTEX_SHADER, kVs}, {GL_FRAGMENT_SHADER, kFs}}) {
      GLuint sh = glCreateShader(type);
      glShaderSource(sh, 1, &src, nullptr);
      glCompileShader(sh);
      glAttachShader(prog_, sh);
      glDeleteShader(sh);
    }
    glLinkProgram(prog_);
    GLint linked = 0;
    glGetProgramiv(prog_, GL_LINK_STATUS, &linked);
    ok_ = linked == GL_TRUE;
    const float quad[] = {-1.f, -1.f, 1.f, -1.f, -1.f, 1.f, 1.f, 1.f};
    glGenVertexArrays(1, &vao_);
    glBindVertexArray(vao_);
    glGenBuffers(1, &vbo_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glBindVertexArray(0);
    src_ = androidhost::make_texture_rgba(width, height, rgba);
    if (nearest) {
      glBindTexture(GL_TEXTURE_2D, src_);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    if (own_target) {
      dst_ = androidhost::make_texture_rgba(width, height, nullptr);
      glGenFramebuffers(1, &fbo_);
      glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, dst_, 0);
      ok_ = ok_ && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    glUseProgram(prog_);
    glUniform1i(glGetUniformLocation(prog_, "tex"), 0);
  }
  ~BareCopyPass() {
    glDeleteFramebuffers(1, &fbo_);
    glDeleteTextures(1, &dst_);
    glDeleteTextures(1, &src_);
    glDeleteBuffers(1, &vbo_);
    glDeleteVertexArrays(1, &vao_);
    glDeleteProgram(prog_);
  }
  bool ok() const { return ok_; }
  void draw() {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glViewport(0, 0, w_, h_);
    glUseProgram(prog_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src_);
    glBindVertexArray(vao_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    glFinish();
  }

 private:
  int w_, h_;
  bool ok_ = false;
  GLuint prog_ = 0, vao_ = 0, vbo_ = 0, src_ = 0, dst_ = 0, fbo_ = 0;
};

void BM_CopyPass1080p(benchmark::State& state, bool nearest) {
  androidhost::set_log_echo(false);
  Gl gl;
  if (!gl.ok()) return state.SkipWithError("no EGL context");
  std::vector<uint8_t> px = frame_pixels();
  BareCopyPass copy(px.data(), kW, kH, true, nearest);
  if (!copy.ok()) return state.SkipWithError("copy program or framebuffer incomplete");
  copy.draw();
  for (auto _ : state) copy.draw();
}
BENCHMARK_CAPTURE(BM_CopyPass1080p, linear, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CopyPass1080p, nearest, true)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same copy drawn into a 1080p window surface and presented (eglSwapBuffers through the host
// layer, which reads every presented picture back into the headless window): the floor of surface mode.
void BM_SurfaceCopyPass1080p(benchmark::State& state) {
  androidhost::set_log_echo(false);
  Gl gl;
  if (!gl.ok()) return state.SkipWithError("no EGL context");
  ANativeWindow* window = androidhost::window_create(kW, kH);
  EGLSurface surface = ahost_egl_create_window_surface(gl.ctx.display(), gl.ctx.config(), window);
  if (surface == EGL_NO_SURFACE || !eglMakeCurrent(gl.ctx.display(), surface, surface, gl.ctx.context())) {
    ANativeWindow_release(window);
    return state.SkipWithError("no window surface");
  }
  {
    std::vector<uint8_t> px = frame_pixels();
    BareCopyPass copy(px.data(), kW, kH, false);
    copy.draw();
    ahost_egl_swap_buffers(gl.ctx.display(), surface);
    for (auto _ : state) {
      copy.draw();
      ahost_egl_swap_buffers(gl.ctx.display(), surface);
    }
  }
  gl.ctx.make_current();
  ahost_egl_destroy_surface(gl.ctx.display(), surface);
  ANativeWindow_release(window);
}
BENCHMARK(BM_SurfaceCopyPass1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The default chain in copy passes: per iteration one texture-mode frame, one bare copy pass (and
// its nearest-filtered twin), one surface-mode frame (drawn, presented and seen in the window) and
// one bare copy presented to a window surface, in turn, so that all see the same machine load.
// Counters: the four times, the texture-mode frame and the surface-mode frame in copy passes (and
// the texture-mode frame in nearest copies), surface over texture mode, and the same ratio for the
// bare copy (what presenting to a window costs on this host by itself).
void BM_ChainInCopyPasses1080p(benchmark::State& state) {
  androidhost::set_log_echo(false);
  Gl gl;
  if (!gl.ok()) return state.SkipWithError("no EGL context");
  std::vector<uint8_t> px = frame_pixels();
  GRF::GPUTexture input(GRF::GPU_TEXTURE_2D, -1);
  input.set_data_RGBA(px.data(), kW, kH);
  TextureKeyer tex_keyer(input, 1);
  VezorerIrarAndroid& tex_host = tex_keyer.host;
  BareCopyPass copy(px.data(), kW, kH, true);
  BareCopyPass nearest_copy(px.data(), kW, kH, true, true);

  ANativeWindow* window = androidhost::window_create(kW, kH);
  auto surf_host = std::make_unique<VezorerIrarAndroid>(window, -12345, nullptr, 2);  // takes the reference
  surf_host->set_video_size(kW, kH);
  surf_host->set_output_size(kW, kH);
  // Nothing feeds the OES texture here (that takes the Java SurfaceTexture), so the surface host
  // keys black frames; with the automatic key colour every frame's sample would be black and the
  // estimate would run again on every frame. A given key colour keeps the chain alone.
  surf_host->set_key_color(0, 255, 0, 255);
  surf_host->start();
  ANativeWindow* copy_window = androidhost::window_create(kW, kH);
  EGLSurface copy_surface = ahost_egl_create_window_surface(gl.ctx.display(), gl.ctx.config(), copy_window);
  {
    BareCopyPass surface_copy(px.data(), kW, kH, false);
    GRF::Matrix4x4<float> m;
    uint64_t n = 0;
    auto surface_frame = [&]() {
      surf_host->frame_available(m);
      return androidhost::window_wait_frame(window, ++n, 20000);
    };
    auto present_copy = [&]() {
      eglMakeCurrent(gl.ctx.display(), copy_surface, copy_surface, gl.ctx.context());
      surface_copy.draw();
      ahost_egl_swap_buffers(gl.ctx.display(), copy_surface);
      gl.ctx.make_current();
    };
    bool ok = copy.ok() && copy_surface != EGL_NO_SURFACE;
    for (int i = 0; i < 3 && ok; ++i) {  // build, estimate the key, warm up
      tex_host.draw_frame_from_texid(m);
      ok = surface_frame();
      present_copy();
    }
    double t_tex = 0, t_copy = 0, t_surf = 0, t_surf_copy = 0, t_nearest = 0;
    for (auto _ : state) {
      if (!ok) break;
      auto t0 = std::chrono::steady_clock::now();
      tex_host.draw_frame_from_texid(m);
      t_tex += ms_since(t0);
      t0 = std::chrono::steady_clock::now();
      copy.draw();
      t_copy += ms_since(t0);
      t0 = std::chrono::steady_clock::now();
      nearest_copy.draw();
      t_nearest += ms_since(t0);
      t0 = std::chrono::steady_clock::now();
      ok = surface_frame();
      t_surf += ms_since(t0);
      t0 = std::chrono::steady_clock::now();
      present_copy();
      t_surf_copy += ms_since(t0);
    }
    if (!ok) state.SkipWithError("no window surface, or no frame presented");
    const double n_it = static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["texture_ms"] = t_tex / n_it;
    state.counters["copy_ms"] = t_copy / n_it;
    state.counters["surface_ms"] = t_surf / n_it;
    state.counters["surface_copy_ms"] = t_surf_copy / n_it;
    state.counters["texture_in_copies"] = t_tex / t_copy;
    state.counters["texture_in_nearest_copies"] = t_tex / t_nearest;
    state.counters["surface_in_copies"] = t_surf / t_copy;
    state.counters["surface_over_texture"] = t_surf / t_tex;
    state.counters["copy_surface_over_texture"] = t_surf_copy / t_copy;
  }
  surf_host->stop();
  surf_host.reset();
  if (copy_surface != EGL_NO_SURFACE) ahost_egl_destroy_surface(gl.ctx.display(), copy_surface);
  ANativeWindow_release(copy_window);
}
BENCHMARK(BM_ChainInCopyPasses1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Each pass of the default chain alone in copy passes: per iteration the five passes over a 1080p
// input (as BM_PassAlone1080p builds them and feeds them) and one bare copy pass, in turn.
void BM_PassesInCopyPasses1080p(benchmark::State& state) {
  androidhost::set_log_echo(false);
  Gl gl;
  if (!gl.ok()) return state.SkipWithError("no EGL context");
  std::vector<uint8_t> px = frame_pixels();
  GRF::GPUTexture input(GRF::GPU_TEXTURE_2D, -1);
  input.set_data_RGBA(px.data(), kW, kH);
  auto video = std::make_unique<GRFRenderNode2DImg>(kW, kH);
  video->set_video_size(kW, kH);
  auto step2h = std::make_unique<GRFRenderNodeColorKeyStep2>("node_step2_horizontal", kW, kH);
  auto step2v = std::make_unique<GRFRenderNodeColorKeyStep2>("node_step2_vertical", kW, kH);
  step2h->set_tex_offset(1.5f);
  step2v->set_tex_offset(1.5f);
  step2v->set_process_vertical(true);
  std::vector<std::pair<const char*, std::unique_ptr<GRF::GRFRenderNode>>> passes;
  passes.emplace_back("input", std::move(video));
  passes.emplace_back("step1", std::make_unique<GRFRenderNodeColorKeyStep1>(kW, kH));
  passes.emplace_back("step2_hori", std::move(step2h));
  passes.emplace_back("step2_vert", std::move(step2v));
  passes.emplace_back("blend",
                      std::make_unique<GRFRenderNodeColorKeyBlend>(false, kW, kH, GRF::GRF_RENDER_NODE_TARGET_TEXTURE));
  BareCopyPass copy(px.data(), kW, kH, true);
  GRF::GPUTexture graph_input(GRF::GPU_TEXTURE_2D, -1);
  make_graph_texture(&graph_input, px);
  for (auto& p : passes) {
    // The video pass samples the application's texture, the keying passes a target of the graph.
    p.second->add_input_texture("input_texture", p.second.get() == passes[0].second.get() ? &input : &graph_input);
    p.second->init();
    p.second->render();
  }
  std::vector<double> t(passes.size(), 0.0);
  double t_copy = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < passes.size(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      passes[i].second->render();
      t[i] += ms_since(t0);
    }
    const auto t0 = std::chrono::steady_clock::now();
    copy.draw();
    t_copy += ms_since(t0);
  }
  double sum = 0;
  for (size_t i = 0; i < passes.size(); ++i) {
    state.counters[std::string(passes[i].first) + "_in_copies"] = t[i] / t_copy;
    sum += t[i];
  }
  state.counters["sum_in_copies"] = sum / t_copy;
  state.counters["copy_ms"] = t_copy / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  for (auto& p : passes) p.second->uninit();
}
BENCHMARK(BM_PassesInCopyPasses1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// CPU time the whole process spends over one second with a started host and no frames.
void BM_IdleStartedHostCpu(benchmark::State& state) {
  androidhost::set_log_echo(false);
  Gl gl;
  if (!gl.ok()) return state.SkipWithError("no EGL context");
  ANativeWindow* window = androidhost::window_create(kW, kH);
  auto host = std::make_unique<VezorerIrarAndroid>(window, -12345, nullptr, 3);
  host->set_output_size(kW, kH);
  host->start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // context and graph built
  double cpu_ms = 0;
  for (auto _ : state) {
    timespec a{}, b{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    cpu_ms += (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
  }
  state.counters["cpu_ms_per_s"] = cpu_ms / static_cast<double>(state.iterations());
  state.counters["frames"] = static_cast<double>(host->frames_drawn());
  host->stop();
}
BENCHMARK(BM_IdleStartedHostCpu)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
