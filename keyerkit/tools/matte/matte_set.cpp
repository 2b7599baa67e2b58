/*
 * Draws synthetic keying cases whose true alpha and foreground colour are known. make_case chooses
 * colours and lighting by name and paints shapes back to front into a Stack, in floating point and
 * with fractional coverage at the edges. finish then lays that foreground over the computed
 * backdrop, adds spill and noise, and rounds to bytes. The random numbers are seeded from the case
 * name, so strands and noise repeat from run to run, and both the order of layers and the order of
 * random draws shape the picture.
 */
#include "matte_set.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace matte {

namespace {

constexpr double kPi = 3.141592653589793;

using Rgb = std::array<double, 3>;

// splitmix64: the same numbers on every platform and standard library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  // Advances the state by a fixed odd step and mixes a copy of it; the mixing never feeds back
  // into s_.
  uint64_t next() {
    uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double's mantissa holds, and scales by 2^-53, so the
  // result lies in [0, 1) and never reaches 1.
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  double uniform(double a, double b) { return a + (b - a) * uniform(); }
  // Box-Muller: two uniform numbers give one normal value with mean 0 and deviation 1. The floor
  // on u1 keeps log away from zero. Each call uses up two numbers, which matters to whatever draws
  // next.
  double normal() {
    const double u1 = std::max(uniform(), 1e-300);
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
  }

 private:
  uint64_t s_;
};

// Hashes the name byte by byte; unsigned char keeps bytes above 127 from being sign-extended.
// Renaming a case therefore changes its strands and its noise.
uint64_t seed_of(const std::string& s) {
  uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  return h;
}

double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }
// Rises from 0 at e0 to 1 at e1 with zero slope at both ends; e0 and e1 must differ. With e0 = 0,
// e1 = 4 and x = 1, t is 0.25 and the result 0.0625 * 2.5 = 0.156.
double smoothstep(double e0, double e1, double x) {
  const double t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}
// Clamps before rounding to nearest, so noise that pushes a value past 0 or 1 saturates instead of
// wrapping round.
uint8_t to_byte(double v) { return static_cast<uint8_t>(std::lround(clamp01(v) * 255.0)); }

// Pixel (x, y) covers [x, x + 1] x [y, y + 1]; y grows downwards.
struct Box {
  int x0, y0, x1, y1;  // half-open pixel range
};

// The foreground as premultiplied colour and coverage, built back to front with "over".
struct Stack {
  // a and p hold one entry per pixel, row by row from the top. p is already multiplied by a, so
  // finish has to divide to get the plain colour back.
  int w, h;
  std::vector<double> a;
  std::vector<Rgb> p;
  Stack(int width, int height)
      : w(width), h(height), a(static_cast<size_t>(width) * height, 0.0), p(a.size(), Rgb{0, 0, 0}) {}

  // Takes a straight colour and premultiplies it here. Painting alpha 0.5 over a stored coverage
  // of 0.5 gives 0.5 + 0.5 * 0.5 = 0.75.
  void over(size_t i, double alpha, const Rgb& c) {
    if (alpha <= 0) return;
    for (int k = 0; k < 3; ++k) p[i][k] = alpha * c[k] + (1 - alpha) * p[i][k];
    a[i] = alpha + (1 - alpha) * a[i];
  }

  // Rounds outwards so partly covered pixels are kept, then cuts to the frame. A box wholly
  // outside ends up with x1 <= x0 or y1 <= y0, and loops over it do nothing.
  Box clip(double x0, double y0, double x1, double y1) const {
    Box b{static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)), static_cast<int>(std::ceil(x1)),
          static_cast<int>(std::ceil(y1))};
    b.x0 = std::max(b.x0, 0);
    b.y0 = std::max(b.y0, 0);
    b.x1 = std::min(b.x1, w);
    b.y1 = std::min(b.y1, h);
    return b;
  }

  // A shape given by an inside test, n x n samples per pixel, coloured by colour(x, y), with
  // an extra opacity.
  void shape(const Box& b, int n, const std::function<bool(double, double)>& inside,
             const std::function<Rgb(double, double)>& colour, double opacity = 1.0) {
    // Coverage is the share of sample points that pass the inside test, while the colour is taken
    // once, at the pixel centre. With n = 4, 8 hits and opacity 0.5, the alpha painted is 0.5 * 8
    // / 16 = 0.25.
    for (int y = b.y0; y < b.y1; ++y)
      for (int x = b.x0; x < b.x1; ++x) {
        int hits = 0;
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i)
            if (inside(x + (i + 0.5) / n, y + (j + 0.5) / n)) ++hits;
        if (!hits) continue;
        over(static_cast<size_t>(y) * w + x, opacity * hits / (n * n), colour(x + 0.5, y + 0.5));
      }
  }

  // A layer given per pixel as (alpha, colour).
  void layer(const Box& b, const std::function<double(int, int)>& alpha,
             const std::function<Rgb(double, double)>& colour) {
    for (int y = b.y0; y < b.y1; ++y)
      for (int x = b.x0; x < b.x1; ++x)
        over(static_cast<size_t>(y) * w + x, clamp01(alpha(x, y)), colour(x + 0.5, y + 0.5));
  }
};

