/*
 * Records vertex attributes and an index list in a GL vertex array object, so draw() needs a
 * single bind. Attributes are added one buffer at a time, the index list is set once or replaced,
 * and the buffers live until destruction. Vertex array objects are not shared between contexts, so
 * use stays with the context that created them.
 */
#include <grf/GPUVertexArray.h>

#include <GLES3/gl3.h>

#include <vector>

namespace GRF {

class GPUVertexArrayPrivate {
 public:
  GLuint vao = 0;
  GLuint index_buffer = 0;
  std::vector<GLuint> vertex_buffers;
  int index_count = 0;
};

GPUVertexArray::GPUVertexArray() : d_(new GPUVertexArrayPrivate) { glGenVertexArrays(1, &d_->vao); }

// For use after the context is lost: with the names cleared, the destructor makes no GL delete
// calls on objects that may belong to someone else.
void GPUVertexArray::forget_gl_names() {
  d_->vao = 0;
  d_->index_buffer = 0;
  d_->vertex_buffers.clear();
}

GPUVertexArray::~GPUVertexArray() {
  if (!d_->vertex_buffers.empty())
    glDeleteBuffers(static_cast<GLsizei>(d_->vertex_buffers.size()), d_->vertex_buffers.data());
  if (d_->index_buffer != 0) glDeleteBuffers(1, &d_->index_buffer);
  if (d_->vao != 0) glDeleteVertexArrays(1, &d_->vao);
  delete d_;
}

// size is in bytes. A stride of 0 means tightly packed, so three components advance 12 bytes per
// vertex.
int GPUVertexArray::add_vertex(float* data, int size, int location, int components, unsigned int stride) {
  glBindVertexArray(d_->vao);
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, size, data, GL_STATIC_DRAW);
  // This call stores the currently bound array buffer in the vertex array, so the buffer must be
  // bound first.
  glVertexAttribPointer(static_cast<GLuint>(location), components, GL_FLOAT, GL_FALSE, static_cast<GLsizei>(stride),
                        nullptr);
  glEnableVertexAttribArray(static_cast<GLuint>(location));
  d_->vertex_buffers.push_back(buffer);
  glBindVertexArray(0);
  return 0;
}

int GPUVertexArray::set_index(unsigned int* indices, int size) {
  // Indices are 4 bytes wide: the quad's 24 bytes give a count of 6.
  d_->index_count = size / 4;
  glBindVertexArray(d_->vao);
  if (d_->index_buffer == 0) glGenBuffers(1, &d_->index_buffer);
  // The index buffer binding is part of the vertex array's state, so the vertex array has to be
  // bound before it.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d_->index_buffer);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, size, indices, GL_STATIC_DRAW);
  glBindVertexArray(0);
  return 0;
}

int GPUVertexArray::draw() {
  glBindVertexArray(d_->vao);
  // The null pointer is an offset of 0 into the bound index buffer.
  glDrawElements(GL_TRIANGLES, d_->index_count, GL_UNSIGNED_INT, nullptr);
  glBindVertexArray(0);
  return 0;
}

int GPUVertexArray::get_index_count() const { return d_->index_count; }
unsigned int GPUVertexArray::get_vertex_array_id() const { return d_->vao; }

}  // namespace GRF
