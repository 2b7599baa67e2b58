// GPU resources, draw calls and canvases on llvmpipe.
#include <grf/GPUCanvas.h>
#include <grf/GPUDrawCall.h>
#include <grf/GPUProgram.h>
#include <grf/GPUShader.h>
#include <grf/GPUTexture.h>
#include <grf/GPUVertexArray.h>
#include <grf/GRFMagicData.h>

#include <androidhost/log_capture.h>

#include <cstring>
#include <string>

#include "gpu_fixture.h"

#include <GLES2/gl2ext.h>  // after the ES 3 headers, which define its platform macros

namespace {

using grftest::GpuTest;
using grftest::read_rgba;
using grftest::tex_level_param;

using TextureTest = GpuTest;
using ShaderTest = GpuTest;
using ProgramTest = GpuTest;
using VertexArrayTest = GpuTest;
using CanvasTest = GpuTest;

// ---- GPUTexture ----

TEST_F(TextureTest, OwnTextureIsConfiguredAndDeleted) {
  // The name is kept outside the block so that it can still be tested after the destructor has run
  // at the closing brace.
  GLuint name = 0;
  {
    // Passing -1 instead of a GL name makes the object generate its own texture, which it then
    // also deletes.
    GRF::GPUTexture t(GRF::GPU_TEXTURE_2D, -1);
    name = t.get_texture_id();
    ASSERT_NE(name, 0u);
    // glIsTexture is true only once a generated name has been bound, so this also shows that the
    // constructor bound it.
    EXPECT_TRUE(glIsTexture(name));
    EXPECT_FALSE(t.is_borrowed());
    EXPECT_EQ(t.get_target(), static_cast<unsigned>(GL_TEXTURE_2D));
    glBindTexture(GL_TEXTURE_2D, name);
    const std::pair<GLenum, GLint> params[] = {{GL_TEXTURE_MAG_FILTER, GL_LINEAR},
                                               {GL_TEXTURE_MIN_FILTER, GL_LINEAR},
                                               {GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE},
                                               {GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE}};
    for (const auto& p : params) {
      GLint v = 0;
      glGetTexParameteriv(GL_TEXTURE_2D, p.first, &v);
      EXPECT_EQ(v, p.second) << std::hex << p.first;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  EXPECT_FALSE(glIsTexture(name));
}

// Each wrapper lives in its own inner block, so its destructor runs before the name is tested
// again. The same GL name goes through all three types in turn, which works only while no wrapper
// deletes or reconfigures it.
TEST_F(TextureTest, BorrowedNameIsWrappedUntouchedAndKept) {
  GLuint name = androidhost::make_texture_rgba(2, 2, nullptr);
  glBindTexture(GL_TEXTURE_2D, name);
  // GL_NEAREST is neither GL's initial minifying filter nor the GL_LINEAR that an own texture
  // gets. If the wrapper set parameters, the query at the end of the test would therefore read
  // another value.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  // Type value 7 behaves as GPU_TEXTURE_2D.
  const std::pair<int, GLenum> types[] = {
      {GRF::GPU_TEXTURE_2D, GL_TEXTURE_2D}, {GRF::GPU_TEXTURE_OES, GL_TEXTURE_EXTERNAL_OES}, {7, GL_TEXTURE_2D}};
  for (const auto& ty : types) {
    {
      // GL ties a name to the target of its first bind, here GL_TEXTURE_2D. For the external type
      // the test therefore only asks for the reported target and does not bind the name to it.
      GRF::GPUTexture t(static_cast<GRF::GPUTextureType>(ty.first), static_cast<int>(name));
      EXPECT_EQ(t.get_texture_id(), name);
      EXPECT_TRUE(t.is_borrowed());
      EXPECT_EQ(t.get_target(), static_cast<unsigned>(ty.second)) << "type " << ty.first;
    }
    EXPECT_TRUE(glIsTexture(name)) << "type " << ty.first;
  }
  glBindTexture(GL_TEXTURE_2D, name);
  GLint min = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
  EXPECT_EQ(min, GL_NEAREST);  // nothing was set on the wrapped name
  glBindTexture(GL_TEXTURE_2D, 0);
  // A new texture of type 7 is a 2D texture too.
  GRF::GPUTexture t7(static_cast<GRF::GPUTextureType>(7), -1);
  EXPECT_EQ(t7.get_target(), static_cast<unsigned>(GL_TEXTURE_2D));
  // A null data pointer allocates storage with undefined contents; only the size is looked at
  // here.
  t7.set_data_RGBA(nullptr, 3, 5);
  EXPECT_EQ(tex_level_param(t7.get_texture_id(), GL_TEXTURE_WIDTH), 3);
  // The wrappers left the name alive, so the test has to delete it.
  glDeleteTextures(1, &name);
}

TEST_F(TextureTest, SetDataUploadsTightRowsAndReplacesStorage) {
  GRF::GPUTexture t(GRF::GPU_TEXTURE_2D, -1);
  // 3 x 2 RGB: 9-byte rows, only right with an unpack alignment of 1.
  unsigned char rgb[18];
  // The values run from 5 to 175 without a repeat, so a shifted row or a swapped channel cannot go
  // unnoticed.
  for (int i = 0; i < 18; ++i) rgb[i] = static_cast<unsigned char>(10 * i + 5);
  // This sets the alignment that would break the upload if set_data left it alone. With 4, a
  // 9-byte row is padded to 12, so the second row would start at rgb[12] = 125 instead of rgb[9] =
  // 95.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  EXPECT_EQ(t.set_data(rgb, 3, 2, GL_RGB, GL_UNSIGNED_BYTE), 0);
  std::vector<uint8_t> back = androidhost::read_texture_rgba(t.get_texture_id(), 3, 2);
  for (int p = 0; p < 6; ++p) {
    EXPECT_EQ(back[p * 4 + 0], rgb[p * 3 + 0]) << p;
    EXPECT_EQ(back[p * 4 + 1], rgb[p * 3 + 1]) << p;
    EXPECT_EQ(back[p * 4 + 2], rgb[p * 3 + 2]) << p;
    // An RGB texture has no alpha of its own; GL supplies 1.0, which reads back as 255.
    EXPECT_EQ(back[p * 4 + 3], 255) << p;
  }
  unsigned char rgba[2 * 2 * 4];
  for (int i = 0; i < 16; ++i) rgba[i] = static_cast<unsigned char>(255 - 7 * i);
  // The same object now gets another size and another format. Level 0 must shrink from 3 x 2 to 2
  // x 2, which shows that the storage is replaced and not just partly overwritten.
  EXPECT_EQ(t.set_data_RGBA(rgba, 2, 2), 0);
  EXPECT_EQ(tex_level_param(t.get_texture_id(), GL_TEXTURE_WIDTH), 2);
  EXPECT_EQ(tex_level_param(t.get_texture_id(), GL_TEXTURE_HEIGHT), 2);
  back = androidhost::read_texture_rgba(t.get_texture_id(), 2, 2);
  EXPECT_EQ(std::memcmp(back.data(), rgba, 16), 0);
  // Starting at -1 keeps a query that writes nothing from passing as the expected 0.
  GLint bound = -1;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(bound, 0);  // set_data binds 0 again
}

TEST_F(TextureTest, SizeIsWhatSetDataLastGave) {
  GRF::GPUTexture own(GRF::GPU_TEXTURE_2D, -1);
  EXPECT_EQ(own.get_width(), 0);
  EXPECT_EQ(own.get_height(), 0);
  // Width and height differ, so a mix-up of the two getters would fail.
  own.set_data_RGBA(nullptr, 7, 3);
  EXPECT_EQ(own.get_width(), 7);
  EXPECT_EQ(own.get_height(), 3);
  // A wrapped name does not know storage made elsewhere, until the wrapper gives it storage.
  GRF::GPUTexture wrapped(GRF::GPU_TEXTURE_2D, static_cast<int>(androidhost::make_texture_rgba(5, 4, nullptr)));
  EXPECT_EQ(wrapped.get_width(), 0);
  wrapped.set_data_RGBA(nullptr, 2, 9);
  EXPECT_EQ(wrapped.get_width(), 2);
  EXPECT_EQ(wrapped.get_height(), 9);
  // The wrapper borrowed this name and will not delete it, so the test fetches the name back and
  // deletes it here.
  GLuint name = wrapped.get_texture_id();
  glDeleteTextures(1, &name);
}

TEST_F(TextureTest, GetDataReadsTheBoundFramebuffer) {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // In 8 bits the clear colour becomes 0, 0.2 * 255 = 51, 0.4 * 255 = 102 and 0.6 * 255 = 153, the
  // four values expected below.
  glClearColor(0.0f, 0.2f, 0.4f, 0.6f);
  glClear(GL_COLOR_BUFFER_BIT);
  // The texture never gets any storage. That does not matter, because get_data_RGBA reads the
  // framebuffer bound at the time of the call and not this object's texels.
  GRF::GPUTexture t(GRF::GPU_TEXTURE_2D, -1);
  unsigned char px[3 * 2 * 4];
  // 0xAB is 171, which is none of the expected values, so a byte that was not written fails the
  // comparison.
  std::memset(px, 0xAB, sizeof px);
  // Three RGBA pixels make a 12-byte row. If the read kept an alignment of 8, the second row would
  // start at byte 16 and end at 28, beyond the 24-byte array.
  glPixelStorei(GL_PACK_ALIGNMENT, 8);
  EXPECT_EQ(t.get_data_RGBA(px, 1, 1, 3, 2), 0);
  for (int p = 0; p < 6; ++p) {
    EXPECT_EQ(px[p * 4 + 0], 0);
    EXPECT_EQ(px[p * 4 + 1], 51);
    EXPECT_EQ(px[p * 4 + 2], 102);
    EXPECT_EQ(px[p * 4 + 3], 153);
  }
}

// An application's context may hold pixel buffers and row settings of its own: the transfers
// ignore them and leave them as they were.
TEST_F(TextureTest, TransfersIgnoreAndKeepTheCallersPixelStore) {
  GLuint buffers[2];
  glGenBuffers(2, buffers);
  // While a buffer is bound here, GL takes the data pointer of an upload as an offset into that
  // buffer. set_data therefore has to unbind it for the transfer and bind it again afterwards; the
  // pack buffer does the same to reads.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[0]);
  glBufferData(GL_PIXEL_UNPACK_BUFFER, 64, nullptr, GL_STREAM_DRAW);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[1]);
  glBufferData(GL_PIXEL_PACK_BUFFER, 64, nullptr, GL_STREAM_READ);
  const struct {
    GLenum name;
    GLint value;
  } app[] = {{GL_UNPACK_ALIGNMENT, 8}, {GL_UNPACK_ROW_LENGTH, 7}, {GL_UNPACK_SKIP_ROWS, 1}, {GL_UNPACK_SKIP_PIXELS, 2},
             {GL_PACK_ALIGNMENT, 8},   {GL_PACK_ROW_LENGTH, 9},   {GL_PACK_SKIP_ROWS, 1},   {GL_PACK_SKIP_PIXELS, 3}};
  // Each setting would spoil a transfer by itself. With the unpack values, a row is 7 * 4 = 28
  // bytes, padded to 32; skipping one row and two pixels would start the upload at byte 32 + 8 =
  // 40, outside the 24-byte source.
  for (const auto& a : app) glPixelStorei(a.name, a.value);

  unsigned char rgba[3 * 2 * 4];
  for (int i = 0; i < 24; ++i) rgba[i] = static_cast<unsigned char>(9 * i + 1);
  GRF::GPUTexture t(GRF::GPU_TEXTURE_2D, -1);
  EXPECT_EQ(t.set_data_RGBA(rgba, 3, 2), 0);
  // get_data_RGBA reads from a framebuffer, so the texture is attached to one to make the uploaded
  // pixels come back through the same class.
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.get_texture_id(), 0);
  unsigned char back[3 * 2 * 4];
  // The array is zeroed while the source bytes run from 1 to 208, so a read that ended up in the
  // pack buffer would leave a visible difference.
  std::memset(back, 0, sizeof back);
  EXPECT_EQ(t.get_data_RGBA(back, 0, 0, 3, 2), 0);
  EXPECT_EQ(std::memcmp(back, rgba, sizeof back), 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  GLint bound = 0;
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &bound);
  EXPECT_EQ(bound, static_cast<GLint>(buffers[0]));
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &bound);
  EXPECT_EQ(bound, static_cast<GLint>(buffers[1]));
  // The whole table is compared again after both transfers, so one setting that was changed and
  // not restored is reported by its hexadecimal name.
  for (const auto& a : app) {
    GLint v = -1;
    glGetIntegerv(a.name, &v);
    EXPECT_EQ(v, a.value) << std::hex << a.name;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  // Both bindings are dropped before the buffers are deleted, and the loop after that puts back
  // GL's initial pixel store values: 4 for the two alignments, 0 for the rest.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glDeleteBuffers(2, buffers);
  for (const auto& a : app) glPixelStorei(a.name, a.name == GL_UNPACK_ALIGNMENT || a.name == GL_PACK_ALIGNMENT ? 4 : 0);
}

// ---- GPUShader / GPUProgram ----

const char* kVertexSrc =
    "#version 300 es\nlayout(location = 0) in vec3 position;\nvoid main() { gl_Position = vec4(position, 1.0); }\n";

TEST_F(ShaderTest, TypeMapping) {
  const std::pair<int, GLint> cases[] = {{GRF::GPU_SHADER_VERTEX, GL_VERTEX_SHADER},
                                         {GRF::GPU_SHADER_FRAGMENT, GL_FRAGMENT_SHADER},
                                         {2, GL_VERTEX_SHADER}};
  // Only the kind of GL shader object is checked, and it is fixed on creation. The fragment case
  // can therefore carry vertex source, since nothing in this loop compiles it.
  for (const auto& c : cases) {
    GRF::GPUShader s(kVertexSrc, static_cast<GRF::GPUShaderType>(c.first));
    ASSERT_NE(s.get_shader_id(), 0u);
    GLint type = 0;
    glGetShaderiv(s.get_shader_id(), GL_SHADER_TYPE, &type);
    EXPECT_EQ(type, c.second) << "type " << c.first;
  }
  // Type 2 compiles vertex-shader source.
  androidhost::LogCapture cap;
  GRF::GPUShader s(kVertexSrc, static_cast<GRF::GPUShaderType>(2));
  EXPECT_EQ(s.compile(), 0);
  // compile() returns 0 for broken source as well, as the next test shows, so success has to be
  // read from GL's compile status.
  GLint ok = 0;
  glGetShaderiv(s.get_shader_id(), GL_COMPILE_STATUS, &ok);
  EXPECT_EQ(ok, GL_TRUE);
  EXPECT_EQ(cap.count("error"), 0);
}

TEST_F(ShaderTest, CompileErrorLogsSourceAndCompilerMessage) {
  // The semicolon after vec4(1.0) is left out on purpose to make the compiler fail.
  const std::string src = "#version 300 es\nprecision highp float;\nout vec4 o;\nvoid main() { o = vec4(1.0) }\n";
  androidhost::LogCapture cap;
  GLuint name = 0;
  {
    GRF::GPUShader s(src.c_str(), GRF::GPU_SHADER_FRAGMENT);
    // The name is saved so that glIsShader can be asked after the shader object has gone out of
    // scope.
    name = s.get_shader_id();
    EXPECT_EQ(s.compile(), 0);
    GLint ok = 1;
    glGetShaderiv(name, GL_COMPILE_STATUS, &ok);
    EXPECT_EQ(ok, GL_FALSE);
    EXPECT_STREQ(s.source().c_str(), src.c_str());
  }
  EXPECT_FALSE(glIsShader(name));
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 2u);
  // This is the expected end of the first log line. The text before it holds a source line number,
  // so the test checks the start and the end separately and leaves the number open.
  const std::string first = "] Shader Src:\n " + src + "\n";
  EXPECT_EQ(lines[0].text.rfind("[GPUShader.cpp(", 0), 0u) << lines[0].text;
  // This has to stop the test when the text is too short, since the subtraction in the next line
  // is unsigned and would wrap round.
  ASSERT_GT(lines[0].text.size(), first.size());
  EXPECT_EQ(lines[0].text.substr(lines[0].text.size() - first.size()), first);
  EXPECT_NE(lines[1].text.find("error"), std::string::npos) << lines[1].text;
  EXPECT_EQ(lines[1].text.back(), '\n');
  for (const auto& l : lines) {
    EXPECT_EQ(l.tag, "GRF");
    // 6 is the value of Android's ANDROID_LOG_ERROR.
    EXPECT_EQ(l.priority, 6);
  }
}

