// The plane quad every render node of the keying kit draws. Render thread only.
#ifndef NK_VLKIT_NODEUTIL_H
#define NK_VLKIT_NODEUTIL_H

#include <grf/GPUVertexArray.h>

namespace nk_vlkit {

// The unit plane: attribute 0 position, 1 texture coordinate and, when asked,
// 2 a second texture coordinate (the same values).
GRF::GPUVertexArray* make_plane_vertex_array(bool second_coordinate);

}  // namespace nk_vlkit

#endif
