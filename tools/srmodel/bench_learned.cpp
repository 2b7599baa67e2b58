// The learned mode against its base (the engine's default filter) and libswscale's lanczos (what FFmpeg's
// scale=...:flags=lanczos runs), packed RGB, in one run: 960x540 -> 1920x1080 (x2) and
// 480x270 -> 1920x1080 (x4).
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <vector>

#include "LearnedUpscale.h"

namespace {

// Builds the same picture on every call: the seed is fixed, so each benchmark times identical
// input. Channel c ramps along x at c + 1 per pixel and wraps at 256, and the top three bits of
// the generator state are XORed into the low three bits. At x = 10, y = 2, c = 1 the ramp gives
// 26, which the noise moves within 24..31.
std::vector<uint8_t> Picture(int w, int h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3);
  uint32_t seed = 1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      for (int c = 0; c < 3; ++c)
        p[(static_cast<size_t>(y) * w + x) * 3 + c] =
            static_cast<uint8_t>(((x * (c + 1) + y * 3) & 255) ^ (seed >> 29));
    }
  }
  return p;
}

// The arguments are width, height and scale, in the order the benchmarks read them through
// state.range(). Real time makes wall-clock time decide the iteration count, so work done on other
// threads would count too.
void SetSizes(benchmark::internal::Benchmark* b) { b->Args({960, 540, 2})->Args({480, 270, 4})->UseRealTime(); }

void BM_Learned(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1)),
            s = static_cast<int>(state.range(2));
  const std::vector<uint8_t> in = Picture(w, h);
  // in.size() already includes the three channels, so only the two scaled sides multiply it: 960 *
  // 540 * 3 * 4 = 6220800 bytes, which is 1920 * 1080 * 3.
  std::vector<uint8_t> out(in.size() * s * s);
  for (auto _ : state) {
    if (!sharpen::learned_upscale_rgb(in.data(), w, h, s, out.data())) state.SkipWithError("learned mode failed");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Learned)->Apply(SetSizes);

void BM_LearnedBase(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1)),
            s = static_cast<int>(state.range(2));
  const std::vector<uint8_t> in = Picture(w, h);
  std::vector<uint8_t> out(in.size() * s * s);
  for (auto _ : state) {
    sharpen::lanczos3_upscale_rgb(in.data(), w, h, s, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LearnedBase)->Apply(SetSizes);

void BM_SwscaleLanczos(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1)),
            s = static_cast<int>(state.range(2));
  const std::vector<uint8_t> in = Picture(w, h);
  std::vector<uint8_t> out(in.size() * s * s);
  // Created once before the loop, so the timings cover scaling alone and not the building of
  // filter tables.
  SwsContext* ctx =
      sws_getContext(w, h, AV_PIX_FMT_RGB24, w * s, h * s, AV_PIX_FMT_RGB24, SWS_LANCZOS, nullptr, nullptr, nullptr);
  if (!ctx) {
    state.SkipWithError("sws_getContext failed");
    return;
  }
  const uint8_t* src[1] = {in.data()};
  const int src_stride[1] = {w * 3};
  uint8_t* dst[1] = {out.data()};
  // Strides are in bytes without row padding: 1920 * 3 = 5760 for either size.
  const int dst_stride[1] = {w * s * 3};
  for (auto _ : state) {
    sws_scale(ctx, src, src_stride, 0, h, dst, dst_stride);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(ctx);
}
BENCHMARK(BM_SwscaleLanczos)->Apply(SetSizes);

}  // namespace
