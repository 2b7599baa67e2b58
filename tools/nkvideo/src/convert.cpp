/*
 * Turns decoded frames into tightly packed four-byte texels (RGBA8 or RGB10A2) and turns RGBA
 * pixels back into frames for output. FrameToTexture::convert sorts the source by pixel format:
 * planar YUV goes straight to the matrix step, other YUV is first repacked to a planar equivalent,
 * and the rest goes through libswscale. The matrix step tries guided chroma if selected, then
 * zimg, then the code's own threaded loop, each falling back to the next. Scaler contexts, the
 * zimg graph and work buffers are cached in the objects and rebuilt when the frame geometry or
 * format changes, so one object must not be used by two threads at once.
 */
#include "convert.h"

extern "C" {
#include <libavutil/common.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
#include <zimg.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace nkvideo {

namespace {

// The green weight is not stored; it follows as 1 - kr - kb.
struct Coeffs {
  double kr, kb;
};

// Luma weights of a matrix; false when it has none (constant luminance, YCgCo, ICtCp, ...).
bool matrix_coeffs(AVColorSpace m, Coeffs* k) {
  switch (m) {
    case AVCOL_SPC_BT709:
      *k = {0.2126, 0.0722};
      return true;  // ITU-R BT.709
    case AVCOL_SPC_FCC:
      *k = {0.30, 0.11};
      return true;  // 47 CFR 73.682
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      *k = {0.299, 0.114};
      return true;  // ITU-R BT.601
    case AVCOL_SPC_SMPTE240M:
      *k = {0.212, 0.087};
      return true;  // SMPTE 240M
    case AVCOL_SPC_BT2020_NCL:
      *k = {0.2627, 0.0593};
      return true;  // ITU-R BT.2020
    default:
      return false;
  }
}

// These formats mean full range by themselves, whatever the frame's color_range says.
bool is_full_range_format(AVPixelFormat f) {
  return f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P || f == AV_PIX_FMT_YUVJ440P ||
         f == AV_PIX_FMT_YUVJ411P;
}

// YUV (or YUVA) in planes 0, 1, 2 (3), little-endian, 8 to 16 bits, one sample per element.
bool is_planar_yuv(const AVPixFmtDescriptor* d) {
  // Big-endian and float formats are refused because the samples are later read directly as native
  // unsigned integers.
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL |
                         AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_FLOAT)))
    return false;
  if (!(d->flags & AV_PIX_FMT_FLAG_PLANAR) || d->nb_components < 3) return false;
  const int depth = d->comp[0].depth;
  if (depth < 8 || depth > 16) return false;
  // Component c must fill plane c with no shift, offset or interleaving, which lets later code
  // index a row as a plain array. NV12 fails since both chroma components share plane 1; P010
  // fails as well, its samples being shifted up within the word.
  for (int c = 0; c < d->nb_components; ++c) {
    const AVComponentDescriptor& k = d->comp[c];
    if (k.plane != c || k.shift != 0 || k.offset != 0 || k.depth != depth || k.step != (depth > 8 ? 2 : 1))
      return false;
  }
  return true;
}

// Asking for three components keeps grey formats out; they take the libswscale path of convert()
// instead.
bool is_yuv(const AVPixFmtDescriptor* d) {
  return d && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL)) &&
         d->nb_components >= 3;
}

// The planar format with the same subsampling, depth and alpha (for packed and semi-planar YUV).
AVPixelFormat planar_equivalent(const AVPixFmtDescriptor* src) {
  // The first match in libavutil's table wins: NV12 leads to yuv420p, P010 to the little-endian
  // yuv420p10. The full-range J formats are skipped because interpret_frame() would then read a
  // limited-range frame as full range.
  for (const AVPixFmtDescriptor* d = av_pix_fmt_desc_next(nullptr); d; d = av_pix_fmt_desc_next(d)) {
    if (!is_planar_yuv(d) || d->nb_components != src->nb_components) continue;
    if (d->log2_chroma_w != src->log2_chroma_w || d->log2_chroma_h != src->log2_chroma_h) continue;
    if (d->comp[0].depth != src->comp[0].depth) continue;
    const AVPixelFormat f = av_pix_fmt_desc_get_id(d);
    if (is_full_range_format(f)) continue;
    return f;
  }
  return AV_PIX_FMT_NONE;
}

