// SrFrameObjects: the GL objects of the enhanced path, kept across frames in one context instead of
// being made and freed for every frame:
//  - the offscreen target at video size (RGBA8, immutable storage) and its framebuffer;
//  - the texture the engine's picture is uploaded into (RGBA8, immutable storage of the response
//    size). The engine's packed RGB rows are widened to RGBA on the CPU (alpha 255) and written
//    with glTexSubImage2D: drivers that take GL_RGB uploads convert them pixel by pixel at every
//    upload (llvmpipe: about five times the time of the widening and an RGBA upload together),
//    and re-specifying the storage every frame allocates and clears it again. Sampled RGB is the
//    same as from an RGB texture.
// A picture of exactly the output's size can skip both the picture texture and the display pass
// (write_picture): its rows go straight into the output texture.
// Storage is made again when a size changes. GL names belong to the context that made them: when
// another context is current at a draw, or at release(), the old names are left to their context
// (deleting them here would delete whatever this context has under the same numbers).
//
// Thread: the drawing thread (the render thread, or the application's GL thread in texture mode,
// serialised by the host); release() also from the destroying thread.
#ifndef NK_SRKIT_SRFRAMEOBJECTS_H
#define NK_SRKIT_SRFRAMEOBJECTS_H

#include <grf/GPUTexture.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace nk_srkit {

class SrFrameObjects {
 public:
  SrFrameObjects() = default;
  ~SrFrameObjects() { release(); }
  SrFrameObjects(const SrFrameObjects&) = delete;
  SrFrameObjects& operator=(const SrFrameObjects&) = delete;

  // The framebuffer of a width x height RGBA8 offscreen target, in the current context. Its
  // contents are undefined until drawn (every draw clears it first). 0 when GL refused the storage.
  unsigned int offscreen_framebuffer(int width, int height);
  // Uploads packed RGB (rows as given, width x 3 bytes each, no padding) into the picture texture
  // of width x height and returns it; null when GL refused the storage. width, height >= 1.
  GRF::GPUTexture* upload_picture(const uint8_t* rgb, int width, int height);
  // Writes packed RGB of width x height straight into `output` (a 2D texture of the current
  // context), rows reversed so that the first row is the top: the same pixels as upload_picture()
  // followed by the display pass (a 1:1 draw flipped upright, identity transform) into an output of
  // that size. Only where the output's storage ends up as that draw's: mutable storage is
  // re-specified as RGBA8 of width x height, as the display pass's canvas does; immutable storage
  // must already be RGBA8 of exactly width x height, which only GL ES 3.1 and later can tell.
  // False, the output untouched, otherwise. width, height >= 1.
  bool write_picture(const uint8_t* rgb, int width, int height, GRF::GPUTexture* output);
  // Deletes the names when their context is current, else leaves them to it (logged once).
  void release();

 private:
  // Gives up the objects of another context before anything is made in the current one.
  void adopt_current_context();
  void forget();

  void* context_ = nullptr;  // EGLContext of every name below
  unsigned int framebuffer_ = 0;
  unsigned int target_ = 0;
  int target_width_ = 0, target_height_ = 0;
  unsigned int picture_ = 0;
  int picture_width_ = 0, picture_height_ = 0;
  std::unique_ptr<GRF::GPUTexture> picture_wrapper_;  // borrowed wrapper of picture_
  // The widened picture (either row order); one band of its rows on the immutable path.
  std::vector<uint8_t> rgba_;
};

}  // namespace nk_srkit

#endif
