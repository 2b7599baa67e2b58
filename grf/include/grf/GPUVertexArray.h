// GPUVertexArray: a vertex array object with its vertex and index buffers.
// Attribute convention: 0 position, 1 texture coordinate, 2 second coordinate,
// 3 floats each, tightly packed; 32-bit indices. Render thread only.
#ifndef GRF_GPUVERTEXARRAY_H
#define GRF_GPUVERTEXARRAY_H

namespace GRF {

class GPUVertexArrayPrivate;

class GPUVertexArray {
 public:
  GPUVertexArray();
  ~GPUVertexArray();
  GPUVertexArray(const GPUVertexArray&) = delete;
  GPUVertexArray& operator=(const GPUVertexArray&) = delete;

  // data, size in bytes, attribute location, components per vertex, stride in bytes.
  int add_vertex(float* data, int size, int location, int components, unsigned int stride);
  // indices, size in bytes (index count = size / 4).
  int set_index(unsigned int* indices, int size);
  int draw();
  int get_index_count() const;
  // Drops the GL names without deleting them (they belong to a context that is not current here).
  void forget_gl_names();
  unsigned int get_vertex_array_id() const;

 private:
  GPUVertexArrayPrivate* d_;
};

}  // namespace GRF

#endif