// Position of chroma sample i in luma samples: factor * i + offset, per axis.
void chroma_siting(AVChromaLocation loc, bool jpeg, int log2_w, int log2_h, double* hoff, double* voff) {
  if (loc == AVCHROMA_LOC_UNSPECIFIED) loc = jpeg ? AVCHROMA_LOC_CENTER : AVCHROMA_LOC_LEFT;
  // With 4:2:0 both factors are 2: a left-sited sample has offset 0, a centred one (2 - 1) / 2 =
  // 0.5, a bottom one 1. An axis without subsampling has factor 1 and every offset comes to 0.
  const double sx = 1 << log2_w, sy = 1 << log2_h;
  const bool left = loc == AVCHROMA_LOC_LEFT || loc == AVCHROMA_LOC_TOPLEFT || loc == AVCHROMA_LOC_BOTTOMLEFT;
  const bool top = loc == AVCHROMA_LOC_TOPLEFT || loc == AVCHROMA_LOC_TOP;
  const bool bottom = loc == AVCHROMA_LOC_BOTTOMLEFT || loc == AVCHROMA_LOC_BOTTOM;
  *hoff = left ? 0.0 : (sx - 1) / 2;
  *voff = top ? 0.0 : bottom ? sy - 1 : (sy - 1) / 2;
}

// The value at a luma position is sample i0 moved towards sample i1 by the fraction t, with t in
// [0, 1).
struct Tap {
  int i0, i1;
  float t;
};
// Linear interpolation taps from n luma positions to a plane of m samples at factor * i + offset.
std::vector<Tap> taps(int n, int m, double factor, double offset) {
  std::vector<Tap> out(static_cast<size_t>(n));
  for (int x = 0; x < n; ++x) {
    // Inverts position = factor * i + offset. With factor 2 and offset 0.5, x = 1 gives 0.25, a
    // quarter of the way from sample 0 to sample 1.
    const double c = (x - offset) / factor;
    int i0 = static_cast<int>(std::floor(c));
    double t = c - i0;
    // Positions beyond the first or last chroma sample repeat that sample. In the example above x
    // = 0 gives -0.25, which becomes sample 0 with t = 0; i1 is likewise held at m - 1, so no read
    // leaves the plane.
    if (i0 < 0) i0 = 0, t = 0;
    if (i0 >= m - 1) i0 = m - 1, t = 0;
    out[static_cast<size_t>(x)] = {i0, std::min(i0 + 1, m - 1), static_cast<float>(t)};
  }
  return out;
}

