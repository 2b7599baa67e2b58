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
#include <functional>
#include <memory>
#include <random>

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
    auto target = reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(
        eglGetProcAddress("glEGLImageTargetTexture2DOES"));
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

}  // namespace keyer_test

#endif
