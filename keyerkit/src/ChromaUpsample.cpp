// The row loops are written for the vectoriser, which GCC runs in full from -O3 only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3", "no-trapping-math")
#endif
#include <keyerkit/ChromaUpsample.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace nk_vlkit {

namespace {

// Residual scale (8-bit codes): a line whose mean squared residual over its window (Cb and Cr
// together) is r gets the fit weight (1 + r / 4 kFitSigma^2)^-4, near exp(-r / kFitSigma^2) for
// small r and 1/16 at r = 4 kFitSigma^2: a window holding a third colour gives way.
constexpr float kFitSigma = 4.0f;
// Luma distance (codes) from the backdrop under which a sample's key-anchored line is left out
// (its slope would be noise over a small difference).
constexpr float kAnchorGuard = 4.0f;
// The key-anchored line's fit weight relative to the guided fit's: with the backdrop known, two
// points (the backdrop, averaged over the picture, and the sample) fix a line better than a fit
// of nine coded samples.
constexpr float kAnchorWeight = 4.0f;
// Weight of a sample's guided slope that is always kept, so that a window where neither line
// fits (noise far above luma_sigma) still has one.
constexpr float kSlopeFloor = 1e-3f;
// A pixel's chroma stays within the range of the 4 x 4 samples around it, widened by this much of
// the range's span on either side (a strand narrower than a sample is more saturated than any
// sample it falls in; a flat region has no span and keeps its chroma exactly).
constexpr float kRangeWiden = 1.0f;

float fit_weight(float residual) {
  const float q = 1.0f + residual * (1.0f / (4.0f * kFitSigma * kFitSigma));
  const float q2 = q * q;
  return 1.0f / (q2 * q2);
}

// max(v, 0) by value, which the vectoriser takes as a select.
inline float positive(float v) { return std::max(v, 0.0f); }

uint8_t to_byte(float v) { return static_cast<uint8_t>(std::lround(std::min(255.0f, std::max(0.0f, v)))); }

// Y'CbCr (8-bit code scale) to R'G'B' codes.
struct Matrix {
  float yo, ys, cs, rv, gu, gv, bu;
  explicit Matrix(const Yuv420Format& f) {
    const float kr = f.matrix == YcbcrMatrix::kBt709 ? 0.2126f : f.matrix == YcbcrMatrix::kBt2020 ? 0.2627f : 0.299f;
    const float kb = f.matrix == YcbcrMatrix::kBt709 ? 0.0722f : f.matrix == YcbcrMatrix::kBt2020 ? 0.0593f : 0.114f;
    const float kg = 1.0f - kr - kb;
    ys = f.full_range ? 1.0f : 255.0f / 219.0f;
    yo = f.full_range ? 0.0f : 16.0f;
    cs = f.full_range ? 1.0f : 255.0f / 224.0f;
    rv = 2.0f * (1.0f - kr) * cs;
    bu = 2.0f * (1.0f - kb) * cs;
    gu = 2.0f * kb * (1.0f - kb) / kg * cs;
    gv = 2.0f * kr * (1.0f - kr) / kg * cs;
  }
};

template <typename T>
const T* row_of(const T* plane, int stride, int r) {
  return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(plane) + static_cast<ptrdiff_t>(r) * stride);
}