// T must fit the depth: uint8_t for 8 bits, uint16_t above. The caller provides width * height * 4
// bytes at out, and the planes must have passed is_planar_yuv().
template <typename T>
void planar_yuv_to_texels(const AVFrame* f, const AVPixFmtDescriptor* d, const Coeffs& k, bool full, double hoff,
                          double voff, TextureFormat format, uint8_t* out) {
  const int w = f->width, h = f->height, depth = d->comp[0].depth;
  // Rounded up, since an odd size has one more chroma sample: a width of 5 in 4:2:0 has 3 chroma
  // columns.
  const int cw = AV_CEIL_RSHIFT(w, d->log2_chroma_w), ch = AV_CEIL_RSHIFT(h, d->log2_chroma_h);
  const std::vector<Tap> tx = taps(w, cw, 1 << d->log2_chroma_w, hoff);
  const std::vector<Tap> ty = taps(h, ch, 1 << d->log2_chroma_h, voff);
  // s scales the 8-bit limited-range levels to the depth. For 10 bits s is 4 and max is 1023, so
  // limited luma starts at 64 and spans 876 codes, and chroma is centred on 512 and spans 896.
  const double s = std::ldexp(1.0, depth - 8), max = std::ldexp(1.0, depth) - 1;
  // Y' = (Y - y0) * ys, Cb = (U - c0) * cs, Cr = (V - c0) * cs.
  const float y0 = static_cast<float>(full ? 0 : 16 * s), ys = static_cast<float>(full ? 1 / max : 1 / (219 * s));
  const float c0 = static_cast<float>(128 * s), cs = static_cast<float>(full ? 1 / max : 1 / (224 * s));
  const double kg = 1 - k.kr - k.kb;
  // These come from solving Y' = kr R' + kg G' + kb B' with Cb and Cr in [-0.5, 0.5]. For BT.709
  // rv is 1.5748, bu 1.8556, gu about 0.1873 and gv about 0.4681.
  const float rv = static_cast<float>(2 * (1 - k.kr)), bu = static_cast<float>(2 * (1 - k.kb));
  const float gu = static_cast<float>(2 * k.kb * (1 - k.kb) / kg), gv = static_cast<float>(2 * k.kr * (1 - k.kr) / kg);
  const float amax = static_cast<float>(max);
  const bool alpha = d->nb_components == 4;
  const bool ten = format == TextureFormat::RGB10A2;
  const float scale = ten ? 1023.0f : 255.0f;
  // The clamp is needed because valid YUV codes can fall outside the RGB cube, and converting a
  // negative float to an unsigned integer is undefined.
  auto code = [scale](float v) {
    v = v < 0 ? 0 : (v > 1 ? 1 : v);
    return static_cast<uint32_t>(std::floor(v * scale + 0.5f));  // v >= 0: round half up
  };
  // linesize counts bytes, so the row offset is added before the cast to T.
  auto row = [f](int plane, int y) {
    return reinterpret_cast<const T*>(f->data[plane] + static_cast<ptrdiff_t>(y) * f->linesize[plane]);
  };

  // Rows [y_begin, y_end): chroma rows are interpolated along x once (Cb and Cr, scaled) and kept
  // while luma rows use them.
  auto rows = [&](int y_begin, int y_end) {
    struct ChromaRow {
      int index = -1;
      std::vector<float> cb, cr;
    };
    // A luma row needs at most two chroma rows, i0 and i1. The cache is local to each call of
    // rows, so the bands share nothing they write.
    ChromaRow cache[2];
    auto chroma_row = [&](int j) -> const ChromaRow& {
      for (ChromaRow& c : cache)
        if (c.index == j) return c;
      // Replaces the row with the lower index. Luma rows are visited downwards, so that one is no
      // longer needed, and fetching i1 can't overwrite the i0 row the caller still refers to.
      ChromaRow& c = cache[0].index < cache[1].index ? cache[0] : cache[1];
      c.index = j;
      c.cb.resize(static_cast<size_t>(w));
      c.cr.resize(static_cast<size_t>(w));
      const T* u = row(1, j);
      const T* v = row(2, j);
      for (int x = 0; x < w; ++x) {
        const Tap& t = tx[x];
        c.cb[x] = (u[t.i0] + (u[t.i1] - static_cast<float>(u[t.i0])) * t.t - c0) * cs;
        c.cr[x] = (v[t.i0] + (v[t.i1] - static_cast<float>(v[t.i0])) * t.t - c0) * cs;
      }
      return c;
    };
    for (int y = y_begin; y < y_end; ++y) {
      const ChromaRow& a = chroma_row(ty[y].i0);
      const ChromaRow& b = chroma_row(ty[y].i1);
      const float fy = ty[y].t;
      const T* py = row(0, y);
      const T* pa = alpha ? row(3, y) : nullptr;
      uint8_t* o = out + static_cast<size_t>(y) * w * 4;
      for (int x = 0; x < w; ++x) {
        // Second half of the bilinear upsampling: the rows are already interpolated along x, so
        // only the blend between the two rows is left.
        const float cb = a.cb[x] + (b.cb[x] - a.cb[x]) * fy;
        const float cr = a.cr[x] + (b.cr[x] - a.cr[x]) * fy;
        const float yy = (py[x] - y0) * ys;
        const uint32_t r = code(yy + rv * cr), g = code(yy - gu * cb - gv * cr), bl = code(yy + bu * cb);
        if (ten) {
          // Red takes the lowest ten bits, then green and blue, with the two alpha bits set to
          // opaque; an alpha plane is not used here. Writing the bytes one by one, lowest first,
          // gives the same layout on any host.
          const uint32_t v = r | (g << 10) | (bl << 20) | (3u << 30);
          o[x * 4] = static_cast<uint8_t>(v);
          o[x * 4 + 1] = static_cast<uint8_t>(v >> 8);
          o[x * 4 + 2] = static_cast<uint8_t>(v >> 16);
          o[x * 4 + 3] = static_cast<uint8_t>(v >> 24);
        } else {
          o[x * 4] = static_cast<uint8_t>(r);
          o[x * 4 + 1] = static_cast<uint8_t>(g);
          o[x * 4 + 2] = static_cast<uint8_t>(bl);
          // Alpha is scaled from the full range of the depth even when the colour is limited
          // range: 1023 in a 10-bit plane becomes 255.
          o[x * 4 + 3] = alpha ? static_cast<uint8_t>(std::floor(pa[x] * 255.0f / amax + 0.5f)) : 255;
        }
      }
    }
  };

  // Bands of at least 64 rows on up to four threads (the caller's among them).
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  // 1080 rows allow 16 bands by height, so four threads take 270 rows each if the machine has
  // them. A height of 100 gives one band and starts no thread.
  const int bands = static_cast<int>(std::min<unsigned>({4u, hw, static_cast<unsigned>(std::max(1, h / 64))}));
  std::vector<std::thread> workers;
  // Each band ends where the next begins, so the rows are covered once with no gap and no two
  // threads write the same output. The lambda refers to locals of this function, hence the join
  // before returning.
  for (int b = 1; b < bands; ++b) workers.emplace_back(rows, h * b / bands, h * (b + 1) / bands);
  rows(0, h / bands);
  for (std::thread& t : workers) t.join();
}

}  // namespace

