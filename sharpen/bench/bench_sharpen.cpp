// The resampler to 1920x1080 by filter, and the default filter with several callers at once (the
// kit runs one engine per instance; nkvideo up to three instances): time per frame of each caller
// and frames per second of all of them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Resample.h"

namespace {

using sharpen::Kernel;

struct Filter {
  const char* name;
  sharpen::ResampleKernels kernels;
  float amount, margin;
};
const Filter kFilters[] = {
    {"none", {Kernel::nearest, Kernel::nearest}, 0.0f, -1.0f},
    {"linear", {Kernel::triangle, Kernel::nearest}, 0.0f, -1.0f},
    {"bilinear", {Kernel::triangle, Kernel::triangle}, 0.0f, -1.0f},
    {"lanczos", {Kernel::lanczos3, Kernel::lanczos3}, sharpen::kLanczosSharpen, sharpen::kLanczosHaloMargin},
};

std::vector<uint8_t> picture(int w, int h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 31);
  return p;
}

// range(0): filter, range(1): scale; the output is 1920x1080.
void BM_Resample_to_1920x1080(benchmark::State& state) {
  const Filter& f = kFilters[state.range(0)];
  const int s = static_cast<int>(state.range(1)), w = 1920 / s, h = 1080 / s;
  const std::vector<uint8_t> in = picture(w, h);
  std::vector<uint8_t> out(static_cast<size_t>(1920) * 1080 * 3);
  const int threads = sharpen::resample_threads(1920LL * 1080);
  for (auto _ : state) {
    sharpen::resample_rgb(in.data(), w, h, out.data(), 1920, 1080, f.kernels, f.amount, f.margin, threads);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(f.name);
}
BENCHMARK(BM_Resample_to_1920x1080)->ArgsProduct({{0, 1, 2, 3}, {2, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The default filter, 960x540 -> 1920x1080, from 1, 2 and 3 threads at once, each with its own
// picture: items_per_second counts the frames of all callers.
void BM_ConcurrentCallers_Lanczos_x2(benchmark::State& state) {
  const Filter& f = kFilters[3];
  const std::vector<uint8_t> in = picture(960, 540);
  std::vector<uint8_t> out(static_cast<size_t>(1920) * 1080 * 3);
  const int threads = sharpen::resample_threads(1920LL * 1080);
  for (auto _ : state) {
    sharpen::resample_rgb(in.data(), 960, 540, out.data(), 1920, 1080, f.kernels, f.amount, f.margin, threads);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConcurrentCallers_Lanczos_x2)
    ->Threads(1)
    ->Threads(2)
    ->Threads(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
