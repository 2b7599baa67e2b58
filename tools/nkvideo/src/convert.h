// Colour conversions between decoded frames and the kits' RGBA textures.
//
// In: a decoded frame to R'G'B' in full range, rows from the top down, for a 2D texture:
//   - RGBA8: 4 bytes per pixel R, G, B, A (GL_RGBA / GL_UNSIGNED_BYTE);
//   - RGB10A2: one little-endian 32-bit word per pixel, R in bits 0-9, G 10-19, B 20-29, alpha 3
//     in bits 30-31 (GL_RGB10_A2 / GL_UNSIGNED_INT_2_10_10_10_REV), for 10-bit HDR sources.
//   Planar YUV (8 to 16 bits, any subsampling) is converted here, in single precision, with the
//   matrix of the frame's colour-space tag (BT.709, BT.601, BT.2020 non-constant luminance,
//   SMPTE 240M, FCC) and its range tag; chroma is interpolated bilinearly at its sited positions
//   (the frame's chroma location; untagged: left for 4:2:0, centred for full-range JPEG-style
//   formats); each channel is rounded once, to the texture's 8 or 10 bits. zimg does this where it
//   can (aligned planes, the same matrices and sitings; its bilinear chroma and rounding agree with
//   these formulas to one code, at a third of the time); the tool's own code does the rest. Untagged YUV counts as
//   limited range with BT.709 above 576 lines and BT.601 otherwise. (libswscale's own YUV to RGB
//   is off by up to 0.4 % in gain at high bit depths, which a 10-bit PQ picture shows.) Packed
//   and semi-planar YUV is first repacked to planar by libswscale (no matrix), RGB and grey
//   sources are repacked by libswscale. 4:2:0 into RGBA8 may take luma-guided chroma instead
//   (convert_guided.h). The values stay in the source's transfer (PQ, HLG or
//   gamma): no transfer or primaries conversion happens here.
// Out: RGBA8 to the encoder's pixel format with libswscale: YUV with the BT.709 matrix in limited
//   range (alpha planes full range), or RGB(A) for PNG.
#ifndef NK_TOOLS_NKVIDEO_CONVERT_H
#define NK_TOOLS_NKVIDEO_CONVERT_H

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert_guided.h"

struct SwsContext;
struct zimg_filter_graph;

namespace nkvideo {

enum class TextureFormat { RGBA8, RGB10A2 };

// Matrix (AVColorSpace) and full-range flag that the input conversion uses for a frame.
struct YuvInterpretation {
  AVColorSpace matrix = AVCOL_SPC_BT709;
  bool full_range = false;
  bool is_rgb = false;  // RGB or grey source: no matrix
};
YuvInterpretation interpret_frame(const AVFrame* frame);
std::string describe(const YuvInterpretation& y);

// One direction of conversion with its cached swscale context (rebuilt when the source changes).
class FrameToTexture {
 public:
  FrameToTexture() = default;
  ~FrameToTexture();
  FrameToTexture(const FrameToTexture&) = delete;
  FrameToTexture& operator=(const FrameToTexture&) = delete;

  // Fills *out with width * height * 4 bytes in `format`. false with a reason for a pixel
  // format swscale cannot read.
  bool convert(const AVFrame* frame, TextureFormat format, std::vector<uint8_t>* out, std::string* error);

  // The chroma upsampling of 4:2:0 input (convert_guided.h): plain unless set.
  void set_chroma_upsample(ChromaUpsample c) { chroma_ = c; }

 private:
  bool convert_planar_yuv(const AVFrame* frame, TextureFormat format, std::vector<uint8_t>* out, std::string* error);
  bool repack(const AVFrame* frame, AVPixelFormat to, AVFrame** out, std::string* error);
  // zimg's conversion of planar YUV; false (nothing written) where it does not apply.
  bool convert_with_zimg(const AVFrame* frame, const AVPixFmtDescriptor* d, const YuvInterpretation& yi,
                         TextureFormat format, std::vector<uint8_t>* out);

  SwsContext* sws_ = nullptr;
  int w_ = 0, h_ = 0, src_fmt_ = -1, dst_fmt_ = -1;
  std::vector<uint16_t> planar_;  // G, B, R planes of the 10-bit RGB path
  AVFrame* repacked_ = nullptr;   // planar copy of a packed / semi-planar YUV frame
  // zimg's graph for the last source and texture format, its scratch memory and R, G, B planes.
  zimg_filter_graph* zimg_ = nullptr;
  std::string zimg_key_;
  void* zimg_tmp_ = nullptr;
  void* zimg_rgb_ = nullptr;
  size_t zimg_stride_ = 0;
  ChromaUpsample chroma_ = ChromaUpsample::kPlain;
  std::unique_ptr<GuidedChroma> guided_;
};

class RgbaToFrame {
 public:
  RgbaToFrame() = default;
  ~RgbaToFrame();
  RgbaToFrame(const RgbaToFrame&) = delete;
  RgbaToFrame& operator=(const RgbaToFrame&) = delete;

  // rgba: width * height * 4 bytes, rows top-down, into dst (allocated by the caller with its
  // format, width and height). YUV destinations get the BT.709 matrix, limited range.
  bool convert(const uint8_t* rgba, int width, int height, AVFrame* dst, std::string* error);

 private:
  SwsContext* sws_ = nullptr;
  int w_ = 0, h_ = 0, dst_fmt_ = -1;
};

// RGB10A2 words (see above) to RGBA8 by rounding each 10-bit code to 8 bits; for contact sheets.
std::vector<uint8_t> rgb10a2_to_rgba8(const std::vector<uint8_t>& words, int width, int height);

// Straight-alpha "over": out = fg * a + bg * (1 - a) per channel on the 8-bit codes, rounded, alpha
// 255. bg: width * height * 4 bytes (its alpha is ignored).
void composite_over(const uint8_t* fg, const uint8_t* bg, int width, int height, uint8_t* out);

}  // namespace nkvideo

#endif
