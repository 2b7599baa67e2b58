// Scores of a keyer's output against a ground-truth case. Alpha in [0, 1]:
//   sad   = sum |a - a*| / 1000
//   mse   = mean (a - a*)^2 * 1000
//   grad  = sum (|grad a| - |grad a*|)^2 / 1000, gradients of Gaussian derivative filters with
//           sigma 1.4 (the alpha-matting benchmark's definition), over the whole picture
//   spill = alpha*-weighted mean excess of the screen colour in the output foreground over the
//           true foreground's, max(0, s(F) - s(F*)) with s = max(0, primary - max(others)), in
//           8-bit steps, over pixels the keyer kept (a > 0)
//   fg    = alpha*-weighted mean absolute colour error of the output foreground, in 8-bit steps,
//           over pixels the keyer kept
#ifndef KEYERKIT_TOOLS_MATTE_MATTE_SCORE_H
#define KEYERKIT_TOOLS_MATTE_MATTE_SCORE_H

#include <cstdint>
#include <vector>

#include "matte_set.h"

namespace matte {

struct Scores {
  double sad = 0, mse = 0, grad = 0, spill = 0, fg = 0;
};

// rgba: the keyer's output, w * h * 4 bytes with straight alpha, rows from the top down.
Scores score(const GroundTruth& truth, const uint8_t* rgba);

// Gradient magnitude of an alpha map (values 0..1) with the benchmark's filters (sigma 1.4,
// edge texels repeated).
std::vector<double> gradient_magnitude(const std::vector<double>& alpha, int w, int h);

}  // namespace matte

#endif