// Gives the matrix and range that the conversion will assume, also used for the text the commands
// print. Whatever is_yuv() refuses, grey and palette included, is reported as full-range RGB.
YuvInterpretation interpret_frame(const AVFrame* frame) {
  YuvInterpretation y;
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(frame->format);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
  if (!is_yuv(d)) {
    y.is_rgb = true;
    y.full_range = true;
    return y;
  }
  y.matrix = frame->colorspace;
  // A missing matrix is guessed from the height: 576 rows get the BT.601 weights, 720 rows BT.709.
  // A matrix that is set but unsupported is kept, so that convert_planar_yuv() can refuse it by
  // name.
  if (y.matrix == AVCOL_SPC_UNSPECIFIED || y.matrix == AVCOL_SPC_RESERVED)
    y.matrix = frame->height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  // An unspecified range counts as limited unless the pixel format itself means full range.
  y.full_range = frame->color_range == AVCOL_RANGE_JPEG || is_full_range_format(fmt);
  return y;
}

std::string describe(const YuvInterpretation& y) {
  if (y.is_rgb) return "RGB";
  return std::string(av_color_space_name(y.matrix)) + (y.full_range ? " full range" : " limited range");
}

// Members that were never created are null, which each of these calls accepts.
FrameToTexture::~FrameToTexture() {
  sws_freeContext(sws_);
  av_frame_free(&repacked_);
  zimg_filter_graph_free(zimg_);
  std::free(zimg_tmp_);
  std::free(zimg_rgb_);
}

namespace {

// Covers the same matrices as matrix_coeffs(), so the choice between zimg and the own loop does
// not depend on the matrix. Keep the two lists in step.
bool zimg_matrix(AVColorSpace m, zimg_matrix_coefficients_e* out) {
  switch (m) {
    case AVCOL_SPC_BT709:
      *out = ZIMG_MATRIX_BT709;
      return true;
    case AVCOL_SPC_BT470BG:
      *out = ZIMG_MATRIX_BT470_BG;
      return true;
    case AVCOL_SPC_SMPTE170M:
      *out = ZIMG_MATRIX_ST170_M;
      return true;
    case AVCOL_SPC_SMPTE240M:
      *out = ZIMG_MATRIX_ST240_M;
      return true;
    case AVCOL_SPC_FCC:
      *out = ZIMG_MATRIX_FCC;
      return true;
    case AVCOL_SPC_BT2020_NCL:
      *out = ZIMG_MATRIX_BT2020_NCL;
      return true;
    default:
      return false;
  }
}

// Uses the same default for an unspecified location as chroma_siting(), so that both paths place
// the chroma alike.
zimg_chroma_location_e zimg_siting(AVChromaLocation loc, bool jpeg) {
  if (loc == AVCHROMA_LOC_UNSPECIFIED) loc = jpeg ? AVCHROMA_LOC_CENTER : AVCHROMA_LOC_LEFT;
  switch (loc) {
    case AVCHROMA_LOC_CENTER:
      return ZIMG_CHROMA_CENTER;
    case AVCHROMA_LOC_TOPLEFT:
      return ZIMG_CHROMA_TOP_LEFT;
    case AVCHROMA_LOC_TOP:
      return ZIMG_CHROMA_TOP;
    case AVCHROMA_LOC_BOTTOMLEFT:
      return ZIMG_CHROMA_BOTTOM_LEFT;
    case AVCHROMA_LOC_BOTTOM:
      return ZIMG_CHROMA_BOTTOM;
    default:
      return ZIMG_CHROMA_LEFT;
  }
}

// zimg's alignment of plane addresses and strides on x86 (ZIMG_CPU_AUTO); the planes it writes
// here are allocated at 64.
constexpr uintptr_t kZimgAlign = 32;

}  // namespace

