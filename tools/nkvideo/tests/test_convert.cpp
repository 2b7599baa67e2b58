// The tool's colour conversions against their formulas: YUV (each matrix, both ranges, 8 and
// 10 bits) to the kits' RGBA8 / RGB10A2 texels, RGBA to the encoders' YUV (BT.709 limited range,
// alpha), the RGB10_A2 texture upload, and the "over" composite.
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "convert.h"
#include "convert_guided.h"
#include "gpu.h"

using namespace nkvideo;

namespace {

// Luma weights of one matrix and the tag a frame carries for it. The green weight is not stored:
// encode and decode both derive it as 1 - kr - kb, so the three always add up to 1.
struct Matrix {
  AVColorSpace tag;
  double kr, kb;
};
// Tests pick entries by index: 0 must stay BT.709 and 3 must stay BT.2020 non-constant luminance.
// Add new matrices at the end.
const Matrix kMatrices[] = {{AVCOL_SPC_BT709, 0.2126, 0.0722},   {AVCOL_SPC_SMPTE170M, 0.299, 0.114},
                            {AVCOL_SPC_BT470BG, 0.299, 0.114},   {AVCOL_SPC_BT2020_NCL, 0.2627, 0.0593},
                            {AVCOL_SPC_SMPTE240M, 0.212, 0.087}, {AVCOL_SPC_FCC, 0.30, 0.11}};

// Colours of the test blocks (R'G'B' in [0, 1]).
const double kColours[][3] = {{0, 0, 0},          {1, 1, 1},          {0.5, 0.5, 0.5}, {1, 0, 0},
                              {0, 1, 0},          {0, 0, 1},          {1, 1, 0},       {0, 1, 1},
                              {1, 0, 1},          {0.9, 0.6, 0.45},   {0.1, 0.7, 0.2}, {0.2, 0.3, 0.8},
                              {0.02, 0.01, 0.03}, {0.97, 0.99, 0.95}, {0.6, 0.2, 0.1}, {0.33, 0.66, 0.5}};
// kCols * kRows indexes kColours directly, so the table needs at least 16 entries. kBlock must
// stay even, so that each 2 x 2 chroma cell lies in a single block, and above 4, or
// for_block_interiors visits no pixel.
constexpr int kBlock = 8, kCols = 4, kRows = 4;  // 16 blocks, 32 x 32 pixels
constexpr int kW = kBlock * kCols, kH = kBlock * kRows;

struct Yuv {
  int y, u, v;
};

// Codes of an R'G'B' colour under a matrix, at `bits`, limited or full range.
Yuv encode(const double rgb[3], const Matrix& m, int bits, bool full) {
  // The weights sum to 1, so grey gives y equal to the grey value and both colour differences
  // zero, which lands on the chroma midpoint.
  const double kg = 1 - m.kr - m.kb;
  const double y = m.kr * rgb[0] + kg * rgb[1] + m.kb * rgb[2];
  // The divisors scale both differences to [-0.5, 0.5]: pure blue has y = kb, so cb = (1 - kb) /
  // (2 * (1 - kb)) = 0.5.
  const double cb = (rgb[2] - y) / (2 * (1 - m.kb)), cr = (rgb[0] - y) / (2 * (1 - m.kr));
  // s scales the 8-bit constants to the depth: 1 for 8 bits, 4 for 10 bits. max is the top code,
  // 255 or 1023.
  const double s = std::ldexp(1.0, bits - 8), max = std::ldexp(1.0, bits) - 1;
  // The clamp is needed in full range: pure blue at 8 bits gives 128 + 0.5 * 255 = 255.5, which
  // would round to 256 and wrap to 0 when stored in a byte.
  auto code = [&](double v) { return static_cast<int>(std::lround(std::min(max, std::max(0.0, v)))); };
  if (full) return {code(y * max), code(128 * s + cb * max), code(128 * s + cr * max)};
  // White at 8 bits gives luma 16 + 219 = 235, and at 10 bits 64 + 876 = 940. Chroma spans 224
  // steps around 128, so pure blue reaches 240.
  return {code(16 * s + 219 * s * y), code(128 * s + 224 * s * cb), code(128 * s + 224 * s * cr)};
}

// R'G'B' in [0, 1] of codes: the reference of the input conversion.
void decode(const Yuv& c, const Matrix& m, int bits, bool full, double rgb[3]) {
  // Uses the same scale and top code as encode; the two must change together, since the tests
  // chain them to get their reference values.
  const double s = std::ldexp(1.0, bits - 8), max = std::ldexp(1.0, bits) - 1;
  const double y = full ? c.y / max : (c.y - 16 * s) / (219 * s);
  const double cb = full ? (c.u - 128 * s) / max : (c.u - 128 * s) / (224 * s);
  const double cr = full ? (c.v - 128 * s) / max : (c.v - 128 * s) / (224 * s);
  const double kg = 1 - m.kr - m.kb;
  rgb[0] = y + 2 * (1 - m.kr) * cr;
  rgb[2] = y + 2 * (1 - m.kb) * cb;
  // Green comes from solving the luma equation y = kr R + kg G + kb B, so red and blue must
  // already be set and must not be clamped yet.
  rgb[1] = (y - m.kr * rgb[0] - m.kb * rgb[2]) / kg;
  // Rounded codes can decode slightly outside [0, 1], while a texel can only hold values inside
  // it, so the reference is clipped the same way.
  for (int i = 0; i < 3; ++i) rgb[i] = std::min(1.0, std::max(0.0, rgb[i]));
}

// A 4:2:0 frame of flat blocks, one colour each.
AVFrame* block_frame(AVPixelFormat fmt, const Matrix& m, bool full, AVColorRange range_tag) {
  // The caller owns the returned frame and releases it with av_frame_free. `full` picks the codes
  // that are written and range_tag only the label, so a test can write limited-range codes and
  // leave the frame untagged.
  AVFrame* f = av_frame_alloc();
  f->format = fmt;
  f->width = kW;
  f->height = kH;
  // Format, width and height must be set before this call, because libavutil sizes the planes from
  // them.
  av_frame_get_buffer(f, 0);
  f->colorspace = m.tag;
  f->color_range = range_tag;
  const int bits = av_pix_fmt_desc_get(fmt)->comp[0].depth;
  for (int b = 0; b < kCols * kRows; ++b) {
    const Yuv c = encode(kColours[b], m, bits, full);
    const int x0 = (b % kCols) * kBlock, y0 = (b / kCols) * kBlock;
    for (int y = y0; y < y0 + kBlock; ++y)
      for (int x = x0; x < x0 + kBlock; ++x) {
        // Writes each chroma sample once, from the top left pixel of its 2 x 2 cell. Block origins
        // are even, so no sample mixes two colours.
        const bool chroma = (x % 2 == 0) && (y % 2 == 0);
        if (bits > 8) {
          // linesize counts bytes, so the row offset is added before the cast and x then counts
          // 16-bit samples.
          reinterpret_cast<uint16_t*>(f->data[0] + y * f->linesize[0])[x] = static_cast<uint16_t>(c.y);
          if (chroma) {
            reinterpret_cast<uint16_t*>(f->data[1] + y / 2 * f->linesize[1])[x / 2] = static_cast<uint16_t>(c.u);
            reinterpret_cast<uint16_t*>(f->data[2] + y / 2 * f->linesize[2])[x / 2] = static_cast<uint16_t>(c.v);
          }
        } else {
          f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(c.y);
          if (chroma) {
            f->data[1][y / 2 * f->linesize[1] + x / 2] = static_cast<uint8_t>(c.u);
            f->data[2][y / 2 * f->linesize[2] + x / 2] = static_cast<uint8_t>(c.v);
          }
        }
      }
  }
  return f;
}

// Block interiors (away from the chroma resampling at block edges).
template <typename F>
void for_block_interiors(F f) {
  // The index b passed to f is also the index into kColours, in the same row-major order as
  // block_frame lays the blocks out.
  for (int b = 0; b < kCols * kRows; ++b) {
    const int x0 = (b % kCols) * kBlock, y0 = (b / kCols) * kBlock;
    // A margin of 2 leaves 4 x 4 pixels per block whose interpolated chroma stays inside it. With
    // chroma at offset 0, column 5 falls at chroma position 2.5, between samples 2 and 3 of the
    // block's 0 to 3; column 7 would fall at 3.5 and blend with the next block.
    for (int y = y0 + 2; y < y0 + kBlock - 2; ++y)
      for (int x = x0 + 2; x < x0 + kBlock - 2; ++x) f(b, x, y);
  }
}

}  // namespace

