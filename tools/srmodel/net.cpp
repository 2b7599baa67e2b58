/*
 * Two constraints on the weights that keep flat areas and linear ramps free of residual. The
 * projection strips the first layer's response to them, leaving only its bias; the bias step then
 * follows that constant through the network and cancels it, so it needs filters that are already
 * projected.
 */
#include "net.h"

#include <algorithm>
#include <vector>

namespace srmodel {

void ProjectFirstLayer(Net* net) {
  constexpr int r = kK1 / 2;
  // For the 5 x 5 window: 5 * (4 + 1 + 0 + 1 + 4) = 50.
  float moment = 0.0f;  // sum of x^2 over the window, the same for y
  for (int y = -r; y <= r; ++y) {
    for (int x = -r; x <= r; ++x) moment += static_cast<float>(x * x);
  }
  const int c1 = net->c1, ch = net->channels;
  for (int o = 0; o < c1; ++o) {
    for (int i = 0; i < ch; ++i) {
      float* w = &net->w1[static_cast<size_t>(o) * kK1 * kK1 * ch + i];
      auto at = [w, ch](int y, int x) -> float& { return w[(y * kK1 + x) * ch]; };
      float sum = 0.0f, sx = 0.0f, sy = 0.0f;
      for (int y = 0; y < kK1; ++y) {
        for (int x = 0; x < kK1; ++x) {
          sum += at(y, x);
          sx += at(y, x) * static_cast<float>(x - r);
          sy += at(y, x) * static_cast<float>(y - r);
        }
      }
      // On a centred window 1, x and y are mutually orthogonal, so the three parts can be measured
      // together and subtracted at once.
      const float mean = sum / static_cast<float>(kK1 * kK1);
      for (int y = 0; y < kK1; ++y) {
        for (int x = 0; x < kK1; ++x) {
          at(y, x) -= mean + (sx / moment) * static_cast<float>(x - r) + (sy / moment) * static_cast<float>(y - r);
        }
      }
    }
  }
}

void CancelFlatResponse(Net* net) {
  // On a flat input every first-layer output equals its bias.
  const int c1 = net->c1, c2 = net->c2;
  std::vector<double> a1(c1), a2(c2);
  for (int o = 0; o < c1; ++o) a1[o] = std::max(0.0, static_cast<double>(net->b1[o]));
  for (int o = 0; o < c2; ++o) {
    double acc = net->b2[o];
    for (int t = 0; t < kK2 * kK2; ++t) {
      for (int i = 0; i < c1; ++i) acc += static_cast<double>(net->w2[(o * kK2 * kK2 + t) * c1 + i]) * a1[i];
    }
    a2[o] = std::max(0.0, acc);
  }
  for (int o = 0; o < net->out3(); ++o) {
    // Starts from zero, not from b3, because the old bias is replaced.
    double acc = 0.0;
    for (int t = 0; t < kK3 * kK3; ++t) {
      for (int i = 0; i < c2; ++i) acc += static_cast<double>(net->w3[(o * kK3 * kK3 + t) * c2 + i]) * a2[i];
    }
    net->b3[o] = static_cast<float>(-acc);
  }
}

}  // namespace srmodel
