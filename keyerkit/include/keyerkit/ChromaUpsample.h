// 4:2:0 YCbCr to RGBA with the chroma upsampled guided by luma, for keying chroma-subsampled
// video: plain bilinear chroma smears the backdrop's colour half a chroma sample into the
// foreground (and back) at every edge, which a keyer reads as a soft, tinted band. Here chroma
// is a local linear function of luma (a guided filter): fitted over the 3 x 3 chroma samples
// around each sample against the luma under them (the mean of each sample's luma block), then
// evaluated at every pixel's own luma. A mixture of two colours (an edge, hair, motion blur) is
// linear in Y'CbCr, so it comes back at luma resolution. Each pixel mixes the lines of the
// 4 x 4 samples nearest to it, weighted by distance, by how well each line fits its window (a
// window holding a third colour fits badly) and by whether the pixel's luma lies within the
// luma range the line was fitted on.
//
// An opt-in function of the kit, plain C++ on the CPU: a decoder's conversion (such as
// nkvideo's) calls it instead of its own 4:2:0 conversion; the kit's texture input takes RGBA.
#ifndef NK_VLKIT_CHROMAUPSAMPLE_H
#define NK_VLKIT_CHROMAUPSAMPLE_H

#include <cstdint>

namespace nk_vlkit {

enum class YcbcrMatrix { kBt601, kBt709 };
// Where a chroma sample lies: between its 2 x 2 luma block (JPEG, "center"), or co-sited with
// the block's left column and between its rows (MPEG-2, H.264 and H.265's default, "left").
enum class ChromaSiting { kCenter, kLeft };

struct Yuv420Format {
  YcbcrMatrix matrix = YcbcrMatrix::kBt709;
  bool full_range = false;  // limited range: Y 16..235, Cb/Cr 16..240
  ChromaSiting siting = ChromaSiting::kLeft;
};

// Plane strides in bytes; the chroma planes have (w + 1) / 2 x (h + 1) / 2 samples. rgba gets
// w * h * 4 bytes (alpha 255), rows in the planes' order. luma_sigma (8-bit codes): the fit's
// regularisation, luma_sigma^2 added to the luma variance (luma changes well under it are taken
// for noise); 0 gives plain bilinear chroma.
void yuv420_to_rgba(const uint8_t* y, int y_stride, const uint8_t* cb, int cb_stride, const uint8_t* cr, int cr_stride,
                    int w, int h, const Yuv420Format& format, float luma_sigma, uint8_t* rgba);

// The default luma_sigma of yuv420_to_rgba for edge-aware upsampling.
constexpr float kChromaLumaSigma = 1.0f;

}  // namespace nk_vlkit

#endif
