// Keying a 1920x1080 frame in texture mode and in surface mode (default chain,
// shrink on), each pass of that chain alone, the plain full-screen textured
// pass they are compared with, the CPU a started idle host uses, and the
// texture memory a 1080p host allocates.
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

void BM_TextureMode1080p(benchmark::State& state) {
  androidhost::set_log_echo(false);
  Gl gl;
  if (!gl.ok()) return state.SkipWithError("no EGL context");
  std::vector<uint8_t> px = frame_pixels();
  GRF::GPUTexture input(GRF::GPU_TEXTURE_2D, -1);
  input.set_data_RGBA(px.data(), kW, kH);
  GRF::GPUTexture output(GRF::GPU_TEXTURE_2D, -1);
  output.set_data_RGBA(nullptr, kW, kH);
  VezorerIrarAndroid host(nullptr, static_cast<int>(input.get_texture_id()), nullptr, 1);
  host.set_video_size(kW, kH);
  host.set_output_size(kW, kH);
  host.set_output_texid(static_cast<int>(output.get_texture_id()));
  GRF::Matrix4x4<float> m;
  for (int i = 0; i < 3; ++i) host.draw_frame_from_texid(m);  // build, estimate the key twice, warm up
  for (auto _ : state) host.draw_frame_from_texid(m);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["texture_MiB"] = static_cast<double>(host.texture_bytes()) / (1024.0 * 1024.0);
  host.uninit_render_nodes();
}
BENCHMARK(BM_TextureMode1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// Each pass of the default chain on its own, over a 1080p input.
enum Pass { kInput, kStep1, kStep2Hori, kStep2Vert, kBlend, kPlain };

void BM_PassAlone1080p(benchmark::State& state) {
  androidhost::set_log_echo(false);
  Gl gl;
  if (!gl.ok()) return state.SkipWithError("no EGL context");
  std::vector<uint8_t> px = frame_pixels();
  GRF::GPUTexture input(GRF::GPU_TEXTURE_2D, -1);
  input.set_data_RGBA(px.data(), kW, kH);
  GRF::GPUTexture second(GRF::GPU_TEXTURE_2D, -1);
  second.set_data_RGBA(px.data(), kW, kH);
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
  }
  node->add_input_texture("input_texture", &input);
  node->init();
  node->render();
  for (auto _ : state) node->render();
  node->uninit();
}
BENCHMARK(BM_PassAlone1080p)
    ->ArgName("pass")  // 0 input, 1 step1, 2 step2 horizontal, 3 step2 vertical, 4 blend
    ->DenseRange(kInput, kBlend)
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