// The plain conversion: bilinear chroma at the sited positions, each channel rounded once.
template <typename T>
void plain_420(const T* y, int y_stride, const T* cb, int cb_stride, const T* cr, int cr_stride, float scale, int w,
               int h, const Yuv420Format& format, uint8_t* rgba) {
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const bool b709 = format.matrix == YcbcrMatrix::kBt709, b2020 = format.matrix == YcbcrMatrix::kBt2020;
  const float kr = b709 ? 0.2126f : b2020 ? 0.2627f : 0.299f, kb = b709 ? 0.0722f : b2020 ? 0.0593f : 0.114f;
  const float kg = 1.0f - kr - kb;
  const float ys = format.full_range ? 1.0f : 255.0f / 219.0f, yo = format.full_range ? 0.0f : 16.0f;
  const float cs = format.full_range ? 1.0f : 255.0f / 224.0f;
  const float sx0 = format.siting == ChromaSiting::kLeft ? 0.0f : 0.5f;  // luma x of chroma sample 0
  for (int py = 0; py < h; ++py) {
    const float fy = std::min(std::max((py - 0.5f) / 2.0f, 0.0f), static_cast<float>(ch - 1));
    const int j0 = static_cast<int>(fy), j1 = std::min(j0 + 1, ch - 1);
    const float ty = fy - j0;
    const T* yr = row_of(y, y_stride, py);
    for (int px = 0; px < w; ++px) {
      const float fx = std::min(std::max((px - sx0) / 2.0f, 0.0f), static_cast<float>(cw - 1));
      const int i0 = static_cast<int>(fx), i1 = std::min(i0 + 1, cw - 1);
      const float tx = fx - i0;
      auto lerp2 = [&](const T* c, int stride) {
        const T* r0 = row_of(c, stride, j0);
        const T* r1 = row_of(c, stride, j1);
        const float top = r0[i0] * scale * (1 - tx) + r0[i1] * scale * tx;
        const float bot = r1[i0] * scale * (1 - tx) + r1[i1] * scale * tx;
        return top * (1 - ty) + bot * ty;
      };
      const float Y = (yr[px] * scale - yo) * ys, Cb = (lerp2(cb, cb_stride) - 128.0f) * cs,
                  Cr = (lerp2(cr, cr_stride) - 128.0f) * cs;
      const float r = Y + 2.0f * (1.0f - kr) * Cr;
      const float bl = Y + 2.0f * (1.0f - kb) * Cb;
      const float g = (Y - kr * r - kb * bl) / kg;
      uint8_t* o = rgba + (static_cast<size_t>(py) * w + px) * 4;
      o[0] = to_byte(r);
      o[1] = to_byte(g);
      o[2] = to_byte(bl);
      o[3] = 255;
    }
  }
}

// One row of the luma under each chroma sample (rows r0 .. r3 weighted 1, 3, 3, 1, the block's
// two columns; a last odd column repeated) and the row's chroma, at the 8-bit scale.
template <typename T>
void luma_row(const T* r0, const T* r1, const T* r2, const T* r3, const T* u, const T* v, int w, int cw, float scale,
              float* __restrict o, float* __restrict ob, float* __restrict orr) {
  const float k = scale / 16.0f;
  auto col = [&](int x) {
    return static_cast<float>(r0[x]) + 3.0f * (static_cast<float>(r1[x]) + static_cast<float>(r2[x])) +
           static_cast<float>(r3[x]);
  };
  const int pairs = w / 2;
  for (int i = 0; i < pairs; ++i) o[i] = (col(2 * i) + col(2 * i + 1)) * k;
  if (pairs < cw) o[pairs] = 2.0f * col(w - 1) * k;
  for (int i = 0; i < cw; ++i) {
    ob[i] = static_cast<float>(u[i]) * scale;
    orr[i] = static_cast<float>(v[i]) * scale;
  }
}

// The window sums across (3 samples, edges repeated) of one row: y, yy, b, r, yb, yr, bb, rr,
// `stride` apart in s.
void window_row(const float* py, const float* pb, const float* pr, int cw, size_t stride, float* __restrict s) {
  auto at = [&](int i, int a, int c) {
    const float y0 = py[a], y1 = py[i], y2 = py[c], b0 = pb[a], b1 = pb[i], b2 = pb[c], r0 = pr[a], r1 = pr[i],
                r2 = pr[c];
    s[i] = y0 + y1 + y2;
    s[stride + i] = y0 * y0 + y1 * y1 + y2 * y2;
    s[2 * stride + i] = b0 + b1 + b2;
    s[3 * stride + i] = r0 + r1 + r2;
    s[4 * stride + i] = y0 * b0 + y1 * b1 + y2 * b2;
    s[5 * stride + i] = y0 * r0 + y1 * r1 + y2 * r2;
    s[6 * stride + i] = b0 * b0 + b1 * b1 + b2 * b2;
    s[7 * stride + i] = r0 * r0 + r1 * r1 + r2 * r2;
  };
  at(0, 0, std::min(1, cw - 1));
  for (int i = 1; i < cw - 1; ++i) {
    const float y0 = py[i - 1], y1 = py[i], y2 = py[i + 1], b0 = pb[i - 1], b1 = pb[i], b2 = pb[i + 1];
    const float r0 = pr[i - 1], r1 = pr[i], r2 = pr[i + 1];
    s[i] = y0 + y1 + y2;
    s[stride + i] = y0 * y0 + y1 * y1 + y2 * y2;
    s[2 * stride + i] = b0 + b1 + b2;
    s[3 * stride + i] = r0 + r1 + r2;
    s[4 * stride + i] = y0 * b0 + y1 * b1 + y2 * b2;
    s[5 * stride + i] = y0 * r0 + y1 * r1 + y2 * r2;
    s[6 * stride + i] = b0 * b0 + b1 * b1 + b2 * b2;
    s[7 * stride + i] = r0 * r0 + r1 * r1 + r2 * r2;
  }
  if (cw > 1) at(cw - 1, cw - 2, cw - 1);
}

