// Pixel transfers in a context that may be the application's: for their lifetime the guards set
// the defaults a tightly packed client-memory transfer needs (no pixel buffer bound, alignment 1,
// no row length or skips) and put the caller's settings back afterwards.
#ifndef GRF_GRFPIXELSTORE_H
#define GRF_GRFPIXELSTORE_H

#include <GLES3/gl3.h>

namespace GRF {

// For glTexImage2D / glTexSubImage2D from client memory.
class GRFUnpackDefaults {
 public:
  GRFUnpackDefaults() {
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &buffer_);
    for (int i = 0; i < kCount; ++i) glGetIntegerv(kNames[i], &saved_[i]);
    if (buffer_) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    for (int i = 0; i < kCount; ++i) glPixelStorei(kNames[i], kDefaults[i]);
  }
  ~GRFUnpackDefaults() {
    for (int i = 0; i < kCount; ++i) glPixelStorei(kNames[i], saved_[i]);
    if (buffer_) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(buffer_));
  }
  GRFUnpackDefaults(const GRFUnpackDefaults&) = delete;
  GRFUnpackDefaults& operator=(const GRFUnpackDefaults&) = delete;

 private:
  static constexpr int kCount = 6;
  static constexpr GLenum kNames[kCount] = {GL_UNPACK_ALIGNMENT,   GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS,
                                            GL_UNPACK_SKIP_PIXELS, GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES};
  static constexpr GLint kDefaults[kCount] = {1, 0, 0, 0, 0, 0};
  GLint buffer_ = 0;
  GLint saved_[kCount] = {};
};

// For glReadPixels into client memory.
class GRFPackDefaults {
 public:
  GRFPackDefaults() {
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &buffer_);
    for (int i = 0; i < kCount; ++i) glGetIntegerv(kNames[i], &saved_[i]);
    if (buffer_) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    for (int i = 0; i < kCount; ++i) glPixelStorei(kNames[i], kDefaults[i]);
  }
  ~GRFPackDefaults() {
    for (int i = 0; i < kCount; ++i) glPixelStorei(kNames[i], saved_[i]);
    if (buffer_) glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(buffer_));
  }
  GRFPackDefaults(const GRFPackDefaults&) = delete;
  GRFPackDefaults& operator=(const GRFPackDefaults&) = delete;

 private:
  static constexpr int kCount = 4;
  static constexpr GLenum kNames[kCount] = {GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS,
                                            GL_PACK_SKIP_PIXELS};
  static constexpr GLint kDefaults[kCount] = {1, 0, 0, 0};
  GLint buffer_ = 0;
  GLint saved_[kCount] = {};
};

}  // namespace GRF

#endif
