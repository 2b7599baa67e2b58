/*
 * Decides whether a 4:2:0 frame can take luma-guided chroma and, if so, hands its planes to the
 * keying kit's upsampler. One shared check translates the frame's matrix, siting, range and depth
 * into the upsampler's terms, and both the public query and the conversion go through it, so they
 * cannot disagree on those. The conversion then also demands a planar little-endian layout. A
 * semi-planar frame can therefore pass the query and still be refused by the conversion until it
 * has been repacked.
 */
#include "convert_guided.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "convert.h"

namespace nkvideo {

namespace {

// BT470BG and SMPTE170M are two tags for the same BT.601 coefficients. Any other unlisted tag,
// BT.2020 constant luminance included, leaves *out alone and rules the guided path out.
bool matrix_of(AVColorSpace m, nk_vlkit::YcbcrMatrix* out) {
  switch (m) {
    case AVCOL_SPC_BT709:
      *out = nk_vlkit::YcbcrMatrix::kBt709;
      return true;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      *out = nk_vlkit::YcbcrMatrix::kBt601;
      return true;
    case AVCOL_SPC_BT2020_NCL:
      *out = nk_vlkit::YcbcrMatrix::kBt2020;
      return true;
    default:
      return false;
  }
}

// The siting as the plain conversion reads it; false for the top and bottom sitings.
bool siting_of(const AVFrame* frame, nk_vlkit::ChromaSiting* out) {
  AVChromaLocation loc = frame->chroma_location;
  if (loc == AVCHROMA_LOC_UNSPECIFIED)
    loc = frame->format == AV_PIX_FMT_YUVJ420P ? AVCHROMA_LOC_CENTER : AVCHROMA_LOC_LEFT;
  if (loc == AVCHROMA_LOC_LEFT) {
    *out = nk_vlkit::ChromaSiting::kLeft;
    return true;
  }
  if (loc == AVCHROMA_LOC_CENTER) {
    *out = nk_vlkit::ChromaSiting::kCenter;
    return true;
  }
  return false;
}

bool format_of(const AVFrame* frame, TextureFormat format, nk_vlkit::Yuv420Format* f, int* depth) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  if (format != TextureFormat::RGBA8 || !d || frame->width <= 0 || frame->height <= 0) return false;
  if (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                  AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_ALPHA))
    return false;
  // A shift of 1 in both directions means chroma halved both ways; 4:2:2 has a vertical shift of 0
  // and fails. Components are counted, not planes, so NV12 passes.
  if (d->nb_components != 3 || d->log2_chroma_w != 1 || d->log2_chroma_h != 1) return false;
  *depth = d->comp[0].depth;
  if (*depth < 8 || *depth > 16) return false;
  const YuvInterpretation yi = interpret_frame(frame);
  // A false here can leave *f and *depth partly filled, so callers use them only after true.
  if (yi.is_rgb || !matrix_of(yi.matrix, &f->matrix) || !siting_of(frame, &f->siting)) return false;
  f->full_range = yi.full_range;
  return true;
}

}  // namespace

bool parse_chroma_upsample(const std::string& word, ChromaUpsample* out) {
  if (word == "plain") {
    *out = ChromaUpsample::kPlain;
    return true;
  }
  if (word == "guided") {
    *out = ChromaUpsample::kGuided;
    return true;
  }
  return false;
}

const char* chroma_upsample_name(ChromaUpsample c) { return c == ChromaUpsample::kGuided ? "guided" : "plain"; }

bool guided_chroma_applies(const AVFrame* frame, TextureFormat format) {
  nk_vlkit::Yuv420Format f;
  int depth = 0;
  return format_of(frame, format, &f, &depth);
}

bool GuidedChroma::convert(const AVFrame* frame, TextureFormat format, std::vector<uint8_t>* out) {
  nk_vlkit::Yuv420Format f;
  int depth = 0;
  if (!format_of(frame, format, &f, &depth)) return false;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  // Planar, little-endian, one sample per element.
  if (!(d->flags & AV_PIX_FMT_FLAG_PLANAR) || (d->flags & AV_PIX_FMT_FLAG_BE)) return false;
  // NV12 stops here, because its U and V share plane 1 with a step of 2, and so does P010, whose
  // samples are shifted up by 6 bits. A negative linesize (rows stored bottom-up) is refused too.
  for (int c = 0; c < 3; ++c) {
    const AVComponentDescriptor& k = d->comp[c];
    if (k.plane != c || k.shift != 0 || k.offset != 0 || k.depth != depth || k.step != (depth > 8 ? 2 : 1) ||
        frame->linesize[c] <= 0)
      return false;
  }
  const int w = frame->width, h = frame->height;
  // Resized only after the last check, so a refused frame leaves *out untouched for the plain
  // conversion.
  out->resize(static_cast<size_t>(w) * h * 4);
  // The linesizes are in bytes in both branches, even where the pointers are to 16-bit samples.
  if (depth == 8)
    upsampler_.convert(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1], frame->data[2],
                       frame->linesize[2], w, h, f, nk_vlkit::kChromaLumaSigma, out->data());
  else
    upsampler_.convert(reinterpret_cast<const uint16_t*>(frame->data[0]), frame->linesize[0],
                       reinterpret_cast<const uint16_t*>(frame->data[1]), frame->linesize[1],
                       reinterpret_cast<const uint16_t*>(frame->data[2]), frame->linesize[2], depth, w, h, f,
                       nk_vlkit::kChromaLumaSigma, out->data());
  return true;
}

}  // namespace nkvideo
