// The enhanced path's kept GL objects: the uploaded picture holds the engine's RGB bytes exactly,
// the objects are kept while sizes stay and remade when they change, and names of one context are
// never deleted in another; a picture written straight into an output texture is the display
// pass's result bit for bit, and only goes where the output's storage is known to take it; the
// read-back is the canvas's RGB in GL's row order.
#include <GLES3/gl3.h>
#include <androidhost/gl_context.h>
#include <androidhost/log_capture.h>
#include <grf/GPUCanvas.h>
#include <grf/GPUDrawCall.h>
#include <grf/GPUVertexArray.h>
#include <grf/GRFPlane.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <upscalekit/SrFrameObjects.h>
#include <upscalekit/SrRenderCommon.h>

namespace {

std::vector<uint8_t> random_rgb(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (uint8_t& b : rgb) b = static_cast<uint8_t>(rng() & 255);
  return rgb;
}

// The texture holds every RGB pixel with alpha 255, rows in the given order (first row at t = 0).
void expect_picture(const GRF::GPUTexture* t, const std::vector<uint8_t>& rgb, int w, int h) {
  ASSERT_NE(t, nullptr);
  const std::vector<uint8_t> got = androidhost::read_texture_rgba(t->get_texture_id(), w, h);
  ASSERT_EQ(got.size(), static_cast<size_t>(w) * h * 4);
  for (int i = 0; i < w * h; ++i) {
    const uint8_t want[4] = {rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], 255};
    for (int c = 0; c < 4; ++c)
      ASSERT_EQ(got[i * 4 + c], want[c]) << "pixel (" << i % w << "," << i / w << ") channel " << c;
  }
}

TEST(SrFrameObjects, UploadedPictureHoldsTheRgbBytes) {
  androidhost::OffscreenContext ctx(8, 8);
  ASSERT_TRUE(ctx.make_current());
  {
    nk_srkit::SrFrameObjects objects;
    // Odd widths: rows of 3-byte pixels are not 4-byte aligned; 1100x70 goes up in two bands of
    // rows, the last one short.
    const struct { int w, h; } sizes[] = {{7, 5}, {7, 5}, {33, 2}, {64, 36}, {1100, 70}};
    unsigned seed = 1;
    unsigned previous = 0;
    int previous_w = 0, previous_h = 0;
    for (const auto& s : sizes) {
      SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
      const std::vector<uint8_t> rgb = random_rgb(s.w, s.h, seed++);
      GRF::GPUTexture* t = objects.upload_picture(rgb.data(), s.w, s.h);
      expect_picture(t, rgb, s.w, s.h);
      // Kept while the size stays: a new frame replaces the contents of the same texture.
      if (s.w == previous_w && s.h == previous_h) {
        EXPECT_EQ(t->get_texture_id(), previous);
      }
      previous = t->get_texture_id();
      previous_w = s.w;
      previous_h = s.h;
    }
  }
  ctx.release_current();
}

// The kit's display pass of a w x h picture over a w x h output texture, read back.
std::vector<uint8_t> display_pass(nk_srkit::SrFrameObjects* objects, const std::vector<uint8_t>& rgb, int w, int h) {
  using nk_srkit::SrRenderCommon;
  const GLuint out = androidhost::make_texture_rgba(w, h, nullptr);
  {
    GRF::GPUTexture target(GRF::GPU_TEXTURE_2D, static_cast<int>(out));
    std::unique_ptr<GRF::GPUVertexArray> plane(GRF::make_plane_vertex_array());
    GRF::GPUDrawCall call(SrRenderCommon::_s_vertex_shader_src,
                          SrRenderCommon::_s_2d_header + SrRenderCommon::_s_2d_fragment_shader_src);
    call.set_vertex_array(plane.get());
    GRF::GPUCanvasParam p;
    p.width = w;
    p.height = h;
    p.clear_r = p.clear_g = p.clear_b = p.clear_a = 0.0f;
    GRF::GPUCanvas canvas(p, &target);
    GRF::GPUTexture* picture = objects->upload_picture(rgb.data(), w, h);
    EXPECT_NE(picture, nullptr);
    if (picture) SrRenderCommon::draw_picture(&canvas, &call, picture, w, h);
  }
  std::vector<uint8_t> px = androidhost::read_texture_rgba(out, w, h);
  glDeleteTextures(1, &out);
  return px;
}

