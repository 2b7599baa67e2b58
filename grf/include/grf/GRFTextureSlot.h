// GRFTextureSlot: a texture wrapper shared between the thread that replaces it (a Java thread
// setting an application texture id) and the GL thread that draws with it. Replacement is whole:
// a reader keeps the wrapper it took for as long as it holds the shared pointer, so a frame being
// drawn never sees its texture freed. Any thread.
#ifndef GRF_GRFTEXTURESLOT_H
#define GRF_GRFTEXTURESLOT_H

#include <grf/GPUTexture.h>
#include <grf/SharedValue.h>

#include <memory>

namespace GRF {

class GRFTextureSlot {
 public:
  std::shared_ptr<GPUTexture> get() const { return value_.load(); }
  // The wrapped GL name, or -1 when the slot is empty.
  int id() const {
    std::shared_ptr<GPUTexture> t = get();
    return t ? static_cast<int>(t->get_texture_id()) : -1;
  }
  // Wraps the existing 2D texture `texture_id` (borrowed: never deleted) unless the slot already
  // holds that name; the old wrapper goes when its last reader drops it.
  void wrap_2d(int texture_id) {
    value_.update([texture_id](std::shared_ptr<GPUTexture>& t) {
      if (!t || static_cast<int>(t->get_texture_id()) != texture_id)
        t = std::make_shared<GPUTexture>(GPU_TEXTURE_2D, texture_id);
    });
  }
  void set(std::shared_ptr<GPUTexture> t) { value_.store(std::move(t)); }
  void reset() { value_.store(nullptr); }

 private:
  SharedValue<std::shared_ptr<GPUTexture>> value_;
};

}  // namespace GRF

#endif