// ---- shapes ----

bool in_ellipse(double x, double y, double cx, double cy, double rx, double ry) {
  // Scales the offset by the radii so the test becomes one against a unit circle; points on the
  // outline count as inside. Both radii must be non-zero.
  const double u = (x - cx) / rx, v = (y - cy) / ry;
  return u * u + v * v <= 1.0;
}

// Signed distance to a rounded rectangle centred at (cx, cy) with half sizes (hx, hy), corner r.
double rounded_rect(double x, double y, double cx, double cy, double hx, double hy, double r) {
  // Negative inside, zero on the outline. For half sizes 10 and 5 with r = 2, the centre has qx =
  // -8 and qy = -3, giving -3 - 2 = -5, the depth below the nearest side.
  const double qx = std::fabs(x - cx) - hx + r, qy = std::fabs(y - cy) - hy + r;
  const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}

// Centre and radii in pixels. The strands take their roots, directions and base colour from the
// same values, so they stay attached to the drawn head.
struct Head {
  double cx, cy, rx, ry;
  Rgb hair;
};

// Scales brightness; a factor above 1 lightens, and each channel is clamped on its own.
Rgb shade(const Rgb& c, double f) { return {clamp01(c[0] * f), clamp01(c[1] * f), clamp01(c[2] * f)}; }

void draw_head(Stack& s, const Head& hd) {
  const Box b = s.clip(hd.cx - hd.rx - 1, hd.cy - hd.ry - 1, hd.cx + hd.rx + 1, hd.cy + hd.ry + 1);
  s.shape(
      b, 4, [&](double x, double y) { return in_ellipse(x, y, hd.cx, hd.cy, hd.rx, hd.ry); },
      [&](double x, double y) {
        // Streaks along the hair and a soft highlight on top.
        const double streak = 0.06 * std::sin((x - hd.cx) * 0.9 + 2.0 * std::sin((y - hd.cy) * 0.08));
        // The highlight peaks half a vertical radius above the centre and falls to nothing one
        // radius away from there. Together with the streaks, the shading factor stays between 0.88
        // and 1.12.
        const double light =
            0.12 * (1.0 - std::min(1.0, std::hypot((x - hd.cx) / hd.rx, (y - hd.cy + 0.5 * hd.ry) / hd.ry)));
        return shade(hd.hair, 0.94 + streak + light);
      });
}

