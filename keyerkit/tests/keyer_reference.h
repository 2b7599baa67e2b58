// CPU reference of the keyer mathematics, transcribed from the formulas the
// shaders implement, in double precision. Colours in [0, 1].
#ifndef KEYERKIT_TESTS_KEYER_REFERENCE_H
#define KEYERKIT_TESTS_KEYER_REFERENCE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace keyer_ref {

using Vec3 = std::array<double, 3>;
using Vec4 = std::array<double, 4>;

constexpr double kPi = 3.141592653589793;

inline double clampd(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// (Y, Cr, Cb) in [0, 1].
inline Vec3 rgb_to_ycrcb(const Vec3& c) {
  const double y = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
  return {y, (c[0] - y) * 0.713 + 0.5, (c[2] - y) * 0.564 + 0.5};
}

inline Vec3 ycrcb_to_rgb(const Vec3& v) {
  const double r = (v[1] - 0.5) * 1.403 + v[0];
  const double b = (v[2] - 0.5) * 1.773 + v[0];
  const double g = v[0] - 0.714 * (v[1] - 0.5) - 0.344 * (v[2] - 0.5);
  return {r, g, b};
}

struct KeyGeometry {
  double n = 0, sin_t = 0, cos_t = 1, y_s = 0;
};

inline KeyGeometry key_geometry(const Vec3& key) {
  Vec3 k = rgb_to_ycrcb(key);
  for (double& v : k) v = v * 2 - 1;
  KeyGeometry g;
  g.n = std::sqrt(k[1] * k[1] + k[2] * k[2]);
  if (g.n != 0) {
    g.sin_t = k[1] / g.n;
    g.cos_t = k[2] / g.n;
    g.y_s = k[0] / g.n;
  }
  return g;
}

struct PixelChroma {
  Vec3 p;      // (pY, pCr, pCb) in [-1, 1]
  double x;    // chroma along the key direction
  double z;    // chroma across it
  double kfg;  // foreground key strength
};

inline PixelChroma pixel_chroma(const Vec3& rgb, const KeyGeometry& g, double acceptance_deg) {
  PixelChroma c;
  c.p = rgb_to_ycrcb(rgb);
  for (double& v : c.p) v = v * 2 - 1;
  c.x = c.p[1] * g.sin_t + c.p[2] * g.cos_t;
  c.z = c.p[1] * g.cos_t - c.p[2] * g.sin_t;
  const double ta = std::tan(acceptance_deg / 2 * kPi / 180);
  c.kfg = clampd(c.x - std::fabs(c.z) / ta, 0, 1);
  return c;
}

// Pre-keying output: kfg / n.
inline double pre_keying(const Vec3& rgb, const Vec3& key) {
  const KeyGeometry g = key_geometry(key);
  return pixel_chroma(rgb, g, 75).kfg / g.n;
}

struct Step1Params {
  Vec3 key{0, 1, 0};
  double lift = 0, gain = 1;
  int spill_flag = 4;
  double scale_r = 0, scale_g = -1, scale_b = 0, mix = 0.5;
  double acceptance = 75, suppression = 25;
};

inline Vec3 suppress_spill(const Vec3& c, int mode, const Step1Params& q) {
  const double base = mode == 0 ? std::max(c[2], c[0]) : c[2] * q.mix + c[0] * (1 - q.mix);
  const double map = clampd(c[1] - base, 0, 1);
  const double spill = map * (q.scale_r + q.scale_g + q.scale_b);
  return {clampd(c[0] + spill, 0, 1), clampd(c[1] + spill, 0, 1), clampd(c[2] + spill, 0, 1)};
}

struct Step1Result {
  Vec4 out;
  Vec3 suppressed;
  // Distance of the pixel from the suppression-cone and black-luma decisions; a
  // pixel within float rounding of either may legitimately flip on the GPU.
  double decision_margin;
};

inline Step1Result step1(const Vec3& rgb, const Step1Params& q) {
  const KeyGeometry g = key_geometry(q.key);
  const PixelChroma c = pixel_chroma(rgb, g, q.acceptance);
  const double ts = std::tan(q.suppression / 2 * kPi / 180);
  const double s = c.x <= std::fabs(c.z) / ts ? 1 : 0;
  const double cr = clampd(c.p[1] - c.kfg * g.sin_t, -1, 1) * s;
  const double cb = clampd(c.p[2] - c.kfg * g.cos_t, -1, 1) * s;
  const double y_p = c.p[0] - g.y_s * c.kfg;
  const double y = clampd(y_p, -1, 1);
  Vec3 sup = ycrcb_to_rgb({(y + 1) / 2, (cr + 1) / 2, (cb + 1) / 2});
  if (y_p <= -1)
    for (double& v : sup) v *= 0;
  const double kbg = (c.kfg / (q.gain * g.n) - q.lift) / (1 - q.lift);
  const double alpha = 1 - clampd(kbg, 0, 1);
  Vec3 fg = (q.spill_flag == 1 || q.spill_flag > 3) ? sup : rgb;
  if (q.spill_flag > 1 && q.spill_flag < 6) fg = suppress_spill(fg, q.spill_flag % 2, q);
  Step1Result r;
  r.out = {fg[0], fg[1], fg[2], alpha};
  r.suppressed = sup;
  r.decision_margin = std::min(std::fabs(c.x - std::fabs(c.z) / ts), std::fabs(y_p + 1));
  return r;
}

// An RGBA8 image, rows bottom-up as GL textures take them.
struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  Image() = default;
  Image(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height * 4, 0) {}
  uint8_t* at(int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
  const uint8_t* at(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
  Vec4 get(int x, int y) const {
    const uint8_t* p = at(x, y);
    return {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0};
  }
};

// Linear filtering of one channel along one axis at texel coordinate u (texel
// centres at integers), clamped to the edge.
inline double sample_linear(const Image& img, int x, int y, double offset, bool vertical, int ch) {
  const int len = vertical ? img.h : img.w;
  const double u = (vertical ? y : x) + offset;
  const double f = std::floor(u);
  const double t = u - f;
  auto texel = [&](int i) {
    i = std::min(std::max(i, 0), len - 1);
    return (vertical ? img.get(x, i) : img.get(i, y))[ch];
  };
  const int i0 = static_cast<int>(f);
  return texel(i0) * (1 - t) + texel(i0 + 1) * t;
}

// Step 2: minimum alpha of the taps at -offset, 0, +offset texels.
inline Vec4 step2(const Image& img, int x, int y, double offset, bool vertical) {
  Vec4 c = img.get(x, y);
  double a = c[3];
  for (int i = -1; i <= 1; ++i) a = std::min(a, sample_linear(img, x, y, i * offset, vertical, 3));
  return {c[0], c[1], c[2], a};
}

inline double gauss(double x, double sigma) { return 0.39894 * std::exp(-0.5 * x * x / (sigma * sigma)) / sigma; }

// Step 3: nine taps one texel apart; weights g(2), g(1), g(0), g(1), g(2) by distance 0..4.
inline Vec4 step3(const Image& img, int x, int y, bool vertical, bool alpha_only, double sigma = 4) {
  const double k[5] = {gauss(2, sigma), gauss(1, sigma), gauss(0, sigma), gauss(1, sigma), gauss(2, sigma)};
  auto tap = [&](int d) {
    const int len = vertical ? img.h : img.w;
    int i = (vertical ? y : x) + d;
    i = std::min(std::max(i, 0), len - 1);
    Vec4 c = vertical ? img.get(x, i) : img.get(i, y);
    if (alpha_only) c = {c[3], c[3], c[3], c[3]};
    return c;
  };
  Vec4 sum{};
  for (int ch = 0; ch < 4; ++ch) sum[ch] = tap(0)[ch] * k[0];
  for (int i = 1; i < 5; ++i)
    for (int ch = 0; ch < 4; ++ch) sum[ch] += (tap(i)[ch] + tap(-i)[ch]) * k[i];
  return sum;
}

// Edge blend: F.rgb * A.rgb + (1 - A.rgb) * B.rgb, alpha F.a.
inline Vec4 edge_blend(const Vec4& f, const Vec4& a, const Vec4& b) {
  return {f[0] * a[0] + (1 - a[0]) * b[0], f[1] * a[1] + (1 - a[1]) * b[1], f[2] * a[2] + (1 - a[2]) * b[2], f[3]};
}

inline uint8_t to_byte(double v) { return static_cast<uint8_t>(std::lround(clampd(v, 0, 1) * 255)); }

}  // namespace keyer_ref

#endif
