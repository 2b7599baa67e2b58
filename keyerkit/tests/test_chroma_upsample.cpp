// nk_vlkit::ChromaUpsampler against a double-precision reference of the plain conversion, over
// random and hostile planes (sizes 1 x 1 to 33 x 17, extreme codes, flat and strand patterns,
// both ranges and sitings, three matrices, 8 and 10 bits). The bound: luma_sigma 0 is the plain
// conversion; with the guided upsampling every pixel's chroma lies within the chroma range of the
// 4 x 4 samples around it widened by the range's span on either side (so where those samples
// agree it is the plain conversion), alpha is 255, and nothing depends on earlier calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <keyerkit/ChromaUpsample.h>

using namespace nk_vlkit;

namespace {

// Builds planes from a seed, runs them through the upsampler and through a model written in double
// precision, and compares the RGBA bytes. The planes hold raw codes of their own bit depth, and
// the model scales them to 8-bit codes as it reads them. site_of and rgb_of serve both
// plain_reference and check_guided, so the exact result and the permitted interval rest on the
// same chroma position and colour equations. check_guided needs the plain reference of the same
// planes and format. Failures come back as text naming the first bad pixel.
struct Planes {
  int w = 0, h = 0, bits = 8;
  std::vector<uint16_t> y, cb, cr;  // chroma (w + 1) / 2 x (h + 1) / 2
  int cw() const { return (w + 1) / 2; }
  int ch() const { return (h + 1) / 2; }
  // Indices outside the plane repeat the edge sample, so callers may ask for neighbours at -1 or
  // past the end. The value is scaled to 8-bit codes without rounding: the 10-bit code 513 becomes
  // 128.25.
  double c(const std::vector<uint16_t>& p, int i, int j) const {
    i = std::min(cw() - 1, std::max(0, i));
    j = std::min(ch() - 1, std::max(0, j));
    return p[static_cast<size_t>(j) * cw() + i] * std::ldexp(1.0, 8 - bits);
  }
};

enum class Fill { kRandom, kExtremes, kFlatChroma, kStrands };

// The same arguments give the same planes, so a failing case can be rebuilt from its seed. The
// generator's raw output is reduced with % because the results of the standard distributions
// differ between libraries.
Planes make_planes(int w, int h, int bits, Fill fill, unsigned seed) {
  Planes p;
  p.w = w;
  p.h = h;
  p.bits = bits;
  std::mt19937 rng(seed);
  const int top = (1 << bits) - 1;
  auto any = [&] { return static_cast<uint16_t>(rng() % static_cast<unsigned>(top + 1)); };
  auto extreme = [&] { return static_cast<uint16_t>(rng() % 2 ? top : 0); };
  p.y.resize(static_cast<size_t>(w) * h);
  p.cb.resize(static_cast<size_t>(p.cw()) * p.ch());
  p.cr.resize(p.cb.size());
  const uint16_t flat_b = any(), flat_r = any();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t& v = p.y[static_cast<size_t>(y) * w + x];
      switch (fill) {
        case Fill::kExtremes:
          v = extreme();
          break;
        case Fill::kStrands:
          // Dark columns one pixel wide, four apart, shifting by a column every three rows. In 8
          // bits the codes are 51 on 153.
          v = static_cast<uint16_t>((x + y / 3) % 4 == 0 ? top / 5 : top * 3 / 5);
          break;
        default:
          v = any();
      }
    }
  for (int j = 0; j < p.ch(); ++j)
    for (int i = 0; i < p.cw(); ++i) {
      const size_t k = static_cast<size_t>(j) * p.cw() + i;
      switch (fill) {
        case Fill::kExtremes:
          p.cb[k] = extreme();
          p.cr[k] = extreme();
          break;
        case Fill::kFlatChroma:  // one colour, with a second in the bottom-right quarter
          // The top code is odd (255 or 1023), so top - flat_b can never equal flat_b and the two
          // colours always differ. A plane one sample wide or high keeps the first colour only, as
          // 2 * 0 >= 1 is false.
          p.cb[k] = 2 * i >= p.cw() && 2 * j >= p.ch() ? static_cast<uint16_t>(top - flat_b) : flat_b;
          p.cr[k] = 2 * i >= p.cw() && 2 * j >= p.ch() ? static_cast<uint16_t>(top - flat_r) : flat_r;
          break;
        case Fill::kStrands:
          // Chroma alternates with every sample and shifts once per three chroma rows, which is
          // six luma rows, so its pattern slants differently from the luma strands. In 8 bits cb
          // is 89 or 107.
          p.cb[k] = static_cast<uint16_t>(top * ((i + j / 3) % 2 ? 0.35 : 0.42));
          p.cr[k] = static_cast<uint16_t>(top * ((i + j / 3) % 2 ? 0.3 : 0.45));
          break;
        default:
          p.cb[k] = any();
          p.cr[k] = any();
      }
    }
  return p;
}