// Fine strands leaving the head's outline: curved polylines of 0.35 to 1.4 px width and 0.35 to
// 0.9 opacity, fading over their last fifth; coverage from 8 x 8 samples per pixel.
void draw_strands(Stack& s, const Head& hd, int count, double min_len, double max_len, Rng& rng) {
  constexpr int kSub = 8;
  for (int k = 0; k < count; ++k) {
    // Each strand has its own slot of angle and is jittered by at most 0.4 of a slot, so
    // neighbours cannot swap places. The sine is negative over this range, which is upwards
    // because y grows downwards.
    const double theta = kPi * (1.05 + 0.9 * (k + rng.uniform(-0.4, 0.4)) / count);  // upper half, left to right
    // The root sits at 0.96 of the radii, just inside the outline, so the strand overlaps the head
    // and leaves no gap.
    double x = hd.cx + hd.rx * 0.96 * std::cos(theta), y = hd.cy + hd.ry * 0.96 * std::sin(theta);
    // Outward normal of the ellipse, turned a little.
    double dir = std::atan2(std::sin(theta) / hd.ry, std::cos(theta) / hd.rx) + rng.uniform(-0.45, 0.45);
    // The order of these draws is part of the picture: adding, removing or moving one changes the
    // strands that follow.
    const double curl = rng.uniform(-0.025, 0.025);
    const double len = rng.uniform(min_len, max_len);
    const double width = rng.uniform(0.35, 1.4);
    const double opacity = rng.uniform(0.35, 0.9);
    const Rgb colour = shade(hd.hair, rng.uniform(0.85, 1.2));
    std::vector<std::array<double, 3>> pts;  // x, y, opacity
    const double step = 1.0;
    for (double t = 0; t <= len; t += step) {
      // Full opacity up to 0.8 * len, then a smooth fall to zero. For len = 10 the factor is 1 at
      // t = 8, 0.5 at t = 9 and 0 at t = 10.
      const double fade = 1.0 - smoothstep(0.8 * len, len, t);
      pts.push_back({x, y, opacity * fade});
      // The constant curl bends the strand one way, and the sine adds a slow waver whose phase
      // differs from strand to strand.
      dir += curl + 0.015 * std::sin(t * 0.21 + k);
      x += step * std::cos(dir);
      y += step * std::sin(dir);
    }
    // A strand shorter than one step has a single point and so no segment to draw.
    if (pts.size() < 2) continue;
    double bx0 = 1e9, by0 = 1e9, bx1 = -1e9, by1 = -1e9;
    for (const auto& p : pts) {
      bx0 = std::min(bx0, p[0]);
      by0 = std::min(by0, p[1]);
      bx1 = std::max(bx1, p[0]);
      by1 = std::max(by1, p[1]);
    }
    const double r = width / 2;
    const Box b = s.clip(bx0 - r - 1, by0 - r - 1, bx1 + r + 1, by1 + r + 1);
    // Skips a strand that lies off the frame. Its random numbers are already drawn by now, so the
    // later strands are unaffected.
    if (b.x1 <= b.x0 || b.y1 <= b.y0) continue;
    const int sw = (b.x1 - b.x0) * kSub, sh = (b.y1 - b.y0) * kSub;
    // Covers the strand's own box only. Samples are gathered here for the whole strand before
    // anything reaches the Stack, so it is composited as a single layer.
    std::vector<float> sub(static_cast<size_t>(sw) * sh, 0.0f);  // opacity per sample
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
      const auto& p = pts[i];
      const auto& q = pts[i + 1];
      const double ex = q[0] - p[0], ey = q[1] - p[1], el2 = ex * ex + ey * ey;
      // The segment's extent, widened by the radius, in sample units from the box corner and
      // limited to the buffer, since the box may have been cut at the frame.
      const int sx0 = std::max(0, static_cast<int>(std::floor((std::min(p[0], q[0]) - r - b.x0) * kSub)));
      const int sy0 = std::max(0, static_cast<int>(std::floor((std::min(p[1], q[1]) - r - b.y0) * kSub)));
      const int sx1 = std::min(sw, static_cast<int>(std::ceil((std::max(p[0], q[0]) + r - b.x0) * kSub)) + 1);
      const int sy1 = std::min(sh, static_cast<int>(std::ceil((std::max(p[1], q[1]) + r - b.y0) * kSub)) + 1);
      for (int sy = sy0; sy < sy1; ++sy)
        for (int sx = sx0; sx < sx1; ++sx) {
          const double px = b.x0 + (sx + 0.5) / kSub, py = b.y0 + (sy + 0.5) / kSub;
          // Projects the sample on the segment. Limiting t to [0, 1] measures from the nearer end
          // beyond the ends, which rounds the caps and closes the joints between segments.
          double t = el2 > 0 ? ((px - p[0]) * ex + (py - p[1]) * ey) / el2 : 0;
          t = std::min(1.0, std::max(0.0, t));
          const double dx = px - (p[0] + t * ex), dy = py - (p[1] + t * ey);
          if (dx * dx + dy * dy <= r * r) {
            float& v = sub[static_cast<size_t>(sy) * sw + sx];
            // Keeps the larger opacity rather than a sum, so overlapping segments do not darken
            // the joints. The opacity runs linearly between the two points.
            v = std::max(v, static_cast<float>(p[2] + t * (q[2] - p[2])));
          }
        }
    }
    for (int y = b.y0; y < b.y1; ++y)
      for (int x = b.x0; x < b.x1; ++x) {
        // Averages the 64 samples of a pixel: 16 of them at 0.8 and the rest empty give an alpha
        // of 0.2.
        double sum = 0;
        for (int j = 0; j < kSub; ++j)
          for (int i = 0; i < kSub; ++i)
            sum += sub[static_cast<size_t>((y - b.y0) * kSub + j) * sw + (x - b.x0) * kSub + i];
        s.over(static_cast<size_t>(y) * s.w + x, sum / (kSub * kSub), colour);
      }
  }
}

