#include <upscalekit/SrFrameObjects.h>

#include <grf/GRFLog.h>
#include <grf/GRFPixelStore.h>
#include <libyuv/convert_argb.h>

#include <EGL/egl.h>
#include <GLES3/gl31.h>  // the 3.1 level query's names; the function itself is looked up

#include <algorithm>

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

// glGetTexLevelParameteriv of the current context, which GL ES has from 3.1 on; null before.
PFNGLGETTEXLEVELPARAMETERIVPROC tex_level_query() {
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  if (major < 3 || (major == 3 && minor < 1)) return nullptr;
  return reinterpret_cast<PFNGLGETTEXLEVELPARAMETERIVPROC>(eglGetProcAddress("glGetTexLevelParameteriv"));
}

// Whether the 2D texture bound now has storage a width x height RGBA8 draw target would have:
// mutable storage (re-specified for the frame, as a canvas does), or immutable RGBA8 storage of
// exactly that size as far as the context can tell.
bool storage_takes_picture(int width, int height, bool* immutable) {
  GLint is_immutable = GL_FALSE;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_FORMAT, &is_immutable);
  *immutable = is_immutable != GL_FALSE;
  if (!*immutable) return true;
  const PFNGLGETTEXLEVELPARAMETERIVPROC query = tex_level_query();
  if (!query) return false;  // GL ES 3.0: the size of immutable storage is not known here
  GLint w = 0, h = 0, format = 0;
  query(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  query(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  query(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  // sRGB or other formats would store the draw's output differently from the bytes written here.
  return w == width && h == height && format == GL_RGBA8;
}

// Rows per band of a banded widening: about 256 KiB of RGBA, at least one row.
int band_rows(int width) { return std::max(1, (256 << 10) / std::max(1, width * 4)); }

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
  // Within the kit's size bounds these byte counts fit an int (GRFLimits); the band buffer is kept.
  const int band = band_rows(width);
  rgba_.resize(static_cast<size_t>(width) * 4 * static_cast<size_t>(band));
  glBindTexture(GL_TEXTURE_2D, picture_);
  {
    const GRF::GRFUnpackDefaults unpack;
    for (int y = 0; y < height; y += band) {
      const int rows = std::min(band, height - y);
      // Bytes 0-2 kept, byte 3 = 255.
      libyuv::RGB24ToARGB(rgb + static_cast<size_t>(y) * width * 3, width * 3, rgba_.data(), width * 4, width, rows);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, rgba_.data());
    }
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  return picture_wrapper_.get();
}

bool SrFrameObjects::write_picture(const uint8_t* rgb, int width, int height, GRF::GPUTexture* output) {
  if (!output || output->get_target() != GL_TEXTURE_2D) return false;
  glBindTexture(GL_TEXTURE_2D, output->get_texture_id());
  bool immutable = false;
  const bool fits = storage_takes_picture(width, height, &immutable);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (!fits) return false;
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  const size_t src_stride = static_cast<size_t>(width) * 3;
  if (immutable) {
    // Widened and written a band of rows at a time: each band is still in the cache when GL takes
    // it. A negative height reads the source bottom-up: GL row r is the picture's row height-1-r.
    const int band = band_rows(width);
    rgba_.resize(row_bytes * static_cast<size_t>(band));
    glBindTexture(GL_TEXTURE_2D, output->get_texture_id());
    {
      const GRF::GRFUnpackDefaults unpack;
      for (int y = 0; y < height; y += band) {
        const int rows = std::min(band, height - y);
        const uint8_t* src = rgb + static_cast<size_t>(height - y - rows) * src_stride;
        libyuv::RGB24ToARGB(src, width * 3, rgba_.data(), width * 4, width, -rows);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, rgba_.data());
      }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
  } else {
    rgba_.resize(row_bytes * static_cast<size_t>(height));
    libyuv::RGB24ToARGB(rgb, width * 3, rgba_.data(), width * 4, width, -height);
    output->set_data_RGBA(rgba_.data(), width, height);  // the display pass's storage, with the picture
  }
  glFinish();  // as after a draw: the output is complete for other contexts too
  return true;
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
