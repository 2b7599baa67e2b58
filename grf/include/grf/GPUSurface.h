// GPUSurface: one EGL surface handle. Deleting the object frees only the
// object; GPUContext::destroy_surface destroys the EGL surface.
#ifndef GRF_GPUSURFACE_H
#define GRF_GPUSURFACE_H

namespace GRF {

class GPUSurfacePrivate;

class GPUSurface {
 public:
  GPUSurface();
  ~GPUSurface();
  GPUSurface(const GPUSurface&) = delete;
  GPUSurface& operator=(const GPUSurface&) = delete;

  // GL name of the surface's own framebuffer: 0.
  unsigned int get_default_framebuffer_id() const { return 0; }
  GPUSurfacePrivate* d() const { return d_; }

 private:
  GPUSurfacePrivate* d_;
};

}  // namespace GRF

#endif
