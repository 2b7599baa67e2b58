/*
 * Scores a keyer's RGBA output against a ground-truth case. One pass over the pixels turns both
 * alpha channels into 0..1 maps while it sums the alpha and colour errors. The two maps then pass
 * through the same derivative filter, and the squared differences of their magnitudes are summed.
 * Scaling to the reported units comes after the loops, so inside them the fields hold raw sums.
 */
#include "matte_score.h"

#include <algorithm>
#include <cmath>

namespace matte {

namespace {

constexpr double kPi = 3.141592653589793;

double gauss(double x, double sigma) { return std::exp(-x * x / (2 * sigma * sigma)) / (sigma * std::sqrt(2 * kPi)); }
double dgauss(double x, double sigma) { return -x * gauss(x, sigma) / (sigma * sigma); }

// Lead of the screen's primary over the larger other channel, floored at 0: on a green screen
// (0.2, 0.7, 0.3) gives 0.4 and a grey gives 0.
double screen_excess(const double* c, Screen s) {
  const int p = s == Screen::kBlue ? 2 : 1;
  const int o1 = 0, o2 = s == Screen::kBlue ? 1 : 2;
  return std::max(0.0, c[p] - std::max(c[o1], c[o2]));
}

}  // namespace

std::vector<double> gradient_magnitude(const std::vector<double>& alpha, int w, int h) {
  // Half size from the benchmark's epsilon 1e-2: ceil(sigma * sqrt(-2 log(sqrt(2 pi) sigma eps))).
  const double sigma = 1.4, eps = 1e-2;
  // The expression is about 3.62, so half is 4 and the kernel 9 x 9.
  const int half = static_cast<int>(std::ceil(sigma * std::sqrt(-2 * std::log(std::sqrt(2 * kPi) * sigma * eps))));
  const int n = 2 * half + 1;
  std::vector<double> hx(static_cast<size_t>(n) * n);
  double norm = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double v = gauss(i - half, sigma) * dgauss(j - half, sigma);  // derivative along x (j)
      hx[static_cast<size_t>(i) * n + j] = v;
      norm += v * v;
    }
  // Scales the kernel to unit energy; transposing keeps that sum, so gx and gy share one norm.
  norm = std::sqrt(norm);
  for (double& v : hx) v /= norm;
  auto at = [&](int x, int y) {
    x = std::min(w - 1, std::max(0, x));
    y = std::min(h - 1, std::max(0, y));
    return alpha[static_cast<size_t>(y) * w + x];
  };
  std::vector<double> mag(alpha.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double gx = 0, gy = 0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          const double k = hx[static_cast<size_t>(i) * n + j];
          gx += k * at(x - (j - half), y - (i - half));
          gy += k * at(x - (i - half), y - (j - half));  // the transposed filter
        }
      mag[static_cast<size_t>(y) * w + x] = std::sqrt(gx * gx + gy * gy);
    }
  return mag;
}

Scores score(const GroundTruth& t, const uint8_t* rgba) {
  Scores s;
  const size_t n = static_cast<size_t>(t.w) * t.h;
  std::vector<double> a(n), at(n);
  double wsum = 0;
  for (size_t i = 0; i < n; ++i) {
    a[i] = rgba[i * 4 + 3] / 255.0;
    at[i] = t.alpha[i] / 255.0;
    const double d = a[i] - at[i];
    s.sad += std::fabs(d);
    s.mse += d * d;
    // Where either alpha is 0 there is no colour to compare. wsum gathers the weights of the same
    // pixels, as the divisor of both means.
    if (at[i] > 0 && a[i] > 0) {
      double f[3], ft[3];
      for (int k = 0; k < 3; ++k) {
        f[k] = rgba[i * 4 + k] / 255.0;
        ft[k] = t.fg[i * 4 + k] / 255.0;
      }
      s.spill += at[i] * std::max(0.0, screen_excess(f, t.screen) - screen_excess(ft, t.screen));
      s.fg += at[i] * (std::fabs(f[0] - ft[0]) + std::fabs(f[1] - ft[1]) + std::fabs(f[2] - ft[2])) / 3;
      wsum += at[i];
    }
  }
  s.sad /= 1000;
  s.mse = s.mse / static_cast<double>(n) * 1000;
  // If no pixel was kept, wsum is 0 and both means stay 0 instead of dividing by zero.
  if (wsum > 0) {
    s.spill = s.spill / wsum * 255;
    s.fg = s.fg / wsum * 255;
  }
  const std::vector<double> g = gradient_magnitude(a, t.w, t.h), gt = gradient_magnitude(at, t.w, t.h);
  for (size_t i = 0; i < n; ++i) s.grad += (g[i] - gt[i]) * (g[i] - gt[i]);
  s.grad /= 1000;
  return s;
}

}  // namespace matte