// One row of sample lines. s0, s1, s2: the window sums across of the rows above, at and below
// (8 fields, `stride` apart: y, yy, b, r, yb, yr, bb, rr); py, pb, pr: the row's luma and chroma;
// the backdrop (by, bb0, br0) with `anch` 1 when found. Plain arguments and restrict outputs, so
// that the loop vectorises.
void lines_of_row(const float* s0, const float* s1, const float* s2, size_t stride, const float* py, const float* pb,
                  const float* pr, int cw, float eps_l, float by, float bb0, float br0, float anch,
                  float* __restrict oab, float* __restrict oar, float* __restrict obb, float* __restrict obr) {
  const float ninth = 1.0f / 9.0f;
  const float *a0 = s0, *a1 = s0 + stride, *a2 = s0 + 2 * stride, *a3 = s0 + 3 * stride, *a4 = s0 + 4 * stride,
              *a5 = s0 + 5 * stride, *a6 = s0 + 6 * stride, *a7 = s0 + 7 * stride;
  const float *b0 = s1, *b1 = s1 + stride, *b2 = s1 + 2 * stride, *b3 = s1 + 3 * stride, *b4 = s1 + 4 * stride,
              *b5 = s1 + 5 * stride, *b6 = s1 + 6 * stride, *b7 = s1 + 7 * stride;
  const float *c0 = s2, *c1 = s2 + stride, *c2 = s2 + 2 * stride, *c3 = s2 + 3 * stride, *c4 = s2 + 4 * stride,
              *c5 = s2 + 5 * stride, *c6 = s2 + 6 * stride, *c7 = s2 + 7 * stride;
  for (int i = 0; i < cw; ++i) {
    // Window means of y, yy, b, r, yb, yr, bb, rr.
    const float my = (a0[i] + b0[i] + c0[i]) * ninth, myy = (a1[i] + b1[i] + c1[i]) * ninth;
    const float mb = (a2[i] + b2[i] + c2[i]) * ninth, mr = (a3[i] + b3[i] + c3[i]) * ninth;
    const float myb = (a4[i] + b4[i] + c4[i]) * ninth, myr = (a5[i] + b5[i] + c5[i]) * ninth;
    const float mbb = (a6[i] + b6[i] + c6[i]) * ninth, mrr = (a7[i] + b7[i] + c7[i]) * ninth;
    const float var = positive(myy - my * my);
    const float cov_b = myb - my * mb, cov_r = myr - my * mr;
    const float inv = 1.0f / (var + eps_l);
    const float gb = cov_b * inv, gr = cov_r * inv;
    // Residual of the regularised fit: var(C) - a cov(Y, C) per channel.
    const float res_g = positive(mbb - mb * mb - gb * cov_b) + positive(mrr - mr * mr - gr * cov_r);
    const float wg = fit_weight(res_g);
    float w_all = wg + kSlopeFloor, sb = (wg + kSlopeFloor) * gb, sr = (wg + kSlopeFloor) * gr;
    // The key-anchored line, weighted 0 where the sample's luma is too near the backdrop's, 1
    // from kAnchorGuard on (a ramp over the code before; computed everywhere, without a
    // branch, for the vectoriser).
    const float d = py[i] - by;
    const float far = std::min(1.0f, positive(std::fabs(d) - (kAnchorGuard - 1.0f)));
    const float id = 1.0f / (far * d + (1.0f - far) * std::copysign(kAnchorGuard, d));
    const float qb = (pb[i] - bb0) * id, qr = (pr[i] - br0) * id;
    const float ob = bb0 - qb * by, orr = br0 - qr * by;
    // Mean of (C - q Y - o)^2 over the window, from its sums.
    const float res_ab = mbb - 2.0f * qb * myb - 2.0f * ob * mb + qb * qb * myy + 2.0f * qb * ob * my + ob * ob;
    const float res_ar = mrr - 2.0f * qr * myr - 2.0f * orr * mr + qr * qr * myy + 2.0f * qr * orr * my + orr * orr;
    const float wa = far * anch * kAnchorWeight * fit_weight(positive(res_ab) + positive(res_ar));
    w_all += wa;
    sb += wa * qb;
    sr += wa * qr;
    const float iw = 1.0f / w_all;
    oab[i] = sb * iw;
    oar[i] = sr * iw;
    obb[i] = pb[i] - sb * iw * py[i];
    obr[i] = pr[i] - sr * iw * py[i];
  }
}

