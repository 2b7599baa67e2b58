/*
 * Frames a render job: run() sets up the context, calls render() and tears the context down, all
 * on the calling thread. The size is kept as one packed value, so it can be changed while another
 * thread reads it.
 */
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
  // 1080 x 1920 is stored as 0x0000043800000780. Casting through uint32_t keeps a negative height
  // from spreading sign bits into the width.
  d_->size.store((static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32) | static_cast<uint32_t>(height));
  return 0;
}

GRFSize GPUContext::get_size() const {
  const uint64_t v = d_->size.load();
  return GRFSize{static_cast<int>(static_cast<uint32_t>(v >> 32)), static_cast<int>(static_cast<uint32_t>(v))};
}

// Separate width and height calls can straddle a resize; get_size() returns a matching pair.
int GPUContext::get_width() const { return get_size().width; }
int GPUContext::get_height() const { return get_size().height; }

GPUCtx* GPUContext::gpu_ctx() const { return &d_->ctx; }

GPUSurface::GPUSurface() : d_(new GPUSurfacePrivate) {}
GPUSurface::~GPUSurface() { delete d_; }

}  // namespace GRF
