// Pixel transfers in a context that may be the application's: for their lifetime the guards set
// the defaults a tightly packed client-memory transfer needs (no pixel buffer bound, alignment 1,
// no row length or skips) and put the caller's settings back afterwards.
#ifndef GRF_GRFPIXELSTORE_H
#define GRF_GRFPIXELSTORE_H

#include <GLES3/gl3.h>

namespace GRF {

// The buffer binding `Binding` of target `Target` and the N pixel-store parameters of `Names`
// (the first one the alignment, which defaults to 1, the others to 0).
template <GLenum Target, GLenum Binding, int N>
class GRFPixelStoreDefaults {
 public:
  explicit GRFPixelStoreDefaults(const GLenum (&names)[N]) : names_(names) {
    glGetIntegerv(Binding, &buffer_);
    for (int i = 0; i < N; ++i) glGetIntegerv(names_[i], &saved_[i]);
    if (buffer_) glBindBuffer(Target, 0);
    for (int i = 0; i < N; ++i) glPixelStorei(names_[i], i == 0 ? 1 : 0);
  }
  ~GRFPixelStoreDefaults() {
    for (int i = 0; i < N; ++i) glPixelStorei(names_[i], saved_[i]);
    if (buffer_) glBindBuffer(Target, static_cast<GLuint>(buffer_));
  }
  GRFPixelStoreDefaults(const GRFPixelStoreDefaults&) = delete;
  GRFPixelStoreDefaults& operator=(const GRFPixelStoreDefaults&) = delete;

 private:
  const GLenum (&names_)[N];
  GLint buffer_ = 0;
  GLint saved_[N] = {};
};

inline constexpr GLenum kGrfUnpackStore[] = {GL_UNPACK_ALIGNMENT,   GL_UNPACK_ROW_LENGTH,   GL_UNPACK_SKIP_ROWS,
                                             GL_UNPACK_SKIP_PIXELS, GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES};
inline constexpr GLenum kGrfPackStore[] = {GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS,
                                           GL_PACK_SKIP_PIXELS};

// For glTexImage2D / glTexSubImage2D from client memory.
class GRFUnpackDefaults : public GRFPixelStoreDefaults<GL_PIXEL_UNPACK_BUFFER, GL_PIXEL_UNPACK_BUFFER_BINDING, 6> {
 public:
  GRFUnpackDefaults() : GRFPixelStoreDefaults(kGrfUnpackStore) {}
};

// For glReadPixels into client memory.
class GRFPackDefaults : public GRFPixelStoreDefaults<GL_PIXEL_PACK_BUFFER, GL_PIXEL_PACK_BUFFER_BINDING, 4> {
 public:
  GRFPackDefaults() : GRFPixelStoreDefaults(kGrfPackStore) {}
};

}  // namespace GRF

#endif