// False is not an error here: the caller goes on to its own loop. *out is untouched until the
// graph has run successfully, and the two output formats have the same byte layout as in
// planar_yuv_to_texels().
bool FrameToTexture::convert_with_zimg(const AVFrame* frame, const AVPixFmtDescriptor* d, const YuvInterpretation& yi,
                                       TextureFormat format, std::vector<uint8_t>* out) {
  zimg_matrix_coefficients_e matrix;
  const int depth = d->comp[0].depth;
  if (!zimg_matrix(yi.matrix, &matrix) || depth > 16 || d->log2_chroma_w > 2 || d->log2_chroma_h > 2 ||
      (d->flags & AV_PIX_FMT_FLAG_BE) || d->nb_components != 3)  // alpha: the own code
    return false;
  // Frames with an address or stride off the alignment, or with a negative stride (stored bottom
  // up), are left to the own loop.
  for (int p = 0; p < 3; ++p)
    if (reinterpret_cast<uintptr_t>(frame->data[p]) % kZimgAlign || frame->linesize[p] <= 0 ||
        frame->linesize[p] % static_cast<int>(kZimgAlign))
      return false;
  const int w = frame->width, h = frame->height;
  const bool ten = format == TextureFormat::RGB10A2;
  const zimg_chroma_location_e siting =
      zimg_siting(frame->chroma_location, is_full_range_format(static_cast<AVPixelFormat>(frame->format)));
  // The key holds everything the graph is built from; depth and subsampling are covered by the
  // pixel format number. Anything new that affects the graph has to be added here, or a stale
  // graph would be reused.
  const std::string key = std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(frame->format) + " " +
                          std::to_string(matrix) + " " + std::to_string(yi.full_range) + " " + std::to_string(siting) +
                          " " + std::to_string(ten);
  if (!zimg_ || key != zimg_key_) {
    // The old graph and buffers go first and their pointers are cleared, so that an early return
    // below leaves nothing for the destructor to free twice.
    zimg_filter_graph_free(zimg_);
    zimg_ = nullptr;
    std::free(zimg_tmp_);
    std::free(zimg_rgb_);
    zimg_tmp_ = zimg_rgb_ = nullptr;
    zimg_image_format src, dst;
    zimg_image_format_default(&src, ZIMG_API_VERSION);
    zimg_image_format_default(&dst, ZIMG_API_VERSION);
    src.width = dst.width = static_cast<unsigned>(w);
    src.height = dst.height = static_cast<unsigned>(h);
    src.pixel_type = depth > 8 ? ZIMG_PIXEL_WORD : ZIMG_PIXEL_BYTE;
    src.subsample_w = static_cast<unsigned>(d->log2_chroma_w);
    src.subsample_h = static_cast<unsigned>(d->log2_chroma_h);
    src.color_family = ZIMG_COLOR_YUV;
    src.matrix_coefficients = matrix;
    src.depth = static_cast<unsigned>(depth);
    src.pixel_range = yi.full_range ? ZIMG_RANGE_FULL : ZIMG_RANGE_LIMITED;
    src.chroma_location = siting;
    // No transfer or primaries conversion: both sides unspecified.
    src.transfer_characteristics = dst.transfer_characteristics = ZIMG_TRANSFER_UNSPECIFIED;
    src.color_primaries = dst.color_primaries = ZIMG_PRIMARIES_UNSPECIFIED;
    dst.pixel_type = ten ? ZIMG_PIXEL_WORD : ZIMG_PIXEL_BYTE;
    dst.color_family = ZIMG_COLOR_RGB;
    dst.matrix_coefficients = ZIMG_MATRIX_RGB;
    dst.depth = ten ? 10 : 8;
    // Full-range RGB codes, 0 to 255 or 0 to 1023, as the own loop writes them.
    dst.pixel_range = ZIMG_RANGE_FULL;
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    // Bilinear chroma and no dithering match the linear taps and plain rounding of the own loop.
    params.resample_filter_uv = ZIMG_RESIZE_BILINEAR;
    params.dither_type = ZIMG_DITHER_NONE;
    zimg_ = zimg_filter_graph_build(&src, &dst, &params);
    size_t tmp_size = 0;
    // On failure zimg_ is left null, which forces a new build on the next call whatever the key
    // says.
    if (!zimg_ || zimg_filter_graph_get_tmp_size(zimg_, &tmp_size) != ZIMG_ERROR_SUCCESS) {
      zimg_filter_graph_free(zimg_);
      zimg_ = nullptr;
      return false;
    }
    // Rounds the row size up to the alignment: 1921 samples of two bytes are 3842 bytes and get a
    // stride of 3872.
    zimg_stride_ = (static_cast<size_t>(w) * (ten ? 2 : 1) + kZimgAlign - 1) / kZimgAlign * kZimgAlign;
    // aligned_alloc wants a size that is a multiple of the alignment. The extra unit also keeps
    // the request above zero when the graph needs no scratch memory.
    zimg_tmp_ = std::aligned_alloc(kZimgAlign, (tmp_size + kZimgAlign - 1) / kZimgAlign * kZimgAlign + kZimgAlign);
    zimg_rgb_ = std::aligned_alloc(kZimgAlign, zimg_stride_ * static_cast<size_t>(h) * 3);
    if (!zimg_tmp_ || !zimg_rgb_) {
      zimg_filter_graph_free(zimg_);
      zimg_ = nullptr;
      return false;
    }
    zimg_key_ = key;
  }
  zimg_image_buffer_const src_buf;
  zimg_image_buffer dst_buf;
  std::memset(&src_buf, 0, sizeof(src_buf));
  std::memset(&dst_buf, 0, sizeof(dst_buf));
  src_buf.version = dst_buf.version = ZIMG_API_VERSION;
  uint8_t* rgb = static_cast<uint8_t*>(zimg_rgb_);
  const size_t plane_bytes = zimg_stride_ * static_cast<size_t>(h);
  for (int p = 0; p < 3; ++p) {
    src_buf.plane[p].data = frame->data[p];
    src_buf.plane[p].stride = frame->linesize[p];
    // Tells zimg that the buffer holds the whole plane and not a ring of a few lines.
    src_buf.plane[p].mask = ZIMG_BUFFER_MAX;
    dst_buf.plane[p].data = rgb + plane_bytes * static_cast<size_t>(p);  // R, G, B
    dst_buf.plane[p].stride = static_cast<ptrdiff_t>(zimg_stride_);
    dst_buf.plane[p].mask = ZIMG_BUFFER_MAX;
  }
  if (zimg_filter_graph_process(zimg_, &src_buf, &dst_buf, zimg_tmp_, nullptr, nullptr, nullptr, nullptr) !=
      ZIMG_ERROR_SUCCESS)
    return false;
  out->resize(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    const size_t row = zimg_stride_ * static_cast<size_t>(y);
    uint8_t* o = out->data() + static_cast<size_t>(y) * w * 4;
    // zimg wrote three separate planes with padded rows; here they are interleaved into texels
    // without padding. The 10-bit samples need no mask, as the graph's output depth is 10.
    if (ten) {
      const auto* r = reinterpret_cast<const uint16_t*>(rgb + row);
      const auto* g = reinterpret_cast<const uint16_t*>(rgb + plane_bytes + row);
      const auto* b = reinterpret_cast<const uint16_t*>(rgb + 2 * plane_bytes + row);
      for (int x = 0; x < w; ++x) {
        const uint32_t v = static_cast<uint32_t>(r[x]) | (static_cast<uint32_t>(g[x]) << 10) |
                           (static_cast<uint32_t>(b[x]) << 20) | (3u << 30);
        o[x * 4] = static_cast<uint8_t>(v);
        o[x * 4 + 1] = static_cast<uint8_t>(v >> 8);
        o[x * 4 + 2] = static_cast<uint8_t>(v >> 16);
        o[x * 4 + 3] = static_cast<uint8_t>(v >> 24);
      }
    } else {
      const uint8_t* r = rgb + row;
      const uint8_t* g = rgb + plane_bytes + row;
      const uint8_t* b = rgb + 2 * plane_bytes + row;
      for (int x = 0; x < w; ++x) {
        o[x * 4] = r[x];
        o[x * 4 + 1] = g[x];
        o[x * 4 + 2] = b[x];
        o[x * 4 + 3] = 255;
      }
    }
  }
  return true;
}

