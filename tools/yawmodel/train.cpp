/*
 * Trains the small recurrent network with hand-written backpropagation through time and Adam, in
 * double precision. Step computes one time step for both Forward and Backprop, so inference and
 * training share their arithmetic; Backprop also has it fill a cache, then walks the steps
 * backwards. Train shuffles the samples, sums gradients over a batch and updates the parameters.
 * Random draws and additions happen in a fixed order, so reordering loops or draws can change the
 * trained result.
 */
#include "train.h"

#include <cmath>
#include <cstdio>

namespace yawmodel {

namespace {

// Output 0 is scored in units of 100 tenths of a degree; outputs 1 and 2 are trained to 0.
constexpr double kScale = 36.0;

struct StepCache {
  double h_prev[kUnits];
  double z[kUnits], r[kUnits], n[kUnits], hp_n[kUnits];
};

struct Grads {
  GruParams<double> g;
  void clear() { g = GruParams<double>(); }
};

// U transposed ([25, 75]) so that the recurrent projection is a sum of column updates, which
// vectorises without reordering any single sum.
using Transposed = std::array<double, kGates * kUnits>;

// The result is a copy, so it must be made again after p.U changes, as Train does for each batch.
// The entry u = 2, j = 1 moves from index 51 to 77.
void Transpose(const GruParams<double>& p, Transposed* ut) {
  for (int u = 0; u < kGates; ++u) {
    for (int j = 0; j < kUnits; ++j) (*ut)[j * kGates + u] = p.U[u * kUnits + j];
  }
}

// When a cache is given, h and h_out must be different arrays, since h[j] is read for the cache
// after h_out[j] is written. The bias c is part of hp and is therefore scaled by r in the
// candidate n.
void Step(const GruParams<double>& p, const Transposed& ut, const float* x, const double* h, double* h_out,
          StepCache* cache) {
  double xp[kGates], hp[kGates];
  for (int u = 0; u < kGates; ++u) {
    double acc = p.b[u];
    for (int i = 0; i < kFeatures; ++i) acc += p.W[u * kFeatures + i] * x[i];
    xp[u] = acc;
    hp[u] = p.c[u];
  }
  for (int j = 0; j < kUnits; ++j) {
    const double hj = h[j];
    const double* col = &ut[j * kGates];
    for (int u = 0; u < kGates; ++u) hp[u] += col[u] * hj;
  }
  for (int j = 0; j < kUnits; ++j) {
    const double z = det_sigmoid(xp[j] + hp[j]);
    const double r = det_sigmoid(xp[kUnits + j] + hp[kUnits + j]);
    const double n = det_tanh(xp[2 * kUnits + j] + r * hp[2 * kUnits + j]);
    h_out[j] = z * h[j] + (1.0 - z) * n;
    if (cache) {
      cache->h_prev[j] = h[j];
      cache->z[j] = z;
      cache->r[j] = r;
      cache->n[j] = n;
      cache->hp_n[j] = hp[2 * kUnits + j];
    }
  }
}

// Adds the gradient of one sample's loss to *g; returns the loss.
double Backprop(const GruParams<double>& p, const Transposed& ut, const Sample& s, GruParams<double>* g) {
  StepCache cache[kSteps];
  double h[kUnits] = {0.0};
  for (int t = 0; t < kSteps; ++t) {
    double next[kUnits];
    Step(p, ut, &s.x[t * kFeatures], h, next, &cache[t]);
    for (int j = 0; j < kUnits; ++j) h[j] = next[j];
  }
  double y[kOutputs], dy[kOutputs];
  for (int o = 0; o < kOutputs; ++o) {
    double acc = p.d[o];
    for (int j = 0; j < kUnits; ++j) acc += p.D[o * kUnits + j] * h[j];
    y[o] = acc;
  }
  // If y[0] is 0.5 above the target, e0 is 18, the loss gains 324 and dy[0] is 2 * 36 * 18 = 1296.
  const double e0 = kScale * (y[0] - s.target);
  const double loss = e0 * e0 + y[1] * y[1] + y[2] * y[2];
  dy[0] = 2.0 * kScale * e0;
  dy[1] = 2.0 * y[1];
  dy[2] = 2.0 * y[2];
  double dh[kUnits] = {0.0};
  for (int o = 0; o < kOutputs; ++o) {
    g->d[o] += dy[o];
    for (int j = 0; j < kUnits; ++j) {
      g->D[o * kUnits + j] += dy[o] * h[j];
      dh[j] += dy[o] * p.D[o * kUnits + j];
    }
  }
  // On entry to a pass, dh is the loss gradient for the state that leaves step t. The ten steps
  // share their weights, so their contributions add up in g.
  for (int t = kSteps - 1; t >= 0; --t) {
    const StepCache& c = cache[t];
    const float* x = &s.x[t * kFeatures];
    double dxp[kGates], dhp[kGates], dh_prev[kUnits];
    for (int j = 0; j < kUnits; ++j) {
      // These are the derivatives of z * h_prev + (1 - z) * n, followed by the slopes z * (1 - z)
      // for the sigmoid and 1 - n * n for tanh. For z and r, dhp equals dxp; for n it gains the
      // factor r, because r multiplies hp there.
      const double dz = dh[j] * (c.h_prev[j] - c.n[j]);
      const double dn = dh[j] * (1.0 - c.z[j]);
      dh_prev[j] = dh[j] * c.z[j];
      const double da_n = dn * (1.0 - c.n[j] * c.n[j]);
      const double dr = da_n * c.hp_n[j];
      const double da_z = dz * c.z[j] * (1.0 - c.z[j]);
      const double da_r = dr * c.r[j] * (1.0 - c.r[j]);
      dxp[j] = da_z;
      dhp[j] = da_z;
      dxp[kUnits + j] = da_r;
      dhp[kUnits + j] = da_r;
      dxp[2 * kUnits + j] = da_n;
      dhp[2 * kUnits + j] = da_n * c.r[j];
    }
    for (int u = 0; u < kGates; ++u) {
      g->b[u] += dxp[u];
      for (int i = 0; i < kFeatures; ++i) g->W[u * kFeatures + i] += dxp[u] * x[i];
      g->c[u] += dhp[u];
      double* grow = &g->U[u * kUnits];
      const double* row = &p.U[u * kUnits];
      const double d = dhp[u];
      for (int j = 0; j < kUnits; ++j) {
        grow[j] += d * c.h_prev[j];
        // The previous state also fed the recurrent projection, so this share is added to the
        // direct one, dh * z, set above.
        dh_prev[j] += d * row[j];
      }
    }
    for (int j = 0; j < kUnits; ++j) dh[j] = dh_prev[j];
  }
  return loss;
}

// c1 and c2 correct for m and v starting at zero. On the first step m / c1 is the gradient and v /
// c2 its square, so a weight moves by about lr; 1e-8 prevents zero over zero.
template <size_t N>
void AdamUpdate(std::array<double, N>& w, const std::array<double, N>& g, std::array<double, N>& m,
                std::array<double, N>& v, double lr, double scale, double c1, double c2) {
  for (size_t i = 0; i < N; ++i) {
    const double gi = g[i] * scale;
    m[i] = 0.9 * m[i] + 0.1 * gi;
    v[i] = 0.999 * v[i] + 0.001 * gi * gi;
    w[i] -= lr * (m[i] / c1) / (std::sqrt(v[i] / c2) + 1e-8);
  }
}

}  // namespace

// The limits are sqrt(6 / (inputs + outputs)), about 0.277 for W with 3 and 75. The draws share
// one generator, so filling W, U and D in another order gives other weights.
void InitParams(Rng& rng, GruParams<double>* p) {
  const double lim_w = std::sqrt(6.0 / (kFeatures + kGates));
  for (double& w : p->W) w = rng.uniform(-lim_w, lim_w);
  const double lim_u = std::sqrt(6.0 / (kUnits + kGates));
  for (double& u : p->U) u = rng.uniform(-lim_u, lim_u);
  const double lim_d = std::sqrt(6.0 / (kUnits + kOutputs));
  for (double& d : p->D) d = rng.uniform(-lim_d, lim_d);
  p->b.fill(0.0);
  p->c.fill(0.0);
  p->d.fill(0.0);
}

void Forward(const GruParams<double>& p, const float* x, double* y) {
  Transposed ut;
  Transpose(p, &ut);
  double h[kUnits] = {0.0};
  for (int t = 0; t < kSteps; ++t) {
    double next[kUnits];
    Step(p, ut, &x[t * kFeatures], h, next, nullptr);
    for (int j = 0; j < kUnits; ++j) h[j] = next[j];
  }
  for (int o = 0; o < kOutputs; ++o) {
    double acc = p.d[o];
    for (int j = 0; j < kUnits; ++j) acc += p.D[o * kUnits + j] * h[j];
    y[o] = acc;
  }
}

void Train(const std::vector<Sample>& samples, const TrainConfig& config, Rng& rng, GruParams<double>* p) {
  std::vector<size_t> order(samples.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  GruParams<double> m, v, g;
  Transposed ut;
  long step = 0;
  double beta1_t = 1.0, beta2_t = 1.0;
  // Rounds up to count a short last batch: 100 samples in batches of 16 make 7 steps per epoch.
  // config.batch must be positive.
  const long total_steps =
      static_cast<long>(config.epochs) * static_cast<long>((samples.size() + config.batch - 1) / config.batch);
  for (int epoch = 0; epoch < config.epochs; ++epoch) {
    for (size_t i = order.size(); i > 1; --i) {
      const size_t j = static_cast<size_t>(rng.uniform() * i);
      const size_t tmp = order[i - 1];
      order[i - 1] = order[j];
      order[j] = tmp;
    }
    double epoch_loss = 0.0;
    for (size_t start = 0; start < order.size(); start += config.batch) {
      const size_t end = start + config.batch < order.size() ? start + config.batch : order.size();
      g = GruParams<double>();
      Transpose(*p, &ut);
      for (size_t k = start; k < end; ++k) epoch_loss += Backprop(*p, ut, samples[order[k]], &g);
      ++step;
      const double progress = static_cast<double>(step) / total_steps;
      // Moves linearly between the two rates; progress is 1 on the last step, which uses
      // final_learning_rate.
      const double lr = config.learning_rate * (1.0 - progress) + config.final_learning_rate * progress;
      beta1_t *= 0.9;
      beta2_t *= 0.999;
      const double c1 = 1.0 - beta1_t, c2 = 1.0 - beta2_t;
      const double scale = 1.0 / static_cast<double>(end - start);
      AdamUpdate(p->W, g.W, m.W, v.W, lr, scale, c1, c2);
      AdamUpdate(p->b, g.b, m.b, v.b, lr, scale, c1, c2);
      AdamUpdate(p->U, g.U, m.U, v.U, lr, scale, c1, c2);
      AdamUpdate(p->c, g.c, m.c, v.c, lr, scale, c1, c2);
      AdamUpdate(p->D, g.D, m.D, v.D, lr, scale, c1, c2);
      AdamUpdate(p->d, g.d, m.d, v.d, lr, scale, c1, c2);
    }
    if (config.verbose) std::fprintf(stderr, "yawmodel: epoch %d loss %.5f\n", epoch + 1, epoch_loss / samples.size());
  }
}

}  // namespace yawmodel
