// The heading GRU: 25 units, gates z/r/n, reset applied after the recurrent projection,
// zero start state, dense 25 -> 3 on the last state. Parameters in the layouts the .tflite
// file stores (FULLY_CONNECTED weights are [units, depth], row-major).
#ifndef YAWMODEL_GRU_H_
#define YAWMODEL_GRU_H_

#include <array>
#include <vector>

namespace yawmodel {

constexpr int kUnits = 25;
constexpr int kGates = 3 * kUnits;
constexpr int kFeatures = 3;
constexpr int kSteps = 10;
constexpr int kOutputs = 3;

template <class T>
struct GruParams {
  std::array<T, kGates * kFeatures> W{};  // input projection [75, 3]
  std::array<T, kGates> b{};              // input bias
  std::array<T, kGates * kUnits> U{};     // recurrent projection [75, 25]
  std::array<T, kGates> c{};              // recurrent bias
  std::array<T, kOutputs * kUnits> D{};   // dense [3, 25]
  std::array<T, kOutputs> d{};            // dense bias
};

// One training example: the ten rows the model sees (3 features each) and the target.
struct Sample {
  std::array<float, kSteps * kFeatures> x{};
  float target = 0.0f;  // the window's newest reference value
  int target_tenths = 0;
};

}  // namespace yawmodel

#endif