// Rearranges the samples at the same size, with no matrix or range change. The frame returned
// through out belongs to this object and is overwritten by the next repack, so the caller must not
// free or keep it.
bool FrameToTexture::repack(const AVFrame* frame, AVPixelFormat to, AVFrame** out, std::string* error) {
  const int w = frame->width, h = frame->height;
  const AVPixelFormat src = static_cast<AVPixelFormat>(frame->format);
  // convert() uses the same sws_ and the same four cached values for RGB sources, so both places
  // must compare and store all of them.
  if (!sws_ || w != w_ || h != h_ || src != src_fmt_ || to != dst_fmt_) {
    sws_freeContext(sws_);
    sws_ = sws_getContext(w, h, src, w, h, to, SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!sws_) {
      *error = std::string("no conversion from ") + av_get_pix_fmt_name(src) + " to " + av_get_pix_fmt_name(to);
      return false;
    }
    w_ = w;
    h_ = h;
    src_fmt_ = src;
    dst_fmt_ = to;
  }
  // Checked apart from the context, because the RGB path of convert() can replace sws_ without
  // touching this frame.
  if (!repacked_ || repacked_->width != w || repacked_->height != h || repacked_->format != to) {
    av_frame_free(&repacked_);
    repacked_ = av_frame_alloc();
    repacked_->format = to;
    repacked_->width = w;
    repacked_->height = h;
    if (av_frame_get_buffer(repacked_, 0) < 0) {
      *error = "out of memory";
      return false;
    }
  }
  sws_scale(sws_, frame->data, frame->linesize, 0, h, repacked_->data, repacked_->linesize);
  // The matrix, range, chroma location and height rule are later read from the repacked frame, so
  // the source's colour properties have to travel with it.
  av_frame_copy_props(repacked_, frame);
  *out = repacked_;
  return true;
}

