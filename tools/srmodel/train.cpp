/*
 * Trains the network on random patches with hand-written gradients and the Adam update. Each step
 * draws its patches on the calling thread, repacks the filters, lets workers compute one gradient
 * set per patch, then sums these in patch order, updates the weights and projects the first layer
 * again. Workers only read the net and write their own slot, so the thread count does not affect
 * the result. Net keeps filters as [o][k][i], while the convolutions here work on [k][i][o]
 * copies.
 */
#include "train.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace srmodel {

namespace {

// Parameter blocks in Net order: w1 b1 w2 b2 w3 b3.
std::vector<std::vector<float>*> Blocks(Net* net) {
  // Train addresses its summed gradients as 0 to 5 in this order, with filters at the even places
  // and biases at the odd ones.
  return {&net->w1, &net->b1, &net->w2, &net->b2, &net->w3, &net->b3};
}

// [o][k][i] -> [k][i][o]
std::vector<float> ToHwio(const std::vector<float>& w, int o_count, int taps_in) {
  // taps_in is k * k * inputs. With the output index last, the inner loops of the convolutions run
  // over adjacent weights. For o_count 2 and taps_in 3, the weight o = 1, t = 0 moves from index 3
  // to index 1.
  std::vector<float> r(w.size());
  for (int o = 0; o < o_count; ++o) {
    for (int t = 0; t < taps_in; ++t) r[static_cast<size_t>(t) * o_count + o] = w[static_cast<size_t>(o) * taps_in + t];
  }
  return r;
}

// The inverse reordering of ToHwio, but adding to w, so gradients of several patches can be summed
// into one block.
void AddFromHwio(const std::vector<float>& g, int o_count, int taps_in, float* w) {
  for (int o = 0; o < o_count; ++o) {
    for (int t = 0; t < taps_in; ++t)
      w[static_cast<size_t>(o) * taps_in + t] += g[static_cast<size_t>(t) * o_count + o];
  }
}

void ConvForward(const float* in, int h, int w, int c, const float* wt, const float* b, int o_count, int k, bool relu,
                 float* out) {
  // VALID size: out must hold ho * wo * o_count floats. Its old contents don't matter, as each
  // pixel starts from the bias.
  const int ho = h - k + 1, wo = w - k + 1;
  for (int y = 0; y < ho; ++y) {
    for (int x = 0; x < wo; ++x) {
      float* acc = out + (static_cast<size_t>(y) * wo + x) * o_count;
      for (int o = 0; o < o_count; ++o) acc[o] = b[o];
      for (int ky = 0; ky < k; ++ky) {
        for (int kx = 0; kx < k; ++kx) {
          const float* px = in + (static_cast<size_t>(y + ky) * w + x + kx) * c;
          const float* wk = wt + static_cast<size_t>(ky * k + kx) * c * o_count;
          for (int i = 0; i < c; ++i) {
            const float v = px[i];
            const float* wi = wk + static_cast<size_t>(i) * o_count;
            for (int o = 0; o < o_count; ++o) acc[o] += v * wi[o];
          }
        }
      }
      if (relu) {
        for (int o = 0; o < o_count; ++o) acc[o] = std::max(0.0f, acc[o]);
      }
    }
  }
}

// Accumulates the filter and bias gradients; g_in (if given) receives the input gradient.
void ConvBackward(const float* in, int h, int w, int c, const float* wt, int o_count, int k, const float* g, float* gw,
                  float* gb, float* g_in) {
  // Walks the same windows as ConvForward, with g shaped like that call's output. Results are
  // added to gw, gb and g_in, so the caller must zero them first.
  const int ho = h - k + 1, wo = w - k + 1;
  for (int y = 0; y < ho; ++y) {
    for (int x = 0; x < wo; ++x) {
      const float* go = g + (static_cast<size_t>(y) * wo + x) * o_count;
      for (int o = 0; o < o_count; ++o) gb[o] += go[o];
      for (int ky = 0; ky < k; ++ky) {
        for (int kx = 0; kx < k; ++kx) {
          const size_t pix = (static_cast<size_t>(y + ky) * w + x + kx) * c;
          const float* px = in + pix;
          const size_t tap = static_cast<size_t>(ky * k + kx) * c * o_count;
          for (int i = 0; i < c; ++i) {
            const float v = px[i];
            float* gwi = gw + tap + static_cast<size_t>(i) * o_count;
            for (int o = 0; o < o_count; ++o) gwi[o] += v * go[o];
            // An input pixel lies in up to k * k windows and collects a share from each. Without
            // g_in this work is skipped.
            if (g_in) {
              const float* wi = wt + tap + static_cast<size_t>(i) * o_count;
              float s = 0.0f;
              for (int o = 0; o < o_count; ++o) s += go[o] * wi[o];
              g_in[pix + i] += s;
            }
          }
        }
      }
    }
  }
}

struct Grads {
  std::vector<float> w1, b1, w2, b2, w3, b3;  // w* in [k][i][o]
  // Sums of squares over the patch: loss of the network's error, base of the target itself, which
  // is the error of predicting no residual.
  double loss = 0.0, base = 0.0;
};

struct Patch {
  std::vector<float> in;      // (p + 2 halo)^2
  std::vector<float> target;  // p^2 x s^2, sub-pixel channels
};

// Square array of side n (c values per pixel) after dihedral transform t (bit 0 flips x, bit 1
// flips y, bit 2 transposes).
std::vector<float> Transform(const std::vector<float>& a, int n, int c, int t) {
  std::vector<float> r(a.size());
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // Finds the source pixel for each destination pixel. With n = 4 and t = 5, destination (0,
      // 1) flips to (3, 1) and is then swapped, so it reads (1, 3).
      int sx = (t & 1) ? n - 1 - x : x, sy = (t & 2) ? n - 1 - y : y;
      if (t & 4) std::swap(sx, sy);
      for (int k = 0; k < c; ++k)
        r[(static_cast<size_t>(y) * n + x) * c + k] = a[(static_cast<size_t>(sy) * n + sx) * c + k];
    }
  }
  return r;
}