GLuint immutable_texture(GLenum format, int w, int h) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexStorage2D(GL_TEXTURE_2D, 1, format, w, h);
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

// Output textures as an application may give them, for a w x h picture: which take it directly.
struct OutputKind {
  const char* name;
  bool immutable;
  GLenum format;  // immutable: its internal format
  int dw, dh;     // its size minus the picture's (mutable: -1 x -1 for a name without storage)
  bool written;
};
const OutputKind kOutputKinds[] = {
    {"mutable, picture size", false, GL_RGBA8, 0, 0, true},
    {"mutable, another size", false, GL_RGBA8, 3, -1, true},  // given new storage, as a canvas does
    {"mutable, no storage yet", false, GL_RGBA8, -1, -1, true},
    {"immutable RGBA8, picture size", true, GL_RGBA8, 0, 0, true},
    {"immutable RGBA8, one column more", true, GL_RGBA8, 1, 0, false},
    {"immutable RGBA8, one row less", true, GL_RGBA8, 0, -1, false},
    {"immutable sRGB8_ALPHA8", true, GL_SRGB8_ALPHA8, 0, 0, false},
    {"immutable RGB8", true, GL_RGB8, 0, 0, false},
};

GLuint make_output(const OutputKind& k, int w, int h) {
  if (k.immutable) return immutable_texture(k.format, w + k.dw, h + k.dh);
  GLuint t = 0;
  if (k.dw < 0 && k.dh < 0) {
    glGenTextures(1, &t);
    return t;
  }
  const std::vector<uint8_t> fill(static_cast<size_t>(w + k.dw) * (h + k.dh) * 4, 99);
  return androidhost::make_texture_rgba(w + k.dw, h + k.dh, fill.data());
}

TEST(SrFrameObjects, WrittenPictureIsTheDisplayPassResult) {
  androidhost::OffscreenContext ctx(8, 8);
  ASSERT_TRUE(ctx.make_current());
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  ASSERT_TRUE(major > 3 || (major == 3 && minor >= 1)) << "immutable sizes are only known from GL ES 3.1 on";
  {
    nk_srkit::SrFrameObjects objects;
    const struct {
      int w, h;
    } sizes[] = {{3, 2}, {7, 5}, {33, 2}, {129, 65}, {320, 180}, {1100, 70}};  // odd widths: unaligned RGB rows;
                                                                               // 1100x70: two bands of rows
    unsigned seed = 40;
    for (const auto& s : sizes) {
      const std::vector<uint8_t> rgb = random_rgb(s.w, s.h, seed++);
      const std::vector<uint8_t> want = display_pass(&objects, rgb, s.w, s.h);
      for (const OutputKind& k : kOutputKinds) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " " + k.name);
        const GLuint out = make_output(k, s.w, s.h);
        GRF::GPUTexture output(GRF::GPU_TEXTURE_2D, static_cast<int>(out));
        const int ow = k.written ? s.w : s.w + k.dw, oh = k.written ? s.h : s.h + k.dh;
        const std::vector<uint8_t> before =
            k.written ? std::vector<uint8_t>() : androidhost::read_texture_rgba(out, ow, oh);
        EXPECT_EQ(objects.write_picture(rgb.data(), s.w, s.h, &output), k.written);
        const std::vector<uint8_t> got = androidhost::read_texture_rgba(out, ow, oh);
        if (k.written) {
          ASSERT_EQ(got.size(), want.size());
          for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << "pixel (" << i / 4 % s.w << "," << i / 4 / s.w << ") channel " << i % 4;
          // The picture's first row is the top, GL's last row.
          const size_t top = static_cast<size_t>(s.h - 1) * s.w * 4;
          EXPECT_EQ(got[top], rgb[0]);
          EXPECT_EQ(got[top + 2], rgb[2]);
        } else {
          EXPECT_EQ(got, before) << "a refused output is left as it was";
        }
        glDeleteTextures(1, &out);
      }
    }
  }
  ctx.release_current();
}