bool FrameToTexture::convert_planar_yuv(const AVFrame* frame, TextureFormat format, std::vector<uint8_t>* out,
                                        std::string* error) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  const YuvInterpretation yi = interpret_frame(frame);
  Coeffs k;
  // Tested before any path is tried, so an unsupported matrix fails the same way whichever
  // upsampling is selected, although only the last path uses k.
  if (!matrix_coeffs(yi.matrix, &k)) {
    *error = std::string("colour matrix ") + av_color_space_name(yi.matrix) + " is not supported";
    return false;
  }
  if (chroma_ == ChromaUpsample::kGuided) {
    // Created on first use, so frames converted without guided chroma never pay for it. If it
    // returns false, the ordinary paths below take the frame.
    if (!guided_) guided_ = std::make_unique<GuidedChroma>();
    if (guided_->convert(frame, format, out)) return true;
  }
  if (convert_with_zimg(frame, d, yi, format, out)) return true;
  double hoff = 0, voff = 0;
  chroma_siting(frame->chroma_location, is_full_range_format(static_cast<AVPixelFormat>(frame->format)),
                d->log2_chroma_w, d->log2_chroma_h, &hoff, &voff);
  out->resize(static_cast<size_t>(frame->width) * frame->height * 4);
  // Samples deeper than 8 bits occupy two bytes each, so the depth chooses the element type.
  if (d->comp[0].depth > 8)
    planar_yuv_to_texels<uint16_t>(frame, d, k, yi.full_range, hoff, voff, format, out->data());
  else
    planar_yuv_to_texels<uint8_t>(frame, d, k, yi.full_range, hoff, voff, format, out->data());
  return true;
}

// The order of the tests matters: planar YUV is also accepted by is_yuv(), and must be caught
// first to avoid a needless repack. On false, error holds the reason.
bool FrameToTexture::convert(const AVFrame* frame, TextureFormat format, std::vector<uint8_t>* out,
                             std::string* error) {
  const int w = frame->width, h = frame->height;
  const AVPixelFormat src = static_cast<AVPixelFormat>(frame->format);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(src);
  const char* name = av_get_pix_fmt_name(src);
  if (!d || (d->flags & AV_PIX_FMT_FLAG_HWACCEL)) {
    *error = std::string("pixel format ") + (name ? name : "unknown") + " is not supported";
    return false;
  }
  if (is_planar_yuv(d)) return convert_planar_yuv(frame, format, out, error);
  if (is_yuv(d)) {
    const AVPixelFormat planar = planar_equivalent(d);
    AVFrame* p = nullptr;
    if (planar == AV_PIX_FMT_NONE || !sws_isSupportedInput(src)) {
      *error = std::string("pixel format ") + name + " is not supported";
      return false;
    }
    if (!repack(frame, planar, &p, error)) return false;
    return convert_planar_yuv(p, format, out, error);
  }
  // RGB, palette and grey sources: repacked by libswscale (no matrix).
  if (!sws_isSupportedInput(src)) {
    *error = std::string("pixel format ") + name + " is not supported";
    return false;
  }
  // For ten bits the scaler writes three separate planes, which are packed into words below; for
  // eight bits it writes RGBA straight into the output.
  const AVPixelFormat dst = format == TextureFormat::RGB10A2 ? AV_PIX_FMT_GBRP10LE : AV_PIX_FMT_RGBA;
  if (!sws_ || w != w_ || h != h_ || src != src_fmt_ || dst != dst_fmt_) {
    sws_freeContext(sws_);
    sws_ = sws_getContext(w, h, src, w, h, dst, SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!sws_) {
      *error = std::string("no conversion from ") + name + " to " + av_get_pix_fmt_name(dst);
      return false;
    }
    w_ = w;
    h_ = h;
    src_fmt_ = src;
    dst_fmt_ = dst;
  }
  out->resize(static_cast<size_t>(w) * h * 4);
  if (format == TextureFormat::RGB10A2) {
    const size_t n = static_cast<size_t>(w) * h;
    planar_.resize(n * 3);
    // The planes of this format come in the order green, blue, red, which is why r is read from
    // the third one. Strides are in bytes, two per sample.
    uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(planar_.data()), reinterpret_cast<uint8_t*>(planar_.data() + n),
                          reinterpret_cast<uint8_t*>(planar_.data() + 2 * n), nullptr};
    int strides[4] = {w * 2, w * 2, w * 2, 0};
    sws_scale(sws_, frame->data, frame->linesize, 0, h, planes, strides);
    const uint16_t* g = planar_.data();
    const uint16_t* b = planar_.data() + n;
    const uint16_t* r = planar_.data() + 2 * n;
    uint8_t* o = out->data();
    for (size_t i = 0; i < n; ++i) {
      // The mask keeps each sample within its ten bits, so that no channel can spill into its
      // neighbour.
      const uint32_t v = (r[i] & 0x3FFu) | ((g[i] & 0x3FFu) << 10) | ((b[i] & 0x3FFu) << 20) | (3u << 30);
      o[i * 4] = static_cast<uint8_t>(v);
      o[i * 4 + 1] = static_cast<uint8_t>(v >> 8);
      o[i * 4 + 2] = static_cast<uint8_t>(v >> 16);
      o[i * 4 + 3] = static_cast<uint8_t>(v >> 24);
    }
    return true;
  }
  uint8_t* planes[4] = {out->data(), nullptr, nullptr, nullptr};
  int strides[4] = {w * 4, 0, 0, 0};
  sws_scale(sws_, frame->data, frame->linesize, 0, h, planes, strides);
  // A source without alpha is made opaque explicitly; one with alpha keeps what the scaler wrote.
  if (!(d->flags & AV_PIX_FMT_FLAG_ALPHA))
    for (size_t i = 3; i < out->size(); i += 4) (*out)[i] = 255;
  return true;
}

