// Trains the heading GRU with Adam on mean squared error (truncated back-propagation over the
// ten steps), single-threaded and bit-reproducible.
#ifndef YAWMODEL_TRAIN_H_
#define YAWMODEL_TRAIN_H_

#include <vector>

#include "det_math.h"
#include "gru.h"

namespace yawmodel {

struct TrainConfig {
  int epochs = 14;
  int batch = 32;
  double learning_rate = 8e-3;
  double final_learning_rate = 2e-4;
  bool verbose = true;  // per-epoch loss on stderr
};

void InitParams(Rng& rng, GruParams<double>* p);
void Train(const std::vector<Sample>& samples, const TrainConfig& config, Rng& rng, GruParams<double>* p);
// The model's three outputs for one sample, in double precision.
void Forward(const GruParams<double>& p, const float* x, double* y);

}  // namespace yawmodel

#endif
