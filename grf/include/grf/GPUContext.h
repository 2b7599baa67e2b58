// GPUContext: a GRFThread whose run() creates the context, calls render(),
// then destroys the context, all on the new thread. Width and height are the
// output size, written by the controlling thread and read by the render thread.
#ifndef GRF_GPUCONTEXT_H
#define GRF_GPUCONTEXT_H

#include <grf/GPUSurface.h>
#include <grf/GRFSize.h>
#include <grf/GRFThread.h>

namespace GRF {

class GPUContextPrivate;
class GPUCtx;

class GPUContext : public GRFThread {
 public:
  GPUContext();
  ~GPUContext() override;

  // Output size; any thread. Width and height are handed over as one value.
  int set_width_height(int width, int height);
  int get_width() const;
  int get_height() const;
  GRFSize get_size() const;  // width and height of one set_width_height call

  // Render-thread operations, between init_gpu_context and uninit_gpu_context.
  virtual int init_gpu_context() = 0;
  virtual int uninit_gpu_context() = 0;
  virtual void* get_gpu_context() = 0;
  virtual GPUSurface* create_surface(void* native_window) = 0;
  virtual GPUSurface* create_offscreen_surface(int width, int height) = 0;
  virtual int destroy_surface(GPUSurface* surface) = 0;
  virtual int make_current(GPUSurface* surface) = 0;
  virtual int swap_buffer(GPUSurface* surface) = 0;
  // The host's frame loop; must return once the stop flag is set.
  virtual void render() = 0;

 protected:
  void run() override;
  GPUCtx* gpu_ctx() const;

 private:
  GPUContextPrivate* d_;
};

}  // namespace GRF

#endif
