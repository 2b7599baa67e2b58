#include "Resample.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <atomic>
#include <thread>
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "Pool.h"

namespace sharpen {
namespace {

constexpr int kWeightBits = 14;  // weights in 1/16384
constexpr int kRowBits = 6;      // the intermediate rows in 1/64 code steps
constexpr double kPi = 3.14159265358979323846;

// sin(pi x) from a Taylor series after reduction to [-1/2, 1/2]: basic operations only, so the
// weights are the same bits with any libm (the model generator builds them too).
double sin_pi(double x) {
  x -= 2.0 * std::floor(x * 0.5);  // [0, 2)
  double sign = 1.0;
  if (x >= 1.0) {
    x -= 1.0;
    sign = -1.0;
  }
  if (x > 0.5) x = 1.0 - x;
  const double t = kPi * x, t2 = t * t;
  double term = t, sum = t;
  for (int k = 1; k < 14; ++k) {
    term = -term * t2 / static_cast<double>((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sign * sum;
}

double sinc(double t) {
  if (std::fabs(t) < 1e-9) return 1.0;
  return sin_pi(t) / (kPi * t);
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
  std::vector<int> start;  // first input index, before clamping
  std::vector<int> index;
  std::vector<int32_t> weight;
  std::vector<int16_t> weight16;  // the same weights (each within +-(1 << kWeightBits))
};

Taps make_taps(int in, int out, Kernel k) {
  Taps t;
  const double scale = static_cast<double>(out) / in;
  const double f = std::min(scale, 1.0);  // a reduction widens the kernel (anti-aliasing)
  const double support = kernel_support(k) / f;
  t.n = k == Kernel::nearest && f == 1.0 ? 1 : 2 * static_cast<int>(std::ceil(support));
  t.start.resize(out);
  t.index.resize(static_cast<size_t>(out) * t.n);
  t.weight.resize(static_cast<size_t>(out) * t.n);
  std::vector<double> w(t.n);
  for (int o = 0; o < out; ++o) {
    const double centre = (o + 0.5) / scale - 0.5;
    int* idx = &t.index[static_cast<size_t>(o) * t.n];
    int32_t* q = &t.weight[static_cast<size_t>(o) * t.n];
    if (t.n == 1) {
      // Integer scales never put a centre half-way between two input pixels.
      t.start[o] = static_cast<int>(std::floor(centre + 0.5));
      idx[0] = std::clamp(t.start[o], 0, in - 1);
      q[0] = 1 << kWeightBits;
      continue;
    }
    const int start = static_cast<int>(std::floor(centre - support)) + 1;
    t.start[o] = start;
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
  t.weight16.assign(t.weight.begin(), t.weight.end());
  return t;
}

// The inner loops are built for the baseline and for AVX2, chosen when the library loads. Not in
// sanitizer builds: the clones' resolvers run at relocation, before the sanitizer's runtime is set up.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define SHARPEN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SHARPEN_VECTOR_CLONES
#endif

// Hand-written AVX2 loops for the sums, chosen at run time; the taps are taken in pairs
// (_mm256_madd_epi16) with the same integer results as the loops above.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SHARPEN_AVX2
constexpr int kMaxPairedTaps = 16;
#endif

// One input row to an integer multiple of its width in 1/64 code steps: output pixel s q + r has
// the taps of pixel r moved by q input pixels, so each phase r is a run of contiguous sums over the
// row. `row` is the input row widened by repeated edge pixels (row[-3 * pad .. 3 * (w + pad))),
// `acc` holds 3 w values.
SHARPEN_VECTOR_CLONES
void horizontal_phases(const int16_t* row, int w, int s, const int* starts, const int16_t* weights, int n, int32_t* acc,
                       int16_t* dst) {
  const int len = w * 3;
  constexpr int shift = kWeightBits - kRowBits;
  constexpr int32_t round = 1 << (shift - 1);
  for (int r = 0; r < s; ++r) {
    const int16_t* base = row + starts[r] * 3;
    const int16_t* wr = weights + r * n;
    for (int i = 0; i < len; ++i) acc[i] = round;
    for (int j = 0; j < n; ++j) {
      const int32_t wj = wr[j];
      const int16_t* src = base + j * 3;
      for (int i = 0; i < len; ++i) acc[i] += wj * src[i];
    }
    int16_t* out = dst + r * 3;
    const int step = s * 3;
    for (int q = 0; q < w; ++q) {
      out[q * step + 0] = static_cast<int16_t>(acc[q * 3 + 0] >> shift);
      out[q * step + 1] = static_cast<int16_t>(acc[q * 3 + 1] >> shift);
      out[q * step + 2] = static_cast<int16_t>(acc[q * 3 + 2] >> shift);
    }
  }
}

// The taps' weighted sum of intermediate rows into `acc` (`row_len` values).
SHARPEN_VECTOR_CLONES
void vertical_sum(const int16_t* rows, size_t row_len, const int* idx, const int32_t* w, int n, int32_t* acc) {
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
}

// One output row from the taps' intermediate rows; `acc` holds `row_len` values.
SHARPEN_VECTOR_CLONES
void vertical_row(const int16_t* rows, size_t row_len, const int* idx, const int32_t* w, int n, int32_t* acc,
                  uint8_t* dst) {
  vertical_sum(rows, row_len, idx, w, n, acc);
  const int len = static_cast<int>(row_len);
  constexpr int shift = kWeightBits + kRowBits;
  constexpr int32_t round = 1 << (shift - 1);
  for (int i = 0; i < len; ++i) dst[i] = static_cast<uint8_t>(std::clamp((acc[i] + round) >> shift, 0, 255));
}

// The same as vertical_row, the output in 1/64 code steps.
SHARPEN_VECTOR_CLONES
void vertical_row_fine(const int16_t* rows, size_t row_len, const int* idx, const int32_t* w, int n, int32_t* acc,
                       int16_t* dst) {
  vertical_sum(rows, row_len, idx, w, n, acc);
  const int len = static_cast<int>(row_len);
  constexpr int shift = kWeightBits;
  constexpr int32_t round = 1 << (shift - 1);
  for (int i = 0; i < len; ++i) dst[i] = static_cast<int16_t>(std::clamp((acc[i] + round) >> shift, -32768, 32767));
}

std::atomic<bool> g_vector_loops{true};

#ifdef SHARPEN_AVX2
bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes && g_vector_loops.load(std::memory_order_relaxed);
}

// Two int16 weights side by side, as _mm256_madd_epi16 takes them.
int32_t weight_pair(int16_t a, int16_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) |
                              (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16));
}

// Sums of 16 values of the rows src[0 .. 2 np) taken in pairs with the weights `pairs`, added to
// lo (values 0..3 and 8..11) and hi (4..7 and 12..15), the order of _mm256_unpack{lo,hi}_epi16
// that _mm256_packs_epi32(lo, hi) undoes.
__attribute__((target("avx2"))) inline void madd16(const int16_t* const* src, const int32_t* pairs, int np, int i,
                                                   __m256i& lo, __m256i& hi) {
  for (int p = 0; p < np; ++p) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src[2 * p] + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src[2 * p + 1] + i));
    const __m256i w = _mm256_set1_epi32(pairs[p]);
    lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
    hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
  }
}