std::vector<uint8_t> convert(ChromaUpsampler& u, const Planes& p, const Yuv420Format& f, float sigma) {
  // Starts at zero so that a pixel the converter leaves unwritten fails the alpha check.
  std::vector<uint8_t> out(static_cast<size_t>(p.w) * p.h * 4, 0);
  if (p.bits == 8) {
    std::vector<uint8_t> y(p.y.begin(), p.y.end()), cb(p.cb.begin(), p.cb.end()), cr(p.cr.begin(), p.cr.end());
    u.convert(y.data(), p.w, cb.data(), p.cw(), cr.data(), p.cw(), p.w, p.h, f, sigma, out.data());
  } else {
    // Strides count bytes, hence twice the sample count for 16-bit samples.
    u.convert(p.y.data(), p.w * 2, p.cb.data(), p.cw() * 2, p.cr.data(), p.cw() * 2, p.bits, p.w, p.h, f, sigma,
              out.data());
  }
  return out;
}

// R'G'B' codes (unrounded, unclamped) of luma `yv` and chroma (8-bit code scale).
void rgb_of(const Yuv420Format& f, double yv, double cb, double cr, double rgb[3]) {
  const double kr = f.matrix == YcbcrMatrix::kBt709 ? 0.2126 : f.matrix == YcbcrMatrix::kBt2020 ? 0.2627 : 0.299;
  const double kb = f.matrix == YcbcrMatrix::kBt709 ? 0.0722 : f.matrix == YcbcrMatrix::kBt2020 ? 0.0593 : 0.114;
  // Limited range puts black at 16 and white at 235, so 235 gives 219 * 255 / 219 = 255. Chroma
  // spans 224 codes around 128.
  const double Y = f.full_range ? yv : (yv - 16) * 255 / 219;
  const double s = f.full_range ? 1 : 255.0 / 224;
  const double Cb = (cb - 128) * s, Cr = (cr - 128) * s;
  rgb[0] = Y + 2 * (1 - kr) * Cr;
  rgb[2] = Y + 2 * (1 - kb) * Cb;
  // Green follows from the luma equation Y = kr R + kg G + kb B with kg = 1 - kr - kb, so red and
  // blue must be computed first.
  rgb[1] = (Y - kr * rgb[0] - kb * rgb[2]) / (1 - kr - kb);
}

// A pixel's position in units of chroma samples, clamped to the plane, and the sample at or before
// it. The differences fx - i0 and fy - j0 are the bilinear weights.
struct Site {
  double fx, fy;
  int i0, j0;
};
// Left siting puts chroma on even luma columns, centre siting midway between two: pixel 3 lies at
// 1.5 or at 1.25. Vertically both sitings lie midway between rows. The clamp to zero comes before
// the cast, which makes truncation a floor.
Site site_of(const Planes& p, const Yuv420Format& f, int px, int py) {
  Site s;
  s.fx = std::min(std::max((px - (f.siting == ChromaSiting::kLeft ? 0.0 : 0.5)) / 2, 0.0), p.cw() - 1.0);
  s.fy = std::min(std::max((py - 0.5) / 2, 0.0), p.ch() - 1.0);
  s.i0 = static_cast<int>(s.fx);
  s.j0 = static_cast<int>(s.fy);
  return s;
}

