// Constant data of the framework: the full-screen quad every kit draws, a unit
// cube, and thirteen GLSL ES 3.00 shader sources for general effects.
#ifndef GRF_GRFMAGICDATA_H
#define GRF_GRFMAGICDATA_H

#include <grf/GRFString.h>

namespace GRF {

struct GRFMagicData {
  // Quad over clip space [-1, 1]^2; texture t is 1 at the top edge.
  static float plane_vertex[12];
  static float plane_coor[12];
  static unsigned int plane_vertex_index[6];
  static float cube_vertex[108];
  static float cube_coor[108];
  static unsigned int cube_vertex_index[36];

  static const GRFString cube_vertex_shader_src;
  static const GRFString cube_fragment_shader_src;
  static const GRFString fractal_vertex_shader_src;
  static const GRFString fractal_fragment_shader_src;
  static const GRFString android_camera_vertex_shader_src;
  static const GRFString android_camera_fragment_shader_src;
  static const GRFString android_camera_fragment_shader_src_sigmoid;
  static const GRFString crop_surface_vertex_shader_src;
  static const GRFString crop_surface_fragment_shader_src;
  static const GRFString colorblend_filter_vertex_shader_src;
  static const GRFString colorblend_filter_fragment_shader_src;
  static const GRFString bilateral_filter_vertex_shader_src;
  static const GRFString bilateral_filter_fragment_shader_src;
};

}  // namespace GRF

#endif
