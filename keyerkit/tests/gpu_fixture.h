// Test helpers: a GL ES 3 context current on the test thread, images in and out
// of textures, and an external (OES) texture fed from a 2D texture through an
// EGLImage, as a SurfaceTexture would.
#ifndef KEYERKIT_TESTS_GPU_FIXTURE_H
#define KEYERKIT_TESTS_GPU_FIXTURE_H

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>
#include <androidhost/gl_context.h>
#include <grf/GPUTexture.h>
#include <grf/GRFRenderNode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "keyer_reference.h"

namespace keyer_test {

using keyer_ref::Image;

class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_unique<androidhost::OffscreenContext>(32, 32);
    ASSERT_TRUE(ctx_->ok());
    ASSERT_TRUE(ctx_->make_current());
  }
  void TearDown() override {
    ctx_->release_current();
    ctx_.reset();
  }

  static unsigned upload(const Image& img) { return androidhost::make_texture_rgba(img.w, img.h, img.px.data()); }

  static Image download(unsigned texture, int w, int h) {
    Image img(w, h);
    img.px = androidhost::read_texture_rgba(texture, w, h);
    return img;
  }

  static Image read_node(GRF::GRFRenderNode* node) {
    return download(node->get_target_texture()->get_texture_id(), node->get_width(), node->get_height());
  }

  // Framebuffer 0 (the current surface), rows bottom-up.
  static Image read_surface(int w, int h) {
    Image img(w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, img.px.data());
    return img;
  }

  // Binds the contents of a 2D texture to `oes_name` as GL_TEXTURE_EXTERNAL_OES.
  static bool bind_external(unsigned source_2d, unsigned oes_name) {
    auto create_image = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR"));
    auto target =
        reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(eglGetProcAddress("glEGLImageTargetTexture2DOES"));
    if (!create_image || !target) return false;
    EGLImageKHR image = create_image(eglGetCurrentDisplay(), eglGetCurrentContext(), EGL_GL_TEXTURE_2D_KHR,
                                     reinterpret_cast<EGLClientBuffer>(static_cast<uintptr_t>(source_2d)), nullptr);
    if (image == EGL_NO_IMAGE_KHR) return false;
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, oes_name);
    target(GL_TEXTURE_EXTERNAL_OES, image);
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
    return glGetError() == GL_NO_ERROR;
  }

  std::unique_ptr<androidhost::OffscreenContext> ctx_;
};

// Image filled by f(x, y) -> RGBA in [0, 1].
inline Image make_image(int w, int h, const std::function<keyer_ref::Vec4(int, int)>& f) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      keyer_ref::Vec4 c = f(x, y);
      for (int i = 0; i < 4; ++i) img.at(x, y)[i] = keyer_ref::to_byte(c[i]);
    }
  return img;
}

inline Image random_image(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  Image img(w, h);
  for (auto& b : img.px) b = static_cast<uint8_t>(rng() & 0xff);
  return img;
}

// Largest per-channel difference in 1/255 steps.
inline int max_byte_diff(const uint8_t* a, const keyer_ref::Vec4& b) {
  int worst = 0;
  for (int i = 0; i < 4; ++i) worst = std::max(worst, std::abs(a[i] - static_cast<int>(keyer_ref::to_byte(b[i]))));
  return worst;
}

// True when this GPU's linear filter gives a tap halfway between two texels as their mean rounded
// up, as llvmpipe on x86-64 does: the erosion's texel-tap program computes exactly that, so its bytes
// then equal the filtered shader's. A filter that rounds such taps down (llvmpipe on arm64) leaves
// the two one step apart there. Probed once with a 2 x 1 texture sampled at its middle.
inline bool linear_filter_rounds_halves_up() {
  static const bool up = [] {
    const char* vs =
        "#version 300 es\nvoid main() { vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
        "gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0); }\n";
    const char* fs =
        "#version 300 es\nprecision highp float;\nuniform sampler2D t;\nout vec4 c;\n"
        "void main() { c = texture(t, vec2(0.5, 0.5)); }\n";
    GLuint prog = glCreateProgram();
    for (GLenum type : {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER}) {
      GLuint sh = glCreateShader(type);
      const char* src = type == GL_VERTEX_SHADER ? vs : fs;
      glShaderSource(sh, 1, &src, nullptr);
      glCompileShader(sh);
      glAttachShader(prog, sh);
      glDeleteShader(sh);
    }
    glLinkProgram(prog);
    const uint8_t texels[8] = {0, 100, 200, 254, 1, 101, 201, 255};
    GLuint tex[2], fbo = 0;
    glGenTextures(2, tex);
    glBindTexture(GL_TEXTURE_2D, tex[0]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, tex[1]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex[1], 0);
    glViewport(0, 0, 1, 1);
    glUseProgram(prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex[0]);
    glUniform1i(glGetUniformLocation(prog, "t"), 0);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    uint8_t px[4] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(2, tex);
    glDeleteProgram(prog);
    return px[0] == 1 && px[1] == 101 && px[2] == 201 && px[3] == 255;
  }();
  return up;
}

// The bytes of a texel-tap result against the filtered shader's: equal where the filter rounds
// halfway taps up, else within one step per erosion pass drawn (`passes`).
inline void expect_filtered_bytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int passes) {
  ASSERT_EQ(got.size(), want.size());
  if (linear_filter_rounds_halves_up()) {
    ASSERT_EQ(got, want);
    return;
  }
  for (size_t i = 0; i < got.size(); ++i) ASSERT_LE(std::abs(got[i] - want[i]), passes) << "byte " << i;
}

}  // namespace keyer_test

#endif