Patch MakePatch(const Example& e, int p, int s, Rng& rng) {
  const int n_in = p + 2 * kHalo, n_out = p * s, c = e.low.c;
  // Keeps the halo inside the picture, which must measure at least p + 2 * kHalo each way. With
  // width 100 and p = 16, the largest offset, 76, gives x0 = 80, and the window reads columns 76
  // to 99.
  const int x0 = kHalo + rng.Below(e.low.w - p - 2 * kHalo + 1);
  const int y0 = kHalo + rng.Below(e.low.h - p - 2 * kHalo + 1);
  const int t = rng.Below(8);
  std::vector<float> in(static_cast<size_t>(n_in) * n_in * c), out(static_cast<size_t>(n_out) * n_out * c);
  for (int y = 0; y < n_in; ++y) {
    for (int x = 0; x < n_in; ++x) {
      for (int k = 0; k < c; ++k)
        in[(static_cast<size_t>(y) * n_in + x) * c + k] = e.low.at(x0 - kHalo + x, y0 - kHalo + y, k);
    }
  }
  for (int y = 0; y < n_out; ++y) {
    for (int x = 0; x < n_out; ++x) {
      for (int k = 0; k < c; ++k)
        out[(static_cast<size_t>(y) * n_out + x) * c + k] = e.residual.at(x0 * s + x, y0 * s + y, k);
    }
  }
  in = Transform(in, n_in, c, t);
  // The same t as the input, or the two would no longer line up. It is applied before the split
  // into sub-pixel channels, because moving only whole groups would leave the order inside each
  // group unflipped.
  out = Transform(out, n_out, c, t);
  Patch patch;
  patch.in = std::move(in);
  patch.target.resize(out.size());
  // DEPTH_TO_SPACE order: channel (i s + j) c + k of low-resolution pixel (x, y) is channel k of
  // output pixel (s x + j, s y + i).
  for (int y = 0; y < p; ++y) {
    for (int x = 0; x < p; ++x) {
      for (int i = 0; i < s; ++i) {
        for (int j = 0; j < s; ++j) {
          for (int k = 0; k < c; ++k) {
            // With s = 2 and c = 1, low-resolution pixel (1, 0) with i = 1, j = 0 fills its
            // channel 2 from output pixel (2, 1).
            patch.target[((static_cast<size_t>(y) * p + x) * s * s + i * s + j) * c + k] =
                out[(static_cast<size_t>(y * s + i) * n_out + x * s + j) * c + k];
          }
        }
      }
    }
  }
  return patch;
}

struct Packed {
  std::vector<float> w1, w2, w3;  // [k][i][o]
};