// o[1 .. cw] = a + (b - a) t, edges repeated into o[0], o[cw + 1], o[cw + 2].
void lerp_padded(const float* a, const float* b, float t, int cw, float* __restrict o) {
  for (int i = 0; i < cw; ++i) o[i + 1] = a[i] + (b[i] - a[i]) * t;
  o[0] = o[1];
  o[cw + 1] = o[cw + 2] = o[cw];
}

// o[1 .. cw] = the min (max) of four rows, edges repeated as above.
void min4_padded(const float* r0, const float* r1, const float* r2, const float* r3, int cw, float* __restrict lo,
                 float* __restrict hi) {
  for (int i = 0; i < cw; ++i) {
    lo[i + 1] = std::min(std::min(r0[i], r1[i]), std::min(r2[i], r3[i]));
    hi[i + 1] = std::max(std::max(r0[i], r1[i]), std::max(r2[i], r3[i]));
  }
  lo[0] = lo[1];
  hi[0] = hi[1];
  lo[cw + 1] = lo[cw + 2] = lo[cw];
  hi[cw + 1] = hi[cw + 2] = hi[cw];
}

// The range of padded samples i - 1 .. i + 2, widened by its span on either side.
void widened_range4(const float* lo, const float* hi, int cw, float* __restrict rlo, float* __restrict rhi) {
  for (int i = 0; i < cw; ++i) {
    const float l = std::min(std::min(lo[i], lo[i + 1]), std::min(lo[i + 2], lo[i + 3]));
    const float u = std::max(std::max(hi[i], hi[i + 1]), std::max(hi[i + 2], hi[i + 3]));
    rlo[i] = l - kRangeWiden * (u - l);
    rhi[i] = u + kRangeWiden * (u - l);
  }
}

