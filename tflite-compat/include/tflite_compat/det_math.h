// Elementary functions with the same bits on every IEEE-754 platform: only basic operations
// (+, -, *, /, floor, bit moves), each rounded once in binary64, no libm transcendental, no long
// double, no fused multiply-add. The interpreter's LOGISTIC and TANH kernels and the heading
// model's generator both compute with these routines.
//
// Accuracy, in units in the last place of the result (ulp), against the exact value:
//   det_tanhf, det_logisticf (float): at most 0.5 + 2^-20 ulp, that is the correctly rounded
//       float except where the exact value lies within 2^-20 ulp of a halfway point between two
//       floats (then possibly its other neighbour). Checked over all 2^32 floats against an
//       80-bit reference, inputs near a halfway point settled at 120 digits
//       (tools/det_math_check/check.py, outside CI): det_tanhf is correctly rounded for all of
//       them, det_logisticf for all but 66 (worst 0.5 + 2.7e-9 ulp).
//       Subnormal inputs and results are kept, not flushed.
//   det_exp (double): within 2 ulp on [-700, 700]; arguments outside are clamped.
//   det_sigmoid (double): within 3 ulp. det_tanh (double): within 3 ulp for |x| >= 0.5; nearer
//       0 its relative error grows like 2^-53 / |x| (harmless in training; float results use
//       det_tanhf).
//
// Every file that includes this header must be compiled without contraction of a * b + c into
// a fused multiply-add and without fast-math: the target nk_det_math passes -ffp-contract=off to
// its consumers, and clang also obeys the FP_CONTRACT pragma inside each function.
#ifndef TFLITE_COMPAT_DET_MATH_H_
#define TFLITE_COMPAT_DET_MATH_H_

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__FAST_MATH__)
#error "det_math.h needs IEEE arithmetic: compile without -ffast-math"
#endif
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "det_math.h needs float and double evaluated in their own precision (FLT_EVAL_METHOD 0)"
#endif

#if defined(__clang__)
#define TFLITE_COMPAT_NO_CONTRACT _Pragma("STDC FP_CONTRACT OFF")
#else
#define TFLITE_COMPAT_NO_CONTRACT
#endif

namespace tflite_compat {

namespace det_detail {

// e^r - 1 for |r| <= ln2/2 (plus rounding): the Taylor polynomial of degree 13 in Horner form;
// the first neglected term is below 2^-57 of the result.
inline double exp_poly_m1(double r) {
  TFLITE_COMPAT_NO_CONTRACT
  double p = 1.0 / 6227020800.0;  // 1/13!
  p = p * r + 1.0 / 479001600.0;
  p = p * r + 1.0 / 39916800.0;
  p = p * r + 1.0 / 3628800.0;
  p = p * r + 1.0 / 362880.0;
  p = p * r + 1.0 / 40320.0;
  p = p * r + 1.0 / 5040.0;
  p = p * r + 1.0 / 720.0;
  p = p * r + 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = p * r + 1.0;
  return p * r;
}

// x = k ln2 + r with |r| <= ln2/2 (ln2 in two parts, Cody-Waite), for |x| <= 700.
inline double reduce_ln2(double x, double* k) {
  TFLITE_COMPAT_NO_CONTRACT
  const double kLn2Hi = 6.93147180369123816490e-01;
  const double kLn2Lo = 1.90821492927058770002e-10;
  *k = std::floor(x * 1.44269504088896338700 + 0.5);
  return (x - *k * kLn2Hi) - *k * kLn2Lo;
}

// 2^k for an integral k in [-1022, 1023], from its bit pattern.
inline double pow2(double k) {
  const uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(k) + 1023) << 52;
  double scale;
  std::memcpy(&scale, &bits, sizeof(scale));
  return scale;
}

}  // namespace det_detail

// e^x; arguments are clamped to [-700, 700], NaN is returned as it is.
inline double det_exp(double x) {
  TFLITE_COMPAT_NO_CONTRACT
  if (x != x) return x;
  if (x > 700.0) x = 700.0;
  if (x < -700.0) x = -700.0;
  double k;
  const double r = det_detail::reduce_ln2(x, &k);
  return (det_detail::exp_poly_m1(r) + 1.0) * det_detail::pow2(k);
}

// Training forms of the generator (double in, double out).
inline double det_sigmoid(double x) { return 1.0 / (1.0 + det_exp(-x)); }

inline double det_tanh(double x) {
  if (x > 20.0) return 1.0;
  if (x < -20.0) return -1.0;
  const double e = det_exp(2.0 * x);
  return (e - 1.0) / (e + 1.0);
}

// 1 / (1 + e^-x) in float. NaN stays NaN; +-inf give 1 and 0.
inline float det_logisticf(float x) {
  TFLITE_COMPAT_NO_CONTRACT
  if (x != x) return x;
  const double e = det_exp(-static_cast<double>(x));  // relative error below 2^-51
  return static_cast<float>(1.0 / (1.0 + e));
}

// tanh in float: odd, +-0 and NaN kept, +-inf give +-1.
inline float det_tanhf(float x) {
  TFLITE_COMPAT_NO_CONTRACT
  const float ax = x < 0.0f ? -x : x;
  // Below 2^-13 tanh(x) = x (1 - x^2/3 + ...) is nearer to x than to its neighbours; this also
  // returns +-0, subnormals and NaN unchanged.
  if (!(ax >= 0x1p-13f)) return x;
  // Above 9.02, 1 - tanh(x) < 2^-25: the result rounds to 1.
  if (ax >= 9.5f) return x < 0.0f ? -1.0f : 1.0f;
  // tanh(a) = (e^2a - 1) / (e^2a + 1) with e^2a - 1 computed without cancellation: directly from
  // the polynomial when no reduction is needed, else from e^2a >= sqrt(2), where subtracting 1
  // loses under two bits.
  const double y = 2.0 * static_cast<double>(ax);
  double k;
  const double r = det_detail::reduce_ln2(y, &k);
  const double q = det_detail::exp_poly_m1(r);
  const double em1 = k == 0.0 ? q : (q + 1.0) * det_detail::pow2(k) - 1.0;
  const float t = static_cast<float>(em1 / (em1 + 2.0));
  return x < 0.0f ? -t : t;
}

}  // namespace tflite_compat

#undef TFLITE_COMPAT_NO_CONTRACT

#endif
