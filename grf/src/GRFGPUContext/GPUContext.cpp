#include <grf/GPUContext.h>

#include "GPUContextPrivate.h"

namespace GRF {

GPUContext::GPUContext() : d_(new GPUContextPrivate) {}

GPUContext::~GPUContext() { delete d_; }

void GPUContext::run() {
  init_gpu_context();  // a failed context still runs render(), whose GL calls then do nothing
  render();
  uninit_gpu_context();
}

int GPUContext::set_width_height(int width, int height) {
  d_->width.store(width);
  d_->height.store(height);
  return 0;
}

int GPUContext::get_width() const { return d_->width.load(); }
int GPUContext::get_height() const { return d_->height.load(); }

GPUCtx* GPUContext::gpu_ctx() const { return &d_->ctx; }

GPUSurface::GPUSurface() : d_(new GPUSurfacePrivate) {}
GPUSurface::~GPUSurface() { delete d_; }

}  // namespace GRF