// Clamps before the cast, since 260 would otherwise wrap to 4.
uint8_t code(double v) { return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); }

// The plain conversion: bilinear chroma at the sited position.
std::vector<uint8_t> plain_reference(const Planes& p, const Yuv420Format& f) {
  std::vector<uint8_t> out(static_cast<size_t>(p.w) * p.h * 4, 255);
  for (int py = 0; py < p.h; ++py)
    for (int px = 0; px < p.w; ++px) {
      const Site s = site_of(p, f, px, py);
      const double tx = s.fx - s.i0, ty = s.fy - s.j0;
      auto lerp = [&](const std::vector<uint16_t>& c) {
        const int i1 = std::min(s.i0 + 1, p.cw() - 1), j1 = std::min(s.j0 + 1, p.ch() - 1);
        return (p.c(c, s.i0, s.j0) * (1 - tx) + p.c(c, i1, s.j0) * tx) * (1 - ty) +
               (p.c(c, s.i0, j1) * (1 - tx) + p.c(c, i1, j1) * tx) * ty;
      };
      double rgb[3];
      rgb_of(f, p.y[static_cast<size_t>(py) * p.w + px] * std::ldexp(1.0, 8 - p.bits), lerp(p.cb), lerp(p.cr), rgb);
      for (int k = 0; k < 3; ++k) out[(static_cast<size_t>(py) * p.w + px) * 4 + k] = code(rgb[k]);
    }
  return out;
}

// Where a guided output breaks the bound, or "".
std::string check_guided(const Planes& p, const Yuv420Format& f, const std::vector<uint8_t>& got,
                         const std::vector<uint8_t>& plain) {
  for (int py = 0; py < p.h; ++py)
    for (int px = 0; px < p.w; ++px) {
      const Site s = site_of(p, f, px, py);
      double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
      // For i0 = 2 the columns are 1 to 4: the two bilinear samples and one more on each side. At
      // the borders c() repeats the edge.
      for (int j = s.j0 - 1; j <= s.j0 + 2; ++j)
        for (int i = s.i0 - 1; i <= s.i0 + 2; ++i)
          for (int c = 0; c < 2; ++c) {
            const double v = p.c(c ? p.cr : p.cb, i, j);
            lo[c] = std::min(lo[c], v);
            hi[c] = std::max(hi[c], v);
          }
      // Taken before widening: samples from 100 to 120 have a span of 20 and allow 80 to 140.
      const double span_b = hi[0] - lo[0], span_r = hi[1] - lo[1];
      const double yv = p.y[static_cast<size_t>(py) * p.w + px] * std::ldexp(1.0, 8 - p.bits);
      double min_rgb[3] = {1e9, 1e9, 1e9}, max_rgb[3] = {-1e9, -1e9, -1e9};
      // With luma fixed, each of R, G and B is linear in cb and cr, so its extremes over the
      // allowed rectangle lie at the four corners.
      for (double cb : {lo[0] - span_b, hi[0] + span_b})
        for (double cr : {lo[1] - span_r, hi[1] + span_r}) {
          double rgb[3];
          rgb_of(f, yv, cb, cr, rgb);
          for (int k = 0; k < 3; ++k) {
            min_rgb[k] = std::min(min_rgb[k], rgb[k]);
            max_rgb[k] = std::max(max_rgb[k], rgb[k]);
          }
        }
      const size_t o = (static_cast<size_t>(py) * p.w + px) * 4;
      const std::string at = "pixel (" + std::to_string(px) + "," + std::to_string(py) + ")";
      if (got[o + 3] != 255) return at + ": alpha " + std::to_string(got[o + 3]);
      for (int k = 0; k < 3; ++k) {
        // One code of slack for rounding. The sum is done in int, so 255 + 1 does not wrap.
        if (got[o + k] + 1 < code(min_rgb[k]) || got[o + k] > code(max_rgb[k]) + 1)
          return at + " channel " + std::to_string(k) + ": " + std::to_string(got[o + k]) + " outside " +
                 std::to_string(code(min_rgb[k])) + ".." + std::to_string(code(max_rgb[k]));
        if (span_b == 0 && span_r == 0 && std::abs(got[o + k] - plain[o + k]) > 1)
          return at + " channel " + std::to_string(k) + ": flat chroma, " + std::to_string(got[o + k]) +
                 " against plain " + std::to_string(plain[o + k]);
      }
    }
  return "";
}

