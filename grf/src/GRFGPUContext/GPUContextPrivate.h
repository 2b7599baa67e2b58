#ifndef GRF_GPUCONTEXTPRIVATE_H
#define GRF_GPUCONTEXTPRIVATE_H

#include <grf/GPUContextAndroid.h>

#include <EGL/egl.h>

#include <atomic>

namespace GRF {

// The platform record of GPUContextAndroid, in this order.
struct EGLRecord {
  EGLContext context;
  EGLConfig config;
  EGLDisplay display;
};

class GPUContextPrivate {
 public:
  std::atomic<int> width{0};
  std::atomic<int> height{0};
  GPUCtx ctx;
};

class GPUSurfacePrivate {
 public:
  EGLSurface surface = EGL_NO_SURFACE;
};

}  // namespace GRF

#endif