TEST(InputConversion, Yuv8ToRgba8ForEveryMatrixAndRange) {
  for (const Matrix& m : kMatrices)
    for (const bool full : {false, true}) {
      SCOPED_TRACE(std::string(av_color_space_name(m.tag)) + (full ? " full" : " limited"));
      AVFrame* f = block_frame(AV_PIX_FMT_YUV420P, m, full, full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG);
      FrameToTexture conv;
      std::vector<uint8_t> out;
      std::string error;
      ASSERT_TRUE(conv.convert(f, TextureFormat::RGBA8, &out, &error)) << error;
      ASSERT_EQ(out.size(), static_cast<size_t>(kW * kH * 4));
      int worst = 0;
      for_block_interiors([&](int b, int x, int y) {
        double want[3];
        // The reference is decoded from the rounded codes and not taken from kColours, so the loss
        // of coding to 8 bits is not counted as an error of the conversion.
        decode(encode(kColours[b], m, 8, full), m, 8, full, want);
        const uint8_t* p = &out[(static_cast<size_t>(y) * kW + x) * 4];
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(p[c] - static_cast<int>(std::lround(want[c] * 255))));
        EXPECT_EQ(p[3], 255);
      });
      // One code of slack covers a different rounding in the converter's arithmetic; a wrong
      // matrix or range moves saturated colours much further.
      EXPECT_LE(worst, 1);
      av_frame_free(&f);
    }
}

