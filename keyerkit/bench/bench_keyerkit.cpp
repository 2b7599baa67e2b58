// Keying a 1920x1080 frame in texture mode and in surface mode (default chain, shrink on), the
// fine-matte mode alone and interleaved with the default chain, each pass of the default chain
// alone, the plain full-screen textured pass they are compared with, the CPU a started idle host
// uses, and the texture memory a 1080p host allocates.
#include <androidhost/gl_context.h>
#include <androidhost/headless_window.h>
#include <androidhost/log_capture.h>
#include <benchmark/benchmark.h>
#include <grf/GPUTexture.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "GRFRenderNodeColorKey.h"
#include "GRFRenderNodeFineMatte.h"
#include "GRFRenderNodeVideo.h"
#include "VezorerIrarAndroid.h"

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

struct Gl {
  androidhost::OffscreenContext ctx{16, 16};
  bool ok() { return ctx.ok() && ctx.make_current(); }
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
  GRF::GPUTexture output(GRF::GPU_TEXTURE_2D, -1);
  output.set_data_RGBA(nullptr, kW, kH);
  VezorerIrarAndroid host(nullptr, static_cast<int>(input.get_texture_id()), nullptr, 1);
  host.set_fine_matte(fine_matte);
  host.set_video_size(kW, kH);
  host.set_output_size(kW, kH);
  host.set_output_texid(static_cast<int>(output.get_texture_id()));
  GRF::Matrix4x4<float> m;
  for (int i = 0; i < 3; ++i) host.draw_frame_from_texid(m);  // build, estimate the key, warm up
  for (auto _ : state) host.draw_frame_from_texid(m);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["texture_MiB"] = static_cast<double>(host.texture_bytes()) / (1024.0 * 1024.0);
  host.uninit_render_nodes();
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
  GRF::GPUTexture out_default(GRF::GPU_TEXTURE_2D, -1), out_fine(GRF::GPU_TEXTURE_2D, -1);
  out_default.set_data_RGBA(nullptr, kW, kH);
  out_fine.set_data_RGBA(nullptr, kW, kH);
  VezorerIrarAndroid def(nullptr, static_cast<int>(input.get_texture_id()), nullptr, 1);
  VezorerIrarAndroid fine(nullptr, static_cast<int>(input.get_texture_id()), nullptr, 2);
  fine.set_fine_matte(true);
  for (VezorerIrarAndroid* h : {&def, &fine}) {
    h->set_video_size(kW, kH);
    h->set_output_size(kW, kH);
  }
  def.set_output_texid(static_cast<int>(out_default.get_texture_id()));
  fine.set_output_texid(static_cast<int>(out_fine.get_texture_id()));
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
  def.uninit_render_nodes();
  fine.uninit_render_nodes();
}
BENCHMARK(BM_FineMatteVsDefault1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_SurfaceMode1080p(benchmark::State& state) {
  androidhost::set_log_echo(false);
  Gl gl;  // the application's context: the OES name is generated here
  if (!gl.ok()) return state.SkipWithError("no EGL context");
  ANativeWindow* window = androidhost::window_create(kW, kH);
  auto host = std::make_unique<VezorerIrarAndroid>(window, -12345, nullptr, 2);  // takes the reference
  host->set_video_size(kW, kH);
  host->set_output_size(kW, kH);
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

// Each pass of the default chain and of the fine-matte chain on its own, over a 1080p input.
enum Pass {
  kInput, kStep1, kStep2Hori, kStep2Vert, kBlend, kFineKey, kFineCleanHori, kFineCleanVert, kFineStatsMean,
  kFineStatsBackdrop, kPlain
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
  node->add_input_texture("input_texture", &input);
  node->init();
  node->render();
  for (auto _ : state) node->render();
  node->uninit();
}
BENCHMARK(BM_PassAlone1080p)
    // 0 input, 1 step1, 2 step2 horizontal, 3 step2 vertical, 4 blend; fine-matte: 5 keyer,
    // 6 clean-up horizontal, 7 clean-up vertical, 8 mean grid, 9 backdrop grid (both 120 x 68)
    ->ArgName("pass")
    ->DenseRange(kInput, kFineStatsBackdrop)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
  state.counters["frames"] = static_cast<double>(host->frames_processed());
  host->stop();
}
BENCHMARK(BM_IdleStartedHostCpu)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
