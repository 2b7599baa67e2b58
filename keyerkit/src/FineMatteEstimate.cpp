#include <keyerkit/FineMatteEstimate.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <queue>
#include <utility>

namespace nk_vlkit {

namespace {

using Rgb = std::array<float, 3>;

constexpr int kBins = 32;                // chromaticity histogram, per axis
constexpr float kBinSpan = 0.5f;         // the minor chromaticities of a screen lie in [0, 0.5)
constexpr float kClusterSigma = 0.03f;   // spread of the backdrop's chromaticity
constexpr float kPriorRadius = 0.15f;    // "near the key hue" with a given key colour
constexpr float kCandidateDiff = 0.05f;  // least screen difference of a backdrop cell
constexpr float kDefaultThreshold = 0.06f;
constexpr float kFlatFar = 0.15f;  // colour distance from the backdrop of a flat solid cell

float smoothstep(float e0, float e1, float x) {
  const float t = std::min(1.0f, std::max(0.0f, (x - e0) / (e1 - e0)));
  return t * t * (3.0f - 2.0f * t);
}

void others_of(int screen, int* o1, int* o2) {
  *o1 = screen == 0 ? 1 : 0;
  *o2 = screen == 2 ? 1 : 2;
}

struct Chroma {
  float a, b;  // shares of the two minor channels in r + g + b
};

Chroma chroma_of(const Rgb& c, int o1, int o2) {
  const float sum = c[0] + c[1] + c[2];
  return sum > 0 ? Chroma{c[o1] / sum, c[o2] / sum} : Chroma{0, 0};
}

float dist2(const Chroma& p, const Chroma& q) { return (p.a - q.a) * (p.a - q.a) + (p.b - q.b) * (p.b - q.b); }

// Push-pull fill: cells with weight 1 keep their colour, cells with weight 0 take the smooth
// interpolation of their surroundings from the coarser levels. Along an axis of even length a
// coarse cell is the mean of two fine cells; of odd length it is centred on every other fine
// cell, weighted 1/2, 1, 1/2 (the ends are coarse centres), so that a mirrored grid gives the
// mirrored fill.
std::vector<Rgb> push_pull(const std::vector<Rgb>& colour, const std::vector<float>& weight, int w, int h) {
  struct Level {
    int w, h;
    std::vector<Rgb> v;
    std::vector<float> wt;
  };
  std::vector<Level> levels;
  levels.push_back({w, h, colour, weight});
  while (levels.back().w > 1 || levels.back().h > 1) {
    const Level& f = levels.back();
    Level c{(f.w + 1) / 2, (f.h + 1) / 2, {}, {}};
    c.v.assign(static_cast<size_t>(c.w) * c.h, Rgb{0, 0, 0});
    c.wt.assign(c.v.size(), 0.0f);
    // Fine cells of coarse cell x along an axis of n fine cells, with their weights.
    auto taps = [](int x, int n, int* first, float* weight) {
      if (n % 2 == 0) {
        *first = 2 * x;
        weight[0] = weight[1] = 1.0f;
        weight[2] = 0.0f;
      } else {
        *first = 2 * x - 1;
        weight[0] = weight[2] = 0.5f;
        weight[1] = 1.0f;
      }
    };
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        Rgb sum{0, 0, 0};
        float ws = 0;
        int x0 = 0, y0 = 0;
        float wx[3], wy[3];
        taps(x, f.w, &x0, wx);
        taps(y, f.h, &y0, wy);
        for (int dy = 0; dy < 3; ++dy)
          for (int dx = 0; dx < 3; ++dx) {
            const int fx = x0 + dx, fy = y0 + dy;
            const float tw = wx[dx] * wy[dy];
            if (tw <= 0 || fx < 0 || fy < 0 || fx >= f.w || fy >= f.h) continue;
            const size_t i = static_cast<size_t>(fy) * f.w + fx;
            for (int k = 0; k < 3; ++k) sum[k] += tw * f.wt[i] * f.v[i][k];
            ws += tw * f.wt[i];
          }
        const size_t j = static_cast<size_t>(y) * c.w + x;
        if (ws > 0)
          for (int k = 0; k < 3; ++k) c.v[j][k] = sum[k] / ws;
        c.wt[j] = std::min(1.0f, ws);
      }
    levels.push_back(std::move(c));
  }
  std::vector<Rgb> filled = levels.back().v;
  for (int l = static_cast<int>(levels.size()) - 2; l >= 0; --l) {
    const Level& f = levels[static_cast<size_t>(l)];
    const Level& c = levels[static_cast<size_t>(l) + 1];
    std::vector<Rgb> out(f.v.size());
    for (int y = 0; y < f.h; ++y)
      for (int x = 0; x < f.w; ++x) {
        // Bilinear from the filled coarser level, at the fine cell's place in its coordinates.
        auto place = [](int i, int n) { return n % 2 == 0 ? (i + 0.5f) / 2.0f - 0.5f : i / 2.0f; };
        const float px = std::min(std::max(place(x, f.w), 0.0f), static_cast<float>(c.w - 1));
        const float py = std::min(std::max(place(y, f.h), 0.0f), static_cast<float>(c.h - 1));
        const int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
        const int x1 = std::min(x0 + 1, c.w - 1), y1 = std::min(y0 + 1, c.h - 1);
        const float tx = px - x0, ty = py - y0;
        const size_t i = static_cast<size_t>(y) * f.w + x;
        const float wt = std::min(1.0f, std::max(0.0f, f.wt[i]));
        for (int k = 0; k < 3; ++k) {
          const float top = filled[static_cast<size_t>(y0) * c.w + x0][k] * (1 - tx) +
                            filled[static_cast<size_t>(y0) * c.w + x1][k] * tx;
          const float bot = filled[static_cast<size_t>(y1) * c.w + x0][k] * (1 - tx) +
                            filled[static_cast<size_t>(y1) * c.w + x1][k] * tx;
          const float up = top * (1 - ty) + bot * ty;
          out[i][k] = wt * f.v[i][k] + (1 - wt) * up;
        }
      }
    filled = std::move(out);
  }
  return filled;
}

// Every cell takes the colour of the nearest cell with solidity of at least one half (8-neighbour
// chamfer distance in whole steps of 5 and 7, so that equal paths are equal; ties go to the
// source with the smaller colour code, which no orientation of the picture changes). Cells of
// different solid objects do not blend, so hair above a head takes the head's colour, not an
// average with the shirt below.
std::vector<Rgb> nearest_fill(const std::vector<Rgb>& colour, const std::vector<float>& solid, int w, int h) {
  const size_t n = colour.size();
  constexpr int kFar = 1 << 30;
  std::vector<int> dist(n, kFar);
  std::vector<int> source(n, -1);
  std::vector<uint32_t> code(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = 0;
    for (int k = 0; k < 3; ++k) c = c * 1024u + static_cast<uint32_t>(std::lround(colour[i][k] * 1023.0f));
    code[i] = c;
  }
  auto better = [&](int src, int than) {
    return than < 0 || code[static_cast<size_t>(src)] < code[static_cast<size_t>(than)];
  };
  using Item = std::pair<int, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
  for (size_t i = 0; i < n; ++i)
    if (solid[i] >= 0.5f) {
      dist[i] = 0;
      source[i] = static_cast<int>(i);
      queue.push({0, static_cast<int>(i)});
    }
  while (!queue.empty()) {
    const auto [d, i] = queue.top();
    queue.pop();
    if (d > dist[static_cast<size_t>(i)]) continue;
    const int x = i % w, y = i / w;
    const int src = source[static_cast<size_t>(i)];
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int xx = x + dx, yy = y + dy;
        if ((!dx && !dy) || xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
        const size_t j = static_cast<size_t>(yy) * w + xx;
        const int nd = d + (dx && dy ? 7 : 5);
        if (nd < dist[j] || (nd == dist[j] && source[j] != src && better(src, source[j]))) {
          dist[j] = nd;
          source[j] = src;
          queue.push({nd, static_cast<int>(j)});
        }
      }
  }
  std::vector<Rgb> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = source[i] >= 0 ? colour[static_cast<size_t>(source[i])] : colour[i];
  return out;
}

uint8_t to_byte(float v) { return static_cast<uint8_t>(std::lround(std::min(1.0f, std::max(0.0f, v)) * 255.0f)); }

std::vector<uint8_t> pack_plate(const std::vector<Rgb>& colour, const std::vector<float>& weight) {
  std::vector<uint8_t> plate(colour.size() * 4);
  for (size_t i = 0; i < colour.size(); ++i) {
    for (int k = 0; k < 3; ++k) plate[i * 4 + k] = to_byte(colour[i][k]);
    plate[i * 4 + 3] = to_byte(weight[i]);
  }
  return plate;
}

void fill_plate(FineMatteEstimate* e, const std::vector<Rgb>& colour, const std::vector<float>& weight) {
  e->plate = pack_plate(colour, weight);
  e->fg_plate = pack_plate(colour, std::vector<float>(colour.size(), 0.0f));
}

}  // namespace

