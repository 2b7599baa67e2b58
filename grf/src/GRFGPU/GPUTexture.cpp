/*
 * Wraps a GL texture that is either created here or borrowed by its id. Data uploads bind the
 * texture, replace its storage and record the size, which is what the width and height getters
 * return. Binding acts on the active texture unit, so an upload also leaves that unit empty for
 * this target.
 */
#include <grf/GPUTexture.h>
#include <grf/GRFPixelStore.h>

#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

namespace GRF {

class GPUTexturePrivate {
 public:
  GLuint name = 0;
  GLenum target = static_cast<GLenum>(-1);
  bool borrowed = false;
  int width = 0;
  int height = 0;
};

GPUTexture::GPUTexture(GPUTextureType type, int texture_id) : d_(new GPUTexturePrivate) {
  d_->target = (type == GPU_TEXTURE_OES) ? GL_TEXTURE_EXTERNAL_OES : GL_TEXTURE_2D;
  // An id of -1 asks for a new texture. Other ids are taken over as they are, with filters and
  // wrapping untouched.
  if (texture_id == -1) {
    glGenTextures(1, &d_->name);
    glBindTexture(d_->target, d_->name);
    glTexParameteri(d_->target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The GL default for shrinking expects mipmaps; as none are made here, the texture would be
    // incomplete and sample as black.
    glTexParameteri(d_->target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameterf(d_->target, GL_TEXTURE_WRAP_S, 33071.0f);  // GL_CLAMP_TO_EDGE
    glTexParameterf(d_->target, GL_TEXTURE_WRAP_T, 33071.0f);
    glBindTexture(d_->target, 0);
  } else {
    d_->name = static_cast<GLuint>(texture_id);
    d_->borrowed = true;
  }
}

GPUTexture::~GPUTexture() {
  // A borrowed name belongs to its creator and must survive this wrapper.
  if (!d_->borrowed && d_->name != 0) glDeleteTextures(1, &d_->name);
  delete d_;
}

int GPUTexture::set_data(unsigned char* data, int width, int height, int format, int type) {
  bind_texture();
  const GRFUnpackDefaults unpack;
  // One format serves as both the internal and the pixel format, so it has to be valid for both
  // roles. Null data allocates storage with undefined contents.
  glTexImage2D(d_->target, 0, format, width, height, 0, static_cast<GLenum>(format), static_cast<GLenum>(type), data);
  // Upload before GPUDrawCall::put_uniform_texture(): uploading afterwards with the same unit
  // active removes that binding.
  glBindTexture(d_->target, 0);
  d_->width = width;
  d_->height = height;
  return 0;
}

int GPUTexture::set_data_RGBA(unsigned char* data, int width, int height) {
  return set_data(data, width, height, GL_RGBA, GL_UNSIGNED_BYTE);
}

int GPUTexture::get_data(unsigned char* data, int x, int y, int width, int height, int format) {
  bind_texture();
  const GRFPackDefaults pack;
  glReadPixels(x, y, width, height, static_cast<GLenum>(format), GL_UNSIGNED_BYTE, data);
  glBindTexture(d_->target, 0);
  return 0;
}

int GPUTexture::get_data_RGBA(unsigned char* data, int x, int y, int width, int height) {
  return get_data(data, x, y, width, height, GL_RGBA);
}

int GPUTexture::bind_texture() {
  glBindTexture(d_->target, d_->name);
  return 0;
}

unsigned int GPUTexture::get_texture_id() const { return d_->name; }
unsigned int GPUTexture::get_target() const { return d_->target; }
bool GPUTexture::is_borrowed() const { return d_->borrowed; }
int GPUTexture::get_width() const { return d_->width; }
int GPUTexture::get_height() const { return d_->height; }

}  // namespace GRF
