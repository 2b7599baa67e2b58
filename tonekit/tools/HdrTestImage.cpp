#include "HdrTestImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace nk_hdrkit_tools {

namespace {

constexpr double kM1 = 2610.0 / 16384, kM2 = 2523.0 / 4096 * 128, kC1 = 3424.0 / 4096, kC2 = 2413.0 / 4096 * 32,
                 kC3 = 2392.0 / 4096 * 32;

// Value noise in [0, 1] on an integer lattice, smoothly interpolated, and its sum over octaves.
double lattice(int x, int y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return ((h ^ (h >> 16)) & 0xFFFFFF) / static_cast<double>(0xFFFFFF);
}

double smooth_noise(double x, double y, uint32_t seed) {
  const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
  const double fx = x - xi, fy = y - yi;
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double a = lattice(xi, yi, seed), b = lattice(xi + 1, yi, seed);
  const double c = lattice(xi, yi + 1, seed), d = lattice(xi + 1, yi + 1, seed);
  return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

double fbm(double x, double y, uint32_t seed, int octaves) {
  double sum = 0, amp = 0.5, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += amp * smooth_noise(x, y, seed + static_cast<uint32_t>(i));
    norm += amp;
    x *= 2.03, y *= 2.03, amp *= 0.5;
  }
  return sum / norm;
}

Nits mix(const Nits& a, const Nits& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Nits scale(const Nits& a, double k) { return {a.r * k, a.g * k, a.b * k}; }

Nits add(const Nits& a, const Nits& b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }

double clamp01(double v) { return std::min(std::max(v, 0.0), 1.0); }

// The landscape at (u, v) in [0, 1]^2 (v downwards), aspect = width / height of the area.
Nits landscape(double u, double v, double aspect) {
  const double horizon = 0.58;
  const double sun_u = 0.68, sun_v = 0.40, sun_r = 0.045;
  auto sky = [&](double sv) {
    // Deep blue at the top to a warm glow at the horizon.
    const double t = clamp01(sv / horizon);
    Nits top{14, 30, 80}, mid{90, 95, 120}, low{330, 200, 110};
    Nits c = t < 0.6 ? mix(top, mid, t / 0.6) : mix(mid, low, (t - 0.6) / 0.4);
    const double du = (u - sun_u) * aspect, dv = sv - sun_v;
    const double d = std::sqrt(du * du + dv * dv);
    c = add(c, scale(Nits{1.0, 0.72, 0.42}, 420 * std::exp(-d / 0.09)));  // glow around the sun
    // Clouds: stretched noise bands, lit from the sun side.
    const double n = fbm(u * 5.5, sv * 16, 11, 5);
    const double cover = clamp01((n - 0.56) * 4.5) * clamp01((horizon - sv) / 0.15) * clamp01(sv / 0.1 + 0.3);
    const Nits lit = scale(Nits{1.0, 0.78, 0.6}, 90 + 380 * std::exp(-d / 0.18));
    const Nits shade{60, 48, 55};
    c = mix(c, mix(shade, lit, clamp01(1.2 - n)), cover * 0.85);
    if (d < sun_r) c = Nits{1000, 960, 860};  // the sun disc (scaled to the peak below)
    return c;
  };
  // Mountain ridges: the far range higher and smoother, partly in front of the sun, the near one
  // lower and craggier.
  const double far_n = fbm(u * 2.6, 0.5, 21, 5), near_n = fbm(u * 4.0 + 7, 1.5, 31, 6);
  const double ridge_far = horizon - 0.10 - 0.22 * far_n * far_n;
  const double ridge_near = horizon - 0.015 - 0.16 * std::pow(near_n, 1.6);
  if (v < horizon) {
    if (v > ridge_near) {  // near range: dark, a little texture and a warm rim at the top
      const double tex = fbm(u * 40, v * 40, 41, 3);
      const double rim = std::exp(-(v - ridge_near) / 0.008);
      return add(scale(Nits{5, 6, 8}, 0.7 + 0.6 * tex), scale(Nits{60, 35, 20}, rim));
    }
    if (v > ridge_far) {  // far range: hazy, fading into the sky at its foot
      const double haze = clamp01((v - ridge_far) / 0.1);
      const double tex = fbm(u * 25, v * 25, 51, 3);
      return mix(scale(Nits{30, 32, 48}, 0.8 + 0.4 * tex), Nits{150, 110, 90}, 0.45 * haze);
    }
    return sky(v);
  }
  const double shore = 0.86 + 0.04 * fbm(u * 6, 3.5, 61, 3);
  if (v < shore) {  // lake: the sky mirrored, darker, broken by ripples
    const double depth = (v - horizon) / (shore - horizon);
    const double ripple = fbm(u * 60, v * 260, 71, 3) - 0.5;
    const double mv = horizon - (v - horizon) * 1.3 + ripple * 0.01;
    Nits c = mv > ridge_near ? Nits{4, 5, 7} : scale(sky(std::max(mv, 0.0)), 0.55 - 0.25 * depth);
    // The sun's path on the water: glints where the ripples face it.
    const double path = std::exp(-std::pow((u - sun_u) * aspect / (0.03 + 0.1 * depth), 2));
    const double glint = clamp01((ripple + 0.12) * 6);
    c = add(c, scale(Nits{1.0, 0.8, 0.55}, 700 * path * glint * (1 - 0.6 * depth)));
    return c;
  }
  // Shore: grass and stones in the evening light.
  const double g = fbm(u * 80, v * 50, 81, 4);
  const double stone = clamp01((fbm(u * 14, v * 9, 91, 3) - 0.62) * 6);
  const Nits grass = scale(Nits{9, 14, 5}, 0.5 + g);
  const Nits rock = scale(Nits{22, 19, 17}, 0.7 + 0.5 * g);
  return mix(grass, rock, stone);
}

}  // namespace

double pq_of_nits(double nits) {
  const double lm = std::pow(clamp01(nits / 10000), kM1);
  return std::pow((kC1 + kC2 * lm) / (1 + kC3 * lm), kM2);
}

double nits_of_pq(double code) {
  const double e = std::pow(clamp01(code), 1 / kM2);
  return std::pow(std::max(e - kC1, 0.0) / (kC2 - kC3 * e), 1 / kM1) * 10000;
}

double HdrTestImage::ramp_nits(int x) const { return nits_of_pq(pq_of_nits(peak_nits) * x / std::max(1, width - 1)); }

int HdrTestImage::ramp_column(double nits) const {
  const double x = pq_of_nits(nits) / pq_of_nits(peak_nits) * (width - 1);
  return std::min(std::max(static_cast<int>(std::lround(x)), 0), width - 1);
}

double HdrTestImage::max_maxrgb() const {
  double m = 0;
  for (const Nits& n : light) m = std::max({m, n.r, n.g, n.b});
  return m;
}

double HdrTestImage::average_maxrgb() const {
  double s = 0;
  for (const Nits& n : light) s += std::max({n.r, n.g, n.b});
  return light.empty() ? 0 : s / light.size();
}

int HdrTestImage::average_maxrgb_pq() const {
  double s = 0;
  for (const Nits& n : light) s += pq_of_nits(std::max({n.r, n.g, n.b}));
  return light.empty() ? 0 : static_cast<int>(std::lround(s / light.size() * 4095));
}

HdrTestImage make_hdr_test_image(int width, int height, double peak_nits) {
  HdrTestImage img;
  img.width = std::max(width, 192);
  img.height = std::max(height, 108);
  img.peak_nits = peak_nits;
  img.light.resize(static_cast<size_t>(img.width) * img.height);
  const int W = img.width, H = img.height;
  img.ramp_top = 0;
  img.ramp_bottom = H * 12 / 100;
  const int ticks_bottom = img.ramp_bottom + std::max(6, H * 4 / 100);
  const int patches_bottom = ticks_bottom + H * 15 / 100;
  for (double m : {0.1, 1.0, 10.0, 100.0, 203.0, 500.0, 1000.0, 4000.0, 10000.0})
    if (m <= peak_nits) img.ramp_marks.push_back(m);

  // Patches: greys at known luminances, then colours (BT.2020 primaries and secondaries, a skin tone).
  const Nits patches[] = {{20, 20, 20},       {100, 100, 100}, {203, 203, 203}, {500, 500, 500},
                          {1000, 1000, 1000}, {400, 0, 0},     {0, 400, 0},     {0, 0, 400},
                          {0, 300, 300},      {300, 0, 300},   {300, 300, 0},   {140, 95, 70}};
  const int np = static_cast<int>(sizeof(patches) / sizeof(patches[0]));
  const double area_h = H - patches_bottom;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      Nits& n = img.light[static_cast<size_t>(y) * W + x];
      if (y < img.ramp_bottom) {
        const double v = img.ramp_nits(x);
        n = {v, v, v};
      } else if (y < ticks_bottom) {
        n = {0, 0, 0};  // black strip with the ticks (drawn below)
      } else if (y < patches_bottom) {
        const int k = x * np / W;
        const bool gap = (x * np) % W < np * 2 || y < ticks_bottom + 3;  // thin dark gaps between patches
        n = gap ? Nits{2, 2, 2} : patches[k];
      } else {
        n = landscape(static_cast<double>(x) / W, (y - patches_bottom) / area_h, W / area_h);
      }
      n.r = std::min(std::max(n.r, 0.0), peak_nits);
      n.g = std::min(std::max(n.g, 0.0), peak_nits);
      n.b = std::min(std::max(n.b, 0.0), peak_nits);
    }
  }
  // Ticks at 100 cd/m2: full height at powers of ten, half height at the others.
  for (double m : img.ramp_marks) {
    const int x = img.ramp_column(m);
    const double l = std::log10(m);
    const bool decade = std::fabs(l - std::round(l)) < 1e-9;
    const int bottom = decade ? ticks_bottom : img.ramp_bottom + (ticks_bottom - img.ramp_bottom) / 2;
    for (int y = img.ramp_bottom; y < bottom; ++y)
      for (int dx = -1; dx <= 0; ++dx)
        if (x + dx >= 0) img.light[static_cast<size_t>(y) * W + x + dx] = {100, 100, 100};
  }
  return img;
}

namespace {

uint8_t code8(double e) { return static_cast<uint8_t>(std::lround(clamp01(e) * 255)); }

double hlg_oetf(double nits) {
  const double e = clamp01(nits / 1000);
  const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
  return e <= 1.0 / 12 ? std::sqrt(3 * e) : a * std::log(12 * e - b) + c;
}

std::vector<uint8_t> encode(const HdrTestImage& img, double (*f)(double)) {
  std::vector<uint8_t> px(img.light.size() * 4);
  for (size_t i = 0; i < img.light.size(); ++i) {
    px[i * 4] = code8(f(img.light[i].r));
    px[i * 4 + 1] = code8(f(img.light[i].g));
    px[i * 4 + 2] = code8(f(img.light[i].b));
    px[i * 4 + 3] = 255;
  }
  return px;
}

}  // namespace

std::vector<uint8_t> encode_pq_rgba(const HdrTestImage& img) { return encode(img, pq_of_nits); }
std::vector<uint8_t> encode_hlg_rgba(const HdrTestImage& img) { return encode(img, hlg_oetf); }

}  // namespace nk_hdrkit_tools