void fine_matte_grid_size(int width, int height, int* grid_w, int* grid_h) {
  const int m = std::min(width, height);
  const int s = std::min(16, std::max(4, (m + 32) / 64));
  *grid_w = std::max(1, (width + s / 2) / s);
  *grid_h = std::max(1, (height + s / 2) / s);
}

float screen_difference(const float* rgb, int screen) {
  int o1, o2;
  others_of(screen, &o1, &o2);
  return rgb[screen] - std::max(rgb[o1], rgb[o2]);
}

FineMatteEstimate estimate_fine_matte(const uint8_t* mean_grid, const uint8_t* backdrop_grid, int gw, int gh,
                                      const float* key_prior) {
  FineMatteEstimate e;
  e.grid_w = gw;
  e.grid_h = gh;
  const size_t n = static_cast<size_t>(std::max(gw, 0)) * std::max(gh, 0);
  std::vector<Rgb> c(n), mean(n);  // backdrop-grid and mean-grid colours
  std::vector<float> diff_noise(n);
  for (size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      c[i][k] = backdrop_grid[i * 4 + k] / 255.0f;
      mean[i][k] = mean_grid[i * 4 + k] / 255.0f;
    }
    diff_noise[i] = mean_grid[i * 4 + 3] / 255.0f / 4.0f;
  }

  // Primary channel: the prior's, or the screen (green or blue) with the larger backdrop.
  if (key_prior) {
    e.screen = static_cast<int>(std::max_element(key_prior, key_prior + 3) - key_prior);
  } else {
    float score[3] = {0, 0, 0};
    for (const Rgb& v : c)
      for (int s = 1; s <= 2; ++s) score[s] += std::max(0.0f, screen_difference(v.data(), s) - 0.1f);
    e.screen = score[2] > score[1] ? 2 : 1;
  }
  int o1, o2;
  others_of(e.screen, &o1, &o2);
  const Rgb fallback = key_prior ? Rgb{key_prior[0], key_prior[1], key_prior[2]} : Rgb{0, 1, 0};
  for (int k = 0; k < 3; ++k) e.key[k] = fallback[k];
  e.strength = screen_difference(fallback.data(), e.screen);
  e.threshold = kDefaultThreshold;

  std::vector<Chroma> q(n);
  std::vector<char> candidate(n, 0);
  const Chroma prior_q = chroma_of(fallback, o1, o2);
  for (size_t i = 0; i < n; ++i) {
    q[i] = chroma_of(c[i], o1, o2);
    const bool screen_like =
        screen_difference(c[i].data(), e.screen) > kCandidateDiff && c[i][0] + c[i][1] + c[i][2] > 0.05f;
    const bool near_prior = !key_prior || dist2(q[i], prior_q) < kPriorRadius * kPriorRadius;
    candidate[i] = screen_like && near_prior;
  }

  // The dominant cluster: the peak of the smoothed chromaticity histogram, refined by mean shift.
  std::vector<int> hist(kBins * kBins, 0);
  auto bin_of = [](float v) { return std::min(kBins - 1, std::max(0, static_cast<int>(v / kBinSpan * kBins))); };
  for (size_t i = 0; i < n; ++i)
    if (candidate[i]) ++hist[static_cast<size_t>(bin_of(q[i].b)) * kBins + bin_of(q[i].a)];
  int best = -1, peak = -1;
  for (int by = 0; by < kBins; ++by)
    for (int bx = 0; bx < kBins; ++bx) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int x = bx + dx, y = by + dy;
          if (x >= 0 && y >= 0 && x < kBins && y < kBins) sum += hist[static_cast<size_t>(y) * kBins + x];
        }
      if (sum > best) {
        best = sum;
        peak = by * kBins + bx;
      }
    }
  std::vector<Rgb> plate_colour(n, fallback);
  std::vector<float> weight(n, 0.0f);
  if (best < 3) {
    fill_plate(&e, plate_colour, weight);
    return e;
  }
  const int peak_u = peak % kBins, peak_v = peak / kBins;  // the peak's bin on each axis
  Chroma m{(peak_u + 0.5f) * kBinSpan / kBins, (peak_v + 0.5f) * kBinSpan / kBins};
  const float inv2s2 = 1.0f / (2.0f * kClusterSigma * kClusterSigma);
  for (int it = 0; it < 10; ++it) {
    double sa = 0, sb = 0, sw = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!candidate[i]) continue;
      const double wt = std::exp(-dist2(q[i], m) * inv2s2);
      sa += wt * q[i].a;
      sb += wt * q[i].b;
      sw += wt;
    }
    if (sw <= 0) break;
    m = Chroma{static_cast<float>(sa / sw), static_cast<float>(sb / sw)};
  }

  // Membership: smooth in the distance from the cluster centre.
  double sw = 0, sk[3] = {0, 0, 0}, sd = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!candidate[i]) continue;
    weight[i] = smoothstep(0.25f, 0.75f, std::exp(-dist2(q[i], m) * inv2s2));
    sw += weight[i];
    for (int k = 0; k < 3; ++k) sk[k] += weight[i] * c[i][k];
    sd += weight[i] * screen_difference(c[i].data(), e.screen);
    if (weight[i] > 0.5f) ++e.backdrop_cells;
  }
  if (sw < 3.0) {
    fill_plate(&e, plate_colour, weight);
    return e;
  }
  e.valid = true;
  for (int k = 0; k < 3; ++k) e.key[k] = static_cast<float>(sk[k] / sw);
  e.strength = static_cast<float>(sd / sw);

  // Noise: weighted median over the backdrop of the per-channel sigma (mean |difference| of
  // neighbours is 2 / sqrt(pi) sigma); the screen difference has about 1.4 times that.
  std::vector<std::pair<float, float>> sigmas;
  for (size_t i = 0; i < n; ++i)
    if (weight[i] > 0.5f) sigmas.push_back({diff_noise[i] / 1.1284f, weight[i]});
  std::sort(sigmas.begin(), sigmas.end());
  double half = 0, acc = 0;
  for (const auto& s : sigmas) half += s.second;
  half /= 2;
  float sigma = 0;
  for (const auto& s : sigmas) {
    acc += s.second;
    sigma = s.first;
    if (acc >= half) break;
  }
  e.noise = 1.4f * sigma;
  const float strength = std::max(e.strength, 0.05f);
  e.threshold = std::min(0.25f, std::max(0.03f, 3.0f * e.noise / strength));

  const std::vector<Rgb> backdrop = push_pull(c, weight, gw, gh);
  e.plate = pack_plate(backdrop, weight);

  // Solid foreground: cells that key fully opaque and are no backdrop, eroded by one cell so
  // that cells with some backdrop or fine detail in them do not count. The first pass keys the
  // cells by their screen difference, which saturates early for strongly coloured foregrounds;
  // the second keys them on the line from the backdrop to the first pass's foreground plate
  // where they lie on it.
  auto erode = [&](const std::vector<float>& v) {
    std::vector<float> out(n);
    for (int y = 0; y < gh; ++y)
      for (int x = 0; x < gw; ++x) {
        float m = 1.0f;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int xx = std::min(gw - 1, std::max(0, x + dx)), yy = std::min(gh - 1, std::max(0, y + dy));
            m = std::min(m, v[static_cast<size_t>(yy) * gw + xx]);
          }
        out[static_cast<size_t>(y) * gw + x] = m;
      }
    return out;
  };
  // A cell also counts as opaque where it is flat (texture at the sensor noise, the same colour
  // as its neighbours) and far from the backdrop's colour: a solid object of a colour near the
  // key, whose screen difference reads as partly transparent.
  const float flat_noise = sigma * 1.1284f;
  auto flat_solid = [&](size_t i) {
    const int x = static_cast<int>(i % static_cast<size_t>(gw)), y = static_cast<int>(i / static_cast<size_t>(gw));
    float step = 0;
    for (const auto& d : {std::make_pair(-1, 0), std::make_pair(1, 0), std::make_pair(0, -1), std::make_pair(0, 1)}) {
      const int xx = std::min(gw - 1, std::max(0, x + d.first)), yy = std::min(gh - 1, std::max(0, y + d.second));
      const Rgb& o = mean[static_cast<size_t>(yy) * gw + xx];
      for (int k = 0; k < 3; ++k) step = std::max(step, std::fabs(o[k] - mean[i][k]));
    }
    float dist = 0;
    for (int k = 0; k < 3; ++k) dist += (mean[i][k] - backdrop[i][k]) * (mean[i][k] - backdrop[i][k]);
    return smoothstep(kFlatFar, 1.5f * kFlatFar, std::sqrt(dist)) * (1.0f - smoothstep(0.02f, 0.04f, step)) *
           (1.0f - smoothstep(1.5f * flat_noise + 0.004f, 2.5f * flat_noise + 0.008f, diff_noise[i]));
  };
  std::vector<float> raw(n), opaque(n), flat(n);
  for (size_t i = 0; i < n; ++i) {
    const float db = std::max(screen_difference(backdrop[i].data(), e.screen), 0.05f);
    raw[i] = 1.0f - screen_difference(mean[i].data(), e.screen) / db;
    flat[i] = flat_solid(i);
    opaque[i] = std::max(smoothstep(0.9f, 1.0f, raw[i]), flat[i]) * (1.0f - weight[i]);
  }
  std::vector<float> solid = erode(opaque);
  auto any_solid = [&] { return std::any_of(solid.begin(), solid.end(), [](float v) { return v >= 0.5f; }); };
  if (!any_solid()) {
    e.fg_plate = pack_plate(backdrop, std::vector<float>(n, 0.0f));
    return e;
  }
  std::vector<Rgb> fg = nearest_fill(mean, solid, gw, gh);
  for (size_t i = 0; i < n; ++i) {
    Rgb fb, cb;
    float l2 = 0, dot = 0;
    for (int k = 0; k < 3; ++k) {
      fb[k] = fg[i][k] - backdrop[i][k];
      cb[k] = mean[i][k] - backdrop[i][k];
      l2 += fb[k] * fb[k];
      dot += cb[k] * fb[k];
    }
    if (l2 < 0.02f) continue;
    const float p = dot / l2;
    float r2 = 0;
    for (int k = 0; k < 3; ++k) r2 += (cb[k] - p * fb[k]) * (cb[k] - p * fb[k]);
    const float on_line = 1.0f - smoothstep(0.04f, 0.1f, std::sqrt(r2));
    const float a = on_line * p + (1.0f - on_line) * raw[i];
    opaque[i] = std::max(smoothstep(0.9f, 1.0f, a), flat[i]) * (1.0f - weight[i]);
  }
  solid = erode(opaque);
  if (any_solid()) fg = nearest_fill(mean, solid, gw, gh);
  e.fg_plate = pack_plate(fg, solid);
  return e;
}