// Rows and weight pairs for n taps: an odd last tap pairs with itself at weight 0.
struct TapPairs {
  const int16_t* src[kMaxPairedTaps];
  int32_t pairs[kMaxPairedTaps / 2];
  int np;
};

TapPairs pair_taps(const int16_t* const* src, const int16_t* w, int n) {
  TapPairs t;
  t.np = (n + 1) / 2;
  for (int p = 0; p < t.np; ++p) {
    const int a = 2 * p, b = std::min(2 * p + 1, n - 1);
    t.src[a] = src[a];
    t.src[2 * p + 1] = src[b];
    t.pairs[p] = weight_pair(w[a], b == a ? int16_t{0} : w[b]);
  }
  return t;
}

// horizontal_phases with AVX2; `tmp` holds 3 w values.
__attribute__((target("avx2"))) void horizontal_phases_avx2(const int16_t* row, int w, int s, const int* starts,
                                                            const int16_t* weights, int n, int16_t* tmp, int16_t* dst) {
  const int len = w * 3;
  constexpr int shift = kWeightBits - kRowBits;
  constexpr int32_t round = 1 << (shift - 1);
  const int16_t* src[kMaxPairedTaps];
  for (int r = 0; r < s; ++r) {
    const int16_t* base = row + starts[r] * 3;
    const int16_t* wr = weights + r * n;
    for (int j = 0; j < n; ++j) src[j] = base + j * 3;
    const TapPairs t = pair_taps(src, wr, n);
    int i = 0;
    for (; i + 16 <= len; i += 16) {
      __m256i lo = _mm256_set1_epi32(round), hi = lo;
      madd16(t.src, t.pairs, t.np, i, lo, hi);
      const __m256i v = _mm256_packs_epi32(_mm256_srai_epi32(lo, shift), _mm256_srai_epi32(hi, shift));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(tmp + i), v);
    }
    for (; i < len; ++i) {
      int32_t acc = round;
      for (int j = 0; j < n; ++j) acc += wr[j] * src[j][i];
      tmp[i] = static_cast<int16_t>(acc >> shift);
    }
    int16_t* out = dst + r * 3;
    const int step = s * 3;
    for (int q = 0; q < w; ++q) {
      out[q * step + 0] = tmp[q * 3 + 0];
      out[q * step + 1] = tmp[q * 3 + 1];
      out[q * step + 2] = tmp[q * 3 + 2];
    }
  }
}

