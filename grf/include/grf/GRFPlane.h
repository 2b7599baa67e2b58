// The unit plane every full-frame pass draws, built from GRFMagicData's geometry.
#ifndef GRF_GRFPLANE_H
#define GRF_GRFPLANE_H

#include <grf/GPUVertexArray.h>

namespace GRF {

// A new vertex array, owned by the caller: attribute 0 the position, 1 the texture coordinate and,
// when asked, 2 the same texture coordinate again; the plane's index buffer. GL objects are made
// on the calling thread, whose context must be current.
GPUVertexArray* make_plane_vertex_array(bool second_coordinate = false);

}  // namespace GRF

#endif