// Shoulders and neck: a wide rounded block rising from the bottom edge.
void draw_body(Stack& s, double cx, double top, double half_w, const Rgb& cloth, const Rgb& skin) {
  const double h = s.h;
  // A half width, like half_w.
  const double neck_w = half_w * 0.28;
  // The neck goes first, reaching 0.08 * h below top, so the cloth painted next covers its lower
  // end.
  s.shape(
      s.clip(cx - neck_w - 1, top - 0.12 * h, cx + neck_w + 1, top + 0.1 * h), 4,
      [&](double x, double y) { return rounded_rect(x, y, cx, top - 0.02 * h, neck_w, 0.1 * h, 3) <= 0; },
      [&](double, double) { return skin; });
  // Centred a full h below top with half height h, the block spans top to top + 2 * h. Its lower
  // rounded corners thus fall below the frame and only the shoulders look round.
  s.shape(
      s.clip(cx - half_w - 1, top - 1, cx + half_w + 1, h), 4,
      [&](double x, double y) { return rounded_rect(x, y, cx, top + h, half_w, h, 0.12 * h) <= 0; },
      [&](double x, double y) {
        const double fold = 0.05 * std::sin((x - cx) * 0.15 + (y - top) * 0.05);
        return shade(cloth, 0.95 + fold);
      });
}

// Alpha of a box of straight-alpha coverage `cov` (w x h) convolved along one axis.
std::vector<double> box_blur_1d(const std::vector<double>& cov, int w, int h, int len, bool vertical) {
  std::vector<double> out(cov.size(), 0.0);
  // An even length leans one sample back: len = 4 covers offsets -2 to 1, len = 5 covers -2 to 2.
  const int half = len / 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double sum = 0;
      for (int d = -half; d < len - half; ++d) {
        const int xx = vertical ? x : x + d, yy = vertical ? y + d : y;
        // Samples outside the frame count as empty while the sum is still divided by len, so
        // coverage thins out at the frame's border.
        if (xx >= 0 && yy >= 0 && xx < w && yy < h) sum += cov[static_cast<size_t>(yy) * w + xx];
      }
      out[static_cast<size_t>(y) * w + x] = sum / len;
    }
  return out;
}

// Blurs rows, then columns, which equals the full two-dimensional filter at less cost. The kernel
// reaches three sigmas: sigma 2.5 gives half = 8 and 17 weights. Edge values are repeated, so an
// even area stays even up to the border.
std::vector<double> gauss_blur(const std::vector<double>& v, int w, int h, double sigma) {
  const int half = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
  std::vector<double> k(2 * half + 1);
  double ks = 0;
  for (int i = -half; i <= half; ++i) ks += k[i + half] = std::exp(-0.5 * i * i / (sigma * sigma));
  // Makes the weights sum to 1, so blurring does not change overall coverage levels.
  for (double& e : k) e /= ks;
  std::vector<double> tmp(v.size()), out(v.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = -half; i <= half; ++i)
        s += k[i + half] * v[static_cast<size_t>(y) * w + std::min(w - 1, std::max(0, x + i))];
      tmp[static_cast<size_t>(y) * w + x] = s;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = -half; i <= half; ++i)
        s += k[i + half] * tmp[static_cast<size_t>(std::min(h - 1, std::max(0, y + i))) * w + x];
      out[static_cast<size_t>(y) * w + x] = s;
    }
  return out;
}

// A solid-coloured object whose 4x4-sampled coverage is blurred: motion (box) or defocus (Gauss).
void draw_blurred(Stack& s, const std::function<bool(double, double)>& inside, const Rgb& colour,
                  const std::function<std::vector<double>(const std::vector<double>&)>& blur) {
  // Works on the full frame, because the blur carries coverage beyond the shape. Only the coverage
  // is blurred; the colour stays constant, so the soft edge is pure transparency.
  std::vector<double> cov(static_cast<size_t>(s.w) * s.h, 0.0);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      int hits = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) hits += inside(x + (i + 0.5) / 4, y + (j + 0.5) / 4);
      cov[static_cast<size_t>(y) * s.w + x] = hits / 16.0;
    }
  const std::vector<double> a = blur(cov);
  s.layer(
      Box{0, 0, s.w, s.h}, [&](int x, int y) { return a[static_cast<size_t>(y) * s.w + x]; },
      [&](double, double) { return colour; });
}

// ---- backdrop ----

struct Lighting {
  // Backdrop colour before gain and tint, channels in 0..1.
  Rgb key{0.16, 0.66, 0.24};
  double gradient = 0.06;  // brightness change across the frame
  bool hot_spot = false;
  bool shadow = false;
  bool dark_patch = false;
  double noise = 1.5;     // sensor noise, standard deviation in 8-bit steps
  double spill = 0.0;     // backdrop light added to the foreground at its edges, as a share of the backdrop colour
  double vignette = 0.0;  // darkening towards the corners (share at the corner)
  Rgb tint{0, 0, 0};      // off-hue tint added towards the left edge
};

