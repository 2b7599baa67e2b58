// The size limits of the kits: arithmetic bounds while no context has been current, the GL limits
// read once from the first current context, and the one log line of a refusal. Its own executable:
// the first test needs a process in which no context has been current yet.
#include <GLES3/gl3.h>
#include <androidhost/gl_context.h>
#include <androidhost/log_capture.h>
#include <grf/GRFLimits.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace GRF;

struct Row {
  int w, h;
  GRFPictureUse use;
  const char* reason;  // null: accepted
};

void check_rows(const GRFGLLimits& gl, const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + (r.use == GRF_PICTURE_TARGET ? " target" : ""));
    androidhost::LogCapture cap;
    const int result = grf_check_size("nativeSetOutputSize", "output size", r.w, r.h, r.use, gl);
    if (!r.reason) {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(cap.lines().empty());
      continue;
    }
    EXPECT_EQ(result, -1);
    const std::string line = "nativeSetOutputSize: output size " + std::to_string(r.w) + "x" + std::to_string(r.h) +
                             " refused (" + r.reason + ")\n";
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text.substr(cap.lines()[0].text.find("] ") + 2), line);
    EXPECT_EQ(cap.lines()[0].tag, "GRF");
    // Without a caller nothing is logged.
    EXPECT_EQ(grf_check_size(nullptr, nullptr, r.w, r.h, r.use, gl), -1);
    EXPECT_EQ(cap.lines().size(), 1u);
  }
}

// Declared first: runs before any context of this process has been current.
TEST(GRFLimits, ArithmeticBoundsUntilAContextWasCurrentThenTheGLLimitsOnce) {
  EXPECT_FALSE(grf_known_gl_limits().known());
  EXPECT_FALSE(grf_query_gl_limits().known());  // nothing current: nothing is read
  const GRFGLLimits none = grf_known_gl_limits();
  EXPECT_EQ(grf_max_size(GRF_PICTURE_TARGET, none).width, kGRFMaxSide);
  check_rows(none, {
                       {0, 0, GRF_PICTURE_TARGET, nullptr},
                       {0, 48, GRF_PICTURE_TARGET, nullptr},
                       {32768, 1, GRF_PICTURE_TARGET, nullptr},
                       {23170, 23170, GRF_PICTURE_TEXTURE, nullptr},  // 2147395600 bytes
                       {-1, 48, GRF_PICTURE_TARGET, "negative size"},
                       {48, -2147483647 - 1, GRF_PICTURE_TEXTURE, "negative size"},
                       {32769, 1, GRF_PICTURE_TARGET, "above 32768 pixels a side"},
                       {2147483647, 48, GRF_PICTURE_TARGET, "above 32768 pixels a side"},
                       {2147483647, 1, GRF_PICTURE_TEXTURE, "above 32768 pixels a side"},
                       {23171, 23171, GRF_PICTURE_TARGET, "above 2147483647 bytes of RGBA"},
                       {32768, 16384, GRF_PICTURE_TEXTURE, "above 2147483647 bytes of RGBA"},
                   });

  androidhost::OffscreenContext ctx(8, 8);
  ASSERT_TRUE(ctx.ok());
  ASSERT_TRUE(ctx.make_current());
  GLint texture = 0, viewport[2] = {0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
  const GRFGLLimits gl = grf_query_gl_limits();
  ASSERT_TRUE(gl.known());
  EXPECT_EQ(gl.max_texture_size, texture);
  EXPECT_EQ(gl.max_viewport_width, viewport[0]);
  EXPECT_EQ(gl.max_viewport_height, viewport[1]);
  EXPECT_GE(gl.max_texture_size, 2048);  // the ES 3.0 minimum
  ctx.release_current();
  // Kept once read: known without a context.
  EXPECT_EQ(grf_known_gl_limits().max_texture_size, texture);
  EXPECT_EQ(grf_query_gl_limits().max_texture_size, texture);

  const int t = std::min(gl.max_texture_size, kGRFMaxSide);
  const std::string above = gl.max_texture_size < kGRFMaxSide
                                ? "above GL_MAX_TEXTURE_SIZE " + std::to_string(gl.max_texture_size)
                                : "above 32768 pixels a side";
  check_rows(gl, {
                     {t, 1, GRF_PICTURE_TEXTURE, nullptr},
                     {1, t, GRF_PICTURE_TEXTURE, nullptr},
                     {std::min(t, viewport[0]), std::min(t, viewport[1]) / 4, GRF_PICTURE_TARGET, nullptr},
                     {t + 1, 1, GRF_PICTURE_TEXTURE, above.c_str()},
                     {48, t + 1, GRF_PICTURE_TARGET, above.c_str()},
                     {46341, 46341, GRF_PICTURE_TARGET, "above 32768 pixels a side"},
                 });
}

// Targets are also bound by the viewport; textures only by GL_MAX_TEXTURE_SIZE.
TEST(GRFLimits, TargetsAreAlsoBoundByTheViewport) {
  GRFGLLimits gl;
  gl.max_texture_size = 8192;
  gl.max_viewport_width = 4096;
  gl.max_viewport_height = 2048;
  EXPECT_EQ(grf_max_size(GRF_PICTURE_TEXTURE, gl).width, 8192);
  EXPECT_EQ(grf_max_size(GRF_PICTURE_TEXTURE, gl).height, 8192);
  EXPECT_EQ(grf_max_size(GRF_PICTURE_TARGET, gl).width, 4096);
  EXPECT_EQ(grf_max_size(GRF_PICTURE_TARGET, gl).height, 2048);
  check_rows(gl, {
                     {8192, 2049, GRF_PICTURE_TEXTURE, nullptr},
                     {4096, 2048, GRF_PICTURE_TARGET, nullptr},
                     {4097, 16, GRF_PICTURE_TARGET, "above GL_MAX_VIEWPORT_DIMS 4096x2048"},
                     {16, 2049, GRF_PICTURE_TARGET, "above GL_MAX_VIEWPORT_DIMS 4096x2048"},
                     {8193, 16, GRF_PICTURE_TEXTURE, "above GL_MAX_TEXTURE_SIZE 8192"},
                 });
  // A GL that claims more than the arithmetic bounds is still held to them.
  gl.max_texture_size = gl.max_viewport_width = gl.max_viewport_height = 1 << 20;
  EXPECT_EQ(grf_max_size(GRF_PICTURE_TARGET, gl).width, kGRFMaxSide);
  check_rows(gl, {{40000, 1, GRF_PICTURE_TEXTURE, "above 32768 pixels a side"}});
}

}  // namespace
