// Bit-reproducible elementary functions for training: only IEEE basic operations (no libm
// transcendental, whose last bits may differ between builds and processors). Compile with
// -ffp-contract=off and without -ffast-math.
#ifndef YAWMODEL_DET_MATH_H_
#define YAWMODEL_DET_MATH_H_

#include <cmath>
#include <cstdint>
#include <cstring>

namespace yawmodel {

// e^x for |x| <= 700: x = k ln2 + r with |r| <= ln2/2, e^r by its Taylor polynomial of degree 13
// (Horner form), scaled by 2^k built from its bit pattern.
inline double det_exp(double x) {
  if (x > 700.0) x = 700.0;
  if (x < -700.0) x = -700.0;
  const double kLn2Hi = 6.93147180369123816490e-01;
  const double kLn2Lo = 1.90821492927058770002e-10;
  const double k = std::floor(x * 1.44269504088896338700 + 0.5);
  const double r = (x - k * kLn2Hi) - k * kLn2Lo;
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
  p = p * r + 1.0;
  const uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(k) + 1023) << 52;
  double scale;
  std::memcpy(&scale, &bits, sizeof(scale));
  return p * scale;
}

inline double det_sigmoid(double x) { return 1.0 / (1.0 + det_exp(-x)); }

inline double det_tanh(double x) {
  if (x > 20.0) return 1.0;
  if (x < -20.0) return -1.0;
  const double e = det_exp(2.0 * x);
  return (e - 1.0) / (e + 1.0);
}

// SplitMix64: a small, fully specified generator.
class Rng {
 public:
  explicit Rng(unsigned long long seed) : state_(seed) {}
  unsigned long long next() {
    unsigned long long z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1) with 53 random bits.
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // Approximately standard normal (Irwin-Hall sum of 12 uniforms).
  double normal() {
    double s = 0.0;
    for (int i = 0; i < 12; ++i) s += uniform();
    return s - 6.0;
  }
  int below(int n) { return static_cast<int>(uniform() * n); }

 private:
  unsigned long long state_;
};

}  // namespace yawmodel

#endif
