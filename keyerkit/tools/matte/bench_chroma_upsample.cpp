// 4:2:0 to RGBA at 1080p on one thread: plain bilinear chroma and the luma-guided upsampling, on
// a picture with edges and fine detail everywhere (a keyed subject's worst case).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <keyerkit/ChromaUpsample.h>

namespace {

struct Frame {
  int w = 1920, h = 1080;
  std::vector<uint8_t> y, cb, cr;
  Frame() {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    y.resize(static_cast<size_t>(w) * h);
    cb.resize(static_cast<size_t>(cw) * ch);
    cr.resize(cb.size());
    uint32_t s = 12345;
    auto next = [&s] {
      s = s * 1664525u + 1013904223u;
      return s >> 24;
    };
    // Green backdrop, an orange block and strands: every chroma window sees a different mix.
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) {
        const bool strand = (x * 7 + r * 3) % 23 < 2, block = (x / 64 + r / 64) % 3 == 0;
        y[static_cast<size_t>(r) * w + x] = static_cast<uint8_t>((block ? 150 : strand ? 60 : 120) + next() % 5);
      }
    for (int r = 0; r < ch; ++r)
      for (int x = 0; x < cw; ++x) {
        const bool block = (2 * x / 64 + 2 * r / 64) % 3 == 0;
        cb[static_cast<size_t>(r) * cw + x] = static_cast<uint8_t>((block ? 90 : 100) + next() % 9);
        cr[static_cast<size_t>(r) * cw + x] = static_cast<uint8_t>((block ? 170 : 80) + next() % 9);
      }
  }
};

void run(benchmark::State& state, float sigma) {
  static const Frame f;
  const int cw = (f.w + 1) / 2;
  std::vector<uint8_t> rgba(static_cast<size_t>(f.w) * f.h * 4);
  nk_vlkit::ChromaUpsampler u;
  nk_vlkit::Yuv420Format format;
  for (auto _ : state) {
    u.convert(f.y.data(), f.w, f.cb.data(), cw, f.cr.data(), cw, f.w, f.h, format, sigma, rgba.data());
    benchmark::DoNotOptimize(rgba.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * f.w * f.h);
}

void BM_ChromaUpsamplePlain1080p(benchmark::State& state) { run(state, 0.0f); }
void BM_ChromaUpsampleGuided1080p(benchmark::State& state) { run(state, nk_vlkit::kChromaLumaSigma); }

}  // namespace

BENCHMARK(BM_ChromaUpsamplePlain1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChromaUpsampleGuided1080p)->Unit(benchmark::kMillisecond);