TEST(InputConversion, UntaggedAndFullRangeFormats) {
  AVFrame* f = block_frame(AV_PIX_FMT_YUV420P, kMatrices[0], false, AVCOL_RANGE_UNSPECIFIED);
  f->colorspace = AVCOL_SPC_UNSPECIFIED;
  YuvInterpretation y = interpret_frame(f);
  EXPECT_EQ(y.matrix, AVCOL_SPC_SMPTE170M);  // 32 lines: standard definition
  EXPECT_FALSE(y.full_range);
  // Only the header fields change from here on. The planes stay those of a 32-line YUV420P frame,
  // so f may be interpreted but no longer converted.
  f->height = 720;
  EXPECT_EQ(interpret_frame(f).matrix, AVCOL_SPC_BT709);
  // The YUVJ format alone must imply full range, as color_range is still unspecified.
  f->format = AV_PIX_FMT_YUVJ420P;
  EXPECT_TRUE(interpret_frame(f).full_range);
  f->format = AV_PIX_FMT_RGB24;
  EXPECT_TRUE(interpret_frame(f).is_rgb);
  av_frame_free(&f);

  // Constant-luminance BT.2020 has no matrix: refused with a reason.
  AVFrame* cl = block_frame(AV_PIX_FMT_YUV420P, kMatrices[3], false, AVCOL_RANGE_MPEG);
  // Only the tag matters here, as the conversion must refuse the frame. The message has to contain
  // libavutil's name for the matrix, bt2020c, so that a user can see which one was refused.
  cl->colorspace = AVCOL_SPC_BT2020_CL;
  FrameToTexture conv;
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_FALSE(conv.convert(cl, TextureFormat::RGBA8, &out, &error));
  EXPECT_NE(error.find("bt2020c"), std::string::npos) << error;
  av_frame_free(&cl);
}

TEST(InputConversion, Yuv10Bt2020ToRgb10a2KeepsTenBitCodes) {
  const Matrix& m = kMatrices[3];
  AVFrame* f = block_frame(AV_PIX_FMT_YUV420P10LE, m, false, AVCOL_RANGE_MPEG);
  FrameToTexture conv;
  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(conv.convert(f, TextureFormat::RGB10A2, &out, &error)) << error;
  int worst = 0;
  for_block_interiors([&](int b, int x, int y) {
    double want[3];
    decode(encode(kColours[b], m, 10, false), m, 10, false, want);
    const uint8_t* p = &out[(static_cast<size_t>(y) * kW + x) * 4];
    // Rebuilds the texel from its bytes, lowest first: red in bits 0 to 9, green in 10 to 19, blue
    // in 20 to 29, alpha in 30 and 31. The top byte is widened to unsigned first, because 255 <<
    // 24 does not fit in an int.
    const uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    for (int c = 0; c < 3; ++c)
      worst = std::max(
          worst, std::abs(static_cast<int>((v >> (10 * c)) & 0x3FF) - static_cast<int>(std::lround(want[c] * 1023))));
    EXPECT_EQ(v >> 30, 3u);  // opaque
  });
  // One code out of 1023 is tight enough to show a detour through 8 bits, where one step is about
  // 4 codes and rounding alone can be off by 2.
  EXPECT_LE(worst, 1);
  // The sheet's 8-bit view of the same texels rounds each code.
  const std::vector<uint8_t> view = rgb10a2_to_rgba8(out, kW, kH);
  const uint32_t v0 = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
  EXPECT_EQ(view[0], static_cast<uint8_t>(std::lround((v0 & 0x3FF) * 255.0 / 1023)));
  av_frame_free(&f);
}

