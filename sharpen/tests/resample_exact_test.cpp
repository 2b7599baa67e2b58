// The resampler's fast paths (bands on the pool, the ring of rows, the vector loops) against a
// plain per-pixel evaluation of the same fixed-point sums: equal to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Resample.h"

namespace {

using sharpen::Kernel;

std::vector<uint8_t> random_rgb(int w, int h, uint32_t seed) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < p.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    // Mostly noise, with runs of black and white that drive the lanczos lobes to overshoot.
    const uint8_t v = static_cast<uint8_t>(seed >> 24);
    p[i] = (i / 3) % 11 < 3 ? (v & 1 ? 255 : 0) : v;
  }
  return p;
}

// The input sharpened by `amount` with the halo margin (< 0: no limit), as Resample.h documents it,
// in the integer steps the resampler takes (1/256 of the amount and of the margin).
std::vector<int> reference_sharpen(const std::vector<uint8_t>& in, int w, int h, float amount, float margin) {
  const int k = static_cast<int>(std::lround(amount * 256.0f));
  const int m = margin < 0.0f ? -1 : static_cast<int>(std::lround(margin * 256.0f));
  std::vector<int> out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        int blur16 = 0, lo = 255, hi = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int v =
                in[(static_cast<size_t>(std::clamp(y + dy, 0, h - 1)) * w + std::clamp(x + dx, 0, w - 1)) * 3 + c];
            blur16 += v * (dx ? 1 : 2) * (dy ? 1 : 2);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
          }
        const int centre = in[(static_cast<size_t>(y) * w + x) * 3 + c];
        int v = k > 0 ? centre + (((16 * centre - blur16) * k + 2048) >> 12) : centre;
        if (k > 0 && m >= 0) v = std::clamp(v, lo - (((hi - lo) * m) >> 8), hi + (((hi - lo) * m) >> 8));
        out[(static_cast<size_t>(y) * w + x) * 3 + c] = std::clamp(v, 0, 255);
      }
  return out;
}

// Every output value from its taps, along x then y; `fine` keeps 1/64 code steps unclamped.
std::vector<int> reference_resample(const std::vector<uint8_t>& in, int iw, int ih, int ow, int oh, Kernel kx,
                                    Kernel ky, float amount, float margin, bool fine) {
  const std::vector<int> src = reference_sharpen(in, iw, ih, amount, margin);
  const sharpen::AxisWeights wx = sharpen::axis_weights(iw, ow, kx), wy = sharpen::axis_weights(ih, oh, ky);
  std::vector<int> rows(static_cast<size_t>(ow) * ih * 3);
  for (int y = 0; y < ih; ++y)
    for (int x = 0; x < ow; ++x)
      for (int c = 0; c < 3; ++c) {
        int acc = 128;
        for (int j = 0; j < wx.n; ++j)
          acc += wx.weight[static_cast<size_t>(x) * wx.n + j] *
                 src[(static_cast<size_t>(y) * iw + wx.index[static_cast<size_t>(x) * wx.n + j]) * 3 + c];
        rows[(static_cast<size_t>(y) * ow + x) * 3 + c] = acc >> 8;
      }
  std::vector<int> out(static_cast<size_t>(ow) * oh * 3);
  for (int y = 0; y < oh; ++y)
    for (int i = 0; i < ow * 3; ++i) {
      int acc = fine ? 1 << 13 : 1 << 19;
      for (int j = 0; j < wy.n; ++j)
        acc += wy.weight[static_cast<size_t>(y) * wy.n + j] *
               rows[static_cast<size_t>(wy.index[static_cast<size_t>(y) * wy.n + j]) * ow * 3 + i];
      out[static_cast<size_t>(y) * ow * 3 + i] = fine ? acc >> 14 : std::clamp(acc >> 20, 0, 255);
    }
  return out;
}

struct Filter {
  const char* name;
  Kernel x, y;
  float amount, margin;
};
// The engine's filters and sharpening settings (none, linear, bilinear and box, lanczos).
const Filter kFilters[] = {
    {"none", Kernel::nearest, Kernel::nearest, 0.0f, -1.0f},
    {"none sharpened", Kernel::nearest, Kernel::nearest, 0.8f, 0.0f},
    {"linear", Kernel::triangle, Kernel::nearest, 0.0f, -1.0f},
    {"linear sharpened", Kernel::triangle, Kernel::nearest, 1.3f, -1.0f},
    {"bilinear", Kernel::triangle, Kernel::triangle, 0.0f, -1.0f},
    {"bilinear sharpened", Kernel::triangle, Kernel::triangle, 0.7f, 0.0f},
    {"lanczos default", Kernel::lanczos3, Kernel::lanczos3, sharpen::kLanczosSharpen, sharpen::kLanczosHaloMargin},
    {"lanczos plain", Kernel::lanczos3, Kernel::lanczos3, 0.0f, -1.0f},
    {"lanczos strong", Kernel::lanczos3, Kernel::lanczos3, 2.0f, 0.5f},
    {"lanczos unlimited", Kernel::lanczos3, Kernel::lanczos3, 1.5f, -1.0f},
};