TEST_F(ProgramTest, LinkFailureLogsTheInfoLog) {
  androidhost::LogCapture cap;
  // The program is declared before the shader and so is destroyed after it. GL allows that order:
  // a deleted shader that is still attached lives on until the program lets go of it.
  GRF::GPUProgram p;
  GRF::GPUShader vs(kVertexSrc, GRF::GPU_SHADER_VERTEX);
  vs.compile();
  EXPECT_EQ(p.attach_shader(&vs), 0);
  EXPECT_EQ(p.link_program(), 0);  // no fragment shader: the link fails
  GLint ok = 1;
  // link_program() returned 0 although the link failed, so callers learn of the failure only from
  // the log or from this status.
  glGetProgramiv(p.get_program_id(), GL_LINK_STATUS, &ok);
  EXPECT_EQ(ok, GL_FALSE);
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text.rfind("[GPUProgram.cpp(", 0), 0u);
  EXPECT_GT(lines[0].text.size(), std::string("[GPUProgram.cpp(1)] \n").size());
  EXPECT_EQ(lines[0].text.back(), '\n');
}

TEST_F(ProgramTest, UniformsGoInAtOnceUnknownNamesAreIgnored) {
  // The shader adds every uniform into its output. A linker may drop unused uniforms, whose
  // location would then be -1, and the values read back below would mean nothing.
  const char* fs =
      "#version 300 es\nprecision highp float;\n"
      "uniform float f; uniform int i; uniform vec2 v2; uniform vec3 v3; uniform vec4 v4;\n"
      "uniform mat4 m4; uniform mat3 m3;\nout vec4 o;\n"
      "void main() { o = vec4(f + float(i) + v2.x + v3.x + v4.x + m4[0][0] + m3[0][0]); }\n";
  androidhost::LogCapture cap;
  // The draw call builds the program from both sources in its constructor, so the link status can
  // be queried straight away and the log must still be empty.
  GRF::GPUDrawCall call(kVertexSrc, fs);
  GRF::GPUProgram* p = call.get_program();
  const GLuint prog = p->get_program_id();
  GLint ok = 0;
  glGetProgramiv(prog, GL_LINK_STATUS, &ok);
  ASSERT_EQ(ok, GL_TRUE);
  EXPECT_TRUE(cap.lines().empty());

  // glUniform calls act on the current program. With none current, the value can arrive only if
  // put_uniform_float makes its own program current first.
  glUseProgram(0);
  EXPECT_EQ(call.put_uniform_float("f", 1.5f), 0);
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(static_cast<GLuint>(current), prog);  // made current by the call
  const float v2[2] = {1, 2}, v3[3] = {3, 4, 5}, v4[4] = {6, 7, 8, 9};
  EXPECT_EQ(call.put_uniform_int("i", -7), 0);
  EXPECT_EQ(call.put_uniform_floatvec2("v2", v2), 0);
  EXPECT_EQ(call.put_uniform_floatvec3("v3", v3), 0);
  EXPECT_EQ(call.put_uniform_floatvec4("v4", v4), 0);
  // Entries are 10 * row + column, so m4[1][2] is 12 and m4[2][1] is 21. No entry off the diagonal
  // equals its mirror image, which makes a missing or doubled transpose visible. The 3 x 3 matrix
  // follows the same pattern from 100 upwards.
  GRF::Matrix4x4<float> m4;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m4[r][c] = static_cast<float>(10 * r + c);
  GRF::Matrix3x3<float> m3;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m3[r][c] = static_cast<float>(100 + 10 * r + c);
  EXPECT_EQ(call.put_uniform_mat4x4("m4", m4, true), 0);
  EXPECT_EQ(call.put_uniform_mat3x3("m3", m3, true), 0);

  auto loc = [&](const char* n) { return glGetUniformLocation(prog, n); };
  float fv[16];
  GLint iv = 0;
  glGetUniformfv(prog, loc("f"), fv);
  EXPECT_EQ(fv[0], 1.5f);
  glGetUniformiv(prog, loc("i"), &iv);
  EXPECT_EQ(iv, -7);
  glGetUniformfv(prog, loc("v2"), fv);
  // Checking the last component of each vector shows that the upload covered its full length.
  EXPECT_EQ(fv[1], 2.0f);
  glGetUniformfv(prog, loc("v3"), fv);
  EXPECT_EQ(fv[2], 5.0f);
  glGetUniformfv(prog, loc("v4"), fv);
  EXPECT_EQ(fv[3], 9.0f);
  // With the transpose flag GL holds the mathematical matrix: column-major storage of M.
  glGetUniformfv(prog, loc("m4"), fv);
  // GL returns matrices column by column, so row r, column c sits at c * 4 + r. For example
  // m4[1][2] = 12 is expected at fv[9].
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(fv[c * 4 + r], m4[r][c]) << r << "," << c;
  glGetUniformfv(prog, loc("m3"), fv);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(fv[c * 3 + r], m3[r][c]) << r << "," << c;
  // Without it the rows arrive as columns.
  EXPECT_EQ(p->put_uniform_mat4x4("m4", m4, false), 0);
  glGetUniformfv(prog, loc("m4"), fv);
  // Index 1 is column 0, row 1 for GL. It now holds m4[0][1] = 1, where the transposed upload
  // above left m4[1][0] = 10.
  EXPECT_EQ(fv[1], m4[0][1]);

  // Unknown names: no error, nothing changes.
  EXPECT_EQ(call.put_uniform_float("nope", 42.0f), 0);
  EXPECT_EQ(call.put_uniform_floatvec4("v4_missing", v3), 0);
  EXPECT_EQ(call.put_uniform_mat4x4("m5", m4, true), 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  glGetUniformfv(prog, loc("f"), fv);
  EXPECT_EQ(fv[0], 1.5f);
  EXPECT_TRUE(cap.lines().empty());
}

// ---- GPUVertexArray ----

// A draw call writing one colour over the given vertex array.
struct SolidDraw {
  GRF::GPUDrawCall call{GRF::GRFMagicData::fractal_vertex_shader_src, grftest::solid_fragment_src()};
  // The array is passed as a plain pointer and has to stay alive until the last draw. The colour
  // is uploaded once here, since a uniform stays in its program until it is set again.
  explicit SolidDraw(GRF::GPUVertexArray* va, float r, float g, float b, float a) {
    call.set_vertex_array(va);
    const float c[4] = {r, g, b, a};
    call.put_uniform_floatvec4("colour", c);
  }
};

TEST_F(VertexArrayTest, IndexCountDrivesTheDrawAndBuffersAreDeleted) {
  GLuint vao = 0, vbo = 0, ibo = 0;
  {
    auto va = grftest::make_plane();
    // Six indices in 24 bytes means four bytes per index; get_index_count() is the byte size
    // divided by that.
    EXPECT_EQ(va->get_index_count(), 6);  // 24 bytes
    vao = va->get_vertex_array_id();
    // The element buffer binding and the attributes belong to the vertex array object, so it must
    // be bound for the queries below to see them.
    glBindVertexArray(vao);
    GLint b = 0;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &b);
    ibo = static_cast<GLuint>(b);
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &b);
    vbo = static_cast<GLuint>(b);
    GLint enabled = 0, size = 0;
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
    EXPECT_EQ(enabled, GL_TRUE);
    EXPECT_EQ(size, 3);
    glBindVertexArray(0);
    // glIsBuffer(0) is false anyway, so the deletion checks at the end prove something only if
    // these names are not 0.
    EXPECT_NE(ibo, 0u);
    EXPECT_NE(vbo, 0u);

    SolidDraw full(va.get(), 1, 0, 0, 1);
    // The draw call runs without a canvas here, so the test itself chooses the framebuffer, the
    // viewport and the clear.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 8, 8);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(full.call.draw(), 0);
    std::vector<uint8_t> px = read_rgba(0, 0, 8, 8);
    for (int p = 0; p < 64; ++p) ASSERT_EQ(px[p * 4], 255) << "pixel " << p;  // the quad covers the viewport

    // Three indices: only the first triangle (1,1) (1,-1) (-1,-1), the lower-right half.
    GRF::GPUVertexArray half;
    // Four corners of three floats take 48 bytes. All four are uploaded, and only the shorter
    // index list below limits what is drawn.
    half.add_vertex(GRF::GRFMagicData::plane_vertex, 48, 0, 3, 0);
    half.set_index(GRF::GRFMagicData::plane_vertex_index, 12);
    EXPECT_EQ(half.get_index_count(), 3);
    SolidDraw tri(&half, 0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    tri.call.draw();
    px = read_rgba(0, 0, 8, 8);
    // Rows are read from the bottom up, so pixel (x, y) starts at (y * 8 + x) * 4. Row 0, column 7
    // is bottom right; row 7, column 0 is top left.
    EXPECT_EQ(px[(0 * 8 + 7) * 4 + 1], 255);  // bottom-right pixel
    EXPECT_EQ(px[(7 * 8 + 0) * 4 + 1], 0);    // top-left pixel
    EXPECT_EQ(px[(7 * 8 + 0) * 4 + 3], 0);
  }
  // The names were saved inside the block; by now the destructor of the vertex array has run and
  // must have deleted all three objects.
  EXPECT_FALSE(glIsVertexArray(vao));
  EXPECT_FALSE(glIsBuffer(vbo));
  EXPECT_FALSE(glIsBuffer(ibo));
}