// Chroma is interpolated linearly between its sited samples: a chroma ramp along x (or y) gives B'
// of the formula at each luma position, per siting; NV12 (semi-planar) gives what yuv420p gives.
TEST(InputConversion, ChromaInterpolatedAtItsSitingAndSemiPlanarRepacked) {
  const Matrix& m = kMatrices[0];
  struct Case {
    AVChromaLocation loc;
    double hoff, voff;  // chroma sample i sits at luma 2 i + offset
    bool along_x;
  };
  // An unspecified location is expected to behave as left siting, so the first two rows carry the
  // same offsets. The last three rows ramp along y and tell the vertical offsets 0, 0.5 and 1
  // apart.
  const Case cases[] = {{AVCHROMA_LOC_UNSPECIFIED, 0.0, 0.5, true}, {AVCHROMA_LOC_LEFT, 0.0, 0.5, true},
                        {AVCHROMA_LOC_CENTER, 0.5, 0.5, true},      {AVCHROMA_LOC_TOPLEFT, 0.0, 0.0, false},
                        {AVCHROMA_LOC_LEFT, 0.0, 0.5, false},       {AVCHROMA_LOC_BOTTOM, 0.5, 1.0, false}};
  const int w = 16, h = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(av_chroma_location_name(c.loc)) + (c.along_x ? " along x" : " along y"));
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    av_frame_get_buffer(f, 0);
    f->colorspace = m.tag;
    f->color_range = AVCOL_RANGE_MPEG;
    f->chroma_location = c.loc;
    // Constant luma leaves the chroma ramp as the only thing that varies over the picture.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f->data[0][y * f->linesize[0] + x] = 126;
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x) {
        // The ramp runs from 92 to 176 over samples 0 to 7 and is neutral at sample 3. With luma
        // 126 it keeps B' between about 0.20 and 0.90, so clipping never hides an interpolation
        // error.
        f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(128 + 12 * ((c.along_x ? x : y) - 3));
        f->data[2][y * f->linesize[2] + x] = 128;
      }
    FrameToTexture conv;
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(conv.convert(f, TextureFormat::RGBA8, &out, &error)) << error;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Inverts the siting rule to get a position counted in chroma samples. For x = 5 and
        // offset 0 the position is 2.5, so u = 122 and B' is about 0.4526, which is code 115.
        const double pos = c.along_x ? (x - c.hoff) / 2 : (y - c.voff) / 2;
        // The clamp repeats the edge samples beyond the outermost sites: row 0 with offset 0.5
        // falls at -0.25 and takes sample 0. The limit from w also serves the y ramps only because
        // w equals h.
        const double u = 128 + 12 * (std::clamp(pos, 0.0, w / 2.0 - 1.0) - 3);  // w is even
        const double b = (126 - 16) / 219.0 + 2 * (1 - m.kb) * (u - 128) / 224.0;
        // Compares blue, the third byte, since Cb has its largest weight there.
        ASSERT_NEAR(out[(static_cast<size_t>(y) * w + x) * 4 + 2], std::lround(std::clamp(b, 0.0, 1.0) * 255), 1)
            << "x " << x << " y " << y;
      }

    AVFrame* nv = av_frame_alloc();
    nv->format = AV_PIX_FMT_NV12;
    nv->width = w;
    nv->height = h;
    av_frame_get_buffer(nv, 0);
    // Carries over the matrix, range and chroma location. Without them the second conversion could
    // read the same samples differently and the exact comparison below would mean nothing.
    av_frame_copy_props(nv, f);
    for (int y = 0; y < h; ++y)
      std::copy(f->data[0] + y * f->linesize[0], f->data[0] + y * f->linesize[0] + w,
                nv->data[0] + y * nv->linesize[0]);
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x) {
        // NV12 keeps chroma in one plane as U, V pairs, so sample x sits at bytes 2x and 2x + 1.
        nv->data[1][y * nv->linesize[1] + 2 * x] = f->data[1][y * f->linesize[1] + x];
        nv->data[1][y * nv->linesize[1] + 2 * x + 1] = f->data[2][y * f->linesize[2] + x];
      }
    std::vector<uint8_t> from_nv12;
    FrameToTexture conv2;
    ASSERT_TRUE(conv2.convert(nv, TextureFormat::RGBA8, &from_nv12, &error)) << error;
    // Equality is exact, with no slack: repacking must not change any sample or the path's
    // arithmetic.
    EXPECT_EQ(from_nv12, out);
    av_frame_free(&nv);
    av_frame_free(&f);
  }
}

