/*
 * Owns one offscreen context with the textures, framebuffer and pixel-pack buffers made in it, and
 * moves pixels between them and CPU memory. init() has to succeed first, since the other GL calls
 * need its context and the reads need its framebuffer. A texture is then created, filled by
 * upload(), and read back either at once or in two steps, a start and a later collect on the same
 * slot with the same size. Both ways of reading borrow the one framebuffer and put the previous
 * binding back.
 */
#include "gpu.h"

#include <GLES3/gl3.h>
#include <androidhost/gl_context.h>

#include <cstdio>
#include <cstring>

namespace nkvideo {

GpuSession::GpuSession() = default;

GpuSession::~GpuSession() {
  // Without a context there is nothing to delete. The GL names go first, while the context is
  // still current.
  if (!ctx_) return;
  if (!textures_.empty()) glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  if (pbo_[0]) glDeleteBuffers(read_slots(), pbo_);
  ctx_->release_current();
  ctx_.reset();
}

bool GpuSession::init(std::string* error) {
  ctx_ = std::make_unique<androidhost::OffscreenContext>(16, 16);
  if (!ctx_->ok() || !ctx_->make_current()) {
    // Dropping the context here makes the destructor return early after a failed init().
    ctx_.reset();
    *error = "no OpenGL ES 3 context (EGL)";
    return false;
  }
  GLint max = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
  max_texture_size_ = max;
  glGenFramebuffers(1, &fbo_);
  return true;
}

unsigned GpuSession::create_texture(int width, int height, TextureFormat format) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  // Mutable storage, as an application makes it: a kit may reallocate its output texture.
  const bool ten = format == TextureFormat::RGB10A2;
  glTexImage2D(GL_TEXTURE_2D, 0, ten ? GL_RGB10_A2 : GL_RGBA8, width, height, 0, GL_RGBA,
               ten ? GL_UNSIGNED_INT_2_10_10_10_REV : GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  textures_.push_back(t);
  return t;
}

void GpuSession::upload(unsigned texture, int width, int height, TextureFormat format, const uint8_t* data) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA,
                  format == TextureFormat::RGB10A2 ? GL_UNSIGNED_INT_2_10_10_10_REV : GL_UNSIGNED_BYTE, data);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void GpuSession::read_rgba(unsigned texture, int width, int height, std::vector<uint8_t>* out) {
  out->resize(static_cast<size_t>(width) * height * 4);
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out->data());
  // Detached again so that the framebuffer keeps no reference to the texture between reads.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
}

void GpuSession::read_start(int slot, unsigned texture, int width, int height) {
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  if (!pbo_[0]) glGenBuffers(read_slots(), pbo_);
  // A new size reallocates every slot and discards its contents, so reads in flight must be
  // collected before the size changes. 1920 x 1080 needs 8,294,400 bytes per slot.
  if (bytes != pbo_bytes_) {
    for (int i = 0; i < read_slots(); ++i) {
      glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo_[i]);
      glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
    }
    pbo_bytes_ = bytes;
  }
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo_[slot]);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // With a pack buffer bound, the null pointer is offset 0 into that buffer, so the call need not
  // wait for the pixels.
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // Left bound, it would make read_rgba() treat its memory pointer as a buffer offset.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  // Submits the queued read now, so the GPU can work on it before read_collect() asks.
  glFlush();
}

void GpuSession::read_collect(int slot, int width, int height, uint8_t* out) {
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo_[slot]);
  // Mapping without the unsynchronized flag waits until the read into this buffer is done. If it
  // fails, `out` keeps its old contents.
  const void* p = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT);
  if (p) {
    std::memcpy(out, p, bytes);
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

void GpuSession::finish() { glFinish(); }

std::string GpuSession::take_error() {
  const GLenum e = glGetError();
  if (e == GL_NO_ERROR) return "";
  // GL may hold several error flags; clearing the rest keeps them out of the next call's answer.
  while (glGetError() != GL_NO_ERROR) {
  }
  char buf[32];
  std::snprintf(buf, sizeof(buf), "GL error 0x%04x", e);
  return buf;
}

}  // namespace nkvideo