// ---- GPUCanvas ----

TEST_F(CanvasTest, DefaultCanvasClearsTheSurfaceOpaqueWhite) {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The surface is first made transparent black, so white can come only from the canvas.
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  // No clear colour is set, so the white expected below is the default of GPUCanvasParam.
  GRF::GPUCanvasParam param;
  param.width = grftest::kSurfaceSize;
  param.height = grftest::kSurfaceSize;
  GRF::GPUCanvas canvas(param, nullptr);
  EXPECT_EQ(canvas.get_fbo_id(), 0u);
  EXPECT_EQ(canvas.get_draw_call_size(), 0);
  EXPECT_EQ(canvas.draw(), 0);  // no draw calls: still clears
  // Binding the surface again keeps the read independent of the framebuffer that draw() leaves
  // bound.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  std::vector<uint8_t> px = read_rgba(0, 0, grftest::kSurfaceSize, grftest::kSurfaceSize);
  for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(px[i], 255) << "byte " << i;
}

TEST_F(CanvasTest, TextureCanvasClearsViewportAndDrawsCallsInOrder) {
  GRF::GPUTexture target(GRF::GPU_TEXTURE_2D, -1);
  GRF::GPUCanvasParam param;
  param.width = 8;
  param.height = 8;
  param.clear_r = 0.2f;
  param.clear_g = 0.4f;
  param.clear_b = 0.6f;
  param.clear_a = 0.8f;
  androidhost::LogCapture cap;
  // The constructor already gives the target its storage in the size of the parameters; the
  // texture had none before this line.
  GRF::GPUCanvas canvas(param, &target);
  EXPECT_TRUE(cap.lines().empty());
  EXPECT_EQ(tex_level_param(target.get_texture_id(), GL_TEXTURE_WIDTH), 8);
  EXPECT_EQ(tex_level_param(target.get_texture_id(), GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA);  // internal format = format

  EXPECT_EQ(canvas.draw(), 0);
  unsigned char px[8 * 8 * 4];
  EXPECT_EQ(canvas.read_pixel_rgba(0, 0, 8, 8, px), 0);
  // The clear colour in 8 bits: 0.2, 0.4, 0.6 and 0.8 times 255 give 51, 102, 153 and 204.
  for (int p = 0; p < 64; ++p) {
    ASSERT_EQ(px[p * 4 + 0], 51);
    ASSERT_EQ(px[p * 4 + 1], 102);
    ASSERT_EQ(px[p * 4 + 2], 153);
    ASSERT_EQ(px[p * 4 + 3], 204);
  }

  // Red over the whole quad, then green over the lower-right triangle: the later call wins.
  auto plane = grftest::make_plane();
  GRF::GPUVertexArray half;
  half.add_vertex(GRF::GRFMagicData::plane_vertex, 48, 0, 3, 0);
  half.set_index(GRF::GRFMagicData::plane_vertex_index, 12);
  SolidDraw red(plane.get(), 1, 0, 0, 1), green(&half, 0, 1, 0, 1);
  // The canvas hands back the very same addresses below, so it refers to the caller's draw calls,
  // which must still exist whenever draw() runs.
  canvas.add_draw_call(&red.call);
  canvas.add_draw_call(&green.call);
  ASSERT_EQ(canvas.get_draw_call_size(), 2);
  EXPECT_EQ(canvas.get_draw_call(0), &red.call);
  EXPECT_EQ(canvas.get_draw_call(1), &green.call);
  // Viewport (2, 2, 4, 4): outside it only the clear colour.
  param.x = 2;
  param.y = 2;
  param.width = 4;
  param.height = 4;
  // Changing the local param has no effect on the test's canvas until it is handed over here. The
  // new viewport covers x and y from 2 to 5.
  canvas.set_param(param);
  canvas.draw();
  std::vector<uint8_t> tex = androidhost::read_texture_rgba(target.get_texture_id(), 8, 8);
  auto at = [&](int x, int y) { return &tex[(y * 8 + x) * 4]; };
  // glClear is not limited by the viewport, so the clear colour reaches the corners while the two
  // draws stay inside.
  EXPECT_EQ(at(0, 0)[0], 51);   // outside the viewport
  EXPECT_EQ(at(7, 7)[2], 153);  // outside the viewport
  EXPECT_EQ(at(2, 5)[0], 255);  // upper-left inside: red
  EXPECT_EQ(at(2, 5)[1], 0);
  EXPECT_EQ(at(5, 2)[1], 255);  // lower-right inside: green
  EXPECT_EQ(at(5, 2)[0], 0);
  EXPECT_EQ(tex_level_param(target.get_texture_id(), GL_TEXTURE_WIDTH), 8);  // set_param did not resize
}

// A canvas whose draws cover the viewport leaves out only a clear that nothing could show. The
// draw here covers half of the viewport on purpose: the other half shows whether the clear ran.
TEST_F(CanvasTest, CoveringDrawsLeaveOutOnlyAClearTheyOverwrite) {
  GRF::GPUVertexArray half;  // lower-right triangle
  half.add_vertex(GRF::GRFMagicData::plane_vertex, 48, 0, 3, 0);
  half.set_index(GRF::GRFMagicData::plane_vertex_index, 12);
  SolidDraw green(&half, 0, 1, 0, 1);
  struct Case {
    const char* name;
    bool opt_in;
    GLenum enabled;  // a capability switched on for the draw, or 0
    int viewport;    // viewport side; the target is 8 x 8
    bool clears;
  };
  const Case cases[] = {{"opt-in, whole target", true, 0, 8, false},
                        {"not opted in", false, 0, 8, true},
                        {"blending on", true, GL_BLEND, 8, true},
                        {"face culling on", true, GL_CULL_FACE, 8, true},
                        {"viewport smaller than the target", true, 0, 6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh texture and canvas, so no pixels or opt-in carry over from the case
    // before.
    GRF::GPUTexture target(GRF::GPU_TEXTURE_2D, -1);
    GRF::GPUCanvasParam param;
    param.width = param.height = 8;
    param.clear_r = param.clear_g = param.clear_b = param.clear_a = 0;
    GRF::GPUCanvas canvas(param, &target);
    EXPECT_FALSE(canvas.draws_cover_viewport());
    // Old contents: opaque blue everywhere.
    glBindFramebuffer(GL_FRAMEBUFFER, canvas.get_fbo_id());
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    param.width = param.height = c.viewport;
    canvas.set_param(param);
    canvas.add_draw_call(&green.call);
    canvas.set_draws_cover_viewport(c.opt_in);
    EXPECT_EQ(canvas.draws_cover_viewport(), c.opt_in);
    // 0 stands for no capability and must be skipped, because glEnable(0) would raise a GL error.
    if (c.enabled) glEnable(c.enabled);
    // This mode matters only while GL_CULL_FACE is enabled, so it can be set for every case.
    glCullFace(GL_FRONT_AND_BACK);  // with culling on, the draw writes nothing
    canvas.draw();
    // The capability and the cull mode go back to GL's initial state before the next case, which
    // would otherwise be drawn under the wrong conditions.
    if (c.enabled) glDisable(c.enabled);
    glCullFace(GL_BACK);
    const std::vector<uint8_t> tex = androidhost::read_texture_rgba(target.get_texture_id(), 8, 8);
    // Pixel (1, 5) lies above the diagonal in the 8 x 8 and in the 6 x 6 viewport, so the triangle
    // never touches it. It is 0 after a clear; otherwise blue and alpha are still 255.
    const uint8_t* upper_left = &tex[(5 * 8 + 1) * 4];  // outside the triangle, inside any viewport
    EXPECT_EQ(upper_left[2], c.clears ? 0 : 255);
    EXPECT_EQ(upper_left[3], c.clears ? 0 : 255);
    // With both faces culled no green is written, so that case has only the clear to check. In the
    // others, pixel (4, 1) lies below the diagonal.
    if (c.enabled != GL_CULL_FACE) {
      EXPECT_EQ(tex[(1 * 8 + 4) * 4 + 1], 255);  // inside the triangle: green
    }
  }
  // Framebuffer 0 (size unknown to the canvas) is always cleared.
  GRF::GPUCanvasParam param;
  param.width = param.height = grftest::kSurfaceSize;
  param.clear_r = param.clear_g = param.clear_b = param.clear_a = 0;
  GRF::GPUCanvas surface(param, nullptr);
  // The opt-in is set and the viewport spans the surface, so only the unknown size of framebuffer
  // 0 is left as the reason to clear.
  surface.set_draws_cover_viewport(true);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  surface.add_draw_call(&green.call);
  surface.draw();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // This pixel near the upper left corner is outside the triangle. Its alpha would still be 255
  // from the blue if the clear had been left out.
  EXPECT_EQ(read_rgba(1, grftest::kSurfaceSize - 2, 1, 1)[3], 0);
}

TEST_F(CanvasTest, ZeroSizedCanvasLogsIncompleteAttachment) {
  GRF::GPUTexture target(GRF::GPU_TEXTURE_2D, -1);
  // The target starts with real 4 x 4 storage, so the width of 0 found later shows that the canvas
  // replaced it with its own size.
  target.set_data_RGBA(nullptr, 4, 4);
  androidhost::LogCapture cap;
  GRF::GPUCanvasParam param;  // width 0, height 0
  GRF::GPUCanvas canvas(param, &target);
  EXPECT_EQ(tex_level_param(target.get_texture_id(), GL_TEXTURE_WIDTH), 0);
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u);
  // 36054 is the decimal value of GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT; an attached image of zero
  // width or height makes the attachment incomplete.
  const std::string msg = "] Problem GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: 36054 .\n";
  EXPECT_EQ(lines[0].text.rfind("[GPUCanvas.cpp(", 0), 0u) << lines[0].text;
  ASSERT_GT(lines[0].text.size(), msg.size());
  EXPECT_EQ(lines[0].text.substr(lines[0].text.size() - msg.size()), msg);
  EXPECT_EQ(canvas.draw(), 0);  // drawing into it is harmless
  glGetError();                 // an incomplete framebuffer may flag the clear
}

TEST_F(CanvasTest, SetTargetTexReallocatesStorageSetParamDoesNot) {
  GRF::GPUTexture first(GRF::GPU_TEXTURE_2D, -1), second(GRF::GPU_TEXTURE_2D, -1);
  GRF::GPUCanvasParam param;
  param.width = 4;
  param.height = 4;
  param.clear_r = 1;
  param.clear_g = param.clear_b = 0;
  GRF::GPUCanvas canvas(param, &first);
  // Size and clear colour change together. The size must wait for the next set_target_tex to
  // become storage, while the colour already applies to the next draw.
  param.width = 16;
  param.height = 8;
  param.clear_r = 0;
  param.clear_b = 1;
  canvas.set_param(param);
  EXPECT_EQ(canvas.get_param().width, 16);
  // The canvas reports the new width, but the texture attached at construction still has its old
  // one.
  EXPECT_EQ(tex_level_param(first.get_texture_id(), GL_TEXTURE_WIDTH), 4);
  EXPECT_EQ(canvas.set_target_tex(&second), 0);
  EXPECT_EQ(tex_level_param(second.get_texture_id(), GL_TEXTURE_WIDTH), 16);
  EXPECT_EQ(tex_level_param(second.get_texture_id(), GL_TEXTURE_HEIGHT), 8);
  canvas.draw();
  std::vector<uint8_t> px = androidhost::read_texture_rgba(second.get_texture_id(), 16, 8);
  // This is the last pixel, (15, 7). It would lie outside a 4 x 4 target, so it also confirms the
  // new size.
  EXPECT_EQ(px[(7 * 16 + 15) * 4 + 2], 255);  // new clear colour everywhere in the new target
  EXPECT_EQ(px[0], 0);
}

// An application texture with immutable storage (glTexStorage2D) cannot be given new storage: it is drawn
// into as it is, without a GL error; a borrowed mutable one is still given the canvas's storage.
TEST_F(CanvasTest, BorrowedImmutableTextureIsDrawnIntoAsItIs) {
  GLuint names[2] = {0, 0};
  glGenTextures(2, names);
  glBindTexture(GL_TEXTURE_2D, names[0]);
  // glTexStorage2D needs a sized format such as GL_RGBA8. A later glTexImage2D on this name would
  // raise GL_INVALID_OPERATION, so the canvas has to skip its allocation; the 8 x 8 size matches
  // the parameters below.
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 8, 8);
  glBindTexture(GL_TEXTURE_2D, names[1]);
  // The mutable texture starts at 2 x 2, so a width of 8 later can come only from the canvas.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  {
    GRF::GPUTexture immutable(GRF::GPU_TEXTURE_2D, static_cast<int>(names[0]));
    GRF::GPUTexture mutable_tex(GRF::GPU_TEXTURE_2D, static_cast<int>(names[1]));
    GRF::GPUCanvasParam param;
    param.width = 8;
    param.height = 8;
    param.clear_r = 1;
    param.clear_g = param.clear_b = 0;
    param.clear_a = 1;
    androidhost::LogCapture cap;
    GRF::GPUCanvas a(param, &immutable);
    EXPECT_EQ(a.draw(), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_TRUE(cap.lines().empty());
    std::vector<uint8_t> px = androidhost::read_texture_rgba(names[0], 8, 8);
    EXPECT_EQ(px[(7 * 8 + 7) * 4 + 0], 255);
    // No draw is needed for this canvas, as the storage is replaced during construction.
    GRF::GPUCanvas b(param, &mutable_tex);
    EXPECT_EQ(tex_level_param(names[1], GL_TEXTURE_WIDTH), 8);
  }
  EXPECT_TRUE(glIsTexture(names[0]));  // borrowed: never deleted
  glDeleteTextures(2, names);
}