// Runs one patch forward and back, adding to g, whose vectors must already be sized and zeroed.
void PatchGradient(const Net& net, const Packed& pk, const Patch& patch, int p, Grads* g) {
  const int s2 = net.out3(), c1 = net.c1, c2 = net.c2, c0 = net.channels;
  const int h0 = p + 2 * kHalo, h1 = h0 - kK1 + 1, h2 = h1 - kK2 + 1;
  std::vector<float> a1(static_cast<size_t>(h1) * h1 * c1), a2(static_cast<size_t>(h2) * h2 * c2);
  std::vector<float> z3(static_cast<size_t>(p) * p * s2);
  ConvForward(patch.in.data(), h0, h0, c0, pk.w1.data(), net.b1.data(), c1, kK1, true, a1.data());
  ConvForward(a1.data(), h1, h1, c1, pk.w2.data(), net.b2.data(), c2, kK2, true, a2.data());
  ConvForward(a2.data(), h2, h2, c2, pk.w3.data(), net.b3.data(), s2, kK3, false, z3.data());
  // The derivative of the mean squared error over the patch's outputs; loss and base stay plain
  // sums and are normalised when printed.
  const float scale = 2.0f / static_cast<float>(z3.size());
  std::vector<float> g3(z3.size());
  for (size_t i = 0; i < z3.size(); ++i) {
    const float d = z3[i] - patch.target[i];
    g->loss += static_cast<double>(d) * d;
    g->base += static_cast<double>(patch.target[i]) * patch.target[i];
    g3[i] = scale * d;
  }
  std::vector<float> ga2(a2.size(), 0.0f), ga1(a1.size(), 0.0f);
  ConvBackward(a2.data(), h2, h2, c2, pk.w3.data(), s2, kK3, g3.data(), g->w3.data(), g->b3.data(), ga2.data());
  for (size_t i = 0; i < a2.size(); ++i) {
    // RELU passes no gradient where it clamped. Its output is zero exactly there, so the values
    // before clamping need not be kept.
    if (a2[i] <= 0.0f) ga2[i] = 0.0f;
  }
  ConvBackward(a1.data(), h1, h1, c1, pk.w2.data(), c2, kK2, ga2.data(), g->w2.data(), g->b2.data(), ga1.data());
  for (size_t i = 0; i < a1.size(); ++i) {
    if (a1[i] <= 0.0f) ga1[i] = 0.0f;
  }
  // Nothing lies before the first layer, so no input gradient is asked for.
  ConvBackward(patch.in.data(), h0, h0, c0, pk.w1.data(), c1, kK1, ga1.data(), g->w1.data(), g->b1.data(), nullptr);
}

}  // namespace

void InitNet(Rng& rng, int scale, int channels, int c1, int c2, Net* net) {
  net->scale = scale;
  net->channels = channels;
  net->c1 = c1;
  net->c2 = c2;
  auto fill = [&rng](std::vector<float>* w, size_t n, int fan_in, double gain) {
    // A uniform draw within sqrt(6 / fan_in) has variance 2 / fan_in, the usual choice before
    // RELU. For 5 x 5 x 1 inputs the bound is about 0.49.
    const double bound = gain * std::sqrt(6.0 / fan_in);
    w->resize(n);
    for (float& v : *w) v = static_cast<float>((2.0 * rng.Uniform() - 1.0) * bound);
  };
  fill(&net->w1, static_cast<size_t>(c1) * kK1 * kK1 * channels, kK1 * kK1 * channels, 1.0);
  net->b1.assign(c1, 0.01f);
  fill(&net->w2, static_cast<size_t>(c2) * kK2 * kK2 * c1, kK2 * kK2 * c1, 1.0);
  net->b2.assign(c2, 0.01f);
  // The gain of 0.1 makes the first predictions small, so training starts close to adding no
  // residual.
  fill(&net->w3, static_cast<size_t>(net->out3()) * kK3 * kK3 * c2, kK3 * kK3 * c2, 0.1);
  net->b3.assign(net->out3(), 0.0f);
  ProjectFirstLayer(net);
}

