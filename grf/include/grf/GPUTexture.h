// GPUTexture: owning (or borrowing) wrapper of a GL texture name.
// Render thread only, with the owning context current.
#ifndef GRF_GPUTEXTURE_H
#define GRF_GPUTEXTURE_H

namespace GRF {

enum GPUTextureType : int {
  GPU_TEXTURE_2D = 0,   // GL_TEXTURE_2D
  GPU_TEXTURE_OES = 1,  // GL_TEXTURE_EXTERNAL_OES, the camera or decoder stream texture
};

class GPUTexturePrivate;

class GPUTexture {
 public:
  // texture_id -1: generate a texture (linear filtering, edge clamping) and own it.
  // Any other value: wrap that existing name as it is (borrowed, never deleted).
  GPUTexture(GPUTextureType type, int texture_id);
  ~GPUTexture();
  GPUTexture(const GPUTexture&) = delete;
  GPUTexture& operator=(const GPUTexture&) = delete;

  // glTexImage2D level 0 with internal format = format; data may be null (storage only).
  int set_data(unsigned char* data, int width, int height, int format, int type);
  int set_data_RGBA(unsigned char* data, int width, int height);
  // glReadPixels of the framebuffer bound for reading (not of the texture itself).
  int get_data(unsigned char* data, int x, int y, int width, int height, int format);
  int get_data_RGBA(unsigned char* data, int x, int y, int width, int height);
  int bind_texture();
  unsigned int get_texture_id() const;
  unsigned int get_target() const;
  bool is_borrowed() const;
  // Size of level 0 as last given to set_data through this wrapper; 0 x 0 until then (a wrapped
  // name whose storage was made elsewhere stays unknown).
  int get_width() const;
  int get_height() const;

 private:
  GPUTexturePrivate* d_;
};

}  // namespace GRF

#endif
