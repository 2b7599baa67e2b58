// GRFContextObjects: GL objects a texture-mode host builds in the application's context at its
// first draw and keeps across draws in that context: the plane geometry and one draw call per slot
// (a program per tone path, say), sharing the plane.
//
// GL names belong to their context. When a draw finds another context current, the objects of the
// old one are given up: deleted if that context is current again when they are released, else left
// to it (its names go when it is destroyed); deleting them in the wrong context would delete
// whatever that context has under the same names. Thread: the drawing thread (serialised by the
// host); release() also from the destroying thread.
#ifndef GRF_GRFCONTEXTOBJECTS_H
#define GRF_GRFCONTEXTOBJECTS_H

#include <grf/GPUDrawCall.h>
#include <grf/GPUVertexArray.h>
#include <grf/GRFString.h>

#include <map>
#include <memory>

namespace GRF {

class GRFContextObjects {
 public:
  GRFContextObjects() = default;
  ~GRFContextObjects() { release(); }
  GRFContextObjects(const GRFContextObjects&) = delete;
  GRFContextObjects& operator=(const GRFContextObjects&) = delete;

  // The draw call of `slot` in the current context, on the plane geometry; built from the two
  // sources on first use (in this context).
  GPUDrawCall* call(int slot, const GRFString& vertex_src, const GRFString& fragment_src);
  // Deletes the objects when their context is current, else leaves them to it; logs that once.
  void release();

 private:
  void* context_ = nullptr;
  std::unique_ptr<GPUVertexArray> plane_;
  std::map<int, std::unique_ptr<GPUDrawCall>> calls_;
};

}  // namespace GRF

#endif
