/*
 * Wraps one GL shader object from source text to compiled state. The constructor only creates the
 * object; compile() must run before the program is linked, and errors appear in the log.
 */
#include <grf/GPUShader.h>
#include <grf/GRFLog.h>

#include <GLES3/gl3.h>

#include <vector>

namespace GRF {

class GPUShaderPrivate {
 public:
  GLuint name = 0;
};

GPUShader::GPUShader(const GRFString& source, GPUShaderType type)
    : source_(source), type_(type), d_(new GPUShaderPrivate) {
  // A type other than fragment is treated as a vertex shader.
  d_->name = glCreateShader(type == GPU_SHADER_FRAGMENT ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER);
}

GPUShader::~GPUShader() {
  // GL delays the deletion while the shader is attached to a program.
  if (d_->name != 0) glDeleteShader(d_->name);
  delete d_;
}

int GPUShader::compile() { return ogl_compile(); }

int GPUShader::ogl_compile() {
  const char* src = source_.c_str();
  glShaderSource(d_->name, 1, &src, nullptr);
  glCompileShader(d_->name);
  GLint status = 0;
  glGetShaderiv(d_->name, GL_COMPILE_STATUS, &status);
  GLint length = 0;
  glGetShaderiv(d_->name, GL_INFO_LOG_LENGTH, &length);
  // The source is printed with the message so that the line numbers in it can be matched to the
  // text.
  if (length > 0) {
    std::vector<char> info(static_cast<size_t>(length) + 1, '\0');
    glGetShaderInfoLog(d_->name, length, nullptr, info.data());
    GRF_LOG("Shader Src:\n %s\n", source_.c_str());
    GRF_LOG("%s\n", info.data());
  }
  return 0;
}

unsigned int GPUShader::get_shader_id() const { return d_->name; }

}  // namespace GRF
