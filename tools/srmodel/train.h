// Deterministic training of the network: Adam on mean squared residual error over random
// patches. Each patch's gradient is computed on its own and the batch sum is taken in patch
// order, so the result does not depend on the number of threads.
#ifndef SRMODEL_TRAIN_H_
#define SRMODEL_TRAIN_H_

#include <cstdint>
#include <vector>

#include "image.h"
#include "net.h"

namespace srmodel {

struct Rng {
  uint64_t state;
  explicit Rng(uint64_t seed) : state(seed) {}
  uint64_t Next() {  // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
};

// One training picture: the low-resolution picture the network reads and the residual of the
// original over the engine's default upscale of it, both with the network's channels.
struct Example {
  Plane low;
  Plane residual;
};

struct TrainConfig {
  int steps = 6000;
  int batch = 16;
  int patch = 24;  // low-resolution output side of a patch
  double learning_rate = 2e-3;
  int threads = 4;
  bool verbose = true;
};

void InitNet(Rng& rng, int scale, int channels, int c1, int c2, Net* net);
void Train(const std::vector<Example>& examples, const TrainConfig& config, Rng& rng, Net* net);

}  // namespace srmodel

#endif
