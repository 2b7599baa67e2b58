// Bit-reproducible arithmetic for training: the elementary functions are the interpreter's own
// (tflite_compat/det_math.h: only IEEE basic operations, no libm transcendental), so the
// generator and the kernels that run its model share one implementation. Compile with
// -ffp-contract=off and without -ffast-math.
#ifndef YAWMODEL_DET_MATH_H_
#define YAWMODEL_DET_MATH_H_

#include "tflite_compat/det_math.h"

namespace yawmodel {

using tflite_compat::det_exp;
using tflite_compat::det_sigmoid;
using tflite_compat::det_tanh;

// SplitMix64: a small generator with the same sequence on every platform.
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