std::string where(const std::vector<int>& ref, const std::vector<int>& got, int ow) {
  for (size_t i = 0; i < ref.size(); ++i)
    if (ref[i] != got[i])
      return "first difference at pixel " + std::to_string((i / 3) % ow) + "," + std::to_string((i / 3) / ow) + ": " +
             std::to_string(got[i]) + " for " + std::to_string(ref[i]);
  return "";
}

// Odd and even sizes at x2..x4, on one thread and on many (bands of the pool), with the vector and
// the plain loops, codes and fine steps, plus output heights that are not a multiple of the input's (rows skipped, rows
// reused).
TEST(ResampleExact, EveryFilterMatchesThePlainSumsToTheBit) {
  struct Size {
    int iw, ih, sx;
    int oh;  // 0: ih * sx
  } sizes[] = {{1, 1, 2, 0},    {5, 3, 3, 0},    {37, 23, 2, 0},  {40, 26, 4, 0}, {29, 64, 3, 0},
               {150, 91, 2, 0}, {83, 120, 4, 0}, {64, 50, 2, 37}, {31, 17, 3, 80}};
  uint32_t seed = 1;
  for (const Size& sz : sizes) {
    const int ow = sz.iw * sz.sx, oh = sz.oh ? sz.oh : sz.ih * sz.sx;
    const std::vector<uint8_t> in = random_rgb(sz.iw, sz.ih, seed++);
    for (const Filter& f : kFilters) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(sz.iw) + "x" + std::to_string(sz.ih) + " -> " +
                   std::to_string(ow) + "x" + std::to_string(oh));
      const std::vector<int> ref = reference_resample(in, sz.iw, sz.ih, ow, oh, f.x, f.y, f.amount, f.margin, false);
      const std::vector<int> ref_fine =
          reference_resample(in, sz.iw, sz.ih, ow, oh, f.x, f.y, f.amount, f.margin, true);
      for (int run = 0; run < 3; ++run) {
        // The vector loops on one thread and on many, then the plain loops.
        const int threads = run == 1 ? 7 : 1;
        sharpen::set_vector_loops(run < 2);
        SCOPED_TRACE("threads " + std::to_string(threads) + (run < 2 ? ", vector loops" : ", plain loops"));
        std::vector<uint8_t> out(ref.size());
        sharpen::resample_rgb(in.data(), sz.iw, sz.ih, out.data(), ow, oh, {f.x, f.y}, f.amount, f.margin, threads);
        ASSERT_EQ(where(ref, std::vector<int>(out.begin(), out.end()), ow), "");
        std::vector<int16_t> fine(ref.size());
        sharpen::resample_rgb_fine(in.data(), sz.iw, sz.ih, fine.data(), ow, oh, {f.x, f.y}, f.amount, f.margin,
                                   threads);
        ASSERT_EQ(where(ref_fine, std::vector<int>(fine.begin(), fine.end()), ow), "");
      }
      sharpen::set_vector_loops(true);
      // A plan's bands of uneven heights, in reverse order, give the same values.
      const sharpen::FinePlan plan(sz.iw, sz.ih, ow, oh, {f.x, f.y}, f.amount, f.margin);
      std::vector<int16_t> fine(ref.size());
      for (int end = oh; end > 0;) {
        const int begin = std::max(0, end - 1 - end % 5);
        plan.rows(in.data(), fine.data(), begin, end);
        end = begin;
      }
      ASSERT_EQ(where(ref_fine, std::vector<int>(fine.begin(), fine.end()), ow), "");
    }
  }
}

// Two callers at once (two engines on two threads), each with its own pictures, sizes and filter,
// many frames each: every frame is its own reference's.
TEST(ResampleExact, ConcurrentCallersEachGetTheirOwnResult) {
  struct Job {
    int iw, ih, s;
    Filter f;
  } jobs[] = {{120, 70, 2, kFilters[6]}, {61, 45, 4, kFilters[5]}, {90, 33, 3, kFilters[9]}};
  std::vector<std::vector<uint8_t>> inputs, refs;
  for (const Job& j : jobs) {
    inputs.push_back(random_rgb(j.iw, j.ih, static_cast<uint32_t>(j.iw * 7 + j.ih)));
    const std::vector<int> r = reference_resample(inputs.back(), j.iw, j.ih, j.iw * j.s, j.ih * j.s, j.f.x, j.f.y,
                                                  j.f.amount, j.f.margin, false);
    refs.emplace_back(r.begin(), r.end());
  }
  constexpr int kJobs = sizeof(jobs) / sizeof(jobs[0]);
  int wrong[kJobs] = {};
  std::vector<std::thread> callers;
  for (int c = 0; c < kJobs; ++c)
    callers.emplace_back([&, c] {
      const Job& j = jobs[c];
      std::vector<uint8_t> out(refs[c].size());
      for (int frame = 0; frame < 20; ++frame) {
        std::fill(out.begin(), out.end(), 0);
        sharpen::resample_rgb(inputs[c].data(), j.iw, j.ih, out.data(), j.iw * j.s, j.ih * j.s, {j.f.x, j.f.y},
                              j.f.amount, j.f.margin, 4);
        if (out != refs[c]) ++wrong[c];
      }
    });
  for (std::thread& t : callers) t.join();
  for (int c = 0; c < kJobs; ++c) EXPECT_EQ(wrong[c], 0) << jobs[c].f.name;
}

}  // namespace