TEST(OutputConversion, RgbaToBt709LimitedYuvAndAlpha) {
  std::vector<uint8_t> rgba(static_cast<size_t>(kW) * kH * 4);
  for (int b = 0; b < kCols * kRows; ++b) {
    const int x0 = (b % kCols) * kBlock, y0 = (b / kCols) * kBlock;
    for (int y = y0; y < y0 + kBlock; ++y)
      for (int x = x0; x < x0 + kBlock; ++x) {
        uint8_t* p = &rgba[(static_cast<size_t>(y) * kW + x) * 4];
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::lround(kColours[b][c] * 255));
        // Alpha runs from 0 to 15 * 17 = 255 over the blocks. The expected YUV ignores it, so
        // colours must come through unmultiplied: the white block has alpha 17 and must still code
        // as white.
        p[3] = static_cast<uint8_t>(b * 17);
      }
  }
  const Matrix& m = kMatrices[0];
  for (const AVPixelFormat fmt :
       {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUVA420P, AV_PIX_FMT_YUVA444P10LE}) {
    SCOPED_TRACE(av_get_pix_fmt_name(fmt));
    AVFrame* f = av_frame_alloc();
    f->format = fmt;
    f->width = kW;
    f->height = kH;
    // The destination must be allocated by the caller; the converter takes its layout and depth
    // from this frame.
    av_frame_get_buffer(f, 0);
    RgbaToFrame conv;
    std::string error;
    ASSERT_TRUE(conv.convert(rgba.data(), kW, kH, f, &error)) << error;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
    const int bits = d->comp[0].depth;
    const bool alpha = d->flags & AV_PIX_FMT_FLAG_ALPHA;
    // Reads the sample covering luma pixel (x, y). Planes 1 and 2 are subsampled by the format's
    // shifts, while luma and alpha (plane 3) have full size.
    auto code = [&](int plane, int x, int y) {
      if (plane > 0 && plane < 3) {
        x >>= d->log2_chroma_w;
        y >>= d->log2_chroma_h;
      }
      const uint8_t* row = f->data[plane] + y * f->linesize[plane];
      return bits > 8 ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
    };
    int worst = 0, worst_alpha = 0;
    for_block_interiors([&](int b, int x, int y) {
      double in[3];
      // Rounds to 8 bits as the input pixels were, so the reference starts from the exact values
      // the converter saw.
      for (int c = 0; c < 3; ++c) in[c] = std::lround(kColours[b][c] * 255) / 255.0;
      const Yuv want = encode(in, m, bits, false);
      worst = std::max({worst, std::abs(code(0, x, y) - want.y), std::abs(code(1, x, y) - want.u),
                        std::abs(code(2, x, y) - want.v)});
      if (alpha) {
        const int a8 = b * 17;
        // Alpha is expected in full range even though the colours are limited: at 10 bits, 17
        // becomes 17 * 1023 / 255 = 68.2, so 68.
        worst_alpha = std::max(worst_alpha,
                               std::abs(code(3, x, y) - static_cast<int>(std::lround(a8 * ((1 << bits) - 1) / 255.0))));
      }
    });
    // Two codes at 10 bits are still only about half an 8-bit code.
    EXPECT_LE(worst, bits > 8 ? 2 : 1);
    EXPECT_LE(worst_alpha, 1);
    av_frame_free(&f);
  }
}

TEST(TextureUpload, Rgb10a2TextureHoldsTheTenBitCodes) {
  // The session must be initialised first: the raw GL calls below work on its context.
  GpuSession gpu;
  std::string error;
  ASSERT_TRUE(gpu.init(&error)) << error;
  const int w = 32, h = 4;
  std::vector<uint8_t> words(static_cast<size_t>(w) * h * 4);
  for (int i = 0; i < w * h; ++i) {
    // The three channels step by different amounts, so swapped or shifted channels show up. Most
    // of the codes cannot survive a trip through 8 bits. For the last texel, i = 127, they are
    // 1016, 134 and 627.
    const uint32_t r = static_cast<uint32_t>(i * 8 % 1024), g = static_cast<uint32_t>(1023 - i * 7 % 1024),
                   b = static_cast<uint32_t>(i * 13 % 1024);
    const uint32_t v = r | (g << 10) | (b << 20) | (3u << 30);
    for (int k = 0; k < 4; ++k) words[static_cast<size_t>(i) * 4 + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  const unsigned tex = gpu.create_texture(w, h, TextureFormat::RGB10A2);
  gpu.upload(tex, w, h, TextureFormat::RGB10A2, words.data());
  GLuint fbo = 0;
  // OpenGL ES has no call to read a texture back directly, so the texture is attached to a
  // framebuffer and read from there.
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  std::vector<uint32_t> back(static_cast<size_t>(w) * h);
  // The REV layout puts red in the lowest bits, matching the words built above. Texels of 4 bytes
  // also meet the default pack alignment, so rows come back without padding.
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, back.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  EXPECT_EQ(gpu.take_error(), "");
  for (int i = 0; i < w * h; ++i) {
    const uint32_t v = words[i * 4] | (words[i * 4 + 1] << 8) | (words[i * 4 + 2] << 16) |
                       (static_cast<uint32_t>(words[i * 4 + 3]) << 24);
    ASSERT_EQ(back[static_cast<size_t>(i)], v) << "texel " << i;
  }
}

TEST(Composite, StraightAlphaOverTable) {
  struct Case {
    uint8_t fg[4], bg[4], out[3];
  };
  // In the half-transparent row the green works out as (100*128 + 127) / 255 = 50 and the blue as
  // (50*128 + 255*127 + 127) / 255 = 152, both with integer division. Its background alpha of 7
  // must not matter: the result is opaque in every row.
  const Case cases[] = {
      {{200, 100, 50, 255}, {0, 0, 255, 255}, {200, 100, 50}},  // opaque: the foreground
      {{200, 100, 50, 0}, {0, 0, 255, 255}, {0, 0, 255}},       // transparent: the background
      {{200, 100, 50, 128}, {0, 0, 255, 7}, {100, 50, 152}},    // (200*128 + 0*127 + 127) / 255 = 100
  };
  for (const Case& c : cases) {
    uint8_t out[4];
    composite_over(c.fg, c.bg, 1, 1, out);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], c.out[i]) << i;
    EXPECT_EQ(out[3], 255);
  }
}