// vertical_row (uint8_t) and vertical_row_fine (int16_t) with AVX2, from the taps' rows.
template <typename Out>
__attribute__((target("avx2"))) void vertical_row_avx2(const int16_t* const* src, const int16_t* w, int n, int len,
                                                       Out* dst) {
  constexpr bool codes = std::is_same_v<Out, uint8_t>;
  constexpr int shift = codes ? kWeightBits + kRowBits : kWeightBits;
  constexpr int32_t round = 1 << (shift - 1);
  const TapPairs t = pair_taps(src, w, n);
  int i = 0;
  for (; i + 16 <= len; i += 16) {
    __m256i lo = _mm256_set1_epi32(round), hi = lo;
    madd16(t.src, t.pairs, t.np, i, lo, hi);
    const __m256i v = _mm256_packs_epi32(_mm256_srai_epi32(lo, shift), _mm256_srai_epi32(hi, shift));
    if constexpr (codes) {
      // Per 128-bit lane [v0..7 v0..7 | v8..15 v8..15] as bytes: 64-bit words 0 and 2.
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm256_castsi256_si128(bytes));
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), v);
    }
  }
  for (; i < len; ++i) {
    int32_t acc = round;
    for (int j = 0; j < n; ++j) acc += w[j] * src[j][i];
    if constexpr (codes) {
      dst[i] = static_cast<uint8_t>(std::clamp(acc >> shift, 0, 255));
    } else {
      dst[i] = static_cast<int16_t>(std::clamp(acc >> shift, -32768, 32767));
    }
  }
}
#endif

// One value of sharpen_row: the centre code r1[i + 3] pushed away from its 3x3 blur (the column
// sums vsum over i, i + 3, i + 6) by k / 4096, limited to the neighbourhood's range widened by
// halo_margin / 256 of it (no limit when halo_margin < 0).
inline int16_t sharpened(const int16_t* r1, const int16_t* vsum, const int16_t* vmin, const int16_t* vmax, int i, int k,
                         int halo_margin) {
  const int c = r1[i + 3];
  const int blur16 = vsum[i] + 2 * vsum[i + 3] + vsum[i + 6];
  int v = c + (((16 * c - blur16) * k + 2048) >> 12);
  if (halo_margin >= 0) {
    const int lo = std::min(vmin[i], std::min(vmin[i + 3], vmin[i + 6]));
    const int hi = std::max(vmax[i], std::max(vmax[i + 3], vmax[i + 6]));
    const int margin = ((hi - lo) * halo_margin) >> 8;
    v = std::min(std::max(v, lo - margin), hi + margin);
  }
  return static_cast<int16_t>(std::min(std::max(v, 0), 255));
}

// Sharpens input row y (Resample.h, resample_rgb) into `dst` (3 w codes): r0, r1 and r2 are the
// rows y - 1, y, y + 1 widened by one repeated pixel on each side (3 w + 6 values each); `vsum`,
// `vmin` and `vmax` hold 3 w + 6 values.
SHARPEN_VECTOR_CLONES
void sharpen_row(const int16_t* r0, const int16_t* r1, const int16_t* r2, int w, int k, int halo_margin, int16_t* vsum,
                 int16_t* vmin, int16_t* vmax, int16_t* dst) {
  const int plen = w * 3 + 6;
  for (int i = 0; i < plen; ++i) {
    vsum[i] = static_cast<int16_t>(r0[i] + 2 * r1[i] + r2[i]);
    vmin[i] = std::min(r0[i], std::min(r1[i], r2[i]));
    vmax[i] = std::max(r0[i], std::max(r1[i], r2[i]));
  }
  const int len = w * 3;
  for (int i = 0; i < len; ++i) {
    dst[i] = sharpened(r1, vsum, vmin, vmax, i, k, halo_margin);
  }
}

