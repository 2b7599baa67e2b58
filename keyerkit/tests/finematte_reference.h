// CPU reference of the fine-matte passes, transcribed from the formulas the shaders implement,
// in double precision over RGBA8 images (rows bottom-up, as GL textures take them). Texture
// coordinates of a w x h canvas are ((x + 0.5) / w, (y + 0.5) / h); taps outside an image
// repeat its edge texels; bilinear filtering follows GL (texel centres at i + 0.5).
#ifndef KEYERKIT_TESTS_FINEMATTE_REFERENCE_H
#define KEYERKIT_TESTS_FINEMATTE_REFERENCE_H

#include <algorithm>
#include <array>
#include <cmath>

#include "keyer_reference.h"

namespace fine_ref {

using keyer_ref::Image;
using keyer_ref::Vec3;
using keyer_ref::Vec4;

inline Vec4 texel(const Image& img, int x, int y) {
  return img.get(std::min(img.w - 1, std::max(0, x)), std::min(img.h - 1, std::max(0, y)));
}

// Bilinear sample at pixel coordinates (px, py) (texel centres at i + 0.5).
inline Vec4 bilinear(const Image& img, double px, double py) {
  const double u = px - 0.5, v = py - 0.5;
  const int x0 = static_cast<int>(std::floor(u)), y0 = static_cast<int>(std::floor(v));
  const double tx = u - x0, ty = v - y0;
  Vec4 out{};
  const Vec4 a = texel(img, x0, y0), b = texel(img, x0 + 1, y0), c = texel(img, x0, y0 + 1),
             d = texel(img, x0 + 1, y0 + 1);
  for (int k = 0; k < 4; ++k) out[k] = (a[k] * (1 - tx) + b[k] * tx) * (1 - ty) + (c[k] * (1 - tx) + d[k] * tx) * ty;
  return out;
}

inline double screen_diff(const Vec3& c, int screen) {
  const int o1 = screen == 0 ? 1 : 0, o2 = screen == 2 ? 1 : 2;
  return c[screen] - std::max(c[o1], c[o2]);
}

inline double screen_like(const Vec3& c) {
  std::array<double, 3> v{c[0], c[1], c[2]};
  std::sort(v.begin(), v.end());
  return v[2] - v[1];
}

inline double smoothstep(double e0, double e1, double x) {
  const double t = keyer_ref::clampd((x - e0) / (e1 - e0), 0, 1);
  return t * t * (3 - 2 * t);
}

inline int taps_for_cell(double cell) { return std::min(4, std::max(2, static_cast<int>(std::lround(cell / 2)))); }

// One cell of the statistics grid: mean colour and 4 x noise, or the backdrop variant (taps
// weighted by how close their screen-likeness comes to the cell's largest). Taps are texels.
inline Vec4 stats_cell(const Image& src, int gw, int gh, int cx, int cy, bool backdrop) {
  const double cw = static_cast<double>(src.w) / gw, ch = static_cast<double>(src.h) / gh;
  const int taps = taps_for_cell(std::min(cw, ch));
  const double ox = cx * cw, oy = cy * ch;
  // A tap on a texel boundary takes the texel towards the cell's centre.
  auto index = [](double p, double centre) {
    const double k = std::floor(p);
    return static_cast<int>(p > centre && p - k < 1e-4 ? k - 1 : k);
  };
  auto tap = [&](int i, int j) {
    const Vec4 c =
        texel(src, index(ox + (i + 0.5) / taps * cw, ox + 0.5 * cw), index(oy + (j + 0.5) / taps * ch, oy + 0.5 * ch));
    return Vec3{c[0], c[1], c[2]};
  };
  Vec3 sum{0, 0, 0};
  if (backdrop) {
    double best = -1;
    for (int j = 0; j < taps; ++j)
      for (int i = 0; i < taps; ++i) best = std::max(best, screen_like(tap(i, j)));
    double count = 0;
    for (int j = 0; j < taps; ++j)
      for (int i = 0; i < taps; ++i) {
        const Vec3 c = tap(i, j);
        const double take = smoothstep(best - 0.03, best - 0.01, screen_like(c));
        for (int k = 0; k < 3; ++k) sum[k] += take * c[k];
        count += take;
      }
    count = std::max(count, 1.0);  // the best tap itself always has weight 1
    return {sum[0] / count, sum[1] / count, sum[2] / count, count / (taps * taps)};
  }
  for (int j = 0; j < taps; ++j)
    for (int i = 0; i < taps; ++i) {
      const Vec3 c = tap(i, j);
      for (int k = 0; k < 3; ++k) sum[k] += c[k];
    }
  double noise = 0;
  for (int k = 0; k < 8; ++k) {
    // Eight pairs, placed symmetrically about the cell's centre on both axes.
    double fx = k < 4 ? 0.15 : 0.4, fy = k < 4 ? 0.35 : 0.1;
    if (k & 1) fx = 1 - fx;
    if (k & 2) fy = 1 - fy;
    const double x = ox + fx * cw, y = oy + fy * ch;
    double lx = std::floor(x - 0.5), ry = std::floor(y);
    if (x > ox + 0.5 * cw && x - 0.5 - lx < 1e-4) lx -= 1;
    if (y > oy + 0.5 * ch && y - ry < 1e-4) ry -= 1;
    const int px = static_cast<int>(keyer_ref::clampd(lx, 0, src.w - 2));
    const int py = static_cast<int>(keyer_ref::clampd(ry, 0, src.h - 1));
    const Vec4 a = texel(src, px, py), b = texel(src, px + 1, py);
    noise += (std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2])) / 3;
  }
  const double n = taps * taps;
  return {sum[0] / n, sum[1] / n, sum[2] / n, keyer_ref::clampd(noise / 8 * 4, 0, 1)};
}

