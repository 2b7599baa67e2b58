// The GL side of the tool: an offscreen ES 3 context current on the calling thread (standing in
// for an application's GL thread), the input texture the kits read and the output texture they
// draw into, upload and read-back. Texture rows are in GL order: row 0 is t = 0, and the tool
// stores pictures top row first, so row 0 holds the top of the picture.
#ifndef NK_TOOLS_NKVIDEO_GPU_H
#define NK_TOOLS_NKVIDEO_GPU_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert.h"

namespace androidhost {
class OffscreenContext;
}

namespace nkvideo {

class GpuSession {
 public:
  GpuSession();
  ~GpuSession();  // deletes the textures and the context (on the thread that made them)
  GpuSession(const GpuSession&) = delete;
  GpuSession& operator=(const GpuSession&) = delete;

  // Creates the context and makes it current; false with a reason.
  bool init(std::string* error);
  int max_texture_size() const { return max_texture_size_; }

  // Linear filtering, edges clamped. RGBA8 or RGB10A2 storage, contents undefined.
  unsigned create_texture(int width, int height, TextureFormat format);
  // data: width * height * 4 bytes in the texture's format, rows top-down.
  void upload(unsigned texture, int width, int height, TextureFormat format, const uint8_t* data);
  // RGBA8 texture contents, rows in GL order (top of the picture first, see above).
  void read_rgba(unsigned texture, int width, int height, std::vector<uint8_t>* out);
  // Read-back through pixel-pack buffers, several frames in flight: read_start() queues the read
  // of an RGBA8 texture into buffer `slot` (0 to read_slots() - 1) and returns at once;
  // read_collect() waits for that read and copies width * height * 4 bytes to `out`.
  static constexpr int read_slots() { return 3; }
  void read_start(int slot, unsigned texture, int width, int height);
  void read_collect(int slot, int width, int height, uint8_t* out);
  // Waits for the GPU.
  void finish();
  // The first GL error since the last call, as text; empty when there is none.
  std::string take_error();

 private:
  std::unique_ptr<androidhost::OffscreenContext> ctx_;
  std::vector<unsigned> textures_;
  unsigned fbo_ = 0;
  unsigned pbo_[3] = {0, 0, 0};
  size_t pbo_bytes_ = 0;
  int max_texture_size_ = 0;
};

}  // namespace nkvideo

#endif
