// GPUProgram: a GL program. Every put_uniform_* makes the program current,
// looks the location up by name and sets the value at once (0 always; unknown
// names are ignored by GL). Matrices go up row-major with the transpose flag.
#ifndef GRF_GPUPROGRAM_H
#define GRF_GPUPROGRAM_H

#include <grf/GRFMatrix.h>
#include <grf/GRFString.h>

namespace GRF {

class GPUShader;
class GPUProgramPrivate;

class GPUProgram {
 public:
  GPUProgram();
  ~GPUProgram();
  GPUProgram(const GPUProgram&) = delete;
  GPUProgram& operator=(const GPUProgram&) = delete;

  int attach_shader(GPUShader* shader);
  int link_program();  // logs the info log when there is one; 0
  int use_program();
  int put_uniform_float(const GRFString& name, float v);
  int put_uniform_int(const GRFString& name, int v);
  int put_uniform_floatvec2(const GRFString& name, const float* v);
  int put_uniform_floatvec3(const GRFString& name, const float* v);
  int put_uniform_floatvec4(const GRFString& name, const float* v);
  int put_uniform_mat4x4(const GRFString& name, const Matrix4x4<float>& m, bool transpose);
  int put_uniform_mat3x3(const GRFString& name, const Matrix3x3<float>& m, bool transpose);
  unsigned int get_program_id() const;
  // Drops the GL name without deleting it (it belongs to a context that is not current here).
  void forget_gl_name();

 private:
  GPUProgramPrivate* d_;
};

}  // namespace GRF

#endif
