// GRF2DCrop: the 4x4 matrix that places a source picture inside a canvas (fit,
// fill or stretch) for a vertex shader computing matrix * (position, 1) over
// the plane quad. Canvas pixel y runs down from the top edge.
#ifndef GRF_GRF2DCROP_H
#define GRF_GRF2DCROP_H

#include <grf/GRFMatrix.h>

namespace GRF {

enum GRFCropType : int {
  GRF_CROP_FIT_CENTER = 0,   // aspect kept, whole source visible, centred
  GRF_CROP_STRETCH = 1,      // fills the canvas, aspect ignored
  GRF_CROP_FIT_END = 2,      // aspect kept, against the right or bottom edge
  GRF_CROP_FIT_START = 3,    // aspect kept, against the left or top edge
  GRF_CROP_FILL_CENTER = 4,  // aspect kept, canvas covered, centred, overflow cut
};

class GRF2DCrop {
 public:
  GRF2DCrop(float canvas_width, float canvas_height);
  // Source size in pixels (positive) and the placement; unknown types keep the previous placement.
  Matrix4x4<float> crop(float source_width, float source_height, GRFCropType type);

 private:
  float width_;
  float height_;
  Matrix4x4<float> projection_;
  Matrix4x4<float> flip_;
  Matrix4x4<float> shift_;
  Matrix4x4<float> scale_;
  Matrix4x4<float> translate_;
};

}  // namespace GRF

#endif