#ifdef SHARPEN_AVX2
// Eight int16 values widened to 32-bit lanes; the least and greatest of p[i], p[i + 3], p[i + 6].
__attribute__((target("avx2"))) inline __m256i load8(const int16_t* p) {
  return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
__attribute__((target("avx2"))) inline __m256i load8_min3(const int16_t* p) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 6));
  return _mm256_cvtepi16_epi32(_mm_min_epi16(a, _mm_min_epi16(b, c)));
}
__attribute__((target("avx2"))) inline __m256i load8_max3(const int16_t* p) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 6));
  return _mm256_cvtepi16_epi32(_mm_max_epi16(a, _mm_max_epi16(b, c)));
}

// sharpen_row with AVX2, eight values at a time in 32-bit lanes.
__attribute__((target("avx2"))) void sharpen_row_avx2(const int16_t* r0, const int16_t* r1, const int16_t* r2, int w,
                                                      int k, int halo_margin, int16_t* vsum, int16_t* vmin,
                                                      int16_t* vmax, int16_t* dst) {
  const int plen = w * 3 + 6;
  int i = 0;
  for (; i + 16 <= plen; i += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + i));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r2 + i));
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(a, c), _mm256_slli_epi16(b, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(vsum + i), sum);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(vmin + i), _mm256_min_epi16(a, _mm256_min_epi16(b, c)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(vmax + i), _mm256_max_epi16(a, _mm256_max_epi16(b, c)));
  }
  for (; i < plen; ++i) {
    vsum[i] = static_cast<int16_t>(r0[i] + 2 * r1[i] + r2[i]);
    vmin[i] = std::min(r0[i], std::min(r1[i], r2[i]));
    vmax[i] = std::max(r0[i], std::max(r1[i], r2[i]));
  }
  const int len = w * 3;
  const __m256i vk = _mm256_set1_epi32(k), half = _mm256_set1_epi32(2048), vm = _mm256_set1_epi32(halo_margin);
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255);
  for (i = 0; i + 8 <= len; i += 8) {
    const __m256i c = load8(r1 + i + 3);
    const __m256i blur16 = _mm256_add_epi32(
        _mm256_add_epi32(load8(vsum + i), _mm256_slli_epi32(load8(vsum + i + 3), 1)), load8(vsum + i + 6));
    const __m256i d = _mm256_sub_epi32(_mm256_slli_epi32(c, 4), blur16);
    __m256i v = _mm256_add_epi32(c, _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(d, vk), half), 12));
    if (halo_margin >= 0) {
      const __m256i lo = load8_min3(vmin + i), hi = load8_max3(vmax + i);
      const __m256i m = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(hi, lo), vm), 8);
      v = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_sub_epi32(lo, m)), _mm256_add_epi32(hi, m));
    }
    v = _mm256_min_epi32(_mm256_max_epi32(v, zero), top);
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm256_castsi256_si128(packed));
  }
  for (; i < len; ++i) {
    dst[i] = sharpened(r1, vsum, vmin, vmax, i, k, halo_margin);
  }
}
#endif

// Input row widened by `pad` repeated pixels on each side, as int16.
void widen_row(const uint8_t* src, int w, int pad, int16_t* dst) {
  for (int i = 0; i < w * 3; ++i) dst[pad * 3 + i] = src[i];
  for (int p = 0; p < pad; ++p)
    for (int c = 0; c < 3; ++c) {
      dst[p * 3 + c] = src[c];
      dst[(pad + w + p) * 3 + c] = src[(w - 1) * 3 + c];
    }
}

// Repeats the edge pixels of the row dst[pad * 3 .. (pad + w) * 3) into its `pad` pixels on
// each side.
void pad_row(int w, int pad, int16_t* dst) {
  for (int p = 0; p < pad; ++p)
    for (int c = 0; c < 3; ++c) {
      dst[p * 3 + c] = dst[pad * 3 + c];
      dst[(pad + w + p) * 3 + c] = dst[(pad + w - 1) * 3 + c];
    }
}

}  // namespace

void set_vector_loops(bool allowed) { g_vector_loops.store(allowed, std::memory_order_relaxed); }

int resample_threads(long long pixels) {
  if (pixels < 512 * 512) return 1;
  const int hw = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(hw, 1, 16);
}

