/*
 * Caches one plane and one draw call per slot for the EGL context they were built in; a request
 * from another context drops them and builds anew.
 */
#include <grf/GPUProgram.h>
#include <grf/GRFContextObjects.h>
#include <grf/GRFLog.h>
#include <grf/GRFPlane.h>

#include <EGL/egl.h>

namespace GRF {

GPUDrawCall* GRFContextObjects::call(int slot, const GRFString& vertex_src, const GRFString& fragment_src) {
  void* context = eglGetCurrentContext();
  if (plane_ && context_ != context) release();
  if (!plane_) {
    plane_.reset(make_plane_vertex_array());
    context_ = context;
  }
  // The sources count only on a slot's first use.
  std::unique_ptr<GPUDrawCall>& c = calls_[slot];
  if (!c) {
    c = std::make_unique<GPUDrawCall>(vertex_src, fragment_src);
    c->set_vertex_array(plane_.get());
  }
  return c.get();
}

void GRFContextObjects::release() {
  if (!plane_) return;
  if (eglGetCurrentContext() == context_) {
    // Calls go first, as they point at the plane.
    calls_.clear();
    plane_.reset();
  } else {
    GRF_LOG("texture-mode GL objects left to their context (not current here)\n");
    // Forgetting the names keeps the destructors from deleting equal numbers in another context.
    for (auto& entry : calls_) entry.second->get_program()->forget_gl_name();
    plane_->forget_gl_names();
    calls_.clear();
    plane_.reset();
  }
  context_ = nullptr;
}

}  // namespace GRF
