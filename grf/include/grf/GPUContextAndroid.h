// GPUContextAndroid: the EGL implementation of GPUContext. Every operation runs
// on the render thread. On the Linux host the display, the config's surface
// bits, window surfaces and swap go through androidhost's EGL host layer.
#ifndef GRF_GPUCONTEXTANDROID_H
#define GRF_GPUCONTEXTANDROID_H

#include <grf/GPUContext.h>

namespace GRF {

// Owner of the platform record: EGLContext, EGLConfig, EGLDisplay (zero-filled on construction).
class GPUCtx {
 public:
  GPUCtx();
  ~GPUCtx();
  GPUCtx(const GPUCtx&) = delete;
  GPUCtx& operator=(const GPUCtx&) = delete;
  void* record() const { return record_; }

 private:
  void* record_;
};

class GPUContextAndroid : public GPUContext {
 public:
  GPUContextAndroid();
  ~GPUContextAndroid() override;

  int init_gpu_context() override;
  int uninit_gpu_context() override;
  void* get_gpu_context() override;
  GPUSurface* create_surface(void* native_window) override;
  GPUSurface* create_offscreen_surface(int width, int height) override;
  int destroy_surface(GPUSurface* surface) override;
  int make_current(GPUSurface* surface) override;
  int swap_buffer(GPUSurface* surface) override;
  int gl_flush();
  int gl_finish();
};

}  // namespace GRF

#endif