// zimg converts frames whose planes it can address aligned; the same frame with its planes one
// sample off takes the tool's own code. The two agree within one code on random pictures (noise:
// every code of every plane, both ranges, every matrix), in every planar format zimg takes.
TEST(InputConversion, ZimgAgreesWithTheOwnCodeOnRandomFrames) {
  struct Case {
    AVPixelFormat fmt;
    AVColorSpace matrix;
    AVColorRange range;
    TextureFormat texture;
  };
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, TextureFormat::RGBA8},
      {AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG, TextureFormat::RGBA8},
      {AV_PIX_FMT_YUV422P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, TextureFormat::RGBA8},
      {AV_PIX_FMT_YUV444P, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, TextureFormat::RGBA8},
      {AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, TextureFormat::RGB10A2},
      {AV_PIX_FMT_YUV444P10LE, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, TextureFormat::RGB10A2},
      {AV_PIX_FMT_YUV422P10LE, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, TextureFormat::RGB10A2},
  };
  const int w = 96, h = 64;
  // The fixed seed makes a failure reproducible, as the sequence of mt19937 is set by the C++
  // standard.
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(av_get_pix_fmt_name(c.fmt));
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(c.fmt);
    const int bytes = d->comp[0].depth > 8 ? 2 : 1;
    const int top = (1 << d->comp[0].depth) - 1;
    AVFrame* aligned = av_frame_alloc();
    aligned->format = c.fmt;
    aligned->width = w;
    aligned->height = h;
    aligned->colorspace = c.matrix;
    aligned->color_range = c.range;
    // Asks for 64-byte alignment, so this frame meets the condition for zimg.
    ASSERT_EQ(av_frame_get_buffer(aligned, 64), 0);
    // The same frame, each plane one sample past a 64-byte boundary.
    AVFrame* shifted = av_frame_alloc();
    ASSERT_EQ(av_frame_copy_props(shifted, aligned), 0);
    // av_frame_copy_props copies the colour tags but neither format nor size, so these are set by
    // hand.
    shifted->format = c.fmt;
    shifted->width = w;
    shifted->height = h;
    // Owns the planes of `shifted`, which holds bare pointers and no buffer references. It must
    // outlive the conversion, and av_frame_free on that frame leaves this memory alone.
    std::vector<std::vector<uint8_t>> storage(3);
    for (int p = 0; p < 3; ++p) {
      const int pw = p ? AV_CEIL_RSHIFT(w, d->log2_chroma_w) : w;
      const int ph = p ? AV_CEIL_RSHIFT(h, d->log2_chroma_h) : h;
      for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
          const int v = static_cast<int>(rng() % static_cast<unsigned>(top + 1));
          uint8_t* at = aligned->data[p] + static_cast<size_t>(y) * aligned->linesize[p] + x * bytes;
          if (bytes == 2) {
            at[0] = static_cast<uint8_t>(v & 0xFF);
            at[1] = static_cast<uint8_t>(v >> 8);
          } else {
            at[0] = static_cast<uint8_t>(v);
          }
        }
      // The extra 64 + bytes leave room for the skip to the boundary, at most 63 bytes, and the
      // one-sample shift after it.
      storage[p].assign(static_cast<size_t>(aligned->linesize[p]) * ph + 64 + bytes, 0);
      uintptr_t base = reinterpret_cast<uintptr_t>(storage[p].data());
      // Goes to the next 64-byte boundary, then one sample further. With base % 64 = 16 it skips
      // 48 bytes plus 1 or 2; a base already on the boundary skips only the sample.
      uint8_t* start = storage[p].data() + ((64 - base % 64) % 64) + bytes;
      for (int y = 0; y < ph; ++y)
        std::memcpy(start + static_cast<size_t>(y) * aligned->linesize[p],
                    aligned->data[p] + static_cast<size_t>(y) * aligned->linesize[p], static_cast<size_t>(pw) * bytes);
      shifted->data[p] = start;
      // Both frames share the stride, so the start of each plane is the only difference in layout.
      shifted->linesize[p] = aligned->linesize[p];
    }
    FrameToTexture with_zimg, own;
    std::vector<uint8_t> a, b;
    std::string error;
    ASSERT_TRUE(with_zimg.convert(aligned, c.texture, &a, &error)) << error;
    ASSERT_TRUE(own.convert(shifted, c.texture, &b, &error)) << error;
    ASSERT_EQ(a.size(), b.size());
    int worst = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
      // 8-bit texels can be compared byte by byte, but 10-bit channels cross byte borders and need
      // the whole word. Alpha is left out in both cases.
      if (c.texture == TextureFormat::RGBA8) {
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(a[i + k] - b[i + k]));
      } else {
        auto word = [](const std::vector<uint8_t>& v, size_t j) {
          return v[j] | (v[j + 1] << 8) | (v[j + 2] << 16) | (static_cast<uint32_t>(v[j + 3]) << 24);
        };
        const uint32_t va = word(a, i), vb = word(b, i);
        for (int k = 0; k < 3; ++k)
          worst = std::max(
              worst, std::abs(static_cast<int>((va >> (10 * k)) & 0x3FF) - static_cast<int>((vb >> (10 * k)) & 0x3FF)));
      }
    }
    EXPECT_LE(worst, 1);
    av_frame_free(&shifted);
    av_frame_free(&aligned);
  }
}

