#include <keyerkit/ChromaUpsample.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace nk_vlkit {

namespace {

uint8_t to_byte(float v) { return static_cast<uint8_t>(std::lround(std::min(255.0f, std::max(0.0f, v)))); }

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
  // Chroma as a local linear function of luma (a guided filter at chroma resolution): over the
  // 3 x 3 chroma samples around each, C = a Y + b by least squares, a regularised by
  // luma_sigma^2. A mixture of two colours (an edge, a hair strand, a blur) is linear in Y'CbCr,
  // so it comes back at luma resolution; a flat region gives a = 0 and its own chroma.
  const size_t n = y_low.size();
  std::vector<float> a_cb(n, 0.0f), b_cb(n), a_cr(n, 0.0f), b_cr(n);
  const float eps = luma_sigma * luma_sigma;
  for (int j = 0; j < ch; ++j)
    for (int i = 0; i < cw; ++i) {
      double sy = 0, syy = 0, sb = 0, sr = 0, syb = 0, syr = 0;
      int count = 0;
      for (int dj = -1; dj <= 1; ++dj)
        for (int di = -1; di <= 1; ++di) {
          const int ii = std::min(cw - 1, std::max(0, i + di)), jj = std::min(ch - 1, std::max(0, j + dj));
          const double yl = y_low[static_cast<size_t>(jj) * cw + ii];
          const double vb = cb[jj * cb_stride + ii], vr = cr[jj * cr_stride + ii];
          sy += yl;
          syy += yl * yl;
          sb += vb;
          sr += vr;
          syb += yl * vb;
          syr += yl * vr;
          ++count;
        }
      const double my = sy / count, var = syy / count - my * my;
      const double mb = sb / count, mr = sr / count;
      const size_t k = static_cast<size_t>(j) * cw + i;
      const double own_b = cb[j * cb_stride + i], own_r = cr[j * cr_stride + i];
      b_cb[k] = static_cast<float>(own_b);  // without guidance: the sample's own chroma (bilinear below)
      b_cr[k] = static_cast<float>(own_r);
      if (eps > 0) {
        const double cov_b = syb / count - my * mb, cov_r = syr / count - my * mr;
        const double ab = cov_b / (var + eps), ar = cov_r / (var + eps);
        a_cb[k] = static_cast<float>(ab);
        a_cr[k] = static_cast<float>(ar);
        b_cb[k] = static_cast<float>(mb - ab * my);
        b_cr[k] = static_cast<float>(mr - ar * my);
      }
    }
  const float sx0 = format.siting == ChromaSiting::kLeft ? 0.0f : 0.5f;  // luma x of chroma sample 0
  for (int py = 0; py < h; ++py) {
    const float fy = std::min(std::max((py - 0.5f) / 2.0f, 0.0f), static_cast<float>(ch - 1));
    const int j0 = static_cast<int>(fy), j1 = std::min(j0 + 1, ch - 1);
    const float ty = fy - j0;
    for (int px = 0; px < w; ++px) {
      const float fx = std::min(std::max((px - sx0) / 2.0f, 0.0f), static_cast<float>(cw - 1));
      const int i0 = static_cast<int>(fx), i1 = std::min(i0 + 1, cw - 1);
      const float tx = fx - i0;
      const float yv = y[py * y_stride + px];
      auto lerp2 = [&](const std::vector<float>& v) {
        const float top = v[static_cast<size_t>(j0) * cw + i0] * (1 - tx) + v[static_cast<size_t>(j0) * cw + i1] * tx;
        const float bot = v[static_cast<size_t>(j1) * cw + i0] * (1 - tx) + v[static_cast<size_t>(j1) * cw + i1] * tx;
        return top * (1 - ty) + bot * ty;
      };
      const float cb_v = lerp2(a_cb) * yv + lerp2(b_cb), cr_v = lerp2(a_cr) * yv + lerp2(b_cr);
      const float Y = (yv - yo) * ys, Cb = (cb_v - 128.0f) * cs, Cr = (cr_v - 128.0f) * cs;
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

}  // namespace nk_vlkit
