// yawmodel_gen OUTPUT.tflite: trains the heading GRU on synthetic trajectories with a fixed seed
// and writes it as a .tflite model. The same binary on any machine writes the same bytes.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "det_math.h"
#include "gru.h"
#include "model_writer.h"
#include "train.h"
#include "trajectories.h"

namespace {

using namespace yawmodel;

// Training runs in double precision, then the weights are narrowed to float once, and both the
// held-out report and the written model use that same float copy. One generator supplies the
// training samples, then the initial parameters, then whatever Train draws, so changing the order
// of those calls or the trajectory count changes the weights. The held-out samples come from a
// second generator with its own seed and reach only Report, never Train.
constexpr unsigned long long kTrainSeed = 0x7961776D6F64656Cull;  // "yawmodel"
constexpr unsigned long long kHeldOutSeed = 0x686F6C646F7574ull;  // "holdout"
constexpr int kTrainTrajectories = 420;
constexpr int kHeldOutTrajectories = 300;

GruParams<float> ToFloat(const GruParams<double>& p) {
  GruParams<float> f;
  for (size_t i = 0; i < p.W.size(); ++i) f.W[i] = static_cast<float>(p.W[i]);
  for (size_t i = 0; i < p.b.size(); ++i) f.b[i] = static_cast<float>(p.b[i]);
  for (size_t i = 0; i < p.U.size(); ++i) f.U[i] = static_cast<float>(p.U[i]);
  for (size_t i = 0; i < p.c.size(); ++i) f.c[i] = static_cast<float>(p.c[i]);
  for (size_t i = 0; i < p.D.size(); ++i) f.D[i] = static_cast<float>(p.D[i]);
  for (size_t i = 0; i < p.d.size(); ++i) f.d[i] = static_cast<float>(p.d[i]);
  return f;
}

// Widening float to double is exact, so Forward, which takes doubles, computes with the very
// values that were rounded for the file.
GruParams<double> ToDouble(const GruParams<float>& p) {
  GruParams<double> d;
  for (size_t i = 0; i < p.W.size(); ++i) d.W[i] = p.W[i];
  for (size_t i = 0; i < p.b.size(); ++i) d.b[i] = p.b[i];
  for (size_t i = 0; i < p.U.size(); ++i) d.U[i] = p.U[i];
  for (size_t i = 0; i < p.c.size(); ++i) d.c[i] = p.c[i];
  for (size_t i = 0; i < p.D.size(); ++i) d.D[i] = p.D[i];
  for (size_t i = 0; i < p.d.size(); ++i) d.d[i] = p.d[i];
  return d;
}

// Mean absolute error in tenths of a degree: the model, and the newest row the model sees.
void Report(const GruParams<float>& params, const std::vector<Sample>& held_out) {
  const GruParams<double> p = ToDouble(params);
  double model_all = 0, base_all = 0, model_full = 0, base_full = 0;
  int full = 0;
  for (const Sample& s : held_out) {
    double y[kOutputs];
    Forward(p, s.x.data(), y);
    // Outputs are fractions of a full turn, matching HistoryWindow::value: 0.25 * 3600 gives 900
    // tenths, or 90 degrees.
    const double model_err = std::fabs(y[0] * 3600.0 - s.target_tenths);
    const double base_err = std::fabs(static_cast<double>(s.x[(kSteps - 1) * kFeatures]) * 3600.0 - s.target_tenths);
    model_all += model_err;
    base_all += base_err;
    bool zeros = false;
    // A value of exactly 0 marks a row as unfilled. A real heading or reference of 0 tenths also
    // gives 0.0f, so its sample counts only in the overall averages.
    for (int t = 0; t < kSteps; ++t) zeros = zeros || s.x[t * kFeatures] == 0.0f;
    if (!zeros) {
      model_full += model_err;
      base_full += base_err;
      ++full;
    }
  }
  const double n = static_cast<double>(held_out.size());
  std::printf("held-out samples: %zu (%d with ten filled rows)\n", held_out.size(), full);
  std::printf("MAE all samples:      model %.2f, newest seen row %.2f (tenths of a degree)\n", model_all / n,
              base_all / n);
  // Without this test, a set with no fully filled sample would divide by zero.
  if (full > 0) {
    std::printf("MAE ten filled rows:  model %.2f, newest seen row %.2f (tenths of a degree)\n", model_full / full,
                base_full / full);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.tflite [--quiet]\n", argv[0]);
    return 2;
  }
  // The flag is recognised only as the second argument; anything else there is ignored.
  const bool quiet = argc > 2 && std::string(argv[2]) == "--quiet";
  Rng train_rng(kTrainSeed);
  std::vector<Sample> train;
  MakeSamples(train_rng, kTrainTrajectories, &train);
  Rng held_out_rng(kHeldOutSeed);
  std::vector<Sample> held_out;
  MakeSamples(held_out_rng, kHeldOutTrajectories, &held_out);

  GruParams<double> params;
  InitParams(train_rng, &params);
  TrainConfig config;
  config.verbose = !quiet;
  Train(train, config, train_rng, &params);
  const GruParams<float> weights = ToFloat(params);
  if (!quiet) {
    std::printf("training samples: %zu\n", train.size());
    Report(weights, held_out);
  }

  const std::vector<uint8_t> bytes = WriteModel(weights);
  FILE* f = std::fopen(argv[1], "wb");
  // The result of fclose counts too, because buffered bytes may be written only then and a full
  // disk can first show up there.
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "yawmodel_gen: cannot write %s\n", argv[1]);
    return 1;
  }
  if (!quiet) std::printf("wrote %s (%zu bytes)\n", argv[1], bytes.size());
  return 0;
}