namespace {

// A frame of random blocks with random strands (an edge in every chroma window), all components
// drawn from the whole code range.
AVFrame* random_edges_frame(AVPixelFormat fmt, AVColorSpace matrix, AVChromaLocation siting, int w, int h,
                            unsigned seed) {
  AVFrame* f = av_frame_alloc();
  f->format = fmt;
  f->width = w;
  f->height = h;
  f->colorspace = matrix;
  f->color_range = AVCOL_RANGE_MPEG;
  f->chroma_location = siting;
  // On failure the frame comes back without planes, which is why callers check data[0] before
  // using it. They own the frame either way.
  if (av_frame_get_buffer(f, 0) < 0) return f;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
  std::mt19937 rng(seed);
  const int top = (1 << d->comp[0].depth) - 1;
  for (int p = 0; p < 4 && f->data[p]; ++p) {
    const AVComponentDescriptor* comp = nullptr;
    // The first component found in a plane stands for the plane: its step and depth give the
    // sample layout.
    for (int c = 0; c < d->nb_components; ++c)
      if (d->comp[c].plane == p && !comp) comp = &d->comp[c];
    if (!comp) continue;
    const bool chroma_plane = p == 1 || p == 2;
    const int pw = chroma_plane ? AV_CEIL_RSHIFT(w, d->log2_chroma_w) : w;
    const int ph = chroma_plane ? AV_CEIL_RSHIFT(h, d->log2_chroma_h) : h;
    // For NV12 chroma the step is 2 bytes at 8 bits, so a row of 19 pairs counts 38 samples. For
    // 10-bit planar formats the step is 2 bytes per sample, and the result is just pw.
    const int per_row = pw * comp->step / (comp->depth > 8 ? 2 : 1);  // samples per row (nv12: both)
    std::vector<int> block(64);
    for (int& v : block) v = static_cast<int>(rng() % static_cast<unsigned>(top + 1));
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < per_row; ++x) {
        // Tiles of 7 x 5 samples take their value from an 8 x 8 table, so the pattern repeats
        // after 56 columns and 40 rows.
        int v = block[static_cast<size_t>((y / 5) % 8 * 8 + (x / 7) % 8)];
        // Every ninth diagonal gets fresh random values, which puts thin lines inside the flat
        // tiles as well.
        if ((x + y) % 9 == 0) v = static_cast<int>(rng() % static_cast<unsigned>(top + 1));
        uint8_t* at = f->data[p] + static_cast<size_t>(y) * f->linesize[p] + x * (comp->depth > 8 ? 2 : 1);
        if (comp->depth > 8) {
          at[0] = static_cast<uint8_t>(v & 0xFF);
          at[1] = static_cast<uint8_t>(v >> 8);
        } else {
          at[0] = static_cast<uint8_t>(v);
        }
      }
  }
  return f;
}

}  // namespace

