/*
 * Wraps a GL program object: shaders are attached, then linked, and uniforms can be set after
 * that. The uniform setters make this program current first, look the name up and write the value,
 * so they leave it current for later GL calls. Creating, using and deleting the program need its
 * context to be current.
 */
#include <grf/GPUProgram.h>
#include <grf/GPUShader.h>
#include <grf/GRFLog.h>

#include <GLES3/gl3.h>

#include <vector>

namespace GRF {

class GPUProgramPrivate {
 public:
  GLuint name = 0;
};

GPUProgram::GPUProgram() : d_(new GPUProgramPrivate) { d_->name = glCreateProgram(); }

// For use when the context is already gone: the destructor then skips glDeleteProgram, which could
// otherwise delete an unrelated program with the same number in a newer context.
void GPUProgram::forget_gl_name() { d_->name = 0; }

GPUProgram::~GPUProgram() {
  if (d_->name != 0) glDeleteProgram(d_->name);
  delete d_;
}

int GPUProgram::attach_shader(GPUShader* shader) {
  if (shader) glAttachShader(d_->name, shader->get_shader_id());
  return 0;
}

int GPUProgram::link_program() {
  glLinkProgram(d_->name);
  GLint status = 0;
  glGetProgramiv(d_->name, GL_LINK_STATUS, &status);
  GLint length = 0;
  glGetProgramiv(d_->name, GL_INFO_LOG_LENGTH, &length);
  // The log can hold warnings after a successful link as well. The extra byte keeps the text
  // terminated.
  if (length > 0) {
    std::vector<char> info(static_cast<size_t>(length) + 1, '\0');
    glGetProgramInfoLog(d_->name, length, nullptr, info.data());
    GRF_LOG("%s\n", info.data());
  }
  return 0;
}

int GPUProgram::use_program() {
  glUseProgram(d_->name);
  return 0;
}

namespace {
// Gives -1 for a name that does not exist or that the linker removed as unused; glUniform calls
// ignore -1, so such a value is dropped silently.
GLint location(GLuint program, const GRFString& name) { return glGetUniformLocation(program, name.c_str()); }
}  // namespace

int GPUProgram::put_uniform_float(const GRFString& name, float v) {
  // glUniform writes to the current program, so without this call the value would land in
  // whichever program was used last.
  use_program();
  glUniform1f(location(d_->name, name), v);
  return 0;
}

int GPUProgram::put_uniform_int(const GRFString& name, int v) {
  use_program();
  glUniform1i(location(d_->name, name), v);
  return 0;
}

int GPUProgram::put_uniform_floatvec2(const GRFString& name, const float* v) {
  use_program();
  glUniform2fv(location(d_->name, name), 1, v);
  return 0;
}

int GPUProgram::put_uniform_floatvec3(const GRFString& name, const float* v) {
  use_program();
  glUniform3fv(location(d_->name, name), 1, v);
  return 0;
}

int GPUProgram::put_uniform_floatvec4(const GRFString& name, const float* v) {
  use_program();
  glUniform4fv(location(d_->name, name), 1, v);
  return 0;
}

int GPUProgram::put_uniform_mat4x4(const GRFString& name, const Matrix4x4<float>& m, bool transpose) {
  float buf[16];
  // Guards buf: a matrix with a different number of elements would not fit the 16 floats, and the
  // uniform is left unchanged.
  if (m.rows() * m.cols() != 16) return 0;
  m.get_mat(buf);
  use_program();
  // GL reads buf column by column. A matrix delivered row by row needs transpose set to true, or
  // its translation ends up in the bottom row.
  glUniformMatrix4fv(location(d_->name, name), 1, transpose ? GL_TRUE : GL_FALSE, buf);
  return 0;
}

int GPUProgram::put_uniform_mat3x3(const GRFString& name, const Matrix3x3<float>& m, bool transpose) {
  float buf[9];
  if (m.rows() * m.cols() != 9) return 0;
  m.get_mat(buf);
  use_program();
  glUniformMatrix3fv(location(d_->name, name), 1, transpose ? GL_TRUE : GL_FALSE, buf);
  return 0;
}

unsigned int GPUProgram::get_program_id() const { return d_->name; }

}  // namespace GRF
