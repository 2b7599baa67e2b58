/*
 * Checks the host pieces from the log up to EGL. The log tests write through the Android calls and
 * read back through captures. The window tests present pixels directly, while the EGL tests draw
 * in an offscreen context and look at the resulting frame, pixel or texture. Windows are reference
 * counted by hand, so each of those tests ends by releasing its own reference.
 */
#include <android/log.h>
#include <androidhost/egl_host.h>
#include <androidhost/gl_context.h>
#include <androidhost/headless_window.h>
#include <androidhost/log_capture.h>

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(AndroidLog, CaptureRecordsPriorityTagAndText) {
  // Must exist before the first log call, since a capture receives only what is written during its
  // lifetime.
  androidhost::LogCapture cap;
  __android_log_print(ANDROID_LOG_ERROR, "GRF", "x=%d\n", 3);
  __android_log_write(ANDROID_LOG_DEBUG, "fz", "plain");
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].priority, 6);
  EXPECT_EQ(lines[0].tag, "GRF");
  // The newline stays in the captured text; trimming applies to the stderr echo alone.
  EXPECT_EQ(lines[0].text, "x=3\n");
  EXPECT_EQ(lines[1].priority, ANDROID_LOG_DEBUG);
  EXPECT_EQ(cap.count("plain", "fz"), 1);
  EXPECT_EQ(cap.count("plain", "GRF"), 0);
}

TEST(AndroidLog, LongMessagesAreKeptWholeAndCapturesNest) {
  androidhost::LogCapture outer;
  // Longer than the 1024-byte buffer used for formatting, so this takes the path that formats a
  // second time into a larger one.
  std::string big(10000, 'a');
  {
    androidhost::LogCapture inner;
    __android_log_print(ANDROID_LOG_INFO, "t", "%s", big.c_str());
    ASSERT_EQ(inner.lines().size(), 1u);
    EXPECT_EQ(inner.lines()[0].text.size(), big.size());
  }
  __android_log_print(ANDROID_LOG_INFO, "t", "after");
  // The outer capture saw the long message as well as "after", so the inner one neither took lines
  // away nor ended it.
  EXPECT_EQ(outer.lines().size(), 2u);
}

TEST(HeadlessWindow, ReferenceCountingAndSize) {
  ANativeWindow* w = androidhost::window_create(32, 16);
  EXPECT_EQ(androidhost::window_ref_count(w), 1);
  ANativeWindow_acquire(w);
  EXPECT_EQ(androidhost::window_ref_count(w), 2);
  EXPECT_EQ(ANativeWindow_getWidth(w), 32);
  EXPECT_EQ(ANativeWindow_getHeight(w), 16);
  ANativeWindow_release(w);
  EXPECT_EQ(androidhost::window_ref_count(w), 1);
  // Drops the last reference, so w must not be used from here on.
  ANativeWindow_release(w);
  EXPECT_EQ(ANativeWindow_getWidth(nullptr), -1);
}

TEST(HeadlessWindow, PresentFlipsRowsAndWakesWaiters) {
  ANativeWindow* w = androidhost::window_create(2, 2);
  EXPECT_FALSE(androidhost::window_wait_frame(w, 1, 10));  // times out
  // Bottom row red, top row blue, as glReadPixels would deliver them.
  const uint8_t px[16] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
  // Presenting from another thread lets the wait below be woken while it blocks; it also passes if
  // the frame arrives first.
  std::thread t([&] { androidhost::window_present(w, px, 2, 2); });
  EXPECT_TRUE(androidhost::window_wait_frame(w, 1, androidhost::kFrameWaitMs));
  t.join();
  androidhost::Frame f;
  ASSERT_TRUE(androidhost::window_latest_frame(w, &f));
  EXPECT_EQ(f.index, 1u);
  // Channel 2 is blue. The blue row came second in px and is now row 0, which proves the flip.
  EXPECT_EQ(f.pixel(0, 0)[2], 255);  // top row first
  EXPECT_EQ(f.pixel(1, 1)[0], 255);
  ANativeWindow_release(w);
}

TEST(EglHost, WindowSurfaceSwapPresentsFramebufferZero) {
  androidhost::OffscreenContext ctx(8, 8);
  ASSERT_TRUE(ctx.ok());
  // Sized unlike the 8 x 8 context, so a 4 x 3 frame can only have come from the window surface.
  ANativeWindow* w = androidhost::window_create(4, 3);
  EGLSurface s = ahost_egl_create_window_surface(ctx.display(), ctx.config(), w);
  ASSERT_NE(s, EGL_NO_SURFACE);
  EXPECT_EQ(androidhost::window_ref_count(w), 2);  // the surface holds the window
  ASSERT_TRUE(eglMakeCurrent(ctx.display(), s, s, ctx.context()));
  glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_TRUE(ahost_egl_swap_buffers(ctx.display(), s));
  androidhost::Frame f;
  ASSERT_TRUE(androidhost::window_latest_frame(w, &f));
  EXPECT_EQ(f.width, 4);
  EXPECT_EQ(f.height, 3);
  // The corner farthest from the origin, to show that the clear covered the whole window.
  EXPECT_EQ(f.pixel(3, 2)[1], 255);
  EXPECT_EQ(f.pixel(3, 2)[0], 0);
  // EGL puts off destroying a surface that is still current, so it is released first; only then
  // can the window count fall back to 1.
  ctx.release_current();
  EXPECT_TRUE(ahost_egl_destroy_surface(ctx.display(), s));
  EXPECT_EQ(androidhost::window_ref_count(w), 1);
  ANativeWindow_release(w);
}

TEST(EglHost, InitialiseIsCountedPerDisplay) {
  androidhost::OffscreenContext a(4, 4);
  ASSERT_TRUE(a.ok());
  {
    androidhost::OffscreenContext b(4, 4);  // same display; its terminate must not end a's
    ASSERT_TRUE(b.ok());
  }
  ASSERT_TRUE(a.make_current());
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  uint8_t px[4] = {0, 0, 0, 0};
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(px[0], 255);
  // This would fail if b's destruction had terminated the shared display.
  EXPECT_TRUE(eglSwapBuffers(a.display(), eglGetCurrentSurface(EGL_DRAW)));  // display still initialised
  a.release_current();
}

TEST(EglHost, TextureHelpersRoundTrip) {
  androidhost::OffscreenContext ctx(4, 4);
  ASSERT_TRUE(ctx.make_current());
  uint8_t in[2 * 2 * 4];
  // Values run from 0 to 195 in steps of 13, so each byte is distinct and a swapped row or channel
  // would show.
  for (int i = 0; i < 16; ++i) in[i] = static_cast<uint8_t>(i * 13);
  unsigned tex = androidhost::make_texture_rgba(2, 2, in);
  auto out = androidhost::read_texture_rgba(tex, 2, 2);
  EXPECT_EQ(std::vector<uint8_t>(in, in + 16), out);
  // Done while the context is still current, as deleting a texture needs one.
  glDeleteTextures(1, &tex);
  ctx.release_current();
}

}  // namespace
