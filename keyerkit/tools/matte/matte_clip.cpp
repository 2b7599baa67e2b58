/*
 * Builds short synthetic clips out of still ground-truth cases and scores a keyer's output on them
 * over time. make_clip fetches a case, copies it once per frame and alters the copy with noise,
 * black or a filling subject, so that each frame carries its own true alpha. Noise seeds depend
 * only on the clip and the frame index, which makes the added noise repeatable. score_clip then
 * takes one keyed output per frame in the same order, averages the per-frame scores, watches how
 * fast the backdrop clears, and measures alpha changes between neighbouring frames where the truth
 * stayed the same.
 */
#include "matte_clip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "matte_score.h"

namespace matte {

namespace {

// splitmix64 normal deviates, fixed per frame.
struct Noise {
  // The whole state is this counter: next() adds a fixed step and scrambles the sum, so the seed
  // alone determines the sequence.
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, giving values
  // from 0 up to but not including 1.
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  double normal() {
    // Box-Muller transform, using two uniform draws per deviate. The floor keeps log() away from
    // 0, where it would be minus infinity.
    const double u1 = std::max(uniform(), 1e-300);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.141592653589793 * uniform());
  }
};

// The case with fresh noise of `sigma` 8-bit steps added to its composite.
GroundTruth with_noise(const GroundTruth& t, double sigma, uint64_t seed) {
  GroundTruth out = t;
  Noise n{seed};
  for (size_t i = 0; i < out.composite.size(); ++i) {
    // Alpha bytes are skipped and draw no deviate; each colour channel gets its own. The true
    // alpha and foreground stay those of the source case.
    if (i % 4 == 3) continue;
    const double v = out.composite[i] + sigma * n.normal();
    out.composite[i] = static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v))));
  }
  return out;
}

GroundTruth black_frame(const GroundTruth& t) {
  GroundTruth out = t;
  // The composite itself is opaque black; only the true alpha below is 0.
  for (size_t i = 0; i < out.composite.size(); ++i) out.composite[i] = i % 4 == 3 ? 255 : 0;
  std::fill(out.alpha.begin(), out.alpha.end(), 0);
  return out;
}

// The subject fills the picture: its solid colour (with noise), opaque everywhere.
GroundTruth filled_frame(const GroundTruth& t, uint64_t seed) {
  GroundTruth out = t;
  Noise n{seed};
  for (size_t p = 0; p < out.alpha.size(); ++p) {
    const double base[3] = {178, 120, 96};  // skin
    for (int k = 0; k < 3; ++k) {
      // p % w is the column, so the colour brightens by up to 20 steps from left to right: at
      // width 320, column 160 adds 10 and turns 178 into 188 before noise.
      const double v = base[k] + (static_cast<double>(p % static_cast<size_t>(t.w)) / t.w) * 20.0 + 1.5 * n.normal();
      out.composite[p * 4 + k] = static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v))));
      // With alpha 255 the composite shows nothing but foreground, so the two must be equal.
      out.fg[p * 4 + k] = out.composite[p * 4 + k];
    }
    out.alpha[p] = 255;
    out.fg[p * 4 + 3] = 255;
  }
  return out;
}

}  // namespace

const std::vector<std::string>& clip_names() {
  static const std::vector<std::string> names = {"fade", "cut", "fill", "still", "still_blue"};
  return names;
}

// Cases and clips share this one list. A name that is not in it, even an unknown one, counts as
// tuning.
bool is_held_out(const std::string& name) {
  static const std::vector<std::string> held = {"uneven",     "nonpure", "blue", "dark_patch", "vignette",
                                                "blue_props", "cut",     "fill", "still_blue"};
  return std::find(held.begin(), held.end(), name) != held.end();
}

