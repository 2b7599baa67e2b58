// A plain C++ GRU + dense with the weights read out of a heading-GRU .tflite file, the reference
// the interpreter is checked and benchmarked against.
#ifndef TFLITE_COMPAT_TESTS_PLAIN_GRU_H_
#define TFLITE_COMPAT_TESTS_PLAIN_GRU_H_

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tensorflow/lite/schema/schema_generated.h"

namespace plain_gru {

constexpr int kUnits = 25, kGates = 75, kFeatures = 3, kSteps = 10, kOutputs = 3;

struct Weights {
  std::vector<float> W, b, U, c, D, d;  // [75,3] [75] [75,25] [75] [3,25] [3]
};

// Copies the constant data of tensor `index` of subgraph `sg`; empty when it has none.
inline std::vector<float> ConstantFloats(const tflite::Model* model, const tflite::SubGraph* sg, int index) {
  const tflite::Tensor* t = sg->tensors()->Get(index);
  const auto* data = model->buffers()->Get(t->buffer())->data();
  std::vector<float> out(data ? data->size() / sizeof(float) : 0);
  if (!out.empty()) std::memcpy(out.data(), data->data(), out.size() * sizeof(float));
  return out;
}

// The weights are the constant inputs of the FULLY_CONNECTED operators: in the body the
// recurrent one comes first, then the input one; the dense layer is main's last operator.
inline bool ReadWeights(const void* buffer, Weights* w) {
  const tflite::Model* model = tflite::GetModel(buffer);
  const tflite::SubGraph* main = model->subgraphs()->Get(0);
  const tflite::SubGraph* body = model->subgraphs()->Get(2);
  std::vector<const tflite::Operator*> fcs;
  for (const tflite::Operator* op : *body->operators()) {
    const tflite::OperatorCode* code = model->operator_codes()->Get(op->opcode_index());
    if (code->builtin_code() == tflite::BuiltinOperator_FULLY_CONNECTED) fcs.push_back(op);
  }
  if (fcs.size() != 2) return false;
  w->U = ConstantFloats(model, body, fcs[0]->inputs()->Get(1));
  w->c = ConstantFloats(model, body, fcs[0]->inputs()->Get(2));
  w->W = ConstantFloats(model, body, fcs[1]->inputs()->Get(1));
  w->b = ConstantFloats(model, body, fcs[1]->inputs()->Get(2));
  const tflite::Operator* dense = main->operators()->Get(main->operators()->size() - 1);
  w->D = ConstantFloats(model, main, dense->inputs()->Get(1));
  w->d = ConstantFloats(model, main, dense->inputs()->Get(2));
  return w->W.size() == kGates * kFeatures && w->b.size() == kGates && w->U.size() == kGates * kUnits &&
         w->c.size() == kGates && w->D.size() == kOutputs * kUnits && w->d.size() == kOutputs;
}

// x: kSteps rows of kFeatures; y: kOutputs values.
inline void Run(const Weights& w, const float* x, float* y) {
  float h[kUnits] = {0.0f};
  for (int t = 0; t < kSteps; ++t) {
    const float* xt = x + t * kFeatures;
    float xp[kGates], hp[kGates];
    for (int u = 0; u < kGates; ++u) {
      float a = 0.0f;
      for (int i = 0; i < kFeatures; ++i) a += xt[i] * w.W[u * kFeatures + i];
      xp[u] = a + w.b[u];
      float r = 0.0f;
      for (int j = 0; j < kUnits; ++j) r += h[j] * w.U[u * kUnits + j];
      hp[u] = r + w.c[u];
    }
    for (int j = 0; j < kUnits; ++j) {
      const float z = 1.0f / (1.0f + std::exp(-(xp[j] + hp[j])));
      const float r = 1.0f / (1.0f + std::exp(-(xp[kUnits + j] + hp[kUnits + j])));
      const float n = std::tanh(xp[2 * kUnits + j] + r * hp[2 * kUnits + j]);
      h[j] = z * h[j] + (1.0f - z) * n;
    }
  }
  for (int o = 0; o < kOutputs; ++o) {
    float a = 0.0f;
    for (int j = 0; j < kUnits; ++j) a += h[j] * w.D[o * kUnits + j];
    y[o] = a + w.d[o];
  }
}

}  // namespace plain_gru

#endif