// The read-back of a drawn canvas is its RGB in GL's row order (row 0 the bottom), every byte: a
// picture drawn upright (the display pass) comes back last row first, in one band of rows or in
// several (1100x70), the last one short.
TEST(SrFrameObjects, ReadBackIsTheCanvasInGlRowOrder) {
  using nk_srkit::SrRenderCommon;
  androidhost::OffscreenContext ctx(8, 8);
  ASSERT_TRUE(ctx.make_current());
  {
    nk_srkit::SrFrameObjects objects;
    const struct { int w, h; } sizes[] = {{7, 5}, {1100, 70}};
    unsigned seed = 70;
    for (const auto& s : sizes) {
      SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
      const std::vector<uint8_t> rgb = random_rgb(s.w, s.h, seed++);
      GRF::GPUTexture target(GRF::GPU_TEXTURE_2D, -1);
      std::unique_ptr<GRF::GPUVertexArray> plane(GRF::make_plane_vertex_array());
      GRF::GPUDrawCall call(SrRenderCommon::_s_vertex_shader_src,
                            SrRenderCommon::_s_2d_header + SrRenderCommon::_s_2d_fragment_shader_src);
      call.set_vertex_array(plane.get());
      GRF::GPUCanvasParam p;
      p.width = s.w;
      p.height = s.h;
      p.clear_r = p.clear_g = p.clear_b = p.clear_a = 0.0f;
      GRF::GPUCanvas canvas(p, &target);
      GRF::GPUTexture* picture = objects.upload_picture(rgb.data(), s.w, s.h);
      ASSERT_NE(picture, nullptr);
      SrRenderCommon::draw_picture(&canvas, &call, picture, s.w, s.h);
      unsigned char* got = SrRenderCommon::read_back_rgb(&canvas);
      ASSERT_NE(got, nullptr);
      const size_t row = static_cast<size_t>(s.w) * 3;
      for (int y = 0; y < s.h; ++y) {
        const uint8_t* want = rgb.data() + static_cast<size_t>(s.h - 1 - y) * row;
        for (size_t i = 0; i < row; ++i)
          ASSERT_EQ(got[static_cast<size_t>(y) * row + i], want[i]) << "row " << y << " byte " << i;
      }
      std::free(got);
    }
  }
  ctx.release_current();
}

TEST(SrFrameObjects, OffscreenTargetKeptPerSize) {
  androidhost::OffscreenContext ctx(8, 8);
  ASSERT_TRUE(ctx.make_current());
  {
    nk_srkit::SrFrameObjects objects;
    for (auto size : {std::pair{12, 6}, std::pair{12, 6}, std::pair{5, 9}}) {
      SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
      const unsigned fb = objects.offscreen_framebuffer(size.first, size.second);
      ASSERT_NE(fb, 0u);
      glBindFramebuffer(GL_FRAMEBUFFER, fb);
      EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
      // The target covers the whole size: a clear reaches its far corner.
      glViewport(0, 0, size.first, size.second);
      glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      uint8_t px[4] = {};
      glReadPixels(size.first - 1, size.second - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
      EXPECT_EQ(px[0], 51);
      EXPECT_EQ(px[2], 153);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
  }
  ctx.release_current();
}

TEST(SrFrameObjects, NamesAreNeverDeletedInAnotherContext) {
  androidhost::OffscreenContext a(8, 8), b(8, 8);
  ASSERT_TRUE(a.make_current());
  nk_srkit::SrFrameObjects objects;
  const std::vector<uint8_t> rgb = random_rgb(4, 4, 9);
  const unsigned picture_a = objects.upload_picture(rgb.data(), 4, 4)->get_texture_id();
  const unsigned fb_a = objects.offscreen_framebuffer(4, 4);
  ASSERT_TRUE(glIsTexture(picture_a));
  ASSERT_TRUE(glIsFramebuffer(fb_a));

  ASSERT_TRUE(b.make_current());
  androidhost::LogCapture log;
  GRF::GPUTexture* in_b = objects.upload_picture(rgb.data(), 4, 4);
  expect_picture(in_b, rgb, 4, 4);  // made afresh in this context
  const unsigned picture_b = in_b->get_texture_id();
  EXPECT_EQ(log.count("SrRender enhanced-path GL objects left to their context (not current here)\n", "GRF"), 1);
  ASSERT_TRUE(a.make_current());
  EXPECT_TRUE(glIsTexture(picture_a));  // context a still has its own
  EXPECT_TRUE(glIsFramebuffer(fb_a));

  ASSERT_TRUE(b.make_current());
  objects.release();  // in their own context: deleted
  EXPECT_FALSE(glIsTexture(picture_b));
  EXPECT_EQ(log.count("left to their context", "GRF"), 1);
  b.release_current();
}

}  // namespace
