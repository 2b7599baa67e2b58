// GRFLimits: the largest pictures the kits take, and the size check their setters and drawing
// threads make.
//
// GL limits: GL_MAX_TEXTURE_SIZE and GL_MAX_VIEWPORT_DIMS, read once per process (per kit library:
// each carries its own framework) from the first context that is current on a thread that asks for
// them, and kept. The hosts ask at construction, which runs on the application's GL thread with its
// context current in both modes, and their drawing threads ask again before they draw, so a process
// whose first host was made without a context learns them at its first frame. Every context of the
// process is taken to run on the same GL implementation.
//
// Arithmetic bounds, whatever the GL: a side is at most kGRFMaxSide pixels and an RGBA8 picture at
// most kGRFMaxImageBytes bytes, so that every pixel count, stride and byte count of a picture fits
// a GLsizei and an int. Until the GL limits are known only these apply.
//
// Any thread.
#ifndef GRF_GRFLIMITS_H
#define GRF_GRFLIMITS_H

#include <grf/GRFSize.h>
#include <grf/SharedValue.h>

#include <cstdint>

namespace GRF {

constexpr int kGRFMaxSide = 32768;
constexpr uint64_t kGRFMaxImageBytes = 0x7FFFFFFFu;  // width x height x 4

struct GRFGLLimits {
  int max_texture_size = 0;     // GL_MAX_TEXTURE_SIZE; 0 while not known
  int max_viewport_width = 0;   // GL_MAX_VIEWPORT_DIMS[0]
  int max_viewport_height = 0;  // GL_MAX_VIEWPORT_DIMS[1]
  bool known() const { return max_texture_size > 0 && max_viewport_width > 0 && max_viewport_height > 0; }
};

// The limits known so far; reads them from the context current on the calling thread first when
// they are not known yet (without a current context nothing is read).
GRFGLLimits grf_query_gl_limits();
// The limits known so far, without touching GL.
GRFGLLimits grf_known_gl_limits();

// What a picture is used as, which decides the limits that apply to it.
enum GRFPictureUse : int {
  GRF_PICTURE_TEXTURE = 0,  // sampled from a texture (an input video): GL_MAX_TEXTURE_SIZE
  GRF_PICTURE_TARGET = 1,   // drawn into as a texture and a viewport (output, offscreen canvas): also
                            // GL_MAX_VIEWPORT_DIMS
};

// The largest width and height of a picture used as `use` under `gl` (the arithmetic bound on
// each side, and the tighter GL limits when known).
GRFSize grf_max_size(GRFPictureUse use, const GRFGLLimits& gl);

// 0 when width x height can be used as `use` under `gl`. Sides of 0 are accepted: the kits give them
// a meaning (not set yet, nothing to draw yet). Otherwise -1, and one log line
// "<caller>: <what> <w>x<h> refused (<reason>)\n" when `caller` is not null.
int grf_check_size(const char* caller, const char* what, int width, int height, GRFPictureUse use,
                   const GRFGLLimits& gl);

// A size handed over from a controlling thread (a kit's video size): checked as `use` under the
// limits of the context current on the calling thread (grf_query_gl_limits), then stored whole: 0.
// Refused: -1, the log line of grf_check_size naming `caller`, the previous size kept.
int grf_store_checked_size(SharedValue<GRFSize>* slot, const char* caller, const char* what, int width, int height,
                           GRFPictureUse use);

}  // namespace GRF

#endif
