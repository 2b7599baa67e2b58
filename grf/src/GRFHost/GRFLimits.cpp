/*
 * Decides whether a picture size can be used, from fixed caps on side and bytes plus the limits of
 * the GL driver. The driver's values are read once, on the first query made with a context
 * current, then shared by all threads under a mutex. Until then only the fixed caps apply, so a
 * size accepted early may be refused later.
 */
#include <grf/GRFLimits.h>
#include <grf/GRFLog.h>

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <mutex>

namespace GRF {

namespace {

std::mutex g_limits_mutex;
GRFGLLimits g_limits;  // under g_limits_mutex; set once, when all three values were read

}  // namespace

GRFGLLimits grf_known_gl_limits() {
  std::lock_guard<std::mutex> lock(g_limits_mutex);
  return g_limits;
}

GRFGLLimits grf_query_gl_limits() {
  std::lock_guard<std::mutex> lock(g_limits_mutex);
  // Without a context the GL calls below have no driver to ask, so the still unknown limits are
  // returned and a later call tries again.
  if (g_limits.known() || eglGetCurrentContext() == EGL_NO_CONTEXT) return g_limits;
  GLint texture = 0;
  GLint viewport[2] = {0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
  // A failed query leaves zeros; storing nothing then keeps known() from covering a partial set.
  if (texture > 0 && viewport[0] > 0 && viewport[1] > 0) {
    g_limits.max_texture_size = texture;
    g_limits.max_viewport_width = viewport[0];
    g_limits.max_viewport_height = viewport[1];
  }
  return g_limits;
}

GRFSize grf_max_size(GRFPictureUse use, const GRFGLLimits& gl) {
  GRFSize max{kGRFMaxSide, kGRFMaxSide};
  if (!gl.known()) return max;
  max.width = std::min(max.width, gl.max_texture_size);
  max.height = std::min(max.height, gl.max_texture_size);
  if (use == GRF_PICTURE_TARGET) {
    max.width = std::min(max.width, gl.max_viewport_width);
    max.height = std::min(max.height, gl.max_viewport_height);
  }
  return max;
}

// Returns 0 for a usable size, -1 otherwise. Zero passes, so callers that draw must test for a
// positive size themselves. A null caller makes the check silent.
int grf_check_size(const char* caller, const char* what, int width, int height, GRFPictureUse use,
                   const GRFGLLimits& gl) {
  char reason[96] = "";
  if (width < 0 || height < 0) {
    std::snprintf(reason, sizeof reason, "negative size");
  } else if (width > kGRFMaxSide || height > kGRFMaxSide) {
    std::snprintf(reason, sizeof reason, "above %d pixels a side", kGRFMaxSide);
  } else if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u > kGRFMaxImageBytes) {
    std::snprintf(reason, sizeof reason, "above %" PRIu64 " bytes of RGBA", kGRFMaxImageBytes);
  } else if (gl.known() && (width > gl.max_texture_size || height > gl.max_texture_size)) {
    std::snprintf(reason, sizeof reason, "above GL_MAX_TEXTURE_SIZE %d", gl.max_texture_size);
  } else if (gl.known() && use == GRF_PICTURE_TARGET &&
             (width > gl.max_viewport_width || height > gl.max_viewport_height)) {
    std::snprintf(reason, sizeof reason, "above GL_MAX_VIEWPORT_DIMS %dx%d", gl.max_viewport_width,
                  gl.max_viewport_height);
  } else {
    return 0;
  }
  if (caller) GRF_LOG("%s: %s %dx%d refused (%s)\n", caller, what, width, height, reason);
  return -1;
}

// A refused size leaves the slot's earlier value in place.
int grf_store_checked_size(SharedValue<GRFSize>* slot, const char* caller, const char* what, int width, int height,
                           GRFPictureUse use) {
  if (grf_check_size(caller, what, width, height, use, grf_query_gl_limits()) != 0) return -1;
  slot->store(GRFSize{width, height});
  return 0;
}

}  // namespace GRF