// One row of pixels from the padded per-sample fields: pixels 2i and 2i + 1 mix samples i - 1 ..
// i + 1 (left siting: on sample i and halfway to i + 1; center: a quarter before and after it),
// take the lines (a, b per chroma channel) at their luma, clamped to the ranges of the samples
// around them (lo_even / hi_even for pixel 2i, lo / hi for 2i + 1), to R, G, B, A bytes in
// memory order (little-endian words). packed holds 2 cw words.
template <typename T>
void pixel_row(const T* yr, float scale, const float* ca_b, const float* cb_b, const float* ca_r, const float* cb_r,
               const float* lo_b_even, const float* hi_b_even, const float* lo_r_even, const float* hi_r_even,
               const float* lo_b, const float* hi_b, const float* lo_r, const float* hi_r, int w, int cw, bool left,
               Matrix mx, uint32_t* __restrict packed) {
  const float yo = mx.yo, ys = mx.ys, rv = mx.rv, gu = mx.gu, gv = mx.gv, bu = mx.bu;
  const float e0 = left ? 0.0f : 0.25f, e1 = 1.0f - e0, o1 = left ? 0.5f : 0.75f, o2 = 1.0f - o1;
  auto pixel = [&](float yv, float ab, float bb, float ar, float br, float lb, float hb, float lr, float hr) {
    const float vb = std::min(hb, std::max(lb, ab * yv + bb)) - 128.0f;
    const float vr = std::min(hr, std::max(lr, ar * yv + br)) - 128.0f;
    const float Y = (yv - yo) * ys;
    const float r = Y + rv * vr, g = Y - gu * vb - gv * vr, bl = Y + bu * vb;
    // Rounded half up (truncation towards zero takes -1 < v < 0 to 0), then clamped.
    const int32_t ri = std::min(255, std::max(0, static_cast<int32_t>(r + 0.5f)));
    const int32_t gi = std::min(255, std::max(0, static_cast<int32_t>(g + 0.5f)));
    const int32_t bi = std::min(255, std::max(0, static_cast<int32_t>(bl + 0.5f)));
    return static_cast<uint32_t>(ri) | (static_cast<uint32_t>(gi) << 8) | (static_cast<uint32_t>(bi) << 16) |
           0xFF000000u;
  };
  const int pairs = w / 2;
  for (int i = 0; i < pairs; ++i) {
    const float y0 = static_cast<float>(yr[2 * i]) * scale, y1 = static_cast<float>(yr[2 * i + 1]) * scale;
    packed[2 * i] =
        pixel(y0, e0 * ca_b[i] + e1 * ca_b[i + 1], e0 * cb_b[i] + e1 * cb_b[i + 1], e0 * ca_r[i] + e1 * ca_r[i + 1],
              e0 * cb_r[i] + e1 * cb_r[i + 1], lo_b_even[i], hi_b_even[i], lo_r_even[i], hi_r_even[i]);
    packed[2 * i + 1] = pixel(y1, o1 * ca_b[i + 1] + o2 * ca_b[i + 2], o1 * cb_b[i + 1] + o2 * cb_b[i + 2],
                              o1 * ca_r[i + 1] + o2 * ca_r[i + 2], o1 * cb_r[i + 1] + o2 * cb_r[i + 2], lo_b[i],
                              hi_b[i], lo_r[i], hi_r[i]);
  }
  if (pairs < cw) {  // odd width: the last pixel alone
    const int i = pairs;
    packed[2 * i] = pixel(static_cast<float>(yr[2 * i]) * scale, e0 * ca_b[i] + e1 * ca_b[i + 1],
                          e0 * cb_b[i] + e1 * cb_b[i + 1], e0 * ca_r[i] + e1 * ca_r[i + 1],
                          e0 * cb_r[i] + e1 * cb_r[i + 1], lo_b_even[i], hi_b_even[i], lo_r_even[i], hi_r_even[i]);
  }
}

}  // namespace