TEST_F(CanvasTest, OwnedFramebuffersAreDeletedGivenOnesAreNot) {
  GRF::GPUTexture t(GRF::GPU_TEXTURE_2D, -1);
  GRF::GPUCanvasParam param;
  param.width = 2;
  param.height = 2;
  GLuint owned = 0, owned_later = 0;
  {
    GRF::GPUCanvas c(param, &t);
    owned = c.get_fbo_id();
    EXPECT_NE(owned, 0u);
    // glIsFramebuffer is true only after the name has been bound once, so this shows that the
    // constructor has set the framebuffer up.
    EXPECT_TRUE(glIsFramebuffer(owned));
  }
  EXPECT_FALSE(glIsFramebuffer(owned));
  {
    GRF::GPUCanvas c(param, nullptr);  // framebuffer 0 until a target arrives
    c.set_target_tex(&t);
    // The name must be fetched after set_target_tex, since that call replaces framebuffer 0 with
    // one that the canvas creates and later deletes.
    owned_later = c.get_fbo_id();
    EXPECT_NE(owned_later, 0u);
    EXPECT_TRUE(glIsFramebuffer(owned_later));
  }
  EXPECT_FALSE(glIsFramebuffer(owned_later));

  // A framebuffer given in the parameters: drawn into, kept.
  GRF::GPUTexture attached(GRF::GPU_TEXTURE_2D, -1);
  // The texture needs storage before it is attached, or the framebuffer would be incomplete and
  // the clear could not reach it.
  attached.set_data_RGBA(nullptr, 2, 2);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, attached.get_texture_id(), 0);
  param.framebuffer_id = fbo;
  // Green and alpha keep their defaults, so the clear gives 0, 255, 0, 255 for each pixel. That is
  // why the check below expects 255 at i % 4 == 1 and 3.
  param.clear_r = param.clear_b = 0;
  {
    GRF::GPUCanvas c(param, nullptr);
    EXPECT_EQ(c.get_fbo_id(), fbo);
    c.draw();
    // read_pixel_rgba of 2 x 2 writes exactly 16 bytes.
    unsigned char px[32];
    std::memset(px, 0xAB, sizeof px);
    c.read_pixel_rgba(0, 0, 2, 2, px);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(px[i], (i % 4 == 1 || i % 4 == 3) ? 255 : 0) << i;
    for (int i = 16; i < 32; ++i) EXPECT_EQ(px[i], 0xAB) << i;
  }
  EXPECT_TRUE(glIsFramebuffer(fbo));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The canvas did not create this framebuffer and left it alive, so the test deletes it.
  glDeleteFramebuffers(1, &fbo);
}

}  // namespace
