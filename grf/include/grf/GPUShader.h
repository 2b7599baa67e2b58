// GPUShader: a GL shader object and its source. Render thread only.
#ifndef GRF_GPUSHADER_H
#define GRF_GPUSHADER_H

#include <grf/GRFString.h>

namespace GRF {

enum GPUShaderType : int {
  GPU_SHADER_VERTEX = 0,    // GL_VERTEX_SHADER; also any unknown value
  GPU_SHADER_FRAGMENT = 1,  // GL_FRAGMENT_SHADER
};

class GPUShaderPrivate;

class GPUShader {
 public:
  GPUShader(const GRFString& source, GPUShaderType type);
  ~GPUShader();
  GPUShader(const GPUShader&) = delete;
  GPUShader& operator=(const GPUShader&) = delete;

  int compile();      // ogl_compile(); 0
  int ogl_compile();  // logs the source and the info log when the compiler says anything; 0
  unsigned int get_shader_id() const;
  const GRFString& source() const { return source_; }
  GPUShaderType type() const { return type_; }

 private:
  GRFString source_;
  GPUShaderType type_;
  GPUShaderPrivate* d_;
};

}  // namespace GRF

#endif
