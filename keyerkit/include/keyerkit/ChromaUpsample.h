// 4:2:0 YCbCr to RGBA with the chroma upsampled guided by luma, for keying chroma-subsampled
// video: plain bilinear chroma smears the backdrop's colour half a chroma sample into the
// foreground (and back) at every edge, which a keyer reads as a soft, tinted band.
//
// Chroma is a local linear function of luma, C = a Y + b, per chroma sample, evaluated at every
// pixel's own luma: a mixture of two colours (an edge, hair, motion blur) is linear in Y'CbCr, so
// it comes back at luma resolution. Each sample's slope a mixes two estimates by how well each
// explains the 3 x 3 samples around it (a window holding a third colour fits badly):
//   - the guided fit: least squares over the window against the luma under each sample;
//   - the key-anchored line: through the backdrop colour (the dominant chroma cluster of the
//     picture, with its luma) and the sample itself, Cb(p) = B_cb + (Y(p) - B_y) (C_cb - B_cb) /
//     (Y_mean - B_y); weighted four times the guided fit (the backdrop is known well), left out
//     where the sample's luma is within 4 codes of the backdrop's.
// Each line is put through its own sample (b = C - a Y_mean, Y_mean the luma under the sample:
// the block's two columns, rows weighted 1, 3, 3, 1 over the block and the rows beside it, as
// common encoders' chroma filters reach into those rows). Every pixel interpolates its sited
// samples' lines bilinearly, evaluates them at its luma and keeps within the chroma range of the
// 4 x 4 samples around it, widened by the range's span on either side (a flat region keeps its
// chroma).
//
// An opt-in function of the kit, plain C++ on the CPU: a decoder's conversion (such as
// nkvideo's) calls it instead of its own 4:2:0 conversion; the kit's texture input takes RGBA.
#ifndef NK_VLKIT_CHROMAUPSAMPLE_H
#define NK_VLKIT_CHROMAUPSAMPLE_H

#include <cstdint>
#include <vector>

namespace nk_vlkit {

enum class YcbcrMatrix { kBt601, kBt709, kBt2020 };
// Where a chroma sample lies: between its 2 x 2 luma block (JPEG, "center"), or co-sited with
// the block's left column and between its rows (MPEG-2, H.264 and H.265's default, "left").
enum class ChromaSiting { kCenter, kLeft };

struct Yuv420Format {
  YcbcrMatrix matrix = YcbcrMatrix::kBt709;
  bool full_range = false;  // limited range: Y 16..235, Cb/Cr 16..240 (at 8 bits)
  ChromaSiting siting = ChromaSiting::kLeft;
};

// The default luma_sigma for edge-aware upsampling (8-bit codes).
constexpr float kChromaLumaSigma = 0.5f;

// The conversion with its scratch memory kept between calls: one instance per thread (calls on
// different instances run in parallel; the free functions below use a temporary one).
class ChromaUpsampler {
 public:
  // Plane strides in bytes; the chroma planes have (w + 1) / 2 x (h + 1) / 2 samples. rgba gets
  // w * h * 4 bytes (alpha 255), rows in the planes' order. luma_sigma (8-bit codes): the guided
  // fit's regularisation, luma_sigma^2 added to the luma variance (luma changes well under it
  // are taken for noise); 0 gives plain bilinear chroma.
  void convert(const uint8_t* y, int y_stride, const uint8_t* cb, int cb_stride, const uint8_t* cr, int cr_stride,
               int w, int h, const Yuv420Format& format, float luma_sigma, uint8_t* rgba);
  // The same for 9- to 16-bit samples (`bits` of them, in uint16_t), rounded to 8-bit RGBA.
  void convert(const uint16_t* y, int y_stride, const uint16_t* cb, int cb_stride, const uint16_t* cr, int cr_stride,
               int bits, int w, int h, const Yuv420Format& format, float luma_sigma, uint8_t* rgba);

 private:
  template <typename T>
  void run(const T* y, int y_stride, const T* cb, int cb_stride, const T* cr, int cr_stride, int bits, int w, int h,
           const Yuv420Format& format, float luma_sigma, uint8_t* rgba);

  std::vector<float> scratch_;
};

void yuv420_to_rgba(const uint8_t* y, int y_stride, const uint8_t* cb, int cb_stride, const uint8_t* cr, int cr_stride,
                    int w, int h, const Yuv420Format& format, float luma_sigma, uint8_t* rgba);

}  // namespace nk_vlkit

#endif
