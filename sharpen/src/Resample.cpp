#include "Resample.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace sharpen {
namespace {

constexpr int kWeightBits = 14;  // weights in 1/16384
constexpr int kRowBits = 6;      // the intermediate rows in 1/64 code steps
constexpr double kPi = 3.14159265358979323846;

double sinc(double t) {
  if (std::fabs(t) < 1e-9) return 1.0;
  const double a = kPi * t;
  return std::sin(a) / a;
}

// Kernel value at distance t (input pixels) and the half-width beyond which it is zero.
double kernel_value(Kernel k, double t) {
  const double a = std::fabs(t);
  switch (k) {
    case Kernel::nearest:
      return a < 0.5 ? 1.0 : 0.0;
    case Kernel::triangle:
      return a < 1.0 ? 1.0 - a : 0.0;
    case Kernel::lanczos3:
      return a < 3.0 ? sinc(t) * sinc(t / 3.0) : 0.0;
  }
  return 0.0;
}

double kernel_support(Kernel k) {
  switch (k) {
    case Kernel::nearest:
      return 0.5;
    case Kernel::triangle:
      return 1.0;
    case Kernel::lanczos3:
      return 3.0;
  }
  return 1.0;
}

// For each output index, `n` input indices (clamped into the picture) and their weights, which
// add up to exactly 1 << kWeightBits.
struct Taps {
  int n = 1;
  std::vector<int> index;
  std::vector<int32_t> weight;
};

Taps make_taps(int in, int out, Kernel k) {
  Taps t;
  const double scale = static_cast<double>(out) / in;
  const double f = std::min(scale, 1.0);  // a reduction widens the kernel (anti-aliasing)
  const double support = kernel_support(k) / f;
  t.n = k == Kernel::nearest && f == 1.0 ? 1 : 2 * static_cast<int>(std::ceil(support));
  t.index.resize(static_cast<size_t>(out) * t.n);
  t.weight.resize(static_cast<size_t>(out) * t.n);
  std::vector<double> w(t.n);
  for (int o = 0; o < out; ++o) {
    const double centre = (o + 0.5) / scale - 0.5;
    int* idx = &t.index[static_cast<size_t>(o) * t.n];
    int32_t* q = &t.weight[static_cast<size_t>(o) * t.n];
    if (t.n == 1) {
      // Integer scales never put a centre half-way between two input pixels.
      idx[0] = std::clamp(static_cast<int>(std::floor(centre + 0.5)), 0, in - 1);
      q[0] = 1 << kWeightBits;
      continue;
    }
    const int start = static_cast<int>(std::floor(centre - support)) + 1;
    double sum = 0.0;
    for (int j = 0; j < t.n; ++j) {
      w[j] = kernel_value(k, (start + j - centre) * f);
      sum += w[j];
    }
    int total = 0, largest = 0;
    for (int j = 0; j < t.n; ++j) {
      idx[j] = std::clamp(start + j, 0, in - 1);
      q[j] = static_cast<int32_t>(std::lround(w[j] / sum * (1 << kWeightBits)));
      total += q[j];
      if (std::abs(q[j]) > std::abs(q[largest])) largest = j;
    }
    q[largest] += (1 << kWeightBits) - total;
  }
  return t;
}

// Runs fn(begin, end) over [0, count) in up to `threads` contiguous chunks, the last on the
// calling thread.
template <typename Fn>
void parallel_for(int count, int threads, Fn fn) {
  threads = std::clamp(threads, 1, std::max(count, 1));
  if (threads == 1) {
    fn(0, count);
    return;
  }
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (int i = 0; i < threads - 1; ++i)
    pool.emplace_back([&, i] { fn(count * i / threads, count * (i + 1) / threads); });
  fn(count * (threads - 1) / threads, count);
  for (std::thread& t : pool) t.join();
}

// One input row to `ow` pixels in 1/64 code steps; N taps (0: taps.n, not known when compiled).
template <int N>
void horizontal_row_n(const uint8_t* src, int ow, const Taps& taps, int16_t* dst) {
  const int n = N > 0 ? N : taps.n;
  constexpr int round = 1 << (kWeightBits - kRowBits - 1);
  for (int x = 0; x < ow; ++x) {
    const int* idx = &taps.index[static_cast<size_t>(x) * n];
    const int32_t* w = &taps.weight[static_cast<size_t>(x) * n];
    int32_t r = round, g = round, b = round;
    for (int j = 0; j < n; ++j) {
      const uint8_t* p = src + idx[j] * 3;
      r += w[j] * p[0];
      g += w[j] * p[1];
      b += w[j] * p[2];
    }
    dst[x * 3 + 0] = static_cast<int16_t>(r >> (kWeightBits - kRowBits));
    dst[x * 3 + 1] = static_cast<int16_t>(g >> (kWeightBits - kRowBits));
    dst[x * 3 + 2] = static_cast<int16_t>(b >> (kWeightBits - kRowBits));
  }
}

void horizontal_row(const uint8_t* src, int ow, const Taps& taps, int16_t* dst) {
  switch (taps.n) {
    case 2:
      return horizontal_row_n<2>(src, ow, taps, dst);
    case 6:
      return horizontal_row_n<6>(src, ow, taps, dst);
    default:
      return horizontal_row_n<0>(src, ow, taps, dst);
  }
}

// One output row from the taps' intermediate rows; `acc` holds `len` values.
void vertical_row(const int16_t* rows, size_t row_len, const int* idx, const int32_t* w, int n, int32_t* acc,
                  uint8_t* dst) {
  const int len = static_cast<int>(row_len);
  {
    const int16_t* r = rows + row_len * idx[0];
    const int32_t w0 = w[0];
    for (int i = 0; i < len; ++i) acc[i] = w0 * r[i];
  }
  for (int j = 1; j < n; ++j) {
    const int16_t* r = rows + row_len * idx[j];
    const int32_t wj = w[j];
    for (int i = 0; i < len; ++i) acc[i] += wj * r[i];
  }
  constexpr int shift = kWeightBits + kRowBits;
  constexpr int32_t round = 1 << (shift - 1);
  for (int i = 0; i < len; ++i) dst[i] = static_cast<uint8_t>(std::clamp((acc[i] + round) >> shift, 0, 255));
}

// Sharpens input row y (Resample.h, sharpen_rgb) into `dst`; `padded` holds three rows of
// len + 6 values.
void sharpen_row(const uint8_t* in, int w, int h, int y, int k, bool limit_halo, int16_t* padded, uint8_t* dst) {
  const int len = w * 3;
  const size_t plen = static_cast<size_t>(len) + 6;
  // Rows widened by one repeated pixel on each side, so that every value has both neighbours.
  for (int j = 0; j < 3; ++j) {
    const uint8_t* src = in + static_cast<size_t>(std::clamp(y - 1 + j, 0, h - 1)) * len;
    int16_t* row = padded + plen * j;
    for (int c = 0; c < 3; ++c) {
      row[c] = src[c];
      row[static_cast<size_t>(len) + 3 + c] = src[len - 3 + c];
    }
    for (int i = 0; i < len; ++i) row[i + 3] = src[i];
  }
  const int16_t* r0 = padded + 3;
  const int16_t* r1 = padded + plen + 3;
  const int16_t* r2 = padded + 2 * plen + 3;
  for (int i = 0; i < len; ++i) {
    const int c = r1[i];
    const int blur16 =
        (r0[i - 3] + 2 * r0[i] + r0[i + 3]) + 2 * (r1[i - 3] + 2 * c + r1[i + 3]) + (r2[i - 3] + 2 * r2[i] + r2[i + 3]);
    int v = c + (((16 * c - blur16) * k + 2048) >> 12);
    if (limit_halo) {
      const int lo = std::min(
          {r0[i - 3], r0[i], r0[i + 3], r1[i - 3], r1[i + 3], r2[i - 3], r2[i], r2[i + 3], static_cast<int16_t>(c)});
      const int hi = std::max(
          {r0[i - 3], r0[i], r0[i + 3], r1[i - 3], r1[i + 3], r2[i - 3], r2[i], r2[i + 3], static_cast<int16_t>(c)});
      v = std::clamp(v, lo, hi);
    }
    dst[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
  }
}

}  // namespace

int resample_threads(long long pixels) {
  if (pixels < 512 * 512) return 1;
  const int hw = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(hw, 1, 16);
}

void resample_rgb(const uint8_t* in, int iw, int ih, uint8_t* out, int ow, int oh, ResampleKernels kernels,
                  float sharpen, bool limit_halo, int threads) {
  const Taps tx = make_taps(iw, ow, kernels.x);
  const Taps ty = make_taps(ih, oh, kernels.y);
  const size_t row_len = static_cast<size_t>(ow) * 3;
  const int k = static_cast<int>(std::lround(sharpen * 256.0f));  // amount in 1/256 steps
  // Each band of output rows works from the input rows its taps reach, sharpened and resampled
  // along x by the band itself (a few rows at the band's ends are done by two bands).
  parallel_for(oh, threads, [&](int begin, int end) {
    if (begin >= end) return;
    int lo = ih, hi = -1;
    for (size_t i = static_cast<size_t>(begin) * ty.n; i < static_cast<size_t>(end) * ty.n; ++i) {
      lo = std::min(lo, ty.index[i]);
      hi = std::max(hi, ty.index[i]);
    }
    const int n_rows = hi - lo + 1;
    std::vector<int16_t> rows(row_len * n_rows);
    std::vector<int16_t> padded(k > 0 ? (static_cast<size_t>(iw) * 3 + 6) * 3 : 0);
    std::vector<uint8_t> sharpened(k > 0 ? static_cast<size_t>(iw) * 3 : 0);
    for (int y = lo; y <= hi; ++y) {
      const uint8_t* src = in + static_cast<size_t>(y) * iw * 3;
      if (k > 0) {
        sharpen_row(in, iw, ih, y, k, limit_halo, padded.data(), sharpened.data());
        src = sharpened.data();
      }
      horizontal_row(src, ow, tx, rows.data() + row_len * (y - lo));
    }
    std::vector<int> idx(ty.n);
    std::vector<int32_t> acc(row_len);
    for (int y = begin; y < end; ++y) {
      for (int j = 0; j < ty.n; ++j) idx[j] = ty.index[static_cast<size_t>(y) * ty.n + j] - lo;
      vertical_row(rows.data(), row_len, idx.data(), &ty.weight[static_cast<size_t>(y) * ty.n], ty.n, acc.data(),
                   out + row_len * y);
    }
  });
}

}  // namespace sharpen