void Train(const std::vector<Example>& examples, const TrainConfig& config, Rng& rng, Net* net) {
  const int s = net->scale, p = config.patch, s2 = net->out3(), c1 = net->c1, c2 = net->c2, c0 = net->channels;
  std::vector<std::vector<float>*> blocks = Blocks(net);
  std::vector<std::vector<float>> m, v;
  // Adam's running mean and mean square, one value per weight, in the order of blocks.
  for (auto* b : blocks) {
    m.emplace_back(b->size(), 0.0f);
    v.emplace_back(b->size(), 0.0f);
  }
  // Patches weighted by picture area.
  std::vector<double> cumulative;
  double total = 0.0;
  for (const Example& e : examples) cumulative.push_back(total += static_cast<double>(e.low.w) * e.low.h);
  const double beta1 = 0.9, beta2 = 0.999, eps = 1e-8;
  double b1t = 1.0, b2t = 1.0, loss_sum = 0.0, base_sum = 0.0;
  for (int step = 0; step < config.steps; ++step) {
    // All random draws of a step happen here, before workers start, so their sequence does not
    // depend on threading.
    std::vector<Patch> patches;
    for (int b = 0; b < config.batch; ++b) {
      const double r = rng.Uniform() * total;
      // Picks the first picture whose running total exceeds r: with areas 100 and 300, r = 150
      // gives picture 1. The bound on k keeps the last picture as the fallback.
      size_t k = 0;
      while (k + 1 < examples.size() && r >= cumulative[k]) ++k;
      patches.push_back(MakePatch(examples[k], p, s, rng));
    }
    // Rebuilt each step, since the update below changes the weights in net.
    Packed pk{ToHwio(net->w1, c1, kK1 * kK1 * c0), ToHwio(net->w2, c2, kK2 * kK2 * c1),
              ToHwio(net->w3, s2, kK3 * kK3 * c2)};
    std::vector<Grads> grads(patches.size());
    for (Grads& g : grads) {
      g.w1.assign(net->w1.size(), 0.0f);
      g.b1.assign(c1, 0.0f);
      g.w2.assign(net->w2.size(), 0.0f);
      g.b2.assign(c2, 0.0f);
      g.w3.assign(net->w3.size(), 0.0f);
      g.b3.assign(s2, 0.0f);
    }
    std::vector<std::thread> workers;
    const int threads = std::max(1, std::min(config.threads, config.batch));
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        // Worker t takes every threads-th patch: with 4 workers, worker 1 gets 1, 5, 9 and so on.
        for (size_t i = t; i < patches.size(); i += threads) PatchGradient(*net, pk, patches[i], p, &grads[i]);
      });
    }
    for (std::thread& w : workers) w.join();
    // Sum in patch order, back to [o][k][i], averaged over the batch.
    std::vector<std::vector<float>> g;
    // Float addition depends on order, so summing by patch index rather than by finishing time
    // keeps the bits the same.
    for (auto* b : blocks) g.emplace_back(b->size(), 0.0f);
    for (const Grads& pg : grads) {
      AddFromHwio(pg.w1, c1, kK1 * kK1 * c0, g[0].data());
      AddFromHwio(pg.w2, c2, kK2 * kK2 * c1, g[2].data());
      AddFromHwio(pg.w3, s2, kK3 * kK3 * c2, g[4].data());
      for (int o = 0; o < c1; ++o) g[1][o] += pg.b1[o];
      for (int o = 0; o < c2; ++o) g[3][o] += pg.b2[o];
      for (int o = 0; o < s2; ++o) g[5][o] += pg.b3[o];
      loss_sum += pg.loss;
      base_sum += pg.base;
    }
    // Linear decay to 5 % of the initial rate.
    const double lr = config.learning_rate * (1.0 - 0.95 * static_cast<double>(step) / config.steps);
    // Running powers of the betas, advanced before use so that the divisors below are not zero on
    // the first step.
    b1t *= beta1;
    b2t *= beta2;
    const float inv_batch = 1.0f / static_cast<float>(config.batch);
    for (size_t bi = 0; bi < blocks.size(); ++bi) {
      std::vector<float>& w = *blocks[bi];
      for (size_t i = 0; i < w.size(); ++i) {
        const double gi = static_cast<double>(g[bi][i] * inv_batch);
        m[bi][i] = static_cast<float>(beta1 * m[bi][i] + (1.0 - beta1) * gi);
        v[bi][i] = static_cast<float>(beta2 * v[bi][i] + (1.0 - beta2) * gi * gi);
        // Undoes the pull towards the zero start: on step one m is 0.1 * gi and 1 - b1t is 0.1,
        // which gives back gi.
        const double mh = m[bi][i] / (1.0 - b1t), vh = v[bi][i] / (1.0 - b2t);
        w[i] = static_cast<float>(w[i] - lr * mh / (std::sqrt(vh) + eps));
      }
    }
    // The update moves the filters off the constraint, so it is restored after each step.
    ProjectFirstLayer(net);
    // About 20 reports per run: 20000 steps report every 1000, and runs shorter than 20 steps
    // report each one.
    const int every = std::max(1, config.steps / 20);
    if (config.verbose && (step + 1) % every == 0) {
      std::printf("step %5d  residual MSE %.3e  (base %.3e, gain %.2f dB)\n", step + 1,
                  loss_sum / every / config.batch / (p * p * s2), base_sum / every / config.batch / (p * p * s2),
                  10.0 * std::log10(base_sum / std::max(loss_sum, 1e-30)));
      std::fflush(stdout);
      loss_sum = base_sum = 0.0;
    }
  }
  // Replaces the trained last bias, so it has to come after the final update and projection.
  CancelFlatResponse(net);
}

}  // namespace srmodel