Rgb backdrop_at(const Lighting& l, double x, double y, int w, int h) {
  const double u = x / w, v = y / h;
  // With the default gradient of 0.06, the factor runs from 1 - 0.06 * 0.65 = 0.961 at the top
  // left to 1.039 at the bottom right. The weave and hot spot add to this gain; the shadow, patch
  // and vignette below multiply the result.
  double gain = 1.0 + l.gradient * ((u - 0.5) * 0.8 + (v - 0.5) * 0.5);
  // Fabric: a faint low-frequency weave.
  gain += 0.012 * (std::sin(x * 0.07 + 0.5 * std::sin(y * 0.05)) + std::sin(y * 0.11 + x * 0.02));
  if (l.hot_spot) {
    // Centred 24% across and 26% down, measured in pixels so the spot is round whatever the
    // frame's shape.
    const double dx = (u - 0.24) * w, dy = (v - 0.26) * h, r = 0.17 * w;
    gain += 0.34 * std::exp(-(dx * dx + dy * dy) / (2 * r * r));
  }
  if (l.shadow) {
    // The soft shadow of something standing to the right of the subject.
    const double soft = 0.03 * w;
    // The product of a rising and a falling edge leaves a band between 68% and 90% of the width.
    // The y term slants it, moving it left towards the bottom.
    const double band = smoothstep(0.68 * w - soft, 0.68 * w + soft, x + 0.15 * (y - 0.5 * h)) *
                        (1.0 - smoothstep(0.9 * w - soft, 0.9 * w + soft, x + 0.15 * (y - 0.5 * h)));
    gain *= 1.0 - 0.42 * band;
  }
  if (l.dark_patch) {
    // A darker panel around the point one tenth in from the top-left corner.
    const double soft = 2.0;
    // Spans 1% to 25% of the width, and py spans 1% to 24% of the height, each with an edge two
    // pixels to either side.
    const double px = smoothstep(0.0 - soft, 0.0 + soft, x - 0.01 * w) * (1 - smoothstep(-soft, soft, x - 0.25 * w));
    const double py = smoothstep(-soft, soft, y - 0.01 * h) * (1 - smoothstep(-soft, soft, y - 0.24 * h));
    gain *= 1.0 - 0.45 * px * py;
  }
  if (l.vignette > 0) {
    // Scaled to 0 at the centre and 1 at the corners: (0.25 + 0.25) / 0.5. The middle of a side
    // gets 0.5.
    const double r2 = ((u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5)) / 0.5;
    gain *= 1.0 - l.vignette * r2;
  }
  // The tint is added after the gain, so it is not dimmed with the light; that shifts the hue
  // rather than just the brightness.
  const double t = 1.0 - u;
  return {clamp01(l.key[0] * gain + l.tint[0] * t), clamp01(l.key[1] * gain + l.tint[1] * t),
          clamp01(l.key[2] * gain + l.tint[2] * t)};
}

GroundTruth finish(const std::string& name, const std::string& title, Screen screen, const Stack& s,
                   const Lighting& l) {
  GroundTruth g;
  g.name = name;
  g.title = title;
  g.w = s.w;
  g.h = s.h;
  g.screen = screen;
  const size_t n = static_cast<size_t>(s.w) * s.h;
  // Composite and backdrop keep this opaque alpha; the foreground's alpha is written per pixel
  // below.
  g.composite.assign(n * 4, 255);
  g.alpha.assign(n, 0);
  g.fg.assign(n * 4, 0);
  g.backdrop.assign(n * 4, 255);
  // Spill: the foreground near its outline reflects backdrop light (added to its own), fading
  // inwards.
  std::vector<double> spill(n, 0.0);
  if (l.spill > 0) {
    std::vector<double> outside(n);
    for (size_t i = 0; i < n; ++i) outside[i] = 1.0 - s.a[i];
    // Blurring the emptiness outside tells how near a pixel is to the outline. On a straight edge
    // the value is about 0.5, which the doubling below turns into the full spill share; deep
    // inside it is 0.
    const std::vector<double> near = gauss_blur(outside, s.w, s.h, 2.5);
    for (size_t i = 0; i < n; ++i) spill[i] = s.a[i] > 0 ? l.spill * std::min(1.0, 2.0 * near[i]) : 0.0;
  }
  // A stream separate from the one that draws strands, so changing how a shape uses random numbers
  // leaves the noise as it was.
  Rng rng(seed_of(name) ^ 0x5eed);
  double sum[3] = {0, 0, 0};
  int count = 0;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const size_t i = static_cast<size_t>(y) * s.w + x;
      const Rgb b = backdrop_at(l, x + 0.5, y + 0.5, s.w, s.h);
      const double a = s.a[i];
      Rgb f{0, 0, 0};
      // Undoes the premultiplication; the test avoids dividing by zero where nothing was painted.
      if (a > 0)
        for (int k = 0; k < 3; ++k) f[k] = clamp01(s.p[i][k] / a);
      const uint8_t a8 = to_byte(a);
      g.alpha[i] = a8;
      for (int k = 0; k < 3; ++k) {
        // Spill enters the composite but not g.fg, which keeps the clean colour, so backdrop light
        // left in a keyed result shows up as a difference from the truth.
        const double fs = clamp01(f[k] + spill[i] * b[k]);
        const double c = a * fs + (1 - a) * b[k] + l.noise / 255.0 * rng.normal();
        g.composite[i * 4 + k] = to_byte(c);
        g.fg[i * 4 + k] = to_byte(f[k]);
        g.backdrop[i * 4 + k] = to_byte(b[k]);
      }
      g.fg[i * 4 + 3] = a8;
      // The mean is taken over composite bytes, noise included, where alpha rounds to 0. A frame
      // with no such pixel gets a mean of 0.
      if (a8 == 0) {
        for (int k = 0; k < 3; ++k) sum[k] += g.composite[i * 4 + k];
        ++count;
      }
    }
  for (int k = 0; k < 3; ++k) g.backdrop_mean[k] = count ? sum[k] / count : 0.0;
  return g;
}

