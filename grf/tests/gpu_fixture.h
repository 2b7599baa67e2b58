// Shared helpers of the GPU tests: a current llvmpipe context per test and a
// few small GL utilities.
#ifndef GRF_TESTS_GPU_FIXTURE_H
#define GRF_TESTS_GPU_FIXTURE_H

#include <grf/GPUVertexArray.h>
#include <grf/GRFPlane.h>

#include <androidhost/egl_host.h>
#include <androidhost/gl_context.h>

#include <GLES3/gl31.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace grftest {

constexpr int kSurfaceSize = 64;

class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ahost_egl_set_fault(AHOST_EGL_FAULT_NONE);
    ctx_ = std::make_unique<androidhost::OffscreenContext>(kSurfaceSize, kSurfaceSize);
    ASSERT_TRUE(ctx_->ok());
    ASSERT_TRUE(ctx_->make_current());
  }
  void TearDown() override {
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ctx_.reset();
  }
  androidhost::OffscreenContext& ctx() { return *ctx_; }

 private:
  std::unique_ptr<androidhost::OffscreenContext> ctx_;
};

// The plane quad: location 0 position, 1 and 2 texture coordinate.
inline std::unique_ptr<GRF::GPUVertexArray> make_plane(bool second_coor = false) {
  return std::unique_ptr<GRF::GPUVertexArray>(GRF::make_plane_vertex_array(second_coor));
}

// Fragment shader writing the uniform vec4 "colour".
inline const char* solid_fragment_src() {
  return "#version 300 es\nprecision highp float;\nuniform vec4 colour;\nout vec4 o;\n"
         "void main() { o = colour; }\n";
}

// RGBA bytes of the framebuffer bound for reading, rows bottom-up.
inline std::vector<uint8_t> read_rgba(int x, int y, int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  return px;
}

inline GLint tex_level_param(GLuint tex, GLenum pname) {
  GLint v = -1;
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, pname, &v);
  glBindTexture(GL_TEXTURE_2D, 0);
  return v;
}

inline uint8_t to_byte(float v) {
  v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
  return static_cast<uint8_t>(std::lround(v * 255.0f));
}

}  // namespace grftest

#endif