namespace {

// A thread's working rows, kept between calls.
struct Scratch {
  std::vector<int16_t> rows;  // a ring of ty.n intermediate rows: input row r in slot r % ty.n
  std::vector<int> row_id;    // the input row in each slot, -1 for none
  std::vector<int16_t> wide;  // a ring of three input rows widened by one pixel, row r in slot r % 3
  int wide_id[3] = {-1, -1, -1};
  std::vector<int16_t> vsum, vmin, vmax, padded;
  std::vector<int32_t> hacc, acc;
  std::vector<int16_t> htmp;
  std::vector<int> idx;
  std::vector<const int16_t*> src;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Output rows [begin, end) of the resampling. Each input row the vertical taps reach is
// sharpened and resampled along x once into a ring of rows that stays in the core's cache (a
// band's few rows at either end are also done by its neighbours).
template <typename Out>
void resample_band(const uint8_t* in, int iw, int ih, Out* out, int ow, const Taps& tx, const Taps& ty, int k,
                   int margin, int begin, int end) {
  static_assert(kRowBits == 6 && kFineScale == 64, "fine output in the intermediate rows' steps");
  if (begin >= end) return;
  Scratch& s = scratch();
  const size_t row_len = static_cast<size_t>(ow) * 3;
  const int ring = ty.n;
  s.rows.resize(row_len * ring);
  s.row_id.assign(ring, -1);
  const size_t wide = static_cast<size_t>(iw) * 3 + 6;
  const int pad = tx.n + 1;
  s.padded.resize((static_cast<size_t>(iw) + 2 * pad) * 3);
  s.hacc.resize(static_cast<size_t>(iw) * 3);
  s.htmp.resize(static_cast<size_t>(iw) * 3);
  s.src.resize(ty.n);
#ifdef SHARPEN_AVX2
  const bool avx2 = has_avx2() && tx.n <= kMaxPairedTaps && ty.n <= kMaxPairedTaps;
#else
  const bool avx2 = false;
#endif
  s.acc.resize(row_len);
  s.idx.resize(ty.n);
  if (k > 0) {
    s.wide.resize(wide * 3);
    s.vsum.resize(wide);
    s.vmin.resize(wide);
    s.vmax.resize(wide);
    for (int& id : s.wide_id) id = -1;
  }
  auto input_row = [&](int y) { return in + static_cast<size_t>(y) * iw * 3; };
  auto widened = [&](int y) -> const int16_t* {
    y = std::clamp(y, 0, ih - 1);
    const int slot = y % 3;
    if (s.wide_id[slot] != y) {
      widen_row(input_row(y), iw, 1, &s.wide[wide * slot]);
      s.wide_id[slot] = y;
    }
    return &s.wide[wide * slot];
  };
  auto intermediate_row = [&](int y) {
    int16_t* p = s.padded.data();
    if (k > 0) {
      const int16_t* r0 = widened(y - 1);
      const int16_t* r1 = widened(y);
      const int16_t* r2 = widened(y + 1);
#ifdef SHARPEN_AVX2
      if (avx2) {
        sharpen_row_avx2(r0, r1, r2, iw, k, margin, s.vsum.data(), s.vmin.data(), s.vmax.data(), p + pad * 3);
      } else {
        sharpen_row(r0, r1, r2, iw, k, margin, s.vsum.data(), s.vmin.data(), s.vmax.data(), p + pad * 3);
      }
#else
      sharpen_row(r0, r1, r2, iw, k, margin, s.vsum.data(), s.vmin.data(), s.vmax.data(), p + pad * 3);
#endif
      pad_row(iw, pad, p);
    } else {
      widen_row(input_row(y), iw, pad, p);
    }
    int16_t* dst = s.rows.data() + row_len * (y % ring);
#ifdef SHARPEN_AVX2
    if (avx2) {
      horizontal_phases_avx2(p + pad * 3, iw, ow / iw, tx.start.data(), tx.weight16.data(), tx.n, s.htmp.data(), dst);
      return;
    }
#endif
    horizontal_phases(p + pad * 3, iw, ow / iw, tx.start.data(), tx.weight16.data(), tx.n, s.hacc.data(), dst);
  };
  for (int y = begin; y < end; ++y) {
    // The taps' rows are clamped consecutive indices, so they span at most ring rows and have
    // distinct slots.
    const int* taps = &ty.index[static_cast<size_t>(y) * ty.n];
    for (int j = 0; j < ty.n; ++j) {
      const int r = taps[j];
      if (s.row_id[r % ring] != r) {
        intermediate_row(r);
        s.row_id[r % ring] = r;
      }
      s.idx[j] = r % ring;
      s.src[j] = s.rows.data() + row_len * (r % ring);
    }
#ifdef SHARPEN_AVX2
    if (avx2) {
      vertical_row_avx2(s.src.data(), &ty.weight16[static_cast<size_t>(y) * ty.n], ty.n, static_cast<int>(row_len),
                        out + row_len * y);
      continue;
    }
#endif
    if constexpr (std::is_same_v<Out, uint8_t>) {
      vertical_row(s.rows.data(), row_len, s.idx.data(), &ty.weight[static_cast<size_t>(y) * ty.n], ty.n, s.acc.data(),
                   out + row_len * y);
    } else {
      vertical_row_fine(s.rows.data(), row_len, s.idx.data(), &ty.weight[static_cast<size_t>(y) * ty.n], ty.n,
                        s.acc.data(), out + row_len * y);
    }
  }
}

int sharpen_steps(float sharpen) { return static_cast<int>(std::lround(sharpen * 256.0f)); }  // 1/256 steps
int margin_steps(float halo_margin) {
  return halo_margin < 0.0f ? -1 : static_cast<int>(std::lround(halo_margin * 256.0f));
}

// The taps for one axis, kept per thread for the sizes last asked for.
std::shared_ptr<const Taps> taps_for(int in, int out, Kernel k) {
  struct Entry {
    int in, out;
    Kernel k;
    std::shared_ptr<const Taps> taps;
  };
  thread_local std::vector<Entry> cache;
  for (const Entry& e : cache)
    if (e.in == in && e.out == out && e.k == k) return e.taps;
  if (cache.size() >= 4) cache.erase(cache.begin());
  cache.push_back({in, out, k, std::make_shared<const Taps>(make_taps(in, out, k))});
  return cache.back().taps;
}

// Output rows a band takes: enough to keep the rows both neighbours redo few, and bands enough
// for each thread to take a few (a loaded machine leaves some threads late).
int band_rows(int oh, int threads) { return std::max(16, (oh + 2 * threads - 1) / (2 * threads)); }

template <typename Out>
void resample(const uint8_t* in, int iw, int ih, Out* out, int ow, int oh, ResampleKernels kernels, float sharpen,
              float halo_margin, int threads) {
  const std::shared_ptr<const Taps> tx = taps_for(iw, ow, kernels.x);
  const std::shared_ptr<const Taps> ty = taps_for(ih, oh, kernels.y);
  const int k = sharpen_steps(sharpen), margin = margin_steps(halo_margin);
  threads = std::max(threads, 1);
  const int rows = threads == 1 ? oh : band_rows(oh, threads);
  const int bands = (oh + rows - 1) / rows;
  Pool::get().run(bands, threads - 1, [&](int i) {
    resample_band(in, iw, ih, out, ow, *tx, *ty, k, margin, i * rows, std::min(oh, (i + 1) * rows));
  });
}

}  // namespace

AxisWeights axis_weights(int in, int out, Kernel kernel) {
  Taps t = make_taps(in, out, kernel);
  AxisWeights w;
  w.n = t.n;
  w.index = std::move(t.index);
  w.weight = std::move(t.weight);
  return w;
}

void resample_rgb(const uint8_t* in, int iw, int ih, uint8_t* out, int ow, int oh, ResampleKernels kernels,
                  float sharpen, float halo_margin, int threads) {
  resample(in, iw, ih, out, ow, oh, kernels, sharpen, halo_margin, threads);
}

void resample_rgb_fine(const uint8_t* in, int iw, int ih, int16_t* out, int ow, int oh, ResampleKernels kernels,
                       float sharpen, float halo_margin, int threads) {
  resample(in, iw, ih, out, ow, oh, kernels, sharpen, halo_margin, threads);
}

struct FinePlan::Impl {
  Taps tx, ty;
};

FinePlan::FinePlan(int iw, int ih, int ow, int oh, ResampleKernels kernels, float sharpen, float halo_margin)
    : impl_(new Impl{make_taps(iw, ow, kernels.x), make_taps(ih, oh, kernels.y)}),
      iw_(iw),
      ih_(ih),
      ow_(ow),
      k_(sharpen_steps(sharpen)),
      margin_(margin_steps(halo_margin)) {}

FinePlan::~FinePlan() = default;

void FinePlan::rows(const uint8_t* in, int16_t* out, int begin, int end) const {
  resample_band(in, iw_, ih_, out, ow_, impl_->tx, impl_->ty, k_, margin_, begin, end);
}

}  // namespace sharpen