Clip make_clip(const std::string& name, int w, int h, int frames) {
  Clip c;
  // The minimum leaves frames after each event: with 12, "cut" has 7 frames of the second screen
  // and "fill" has 8 with backdrop.
  frames = std::max(frames, 12);
  // Appends to both vectors together, because score_clip reads them with the same index.
  auto push = [&](GroundTruth t, bool black) {
    c.frames.push_back(std::move(t));
    c.black.push_back(black);
  };
  if (name == "fade") {
    const GroundTruth t = make_case("hair", w, h);
    c.title = "black first frame, then fine hair";
    push(black_frame(t), true);
    for (int i = 1; i < frames; ++i) push(with_noise(t, 1.0, 100 + static_cast<uint64_t>(i)), false);
  } else if (name == "cut") {
    const GroundTruth a = make_case("veil", w, h), b = make_case("blue", w, h);
    c.title = "veil on green, cut at frame 5 to a blue screen";
    for (int i = 0; i < frames; ++i) push(with_noise(i < 5 ? a : b, 1.0, 200 + static_cast<uint64_t>(i)), false);
  } else if (name == "fill") {
    const GroundTruth t = make_case("uneven", w, h);
    c.title = "subject fills frames 0-3, then an uneven screen";
    for (int i = 0; i < frames; ++i)
      push(i < 4 ? filled_frame(t, 300 + static_cast<uint64_t>(i)) : with_noise(t, 1.0, 300 + static_cast<uint64_t>(i)),
           false);
  } else if (name == "still" || name == "still_blue") {
    // The truth is the same in every frame, so any alpha change in the output comes from the
    // keyer's response to noise.
    const GroundTruth t = make_case(name == "still" ? "hair" : "blue", w, h);
    c.title =
        name == "still" ? "still hair shot, noise 2 steps per frame" : "still blue screen, noise 2 steps per frame";
    for (int i = 0; i < frames; ++i) push(with_noise(t, 2.0, 400 + static_cast<uint64_t>(i)), false);
  } else {
    return {};
  }
  c.name = name;
  return c;
}

ClipScores score_clip(const Clip& clip, const std::vector<std::vector<uint8_t>>& outputs) {
  ClipScores s;
  // A count mismatch or an empty clip returns the default scores, all zero.
  if (outputs.size() != clip.frames.size() || clip.frames.empty()) return s;
  const int w = clip.frames[0].w, h = clip.frames[0].h;
  const size_t n = static_cast<size_t>(w) * h;
  int scored = 0;
  bool seen_backdrop = false;
  double bg_sum = 0, solid_sum = 0, frac_sum = 0;
  long long bg_n = 0, solid_n = 0, frac_n = 0;
  for (size_t f = 0; f < clip.frames.size(); ++f) {
    const GroundTruth& t = clip.frames[f];
    const std::vector<uint8_t>& out = outputs[f];
    if (clip.black[f]) continue;
    const Scores sc = score(t, out.data());
    s.sad += sc.sad;
    s.grad += sc.grad;
    ++scored;
    double bg = 0;
    long long count = 0;
    for (size_t p = 0; p < n; ++p)
      if (t.alpha[p] == 0) {
        bg += out[p * 4 + 3];
        ++count;
      }
    // A frame without backdrop leaves seen_backdrop unset. In "fill", frame 4 is the first to show
    // backdrop, so it is exempt and frames 5 onwards are judged.
    if (count > 0) {
      bg /= static_cast<double>(count);
      if (seen_backdrop) {
        s.worst_backdrop = std::max(s.worst_backdrop, bg);
        if (bg > 8) ++s.late_frames;
      }
      seen_backdrop = true;
    }
    // Flicker needs a scored predecessor, so the first frame and the frame after a black one are
    // left out.
    if (f == 0 || clip.black[f - 1]) continue;
    const GroundTruth& prev = clip.frames[f - 1];
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t p = static_cast<size_t>(y) * w + x;
        // Across a cut, pixels whose true alpha changed are not counted as flicker.
        if (t.alpha[p] != prev.alpha[p]) continue;
        const double d = std::abs(static_cast<int>(out[p * 4 + 3]) - static_cast<int>(outputs[f - 1][p * 4 + 3]));
        if (t.alpha[p] == 0) {
          bg_sum += d;
          ++bg_n;
          s.flicker_bg_max = std::max(s.flicker_bg_max, d);
        } else if (t.alpha[p] == 255) {
          // Solid pixels count only when the 5 x 5 window around them is opaque too, which keeps
          // edge changes out of the solid figure. Coordinates are clamped at the border: at x = 0
          // the columns read are 0, 0, 0, 1, 2.
          bool interior = true;
          for (int dy = -2; dy <= 2 && interior; ++dy)
            for (int dx = -2; dx <= 2 && interior; ++dx) {
              const int xx = std::min(w - 1, std::max(0, x + dx)), yy = std::min(h - 1, std::max(0, y + dy));
              interior = t.alpha[static_cast<size_t>(yy) * w + xx] == 255;
            }
          if (!interior) continue;
          solid_sum += d;
          ++solid_n;
          s.flicker_solid_max = std::max(s.flicker_solid_max, d);
        } else {
          frac_sum += d;
          ++frac_n;
          s.flicker_frac_max = std::max(s.flicker_frac_max, d);
        }
      }
  }
  if (scored > 0) {
    s.sad /= scored;
    s.grad /= scored;
  }
  s.flicker_bg = bg_n ? bg_sum / static_cast<double>(bg_n) : 0;
  s.flicker_solid = solid_n ? solid_sum / static_cast<double>(solid_n) : 0;
  s.flicker_frac = frac_n ? frac_sum / static_cast<double>(frac_n) : 0;
  return s;
}

}  // namespace matte