// The backdrop behind a pixel: four nearest plate cells, bilinear and colour-similarity weights.
inline Vec3 backdrop_at(const Image& plate, double u, double v, const Vec3& c) {
  const double px = u * plate.w - 0.5, py = v * plate.h - 0.5;
  const int x0 = static_cast<int>(std::floor(px)), y0 = static_cast<int>(std::floor(py));
  const double fx = px - x0, fy = py - y0;
  Vec3 sum{0, 0, 0};
  double ws = 0;
  for (int k = 0; k < 4; ++k) {
    const int ox = k & 1, oy = k >> 1;
    const Vec4 b = texel(plate, x0 + ox, y0 + oy);
    const double tx = ox ? fx : 1 - fx, ty = oy ? fy : 1 - fy;
    const double d2 = (c[0] - b[0]) * (c[0] - b[0]) + (c[1] - b[1]) * (c[1] - b[1]) + (c[2] - b[2]) * (c[2] - b[2]);
    const double w = tx * ty * (std::exp(-d2 * 78.125) + 0.001);
    for (int i = 0; i < 3; ++i) sum[i] += w * b[i];
    ws += w;
  }
  return {sum[0] / ws, sum[1] / ws, sum[2] / ws};
}

// The keyer at pixel (x, y) of a w x h canvas; also reports how close the pixel lies to the
// matte's clamp at 0 (where the unmixed colour is ill-conditioned).
inline Vec4 key_pixel(const Image& src, const Image& plate, const Image& fg_plate, int screen, int x, int y) {
  const double u = (x + 0.5) / src.w, v = (y + 0.5) / src.h;
  const Vec4 c4 = src.get(x, y);
  const Vec3 c{c4[0], c4[1], c4[2]};
  const Vec3 b = backdrop_at(plate, u, v, c);
  const Vec4 fp = bilinear(fg_plate, u * fg_plate.w, v * fg_plate.h);
  const double araw = 1 - screen_diff(c, screen) / std::max(screen_diff(b, screen), 0.05);
  Vec3 fb, cb;
  double l2 = 0, dot = 0, cb2 = 0;
  for (int k = 0; k < 3; ++k) {
    fb[k] = fp[k] - b[k];
    cb[k] = c[k] - b[k];
    l2 += fb[k] * fb[k];
    dot += cb[k] * fb[k];
    cb2 += cb[k] * cb[k];
  }
  const double aproj = dot / std::max(l2, 1e-4);
  double r2 = 0;
  for (int k = 0; k < 3; ++k) r2 += (cb[k] - aproj * fb[k]) * (cb[k] - aproj * fb[k]);
  const double tol = 0.02 + 0.08 * std::sqrt(cb2);
  const double on_line = (1 - smoothstep(tol, 2 * tol, std::sqrt(r2))) * smoothstep(0.02, 0.05, l2);
  const double trust = (1 - fp[3]) * on_line;
  const double a = std::max(keyer_ref::clampd(araw + (aproj - araw) * trust, 0, 1),
                            keyer_ref::clampd(fp[3] * on_line * aproj, 0, 1));
  Vec3 f;
  for (int k = 0; k < 3; ++k) f[k] = keyer_ref::clampd((c[k] - (1 - a) * b[k]) / std::max(a, 1 / 255.0), 0, 1);
  const int o1 = screen == 0 ? 1 : 0, o2 = screen == 2 ? 1 : 2;
  const double cast = std::max(1 - a, 1 - fp[3]) * std::max(screen_diff(b, screen), 0.0);
  f[screen] -= std::min(std::max(f[screen] - std::max(f[o1], f[o2]), 0.0), cast);
  return {f[0], f[1], f[2], a};
}

