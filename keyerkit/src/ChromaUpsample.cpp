#include <keyerkit/ChromaUpsample.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace nk_vlkit {

namespace {

uint8_t to_byte(float v) { return static_cast<uint8_t>(std::lround(std::min(255.0f, std::max(0.0f, v)))); }

// Residual (8-bit codes, Cb and Cr together) at which a window's line counts e^-1/2 as fitting;
// the luma distance outside a window's range from which its line fades out: kRangeMargin codes
// and kRangeSpan of the range itself (a strand narrower than a chroma sample is darker or
// lighter than any sample's mean luma, and its line is extrapolated that far).
constexpr double kFitSigma = 4.0;
constexpr float kRangeMargin = 4.0f;
constexpr float kRangeSpan = 0.5f;

}  // namespace

void yuv420_to_rgba(const uint8_t* y, int y_stride, const uint8_t* cb, int cb_stride, const uint8_t* cr, int cr_stride,
                    int w, int h, const Yuv420Format& format, float luma_sigma, uint8_t* rgba) {
  if (w <= 0 || h <= 0) return;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  // Luma under each chroma sample: the mean of its 2 x 2 block (edge rows and columns repeated).
  std::vector<float> y_low(static_cast<size_t>(cw) * ch);
  for (int j = 0; j < ch; ++j)
    for (int i = 0; i < cw; ++i) {
      const int x0 = 2 * i, x1 = std::min(2 * i + 1, w - 1), y0 = 2 * j, y1 = std::min(2 * j + 1, h - 1);
      y_low[static_cast<size_t>(j) * cw + i] =
          (y[y0 * y_stride + x0] + y[y0 * y_stride + x1] + y[y1 * y_stride + x0] + y[y1 * y_stride + x1]) / 4.0f;
    }
  // Y'CbCr to R'G'B' (coefficients of the matrix, range scaling).
  const bool b709 = format.matrix == YcbcrMatrix::kBt709;
  const float kr = b709 ? 0.2126f : 0.299f, kb = b709 ? 0.0722f : 0.114f, kg = 1.0f - kr - kb;
  const float ys = format.full_range ? 1.0f : 255.0f / 219.0f, yo = format.full_range ? 0.0f : 16.0f;
  const float cs = format.full_range ? 1.0f : 255.0f / 224.0f;
  auto put = [&](uint8_t* o, float yv, float cb_v, float cr_v) {
    const float Y = (yv - yo) * ys, Cb = (cb_v - 128.0f) * cs, Cr = (cr_v - 128.0f) * cs;
    const float r = Y + 2.0f * (1.0f - kr) * Cr;
    const float bl = Y + 2.0f * (1.0f - kb) * Cb;
    const float g = (Y - kr * r - kb * bl) / kg;
    o[0] = to_byte(r);
    o[1] = to_byte(g);
    o[2] = to_byte(bl);
    o[3] = 255;
  };
  const float sx0 = format.siting == ChromaSiting::kLeft ? 0.0f : 0.5f;  // luma x of chroma sample 0
  auto chroma_x = [&](int px) { return (px - sx0) / 2.0f; };
  auto chroma_y = [](int py) { return (py - 0.5f) / 2.0f; };

  if (luma_sigma <= 0) {  // plain bilinear chroma
    for (int py = 0; py < h; ++py) {
      const float fy = std::min(std::max(chroma_y(py), 0.0f), static_cast<float>(ch - 1));
      const int j0 = static_cast<int>(fy), j1 = std::min(j0 + 1, ch - 1);
      const float ty = fy - j0;
      for (int px = 0; px < w; ++px) {
        const float fx = std::min(std::max(chroma_x(px), 0.0f), static_cast<float>(cw - 1));
        const int i0 = static_cast<int>(fx), i1 = std::min(i0 + 1, cw - 1);
        const float tx = fx - i0;
        auto lerp2 = [&](const uint8_t* c, int stride) {
          const float top = c[j0 * stride + i0] * (1 - tx) + c[j0 * stride + i1] * tx;
          const float bot = c[j1 * stride + i0] * (1 - tx) + c[j1 * stride + i1] * tx;
          return top * (1 - ty) + bot * ty;
        };
        put(rgba + (static_cast<size_t>(py) * w + px) * 4, y[py * y_stride + px], lerp2(cb, cb_stride),
            lerp2(cr, cr_stride));
      }
    }
    return;
  }

  // Chroma as a local linear function of luma (a guided filter at chroma resolution): over the
  // 3 x 3 chroma samples around each, C = a Y + b by least squares, a regularised by
  // luma_sigma^2. A mixture of two colours (an edge, a hair strand, a blur) is linear in Y'CbCr,
  // so it comes back at luma resolution; a flat region gives a = 0 and its own chroma. Each
  // sample also keeps how well its line fits its window (the residual) and the window's luma
  // range.
  const size_t n = y_low.size();
  std::vector<float> a_cb(n), b_cb(n), a_cr(n), b_cr(n), fit(n), y_min(n), y_max(n);
  const double eps = static_cast<double>(luma_sigma) * luma_sigma;
  for (int j = 0; j < ch; ++j)
    for (int i = 0; i < cw; ++i) {
      double sy = 0, syy = 0, sb = 0, sr = 0, syb = 0, syr = 0, sbb = 0, srr = 0;
      float lo = 1e9f, hi = -1e9f;
      int count = 0;
      for (int dj = -1; dj <= 1; ++dj)
        for (int di = -1; di <= 1; ++di) {
          const int ii = std::min(cw - 1, std::max(0, i + di)), jj = std::min(ch - 1, std::max(0, j + dj));
          const float yl = y_low[static_cast<size_t>(jj) * cw + ii];
          const double vb = cb[jj * cb_stride + ii], vr = cr[jj * cr_stride + ii];
          sy += yl;
          syy += static_cast<double>(yl) * yl;
          sb += vb;
          sr += vr;
          syb += yl * vb;
          syr += yl * vr;
          sbb += vb * vb;
          srr += vr * vr;
          lo = std::min(lo, yl);
          hi = std::max(hi, yl);
          ++count;
        }
      const double my = sy / count, var = syy / count - my * my;
      const double mb = sb / count, mr = sr / count;
      const double cov_b = syb / count - my * mb, cov_r = syr / count - my * mr;
      const double ab = cov_b / (var + eps), ar = cov_r / (var + eps);
      const size_t k = static_cast<size_t>(j) * cw + i;
      a_cb[k] = static_cast<float>(ab);
      a_cr[k] = static_cast<float>(ar);
      b_cb[k] = static_cast<float>(mb - ab * my);
      b_cr[k] = static_cast<float>(mr - ar * my);
      // Mean squared residual of the two lines over the window (with their regularisation).
      const double res_b = sbb / count - mb * mb - 2 * ab * cov_b + ab * ab * var;
      const double res_r = srr / count - mr * mr - 2 * ar * cov_r + ar * ar * var;
      const double res = std::max(0.0, res_b) + std::max(0.0, res_r) + (ab * ab + ar * ar) * eps;
      fit[k] = static_cast<float>(std::exp(-res / (2.0 * kFitSigma * kFitSigma)));
      y_min[k] = lo;
      y_max[k] = hi;
    }
  // Every pixel takes the lines of the 4 x 4 nearest samples, weighted by a tent of two samples'
  // radius, by how well each fits its window and by whether the pixel's luma lies within (or
  // near) the window's luma range: at an edge or a strand the windows that hold
  // only the two colours there win over those with a third colour, and no line is taken far
  // outside the luma it was fitted on.
  for (int py = 0; py < h; ++py) {
    const float fy = chroma_y(py);
    const int j0 = static_cast<int>(std::floor(fy));
    for (int px = 0; px < w; ++px) {
      const float fx = chroma_x(px);
      const int i0 = static_cast<int>(std::floor(fx));
      const float yv = y[py * y_stride + px];
      double sum_b = 0, sum_r = 0, sum_w = 0, plain_b = 0, plain_r = 0, plain_w = 0;
      for (int dj = -1; dj <= 2; ++dj) {
        const float wy = std::max(0.0f, 1.0f - std::fabs(fy - static_cast<float>(j0 + dj)) / 2.0f);
        const int jj = std::min(ch - 1, std::max(0, j0 + dj));
        for (int di = -1; di <= 2; ++di) {
          const float wx = std::max(0.0f, 1.0f - std::fabs(fx - static_cast<float>(i0 + di)) / 2.0f);
          const float tent = wx * wy;
          if (tent <= 0) continue;
          const size_t k = static_cast<size_t>(jj) * cw + std::min(cw - 1, std::max(0, i0 + di));
          const float vb = a_cb[k] * yv + b_cb[k], vr = a_cr[k] * yv + b_cr[k];
          plain_b += tent * vb;
          plain_r += tent * vr;
          plain_w += tent;
          float wt = tent * fit[k];
          const float out = std::max(y_min[k] - yv, yv - y_max[k]) - kRangeMargin - kRangeSpan * (y_max[k] - y_min[k]);
          if (out > 0) wt *= std::exp(-out * out / (2.0f * kRangeMargin * kRangeMargin));
          sum_b += wt * vb;
          sum_r += wt * vr;
          sum_w += wt;
        }
      }
      // Every line fitting badly (noise far above luma_sigma): the tent's mean of them.
      const bool any = sum_w > 1e-6 * plain_w;
      put(rgba + (static_cast<size_t>(py) * w + px) * 4, yv,
          static_cast<float>(any ? sum_b / sum_w : plain_b / plain_w),
          static_cast<float>(any ? sum_r / sum_w : plain_r / plain_w));
    }
  }
}

}  // namespace nk_vlkit