const Rgb kBrownHair{0.36, 0.23, 0.13};
const Rgb kBlondeHair{0.78, 0.62, 0.38};
const Rgb kBlackHair{0.09, 0.075, 0.07};
const Rgb kSkin{0.86, 0.64, 0.52};

// Takes the centre as fractions of the frame, but sizes the head by the shorter side so its
// proportions hold in wide and tall frames. Callers may replace the brown hair.
Head head_for(int w, int h, double cx, double cy) {
  const double m = std::min(w, h);
  return Head{cx * w, cy * h, 0.17 * m, 0.2 * m, kBrownHair};
}

// The veil: a light translucent cloth with folds and a soft hem, over part of the frame.
void draw_veil(Stack& s, double x0, double x1, double y0, double y1) {
  const double w = s.w;
  s.layer(
      s.clip(x0 * w - 4, y0 * s.h - 4, x1 * w + 4, y1 * s.h + 4),
      [&](int x, int y) {
        const double xf = x + 0.5, yf = y + 0.5;
        // Shifts the side edges by up to three pixels from row to row, in opposite directions on
        // the left and right.
        const double wave = 3.0 * std::sin(yf * 0.09);
        const double edge = smoothstep(x0 * w - 1.5, x0 * w + 1.5, xf + wave) *
                            (1 - smoothstep(x1 * w - 1.5, x1 * w + 1.5, xf - wave)) *
                            smoothstep(y0 * s.h - 1.5, y0 * s.h + 1.5, yf) *
                            (1 - smoothstep(y1 * s.h - 1.5, y1 * s.h + 1.5, yf + wave));
        const double folds = 0.5 + 0.5 * std::sin(xf * 0.16 + 1.7 * std::sin(yf * 0.045));
        // Inside the cloth the alpha runs between 0.28 and 0.52 with the folds, so the veil is
        // nowhere opaque by itself.
        return edge * (0.28 + 0.24 * folds);
      },
      [&](double, double) {
        return Rgb{0.95, 0.93, 0.9};
      });
}

}  // namespace

// Each name here needs its branch in make_case, which returns an empty case for a name it does not
// know.
const std::vector<std::string>& case_names() {
  static const std::vector<std::string> names = {"hair",   "veil",    "motion_blur", "defocus",   "spill",
                                                 "uneven", "nonpure", "blue",        "dark_patch"};
  return names;
}

const std::vector<std::string>& extended_case_names() {
  static const std::vector<std::string> names = {"key_hues", "vignette", "blue_props", "dim_hair"};
  return names;
}