RgbaToFrame::~RgbaToFrame() { sws_freeContext(sws_); }

// dst must arrive with its format set and its buffers allocated for width by height; only the
// pixels are written, not the frame's colour tags.
bool RgbaToFrame::convert(const uint8_t* rgba, int width, int height, AVFrame* dst, std::string* error) {
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(dst->format);
  // Copied row by row, because the frame's rows may be padded: linesize can be larger than width *
  // 4.
  if (fmt == AV_PIX_FMT_RGBA) {
    for (int y = 0; y < height; ++y)
      std::memcpy(dst->data[0] + static_cast<size_t>(y) * dst->linesize[0], rgba + static_cast<size_t>(y) * width * 4,
                  static_cast<size_t>(width) * 4);
    return true;
  }
  if (!sws_ || width != w_ || height != h_ || fmt != dst_fmt_) {
    sws_freeContext(sws_);
    sws_ = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, fmt,
                          SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
    if (!sws_) {
      *error = std::string("no conversion from rgba to ") + av_get_pix_fmt_name(fmt);
      return false;
    }
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // Full-range RGB in (1), limited-range output (0), with the BT.709 matrix; libswscale would
    // otherwise use BT.601 weights. Brightness 0 and 1 << 16 for contrast and saturation are
    // neutral. The settings stay with the context, so they are applied only when it is created.
    sws_setColorspaceDetails(sws_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    w_ = width;
    h_ = height;
    dst_fmt_ = fmt;
  }
  const uint8_t* planes[4] = {rgba, nullptr, nullptr, nullptr};
  const int strides[4] = {width * 4, 0, 0, 0};
  sws_scale(sws_, planes, strides, 0, height, dst->data, dst->linesize);
  return true;
}

std::vector<uint8_t> rgb10a2_to_rgba8(const std::vector<uint8_t>& words, int width, int height) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
  // Stops at the shorter of the two buffers; if words is too short, the remaining pixels stay
  // zero.
  for (size_t i = 0; i + 3 < words.size() && i + 3 < out.size(); i += 4) {
    const uint32_t v = static_cast<uint32_t>(words[i]) | (static_cast<uint32_t>(words[i + 1]) << 8) |
                       (static_cast<uint32_t>(words[i + 2]) << 16) | (static_cast<uint32_t>(words[i + 3]) << 24);
    for (int c = 0; c < 3; ++c) {
      const uint32_t code = (v >> (10 * c)) & 0x3FF;
      // Adding 511, half of the divisor, rounds to nearest: 1023 gives 255, and 512 gives 131071 /
      // 1023 = 128.
      out[i + c] = static_cast<uint8_t>((code * 255 + 511) / 1023);
    }
    out[i + 3] = 255;
  }
  return out;
}

// Expects straight, not premultiplied, alpha in fg, ignores the alpha of bg and writes opaque
// pixels. Each value is read before its place is written, so out may be the same buffer as fg or
// bg.
void composite_over(const uint8_t* fg, const uint8_t* bg, int width, int height, uint8_t* out) {
  const size_t n = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t a = fg[i * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      // With foreground 200, background 100 and alpha 128 the sum is 25600 + 12700 = 38300, and
      // (38300 + 127) / 255 gives 150. Alpha 255 returns the foreground exactly, alpha 0 the
      // background.
      const uint32_t v = fg[i * 4 + c] * a + bg[i * 4 + c] * (255 - a);
      out[i * 4 + c] = static_cast<uint8_t>((v + 127) / 255);
    }
    out[i * 4 + 3] = 255;
  }
}

}  // namespace nkvideo