FineMatteEstimate blend_fine_matte_estimates(const FineMatteEstimate& previous, const FineMatteEstimate& next,
                                             float weight) {
  if (!previous.valid || !next.valid || previous.grid_w != next.grid_w || previous.grid_h != next.grid_h ||
      previous.screen != next.screen || previous.plate.size() != next.plate.size() ||
      previous.fg_plate.size() != next.fg_plate.size())
    return next;
  const float w = std::min(1.0f, std::max(0.0f, weight));
  auto mix = [w](float a, float b) { return a + w * (b - a); };
  FineMatteEstimate e = next;
  for (int k = 0; k < 3; ++k) e.key[k] = mix(previous.key[k], next.key[k]);
  e.strength = mix(previous.strength, next.strength);
  e.noise = mix(previous.noise, next.noise);
  e.threshold = mix(previous.threshold, next.threshold);
  auto mix_bytes = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, std::vector<uint8_t>* out) {
    for (size_t i = 0; i < a.size(); ++i)
      (*out)[i] = static_cast<uint8_t>(std::lround(mix(static_cast<float>(a[i]), static_cast<float>(b[i]))));
  };
  mix_bytes(previous.plate, next.plate, &e.plate);
  mix_bytes(previous.fg_plate, next.fg_plate, &e.fg_plate);
  return e;
}

}  // namespace nk_vlkit
