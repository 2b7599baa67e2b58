/*
 * Ties one linked shader program to one vertex array. The constructor compiles and links, the
 * put_uniform methods store values in the program, and draw() activates it and draws. Uniform
 * values stay in the program between draws, so unchanged ones need not be set again. The program
 * is owned; the vertex array and textures are borrowed.
 */
#include <grf/GPUDrawCall.h>
#include <grf/GPUProgram.h>
#include <grf/GPUShader.h>
#include <grf/GPUTexture.h>
#include <grf/GPUVertexArray.h>

#include <GLES3/gl3.h>

namespace GRF {

GPUDrawCall::GPUDrawCall(const GRFString& vertex_src, const GRFString& fragment_src) : program_(new GPUProgram) {
  GPUShader vs(vertex_src, GPU_SHADER_VERTEX);
  GPUShader fs(fragment_src, GPU_SHADER_FRAGMENT);
  // Both shaders must be compiled and attached before link_program(), because linking uses what is
  // attached at that moment.
  vs.compile();
  fs.compile();
  program_->attach_shader(&vs);
  program_->attach_shader(&fs);
  program_->link_program();
}  // the shader objects go; the linked program keeps working

GPUDrawCall::~GPUDrawCall() { delete program_; }

int GPUDrawCall::set_vertex_array(GPUVertexArray* va) {
  vertex_array_ = va;
  return 0;
}

int GPUDrawCall::put_uniform_float(const GRFString& n, float v) { return program_->put_uniform_float(n, v); }
int GPUDrawCall::put_uniform_int(const GRFString& n, int v) { return program_->put_uniform_int(n, v); }
int GPUDrawCall::put_uniform_floatvec2(const GRFString& n, const float* v) {
  return program_->put_uniform_floatvec2(n, v);
}
int GPUDrawCall::put_uniform_floatvec3(const GRFString& n, const float* v) {
  return program_->put_uniform_floatvec3(n, v);
}
int GPUDrawCall::put_uniform_floatvec4(const GRFString& n, const float* v) {
  return program_->put_uniform_floatvec4(n, v);
}
int GPUDrawCall::put_uniform_mat4x4(const GRFString& n, const Matrix4x4<float>& m, bool t) {
  return program_->put_uniform_mat4x4(n, m, t);
}
int GPUDrawCall::put_uniform_mat3x3(const GRFString& n, const Matrix3x3<float>& m, bool t) {
  return program_->put_uniform_mat3x3(n, m, t);
}

// The binding happens now, not in draw(). Texture units belong to the context, so binding another
// texture to the same unit before draw() replaces this one. Textures used together need different
// units, for example 0 and 1. With a null texture the unit keeps its current binding.
int GPUDrawCall::put_uniform_texture(const GRFString& name, GPUTexture* texture, int unit) {
  program_->use_program();
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  if (texture) texture->bind_texture();
  program_->put_uniform_int(name, unit);
  return 0;
}

int GPUDrawCall::draw() {
  program_->use_program();
  // Without a vertex array the call just makes the program current and draws nothing.
  if (vertex_array_) vertex_array_->draw();
  return 0;
}

}  // namespace GRF
