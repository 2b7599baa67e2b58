// The super-resolution network: three VALID convolutions and a sub-pixel shuffle, on C channels
// (C = 1: luma; C = 3: RGB), all in [0, 1].
//   input [1, h + 2*kHalo, w + 2*kHalo, C]
//   CONV_2D 5x5 -> c1, RELU; CONV_2D 3x3 -> c2, RELU; CONV_2D 3x3 -> s*s*C; DEPTH_TO_SPACE s
//   output [1, s*h, s*w, C]: the residual to add to the engine's default upscale of the same
//   picture (with C = 1, to each of its three channels).
// The first layer's filters are orthogonal, per input channel, to constants and to horizontal and
// vertical ramps,
// and the last bias cancels the output on a flat picture, so flat areas and linear ramps get no
// residual.
#ifndef SRMODEL_NET_H_
#define SRMODEL_NET_H_

#include <vector>

namespace srmodel {

constexpr int kK1 = 5, kK2 = 3;
constexpr int kK3 = 3;
constexpr int kHalo = kK1 / 2 + kK2 / 2 + kK3 / 2;

// Filters in TensorFlow Lite order [out][ky][kx][in].
struct Net {
  int scale = 2;
  int channels = 1;      // picture channels read and corrected: 1 (luma) or 3 (RGB)
  int c1 = 12, c2 = 12;  // feature channels of the first two layers
  std::vector<float> w1, b1, w2, b2, w3, b3;
  int out3() const { return scale * scale * channels; }
};

// Projects each first-layer filter onto the complement of {1, x, y} (exactly, in float order).
void ProjectFirstLayer(Net* net);
// Sets the last bias so that a flat input gives a zero residual.
void CancelFlatResponse(Net* net);

}  // namespace srmodel

#endif