template <typename T>
void ChromaUpsampler::run(const T* y, int y_stride, const T* cb, int cb_stride, const T* cr, int cr_stride, int bits,
                          int w, int h, const Yuv420Format& format, float luma_sigma, uint8_t* rgba) {
  if (w <= 0 || h <= 0) return;
  const float scale = std::ldexp(1.0f, 8 - bits);  // to the 8-bit code scale
  if (!(luma_sigma > 0)) {
    plain_420(y, y_stride, cb, cb_stride, cr, cr_stride, scale, w, h, format, rgba);
    return;
  }
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const size_t n = static_cast<size_t>(cw) * ch;
  // Scratch: the luma under each sample and its chroma (full frame), the line of each sample
  // (slope and offset, Cb and Cr), and rows: the window sums (3 rows of 8 fields), the pixel
  // loop's fields at chroma width and its packed row.
  const size_t cwz = static_cast<size_t>(cw), wz = static_cast<size_t>(w);
  static_assert(sizeof(float) == sizeof(uint32_t), "the packed row shares the scratch");
  scratch_.resize(7 * n + 24 * cwz + 6 * cwz + 8 * (cwz + 3) + 4 * cwz);
  float* p = scratch_.data();
  auto take = [&p](size_t count) {
    float* r = p;
    p += count;
    return r;
  };
  float* yl = take(n);
  float* cbv = take(n);
  float* crv = take(n);
  float* ab = take(n);
  float* bb = take(n);
  float* ar = take(n);
  float* br = take(n);
  float* hsum = take(24 * cwz);                 // ring of 3 rows x 8 fields
  float* full = take(6 * cwz);                  // per pixel row: the even pixels' ranges, the packed row
  float* crow = take(8 * (cwz + 3) + 4 * cwz);  // the same at chroma width

  // Luma under each chroma sample: the block's two columns, over its two rows and the rows above
  // and below at a third of their weight ((1, 3, 3, 1) / 8): common encoders' chroma filters reach
  // into those rows (FFmpeg's format=yuv420p about 1, 7, 7, 1), and these weights keyed best on
  // the tuning part of the ground-truth set; chroma to the 8-bit scale.
  for (int j = 0; j < ch; ++j) {
    const T* r0 = row_of(y, y_stride, std::max(0, 2 * j - 1));
    const T* r1 = row_of(y, y_stride, 2 * j);
    const T* r2 = row_of(y, y_stride, std::min(h - 1, 2 * j + 1));
    const T* r3 = row_of(y, y_stride, std::min(h - 1, 2 * j + 2));
    const T* u = row_of(cb, cb_stride, j);
    const T* v = row_of(cr, cr_stride, j);
    const size_t base = static_cast<size_t>(j) * cw;
    luma_row(r0, r1, r2, r3, u, v, w, cw, scale, yl + base, cbv + base, crv + base);
  }

  // The backdrop: the dominant chroma cluster (8-code bins over every other sample), its mean
  // chroma and luma.
  float bk_y = 0, bk_b = 128, bk_r = 128;
  float anchor = 0;  // 1 with a backdrop found
  {
    std::array<int, 32 * 32> hist{};
    for (int j = 0; j < ch; j += 2)
      for (int i = 0; i < cw; i += 2) {
        const size_t k = static_cast<size_t>(j) * cw + i;
        const int qb = std::min(31, std::max(0, static_cast<int>(cbv[k]) >> 3));
        const int qr = std::min(31, std::max(0, static_cast<int>(crv[k]) >> 3));
        ++hist[static_cast<size_t>(qb * 32 + qr)];
      }
    const int peak = static_cast<int>(std::max_element(hist.begin(), hist.end()) - hist.begin());
    const float pb = (peak / 32) * 8 + 4.0f, pr = (peak % 32) * 8 + 4.0f;
    double sy = 0, sb = 0, sr = 0;
    long count = 0;
    for (int j = 0; j < ch; j += 2)
      for (int i = 0; i < cw; i += 2) {
        const size_t k = static_cast<size_t>(j) * cw + i;
        if (std::fabs(cbv[k] - pb) <= 8.0f && std::fabs(crv[k] - pr) <= 8.0f) {
          sy += yl[k];
          sb += cbv[k];
          sr += crv[k];
          ++count;
        }
      }
    if (count > 0) {
      bk_y = static_cast<float>(sy / count);
      bk_b = static_cast<float>(sb / count);
      bk_r = static_cast<float>(sr / count);
      anchor = 1;
    }
  }

  // Window sums across (3 samples, edges repeated) of y, yy, b, r, yb, yr, bb, rr for sample row j.
  auto hsum_row = [&](int j) { return hsum + static_cast<size_t>(j % 3) * 8 * cwz; };
  auto fill_hsum = [&](int j) {
    const size_t base = static_cast<size_t>(j) * cw;
    window_row(yl + base, cbv + base, crv + base, cw, cwz, hsum_row(j));
  };
  // Each sample's line: the slopes mixed by their fit, put through the sample's own point.
  const float eps = luma_sigma * luma_sigma;
  auto fill_slopes = [&](int j) {
    const size_t base = static_cast<size_t>(j) * cw;
    lines_of_row(hsum_row(std::max(0, j - 1)), hsum_row(j), hsum_row(std::min(ch - 1, j + 1)), cwz, yl + base,
                 cbv + base, crv + base, cw, eps, bk_y, bk_b, bk_r, anchor, ab + base, ar + base, bb + base, br + base);
  };
  // Pipelined over the rows: the ring holds the sums of rows j - 1 .. j + 1 for row j's lines.
  fill_hsum(0);
  if (ch > 1) fill_hsum(1);
  for (int j = 0; j < ch; ++j) {
    fill_slopes(j);
    if (j + 2 < ch) fill_hsum(j + 2);
  }

  // Pixels: each sited sample pair's lines interpolated bilinearly, evaluated at the pixel's luma
  // and kept within the chroma range of the 4 x 4 samples around it. Per pixel row: the fields
  // at chroma width (one sample of padding left, two right, edges repeated), then the pixels in
  // pairs, each loop over contiguous rows.
  const Matrix mx(format);
  const bool left = format.siting == ChromaSiting::kLeft;
  float* const c_fields = crow;  // 8 fields x (cw + 3): a, b (Cb, Cr), low, high (Cb, Cr)
  auto cf = [&](int f) { return c_fields + static_cast<size_t>(f) * (cwz + 3); };
  float* const range4 = crow + 8 * (cwz + 3);  // 4 fields x cw: the 4-sample range, widened
  auto rf = [&](int f) { return range4 + static_cast<size_t>(f) * cwz; };
  auto ef = [&](int f) { return full + static_cast<size_t>(f) * cwz; };  // 4 fields x cw: even pixels' ranges
  uint32_t* const packed = reinterpret_cast<uint32_t*>(full + 4 * cwz);  // one RGBA row, 2 cw words
  int range_row = -1;
  for (int py = 0; py < h; ++py) {
    const float fy = std::min(std::max((py - 0.5f) / 2.0f, 0.0f), static_cast<float>(ch - 1));
    const int j0 = static_cast<int>(fy), j1 = std::min(j0 + 1, ch - 1);
    const float ty = fy - j0;
    const size_t o0 = static_cast<size_t>(j0) * cw, o1 = static_cast<size_t>(j1) * cw;
    const float* rb[4] = {cbv + static_cast<size_t>(std::max(0, j0 - 1)) * cw, cbv + o0, cbv + o1,
                          cbv + static_cast<size_t>(std::min(ch - 1, j1 + 1)) * cw};
    const float* rr[4] = {crv + static_cast<size_t>(std::max(0, j0 - 1)) * cw, crv + o0, crv + o1,
                          crv + static_cast<size_t>(std::min(ch - 1, j1 + 1)) * cw};
    lerp_padded(ab + o0, ab + o1, ty, cw, cf(0));
    lerp_padded(bb + o0, bb + o1, ty, cw, cf(1));
    lerp_padded(ar + o0, ar + o1, ty, cw, cf(2));
    lerp_padded(br + o0, br + o1, ty, cw, cf(3));
    // The range of samples i - 1 .. i + 2 (the pixels whose left sample is i), widened; the same
    // for the two pixel rows between two sample rows.
    if (j0 != range_row) {
      range_row = j0;
      min4_padded(rb[0], rb[1], rb[2], rb[3], cw, cf(4), cf(5));
      min4_padded(rr[0], rr[1], rr[2], rr[3], cw, cf(6), cf(7));
      widened_range4(cf(4), cf(5), cw, rf(0), rf(1));
      widened_range4(cf(6), cf(7), cw, rf(2), rf(3));
      // The even pixels' ranges: their left sample is i (left siting) or i - 1 (center).
      for (int f = 0; f < 4; ++f) {
        float* e = ef(f);
        const float* r = rf(f);
        e[0] = r[0];
        for (int i = 1; i < cw; ++i) e[i] = left ? r[i] : r[i - 1];
      }
    }
    pixel_row(row_of(y, y_stride, py), scale, cf(0), cf(1), cf(2), cf(3), ef(0), ef(1), ef(2), ef(3), rf(0), rf(1),
              rf(2), rf(3), w, cw, left, mx, packed);
    std::memcpy(rgba + static_cast<size_t>(py) * w * 4, packed, wz * 4);
  }
}

void ChromaUpsampler::convert(const uint8_t* y, int y_stride, const uint8_t* cb, int cb_stride, const uint8_t* cr,
                              int cr_stride, int w, int h, const Yuv420Format& format, float luma_sigma,
                              uint8_t* rgba) {
  run(y, y_stride, cb, cb_stride, cr, cr_stride, 8, w, h, format, luma_sigma, rgba);
}

void ChromaUpsampler::convert(const uint16_t* y, int y_stride, const uint16_t* cb, int cb_stride, const uint16_t* cr,
                              int cr_stride, int bits, int w, int h, const Yuv420Format& format, float luma_sigma,
                              uint8_t* rgba) {
  run(y, y_stride, cb, cb_stride, cr, cr_stride, std::min(16, std::max(9, bits)), w, h, format, luma_sigma, rgba);
}

void yuv420_to_rgba(const uint8_t* y, int y_stride, const uint8_t* cb, int cb_stride, const uint8_t* cr, int cr_stride,
                    int w, int h, const Yuv420Format& format, float luma_sigma, uint8_t* rgba) {
  ChromaUpsampler u;
  u.convert(y, y_stride, cb, cb_stride, cr, cr_stride, w, h, format, luma_sigma, rgba);
}

}  // namespace nk_vlkit
