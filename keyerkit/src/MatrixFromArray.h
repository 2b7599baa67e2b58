// 4x4 matrix from the floats of a Java array, read row by row: element 4i + j
// goes to row i, column j when it exists; missing elements keep the identity
// value and elements beyond the sixteenth are ignored.
#ifndef NK_VLKIT_MATRIXFROMARRAY_H
#define NK_VLKIT_MATRIXFROMARRAY_H

#include <grf/GRFMatrix.h>

namespace nk_vlkit {

inline GRF::Matrix4x4<float> matrix_from_array(const float* elements, int count) {
  GRF::Matrix4x4<float> m;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (4 * i + j < count) m[i][j] = elements[4 * i + j];
  return m;
}

}  // namespace nk_vlkit

#endif