// The temporal filter over the keyer's result `now` at a pixel: the previous result `prev`
// kept with weight h (1 - smoothstep(lo, hi, largest channel change of the input)).
inline Vec4 temporal_pixel(const Vec4& now, const Vec4& prev, const Vec4& c, const Vec4& c_prev, double h, double lo,
                           double hi) {
  const double move = std::max({std::fabs(c[0] - c_prev[0]), std::fabs(c[1] - c_prev[1]), std::fabs(c[2] - c_prev[2])});
  const double keep = h * (1 - smoothstep(lo, hi, move));
  Vec4 out{};
  for (int k = 0; k < 4; ++k) out[k] = now[k] + (prev[k] - now[k]) * keep;
  return out;
}

// Soft count and comparison constants of the clean-up (GRFRenderNodeFineMatteClean's).
struct CleanParams {
  double faint_from, faint_to, count_from, count_to, few_from, few_to, mean_from, mean_to, full_colour_alpha;
};

inline double ramp(double x, double e0, double e1) { return keyer_ref::clampd((x - e0) / (e1 - e0), 0, 1); }

// Horizontal clean-up pass: (lo / 3, hi / 3, sum of 5 / 5, 1), lo and hi soft counts.
inline Vec4 clean_h_pixel(const Image& key, double t, const CleanParams& p, int x, int y) {
  double a[5];
  for (int i = 0; i < 5; ++i) a[i] = texel(key, x + i - 2, y)[3];
  double lo = 0, hi = 0;
  for (int i = 1; i <= 3; ++i) {
    lo += ramp(a[i], p.count_from * t, p.count_to * t);
    hi += ramp(1 - a[i], p.count_from * t, p.count_to * t);
  }
  return {lo / 3, hi / 3, (a[0] + a[1] + a[2] + a[3] + a[4]) / 5, 1};
}

// Vertical clean-up pass over the horizontal pass's output and the keyer's.
inline Vec4 clean_v_pixel(const Image& h, const Image& key, double t, const CleanParams& p, int x, int y) {
  Vec4 col[5];
  for (int i = 0; i < 5; ++i) col[i] = texel(h, x, y + i - 2);
  const double lo = (col[1][0] + col[2][0] + col[3][0]) * 3;
  const double hi = (col[1][1] + col[2][1] + col[3][1]) * 3;
  const double mean = (col[0][2] + col[1][2] + col[2][2] + col[3][2] + col[4][2]) / 5;
  const Vec4 k = key.get(x, y);
  auto few = [&](double n) { return 1 - ramp(n, p.few_from, p.few_to); };
  auto under = [&](double v) { return 1 - ramp(v, p.mean_from * t, p.mean_to * t); };
  const double zero = few(lo) * under(mean), one = few(hi) * under(1 - mean);
  double a = k[3] * smoothstep(p.faint_from * t, p.faint_to * t, k[3]);
  a += (0 - a) * zero;
  a += (1 - a) * one;
  const double code = std::floor(a * 255 + 0.5);
  const double scale = std::min(code / p.full_colour_alpha, 1.0);
  return {k[0] * scale, k[1] * scale, k[2] * scale, a};
}

}  // namespace fine_ref

#endif