// A size mismatch scores 1000, above the 255 that two bytes can differ by, so it cannot pass as a
// match.
int worst_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int worst = a.size() == b.size() ? 0 : 1000;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

}  // namespace

TEST(ChromaUpsampleBound, RandomAndHostilePlanes) {
  const int sizes[][2] = {{1, 1}, {2, 1}, {1, 2}, {3, 3}, {5, 4}, {8, 6}, {16, 9}, {33, 17}, {17, 33}, {48, 40}};
  const Fill fills[] = {Fill::kRandom, Fill::kExtremes, Fill::kFlatChroma, Fill::kStrands};
  ChromaUpsampler shared;  // one instance over every size: its scratch must not carry over
  unsigned seed = 1;
  int flat_pixels_checked = 0;
  for (const auto& size : sizes)
    for (Fill fill : fills)
      for (int bits : {8, 10})
        for (int variant = 0; variant < 4; ++variant) {
          Yuv420Format f;
          f.full_range = variant % 2 == 1;
          f.siting = variant / 2 == 0 ? ChromaSiting::kLeft : ChromaSiting::kCenter;
          // Must read the seed before make_planes advances it. The matrix repeats every three
          // cases and the variant every four, so twelve cases in a row cover each pairing of
          // matrix, range and siting.
          f.matrix = seed % 3 == 0 ? YcbcrMatrix::kBt709 : seed % 3 == 1 ? YcbcrMatrix::kBt601 : YcbcrMatrix::kBt2020;
          const Planes p = make_planes(size[0], size[1], bits, fill, seed++);
          SCOPED_TRACE(std::to_string(p.w) + "x" + std::to_string(p.h) + " fill " +
                       std::to_string(static_cast<int>(fill)) + " bits " + std::to_string(bits) + " variant " +
                       std::to_string(variant) + " matrix " + std::to_string(static_cast<int>(f.matrix)));
          const std::vector<uint8_t> plain = plain_reference(p, f);
          EXPECT_LE(worst_difference(convert(shared, p, f, 0.0f), plain), 1);
          const std::vector<uint8_t> guided = convert(shared, p, f, kChromaLumaSigma);
          ASSERT_EQ(check_guided(p, f, guided, plain), "");
          // An instance without history must match the shared one byte for byte, although the
          // shared one has just converted with sigma 0 and has seen other sizes.
          ChromaUpsampler fresh;
          ASSERT_EQ(convert(fresh, p, f, kChromaLumaSigma), guided);
          if (fill == Fill::kFlatChroma) flat_pixels_checked += p.w * p.h;
        }
  // Guards against the flat case silently dropping out; the present sizes give 3268 pixels times 8
  // runs, or 26144.
  EXPECT_GT(flat_pixels_checked, 1000);
}

// 10-bit planes holding 8-bit codes times four give the 8-bit conversion.
TEST(ChromaUpsampleBound, DeeperSamplesScaleToTheEightBitResult) {
  for (Fill fill : {Fill::kRandom, Fill::kStrands}) {
    Planes p8 = make_planes(33, 17, 8, fill, 77);
    Planes p10 = p8;
    p10.bits = 10;
    // The largest code becomes 255 * 4 = 1020, which still fits in 10 bits. Both sets then stand
    // for the same levels, so equality is asked without a tolerance.
    for (std::vector<uint16_t>* plane : {&p10.y, &p10.cb, &p10.cr})
      for (uint16_t& v : *plane) v = static_cast<uint16_t>(v * 4);
    ChromaUpsampler u;
    Yuv420Format f;
    EXPECT_EQ(convert(u, p10, f, kChromaLumaSigma), convert(u, p8, f, kChromaLumaSigma));
  }
}
