#ifndef GRF_GPUCONTEXTPRIVATE_H
#define GRF_GPUCONTEXTPRIVATE_H

#include <grf/GPUContextAndroid.h>

#include <EGL/egl.h>

#include <atomic>
#include <cstdint>

namespace GRF {

// The platform record of GPUContextAndroid, in this order.
struct EGLRecord {
  EGLContext context;
  EGLConfig config;
  EGLDisplay display;
};

class GPUContextPrivate {
 public:
  // Output width in the high 32 bits, height in the low 32 bits: written and read as one value.
  std::atomic<uint64_t> size{0};
  GPUCtx ctx;
};

class GPUSurfacePrivate {
 public:
  EGLSurface surface = EGL_NO_SURFACE;
};

}  // namespace GRF

#endif
