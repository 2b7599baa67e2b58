// The enhanced path's kept GL objects: the uploaded picture holds the engine's RGB bytes exactly,
// the objects are kept while sizes stay and remade when they change, and names of one context are
// never deleted in another.
#include <GLES3/gl3.h>
#include <androidhost/gl_context.h>
#include <androidhost/log_capture.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "SrFrameObjects.h"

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
    // Odd widths: rows of 3-byte pixels are not 4-byte aligned.
    const struct {
      int w, h;
    } sizes[] = {{7, 5}, {7, 5}, {33, 2}, {64, 36}};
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