// The luma-guided chroma takes 8- to 16-bit 4:2:0 into RGBA8 where asked for; plain (the default)
// is the plain conversion byte for byte, and frames the guided upsampling does not take keep it
// byte for byte too.
TEST(InputConversion, GuidedChromaWhereItAppliesAndPlainElsewhere) {
  struct Case {
    AVPixelFormat fmt;
    AVColorSpace matrix;
    AVChromaLocation siting;
    TextureFormat texture;
    bool applies;
  };
  // The rows marked false each leave the supported set in one way: 10-bit output, top-left siting,
  // the SMPTE 240M matrix, 4:2:2, 4:4:4, or an alpha plane.
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCHROMA_LOC_UNSPECIFIED, TextureFormat::RGBA8, true},
      {AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M, AVCHROMA_LOC_CENTER, TextureFormat::RGBA8, true},
      {AV_PIX_FMT_YUVJ420P, AVCOL_SPC_BT470BG, AVCHROMA_LOC_UNSPECIFIED, TextureFormat::RGBA8, true},
      {AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_BT2020_NCL, AVCHROMA_LOC_LEFT, TextureFormat::RGBA8, true},
      {AV_PIX_FMT_NV12, AVCOL_SPC_BT709, AVCHROMA_LOC_LEFT, TextureFormat::RGBA8, true},
      {AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_BT2020_NCL, AVCHROMA_LOC_LEFT, TextureFormat::RGB10A2, false},
      {AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCHROMA_LOC_TOPLEFT, TextureFormat::RGBA8, false},
      {AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE240M, AVCHROMA_LOC_LEFT, TextureFormat::RGBA8, false},
      {AV_PIX_FMT_YUV422P, AVCOL_SPC_BT709, AVCHROMA_LOC_LEFT, TextureFormat::RGBA8, false},
      {AV_PIX_FMT_YUV444P, AVCOL_SPC_BT709, AVCHROMA_LOC_LEFT, TextureFormat::RGBA8, false},
      {AV_PIX_FMT_YUVA420P, AVCOL_SPC_BT709, AVCHROMA_LOC_LEFT, TextureFormat::RGBA8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.fmt)) + " " + av_color_space_name(c.matrix) + " " +
                 std::to_string(c.siting) + (c.texture == TextureFormat::RGB10A2 ? " RGB10A2" : " RGBA8"));
    // The odd size 37 x 23 gives 19 x 12 chroma samples, so the last column and row have chroma
    // that covers only part of a cell.
    AVFrame* f = random_edges_frame(c.fmt, c.matrix, c.siting, 37, 23, 11);
    ASSERT_NE(f->data[0], nullptr);
    EXPECT_EQ(guided_chroma_applies(f, c.texture), c.applies);
    std::string e;
    std::vector<uint8_t> today, plain, guided;
    FrameToTexture made_before;  // not set: plain
    ASSERT_TRUE(made_before.convert(f, c.texture, &today, &e)) << e;
    FrameToTexture p, g;
    p.set_chroma_upsample(ChromaUpsample::kPlain);
    g.set_chroma_upsample(ChromaUpsample::kGuided);
    ASSERT_TRUE(p.convert(f, c.texture, &plain, &e)) << e;
    ASSERT_TRUE(g.convert(f, c.texture, &guided, &e)) << e;
    EXPECT_EQ(plain, today);
    if (c.applies) {
      ASSERT_EQ(guided.size(), plain.size());
      // Guards against a silent fall back to plain: with edges all over the picture, guided chroma
      // has to change some texel.
      EXPECT_NE(guided, plain);
      for (size_t i = 3; i < guided.size(); i += 4) ASSERT_EQ(guided[i], 255) << i / 4;
    } else {
      EXPECT_EQ(guided, plain);
    }
    av_frame_free(&f);
  }
}

// Conversion workers, each with its own FrameToTexture, convert in parallel what one converts
// alone.
TEST(InputConversion, GuidedChromaWorkersInParallelAgreeWithOne) {
  AVFrame* f = random_edges_frame(AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCHROMA_LOC_LEFT, 160, 90, 5);
  ASSERT_NE(f->data[0], nullptr);
  std::string e;
  std::vector<uint8_t> alone;
  {
    FrameToTexture one;
    one.set_chroma_upsample(ChromaUpsample::kGuided);
    ASSERT_TRUE(one.convert(f, TextureFormat::RGBA8, &alone, &e)) << e;
  }
  std::vector<uint8_t> plain;
  {
    FrameToTexture one;
    ASSERT_TRUE(one.convert(f, TextureFormat::RGBA8, &plain, &e)) << e;
  }
  // Makes sure the guided path really ran; otherwise the parallel comparison would only test the
  // plain one.
  EXPECT_NE(alone, plain);
  // Sized before the threads start, so each worker writes only its own element and the vector
  // never reallocates under them. No lock is needed.
  std::vector<std::vector<uint8_t>> results(3);
  std::vector<std::thread> workers;
  for (size_t t = 0; t < results.size(); ++t)
    workers.emplace_back([&, t] {
      // The converter is private to the thread but reused over the rounds, so state kept from one
      // conversion to the next must not change the result. The frame is shared by all workers.
      FrameToTexture mine;
      mine.set_chroma_upsample(ChromaUpsample::kGuided);
      std::string err;
      for (int round = 0; round < 4; ++round) {
        std::vector<uint8_t> out;
        if (!mine.convert(f, TextureFormat::RGBA8, &out, &err)) return;
        if (round == 0) {
          results[t] = out;
        } else if (out != results[t]) {  // a later round differing from the first
          // An empty result can never equal `alone`, so the mismatch surfaces in the check on the
          // main thread after the join.
          results[t].clear();
          return;
        }
      }
    });
  // All workers must end before the results are read and before f, which they still use, is freed.
  for (std::thread& t : workers) t.join();
  for (const std::vector<uint8_t>& r : results) EXPECT_EQ(r, alone);
  av_frame_free(&f);
}
