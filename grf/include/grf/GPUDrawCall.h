// GPUDrawCall: one program (owned) plus one vertex array (not owned).
// Uniforms go into the program at once and stay there across frames.
#ifndef GRF_GPUDRAWCALL_H
#define GRF_GPUDRAWCALL_H

#include <grf/GRFMatrix.h>
#include <grf/GRFString.h>

namespace GRF {

class GPUProgram;
class GPUTexture;
class GPUVertexArray;

class GPUDrawCall {
 public:
  // Compiles the vertex then the fragment source, attaches both, links.
  GPUDrawCall(const GRFString& vertex_src, const GRFString& fragment_src);
  ~GPUDrawCall();
  GPUDrawCall(const GPUDrawCall&) = delete;
  GPUDrawCall& operator=(const GPUDrawCall&) = delete;

  int set_vertex_array(GPUVertexArray* va);
  int put_uniform_float(const GRFString& name, float v);
  int put_uniform_int(const GRFString& name, int v);
  int put_uniform_floatvec2(const GRFString& name, const float* v);
  int put_uniform_floatvec3(const GRFString& name, const float* v);
  int put_uniform_floatvec4(const GRFString& name, const float* v);
  int put_uniform_mat4x4(const GRFString& name, const Matrix4x4<float>& m, bool transpose);
  int put_uniform_mat3x3(const GRFString& name, const Matrix3x3<float>& m, bool transpose);
  // Binds the texture on unit `unit` and points the sampler uniform at it.
  int put_uniform_texture(const GRFString& name, GPUTexture* texture, int unit);
  int draw();  // nothing without a vertex array
  GPUProgram* get_program() const { return program_; }

 private:
  GPUProgram* program_;
  GPUVertexArray* vertex_array_ = nullptr;
};

}  // namespace GRF

#endif
