// The platform-independent elementary functions against double (and, for det_exp, long double)
// libm on dense grids of floats, plus their special values and a digest of their bits.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tflite_compat/det_math.h"

namespace {

using tflite_compat::det_exp;
using tflite_compat::det_logisticf;
using tflite_compat::det_tanhf;

// The bound stated in det_math.h for the float functions.
constexpr double kFloatBoundUlp = 0.5 + 0x1p-20;

float float_of(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

uint32_t bits_of(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Spacing of the floats at |y| (subnormal spacing below FLT_MIN).
double float_ulp(double y) {
  y = std::fabs(y);
  if (y < FLT_MIN) return 0x1p-149;
  int e = 0;
  std::frexp(y, &e);  // y in [2^(e-1), 2^e)
  return std::ldexp(1.0, e - 24);
}

double ref_tanh(float x) { return std::tanh(static_cast<double>(x)); }
double ref_logistic(float x) { return 1.0 / (1.0 + std::exp(-static_cast<double>(x))); }

// Float bit patterns lo..hi (both non-negative floats' patterns, or both negative) with a stride.
struct Range {
  float lo, hi;
  uint32_t stride;
};

struct Scan {
  double max_err = 0;
  float worst = 0;
  size_t count = 0;
  uint64_t digest = 0xcbf29ce484222325ull;  // FNV-1a over the output bits
};

// Walks each range in increasing x and checks every result against the reference, that the
// results never decrease, and (odd) that f(-x) is -f(x).
template <class F, class R>
Scan scan(F f, R ref, const std::vector<Range>& ranges, bool odd) {
  Scan s;
  for (const Range& r : ranges) {
    SCOPED_TRACE(testing::Message() << "range [" << r.lo << ", " << r.hi << "]");
    const bool negative = r.lo < 0;
    const uint32_t from = bits_of(negative ? r.hi : r.lo), to = bits_of(negative ? r.lo : r.hi);
    float prev_y = -2.0f;
    int failures = 0;
    for (uint64_t u = from; u <= to; u += r.stride) {
      // Negative floats ascend as their magnitude falls: walk their patterns downwards.
      const float x = float_of(negative ? static_cast<uint32_t>(to - (u - from)) : static_cast<uint32_t>(u));
      const float y = f(x);
      const double exact = ref(x);
      const double err = std::fabs(static_cast<double>(y) - exact) / float_ulp(exact);
      if (err > s.max_err) {
        s.max_err = err;
        s.worst = x;
      }
      bool ok = err <= kFloatBoundUlp && y >= prev_y;
      if (odd) ok = ok && bits_of(f(-x)) == (bits_of(y) ^ 0x80000000u);
      if (!ok && ++failures <= 5) {
        ADD_FAILURE() << "x = " << std::hexfloat << x << ": got " << y << ", reference " << exact << std::defaultfloat
                      << " (" << err << " ulp), previous result " << prev_y;
      }
      prev_y = y;
      s.digest = (s.digest ^ bits_of(y)) * 0x100000001b3ull;
      ++s.count;
    }
  }
  return s;
}

TEST(DetMath, TanhWithinBoundOnDenseGrid) {
  const std::vector<Range> ranges = {
      {0.0f, 0x1p-13f, 1021},             // every binade down to the subnormals: tanh(x) = x
      {0x1.fff8p-14f, 0x1.0008p-13f, 1},  // every float around the cut-off at 2^-13
      {0x1p-13f, 9.5f, 67},               // the active range
      {9.0f, 9.6f, 1},                    // every float where results reach 1
      {9.6f, FLT_MAX, 4099},              // saturated
  };
  const Scan s = scan(det_tanhf, ref_tanh, ranges, true);
  std::printf("det_tanhf: %zu floats, max error %.9f ulp at %a, digest %016llx\n", s.count, s.max_err, s.worst,
              static_cast<unsigned long long>(s.digest));
  EXPECT_LE(s.max_err, kFloatBoundUlp);
  EXPECT_GT(s.count, 3000000u);
}

TEST(DetMath, LogisticWithinBoundOnDenseGrid) {
  const std::vector<Range> ranges = {
      {-FLT_MAX, -104.0f, 4099},            // results round to 0
      {-104.0f, -100.0f, 1},                // every float where results leave 0
      {-100.0f, -88.0f, 7},                 // subnormal results
      {-88.0f, -86.5f, 1},                  // every float around results of FLT_MIN
      {-86.5f, -0x1p-26f, 131},             // the active range, negative side
      {-0x1.0008p-24f, -0x1.fff8p-25f, 1},  // every float where results leave 0.5 from below
      {-0x1p-26f, -0.0f, 1021},             // results round to 0.5
      {0.0f, 0x1p-26f, 1021},
      {0x1.fff8p-24f, 0x1.0008p-23f, 1},  // every float where results leave 0.5 upwards
      {0x1p-26f, 16.5f, 127},             // the active range, positive side
      {16.5f, 17.5f, 1},                  // every float where results reach 1
      {17.5f, FLT_MAX, 4099},             // saturated
  };
  const Scan s = scan(det_logisticf, ref_logistic, ranges, false);
  std::printf("det_logisticf: %zu floats, max error %.9f ulp at %a, digest %016llx\n", s.count, s.max_err, s.worst,
              static_cast<unsigned long long>(s.digest));
  EXPECT_LE(s.max_err, kFloatBoundUlp);
  EXPECT_GT(s.count, 5000000u);
}

TEST(DetMath, SpecialValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = std::numeric_limits<float>::denorm_min();
  struct Case {
    float x, tanh, logistic;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0.5f},
      {-0.0f, -0.0f, 0.5f},
      {tiny, tiny, 0.5f},
      {-tiny, -tiny, 0.5f},
      {0x1.fffffcp-127f, 0x1.fffffcp-127f, 0.5f},  // largest subnormal
      {FLT_MIN, FLT_MIN, 0.5f},
      {inf, 1.0f, 1.0f},
      {-inf, -1.0f, 0.0f},
      {FLT_MAX, 1.0f, 1.0f},
      {-FLT_MAX, -1.0f, 0.0f},
      {20.0f, 1.0f, 1.0f},
      {-104.0f, -1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << c.x);
    EXPECT_EQ(bits_of(det_tanhf(c.x)), bits_of(c.tanh));
    EXPECT_EQ(bits_of(det_logisticf(c.x)), bits_of(c.logistic));
  }
  EXPECT_TRUE(std::isnan(det_tanhf(nan)));
  EXPECT_TRUE(std::isnan(det_logisticf(nan)));
  EXPECT_TRUE(std::isnan(det_tanhf(-nan)));
  EXPECT_TRUE(std::isnan(det_exp(std::numeric_limits<double>::quiet_NaN())));
  // Results just above the smallest subnormal are kept, not flushed to zero.
  EXPECT_EQ(det_logisticf(-100.0f), static_cast<float>(ref_logistic(-100.0f)));
  EXPECT_GT(det_logisticf(-100.0f), 0.0f);
  EXPECT_LT(det_logisticf(-100.0f), FLT_MIN);
}

// The training core of the generator, against long double (where it has more digits than
// double; otherwise libm's own error of up to 1 ulp is allowed on top).
TEST(DetMath, ExpWithinTwoUlp) {
  const double slack = LDBL_MANT_DIG > DBL_MANT_DIG ? 0.0 : 1.0;
  double max_err = 0, worst = 0;
  for (int i = -7000; i <= 7000; ++i) {  // [-700, 700]
    for (double x : {i * 0.1, i * 0.1 - 0.0351, i * 1e-5, i * 3e-9}) {
      if (std::fabs(x) > 700.0) continue;
      const double y = det_exp(x);
      const long double exact = std::exp(static_cast<long double>(x));
      const double err = static_cast<double>(std::fabs(y - exact) / std::ldexp(1.0L, std::ilogb(exact) - 52));
      if (err > max_err) {
        max_err = err;
        worst = x;
      }
    }
  }
  std::printf("det_exp: max error %.3f ulp at %a\n", max_err, worst);
  EXPECT_LE(max_err, 2.0 + slack) << "at " << worst;
  // Clamped outside [-700, 700].
  EXPECT_EQ(det_exp(1000.0), det_exp(700.0));
  EXPECT_EQ(det_exp(-std::numeric_limits<double>::infinity()), det_exp(-700.0));
}

// FNV-1a digests of every result of the two grid scans above, as an IEEE-754 machine without
// fused multiply-add contraction computes them (x86-64 and aarch64 agree). A platform whose
// arithmetic differs in any last bit fails here and names the function.
TEST(DetMath, SameBitsOnEveryPlatform) {
  const std::vector<Range> grid = {{-12.0f, -0x1p-20f, 997}, {0.0f, 12.0f, 997}, {-110.0f, -80.0f, 61}};
  const Scan tanh_scan = scan(det_tanhf, ref_tanh, {grid[0], grid[1]}, true);
  const Scan logistic_scan = scan(det_logisticf, ref_logistic, grid, false);
  EXPECT_EQ(tanh_scan.digest, 0x0c86a3bd5d59b732ull) << std::hex << tanh_scan.digest;
  EXPECT_EQ(logistic_scan.digest, 0x52d20708a382a597ull) << std::hex << logistic_scan.digest;
}

}  // namespace
