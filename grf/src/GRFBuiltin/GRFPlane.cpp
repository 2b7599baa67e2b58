/*
 * Uploads the shared quad as a new vertex array with positions at attribute 0 and coordinates at
 * attribute 1; it needs a current GL context, and the caller owns the result.
 */
#include <grf/GRFMagicData.h>
#include <grf/GRFPlane.h>

namespace GRF {

GPUVertexArray* make_plane_vertex_array(bool second_coordinate) {
  auto* va = new GPUVertexArray();
  va->add_vertex(GRFMagicData::plane_vertex, sizeof(GRFMagicData::plane_vertex), 0, 3, 0);
  va->add_vertex(GRFMagicData::plane_coor, sizeof(GRFMagicData::plane_coor), 1, 3, 0);
  // Attribute 2 gets its own buffer holding the same coordinates, for shaders with a second
  // coordinate input.
  if (second_coordinate) va->add_vertex(GRFMagicData::plane_coor, sizeof(GRFMagicData::plane_coor), 2, 3, 0);
  va->set_index(GRFMagicData::plane_vertex_index, sizeof(GRFMagicData::plane_vertex_index));
  return va;
}

}  // namespace GRF
