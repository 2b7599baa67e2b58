#line 2 "SrFrameObjects"
#include "SrFrameObjects.h"

#include <grf/GRFLog.h>
#include <libyuv/convert_argb.h>

#include <EGL/egl.h>
#include <GLES3/gl3.h>

namespace nk_srkit {
namespace {

// A 2D RGBA8 texture with immutable storage, linear filtering and edge clamping (as a
// GRF::GPUTexture makes them); 0 when the storage could not be made.
GLuint make_rgba8_texture(int width, int height) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
  // A refused glTexStorage2D leaves the texture mutable; asked this way, no pending GL error of the
  // application's is consumed.
  GLint immutable = GL_FALSE;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (immutable == GL_FALSE) {
    glDeleteTextures(1, &name);
    GRF_LOG("SrRender no %dx%d RGBA8 texture storage\n", width, height);
    return 0;
  }
  return name;
}

}  // namespace

void SrFrameObjects::adopt_current_context() {
  void* current = eglGetCurrentContext();
  if (context_ == current) return;
  if (context_) {
    // Another context made these names: they stay its own.
    forget();
  }
  context_ = current;
}

unsigned int SrFrameObjects::offscreen_framebuffer(int width, int height) {
  adopt_current_context();
  if (target_ && target_width_ == width && target_height_ == height) return framebuffer_;
  if (target_) glDeleteTextures(1, &target_);
  target_ = make_rgba8_texture(width, height);
  target_width_ = target_ ? width : 0;
  target_height_ = target_ ? height : 0;
  if (!target_) return 0;
  if (!framebuffer_) glGenFramebuffers(1, &framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_, 0);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    GRF_LOG("SrRender offscreen framebuffer %dx%d incomplete: 0x%x\n", width, height, status);
    glDeleteTextures(1, &target_);
    target_ = 0;
    target_width_ = target_height_ = 0;
    return 0;
  }
  return framebuffer_;
}

GRF::GPUTexture* SrFrameObjects::upload_picture(const uint8_t* rgb, int width, int height) {
  adopt_current_context();
  if (!picture_ || picture_width_ != width || picture_height_ != height) {
    picture_wrapper_.reset();
    if (picture_) glDeleteTextures(1, &picture_);
    picture_ = make_rgba8_texture(width, height);
    picture_width_ = picture_ ? width : 0;
    picture_height_ = picture_ ? height : 0;
    if (!picture_) return nullptr;
    picture_wrapper_ = std::make_unique<GRF::GPUTexture>(GRF::GPU_TEXTURE_2D, static_cast<int>(picture_));
  }
  // Within the kit's size bounds these byte counts fit an int (GRFLimits); the buffer is kept.
  rgba_.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  libyuv::RGB24ToARGB(rgb, width * 3, rgba_.data(), width * 4, width, height);  // bytes 0-2 kept, byte 3 = 255
  glBindTexture(GL_TEXTURE_2D, picture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba_.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return picture_wrapper_.get();
}

void SrFrameObjects::forget() {
  if (framebuffer_ || target_ || picture_)
    GRF_LOG("SrRender enhanced-path GL objects left to their context (not current here)\n");
  picture_wrapper_.reset();
  framebuffer_ = target_ = picture_ = 0;
  target_width_ = target_height_ = picture_width_ = picture_height_ = 0;
  context_ = nullptr;
}

void SrFrameObjects::release() {
  if (context_ && eglGetCurrentContext() == context_) {
    picture_wrapper_.reset();
    if (picture_) glDeleteTextures(1, &picture_);
    if (target_) glDeleteTextures(1, &target_);
    if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
    picture_ = target_ = framebuffer_ = 0;
    target_width_ = target_height_ = picture_width_ = picture_height_ = 0;
    context_ = nullptr;
  } else {
    forget();
  }
  std::vector<uint8_t>().swap(rgba_);
}

}  // namespace nk_srkit