GroundTruth make_case(const std::string& name, int w, int h) {
  // Frames under 48 pixels on either side give an empty GroundTruth, as unknown names do; callers
  // can tell by its zero size.
  if (w < 48 || h < 48) return {};
  Rng rng(seed_of(name));
  Stack s(w, h);
  Lighting l;
  // Round shapes and strand lengths scale with the shorter side, so circles stay circles in any
  // frame.
  const double m = std::min(w, h);
  Screen screen = Screen::kGreen;
  std::string title;

  if (name == "hair" || name == "uneven" || name == "nonpure" || name == "blue") {
    Head hd = head_for(w, h, 0.5, 0.44);
    Rgb cloth{0.2, 0.3, 0.55};
    if (name == "hair") {
      title = "fine hair 0.35-1.4 px, opacity 0.35-0.9";
    } else if (name == "uneven") {
      title = "uneven backdrop: hot spot and shadow";
      l.hot_spot = true;
      l.shadow = true;
      l.noise = 2.0;
      l.spill = 0.08;
      hd.hair = kBlondeHair;
      cloth = {0.45, 0.2, 0.22};
    } else if (name == "nonpure") {
      title = "non-pure key colour (worn yellowish green)";
      l.key = {0.40, 0.62, 0.30};
      hd.hair = kBlackHair;
      cloth = {0.75, 0.74, 0.7};
    } else {
      title = "blue screen";
      screen = Screen::kBlue;
      l.key = {0.10, 0.22, 0.72};
      l.spill = 0.06;
      cloth = {0.7, 0.16, 0.14};
    }
    // Body, head, strands: the hair must come last to lie over the shoulders as well as the
    // backdrop.
    draw_body(s, 0.5 * w, 0.7 * h, 0.36 * w, cloth, kSkin);
    draw_head(s, hd);
    // For a shorter side of 480 the strands are 57.6 to 172.8 pixels long.
    draw_strands(s, hd, name == "hair" ? 90 : 70, 0.12 * m, 0.36 * m, rng);
  } else if (name == "veil" || name == "dark_patch") {
    title = name == "veil" ? "semi-transparent veil" : "darker backdrop patch at the sample point, veil";
    if (name == "dark_patch") l.dark_patch = true;
    Head hd = head_for(w, h, 0.42, 0.42);
    hd.hair = kBlackHair;
    draw_body(s, 0.42 * w, 0.7 * h, 0.3 * w, {0.7, 0.15, 0.18}, kSkin);
    draw_head(s, hd);
    // Painted last, over the subject and the bare screen alike. It starts 36% across, so it leaves
    // the dark patch, which ends at 25%, uncovered.
    draw_veil(s, 0.36, 0.93, 0.12, 0.86);
  } else if (name == "motion_blur") {
    title = "motion-blurred edges";
    const double rw = 0.11 * w, rh = 0.17 * h;
    draw_blurred(
        s, [&](double x, double y) { return rounded_rect(x, y, 0.32 * w, 0.36 * h, rw, rh, 0.03 * m) <= 0; },
        {0.88, 0.42, 0.12},
        [&](const std::vector<double>& c) {
          // Smears along x by 7% of the width, 44 pixels at 640; the minimum of 3 keeps some blur
          // in small frames. The disc below is smeared along y instead.
          return box_blur_1d(c, w, h, std::max(3, static_cast<int>(0.07 * w)), false);
        });
    draw_blurred(
        s, [&](double x, double y) { return in_ellipse(x, y, 0.7 * w, 0.56 * h, 0.1 * m, 0.1 * m); },
        {0.85, 0.85, 0.88},
        [&](const std::vector<double>& c) {
          return box_blur_1d(c, w, h, std::max(3, static_cast<int>(0.1 * h)), true);
        });
    // This bar is not blurred, so the case also holds a crisp edge.
    s.shape(
        s.clip(0.1 * w, 0.8 * h, 0.9 * w, 0.9 * h), 4,
        [&](double x, double y) { return rounded_rect(x, y, 0.5 * w, 0.85 * h, 0.38 * w, 0.035 * h, 2) <= 0; },
        [&](double, double) {
          return Rgb{0.3, 0.3, 0.33};
        });
  } else if (name == "defocus") {
    title = "defocused objects";
    // The two discs differ in defocus: at a width of 640 sigma is 8 pixels here and 3.2 for the
    // next one.
    draw_blurred(
        s, [&](double x, double y) { return in_ellipse(x, y, 0.32 * w, 0.5 * h, 0.19 * m, 0.19 * m); },
        {0.55, 0.25, 0.62}, [&](const std::vector<double>& c) { return gauss_blur(c, w, h, 0.0125 * w); });
    draw_blurred(
        s, [&](double x, double y) { return in_ellipse(x, y, 0.7 * w, 0.42 * h, 0.13 * m, 0.13 * m); },
        {0.92, 0.78, 0.22}, [&](const std::vector<double>& c) { return gauss_blur(c, w, h, 0.005 * w); });
    s.shape(
        s.clip(0.55 * w, 0.68 * h, 0.9 * w, 0.92 * h), 4,
        [&](double x, double y) { return rounded_rect(x, y, 0.72 * w, 0.8 * h, 0.15 * w, 0.1 * h, 0.02 * m) <= 0; },
        [&](double, double) {
          return Rgb{0.62, 0.5, 0.38};
        });
  } else if (name == "spill") {
    title = "spill on the subject's edges";
    l.spill = 0.22;
    Head hd = head_for(w, h, 0.5, 0.42);
    draw_body(s, 0.5 * w, 0.7 * h, 0.36 * w, {0.42, 0.43, 0.46}, kSkin);
    s.shape(
        s.clip(hd.cx - hd.rx, hd.cy - hd.ry, hd.cx + hd.rx, hd.cy + hd.ry), 4,
        [&](double x, double y) { return in_ellipse(x, y, hd.cx, hd.cy + 0.05 * hd.ry, hd.rx * 0.92, hd.ry * 0.95); },
        [&](double, double) { return kSkin; });
    // The hair is cut off a quarter radius above the centre, leaving the face painted before it
    // visible below.
    s.shape(
        s.clip(hd.cx - hd.rx - 1, hd.cy - hd.ry - 1, hd.cx + hd.rx + 1, hd.cy), 4,
        [&](double x, double y) {
          return in_ellipse(x, y, hd.cx, hd.cy - 0.1 * hd.ry, hd.rx, hd.ry * 0.9) && y < hd.cy - 0.25 * hd.ry;
        },
        [&](double, double) { return kBrownHair; });
  } else if (name == "key_hues") {
    title = "solid yellow-green, teal and cyan, a translucent light-green prop";
    const Rgb colours[3] = {{0.62, 0.8, 0.2}, {0.08, 0.55, 0.5}, {0.2, 0.74, 0.8}};
    // Centres the three blocks at 20%, 50% and 80% of the width.
    for (int i = 0; i < 3; ++i) {
      const double cx = (0.2 + 0.3 * i) * w, cy = 0.32 * h;
      s.shape(
          s.clip(cx - 0.12 * w, cy - 0.16 * h, cx + 0.12 * w, cy + 0.16 * h), 4,
          [&](double x, double y) { return rounded_rect(x, y, cx, cy, 0.1 * w, 0.14 * h, 0.02 * m) <= 0; },
          [&](double, double) { return colours[i]; });
    }
    // The trailing 0.5 is the opacity: it scales the coverage, so the inside has alpha 0.5 and
    // edge pixels proportionally less.
    s.shape(
        s.clip(0.2 * w, 0.58 * h, 0.8 * w, 0.9 * h), 4,
        [&](double x, double y) { return in_ellipse(x, y, 0.5 * w, 0.74 * h, 0.26 * w, 0.12 * h); },
        [&](double, double) {
          return Rgb{0.55, 0.88, 0.55};
        },
        0.5);
  } else if (name == "vignette" || name == "dim_hair") {
    Head hd = head_for(w, h, 0.5, 0.44);
    Rgb cloth{0.3, 0.28, 0.3};
    if (name == "vignette") {
      title = "uneven screen: vignette and an off-hue tint";
      l.key = {0.2, 0.6, 0.3};
      l.vignette = 0.45;
      l.tint = {0.08, 0.0, 0.1};
      l.spill = 0.1;
      cloth = {0.85, 0.8, 0.3};
    } else {
      title = "dim light, fine dark hair";
      l.key = {0.07, 0.3, 0.11};
      l.noise = 2.5;
      hd.hair = kBlackHair;
    }
    // The dim case halves the skin's brightness to match its darker screen, whereas the cloth
    // colour is already dark.
    draw_body(s, 0.5 * w, 0.7 * h, 0.36 * w, cloth, name == "dim_hair" ? shade(kSkin, 0.5) : kSkin);
    draw_head(s, hd);
    draw_strands(s, hd, 80, 0.12 * m, 0.36 * m, rng);
  } else if (name == "blue_props") {
    title = "blue screen, light-blue and cyan props";
    screen = Screen::kBlue;
    l.key = {0.1, 0.22, 0.72};
    s.shape(
        s.clip(0.1 * w, 0.2 * h, 0.45 * w, 0.8 * h), 4,
        [&](double x, double y) { return rounded_rect(x, y, 0.27 * w, 0.5 * h, 0.15 * w, 0.27 * h, 0.03 * m) <= 0; },
        [&](double, double) {
          return Rgb{0.55, 0.7, 0.92};
        });
    s.shape(
        s.clip(0.5 * w, 0.25 * h, 0.9 * w, 0.75 * h), 4,
        [&](double x, double y) { return in_ellipse(x, y, 0.7 * w, 0.5 * h, 0.17 * w, 0.22 * h); },
        [&](double, double) {
          return Rgb{0.2, 0.75, 0.85};
        });
    // Translucent at 0.45, so more than half of the blue screen shows through the prop's pale
    // blue.
    s.shape(
        s.clip(0.3 * w, 0.78 * h, 0.8 * w, 0.95 * h), 4,
        [&](double x, double y) { return rounded_rect(x, y, 0.55 * w, 0.86 * h, 0.22 * w, 0.05 * h, 2) <= 0; },
        [&](double, double) {
          return Rgb{0.6, 0.75, 1.0};
        },
        0.45);
  } else {
    return {};
  }
  // The lighting is applied here, after the shapes are complete, so changing it alters colours and
  // noise level but not the true alpha.
  return finish(name, title, screen, s, l);
}

}  // namespace matte
