// FULLY_CONNECTED: out[b][u] = act(sum_i in[b][i] * W[u][i] + bias[u]); float32, weights [units, depth].
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

// Validates the node and sizes the output. Bias is the one optional input: CheckPresent covers
// only inputs 0 and 1, so `bias` may be null and is tested before each use.
TfLiteStatus Prepare(OpContext& context) {
  if (CheckCounts(context, 2, 3, 1) != kTfLiteOk || CheckPresent(context, 0, 2) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* in = context.input(0);
  const TfLiteTensor* w = context.input(1);
  const TfLiteTensor* bias = context.input(2);
  TfLiteTensor* out = context.output(0);
  if (in->type != kTfLiteFloat32 || w->type != kTfLiteFloat32 || out->type != kTfLiteFloat32 ||
      (bias && bias->type != kTfLiteFloat32)) {
    return context.Error("input, weights, bias and output must be float32");
  }
  const FullyConnectedOptions* options = Options<FullyConnectedOptions>(context, BuiltinOptions_FullyConnectedOptions);
  float lo, hi;
  // Missing options mean activation 0, no clamping. Eval repeats this call and ignores the result,
  // relying on unsupported activations having been refused here.
  if (!ActivationRange(options ? options->fused_activation_function() : 0, &lo, &hi)) {
    return context.Error("unsupported fused activation");
  }
  if (options && options->weights_format() != FullyConnectedOptionsWeightsFormat_DEFAULT) {
    return context.Error("only the default weights format is supported");
  }
  if (w->dims->size != 2) return context.Error("weights must be 2-D, got rank %d", w->dims->size);
  const int units = w->dims->data[0], depth = w->dims->data[1];
  // Keeps the modulo and division by depth, here and in Eval, from dividing by zero.
  if (depth <= 0) return context.Error("weights depth must be positive");
  if (bias && NumElements(bias) != units) return context.Error("bias must hold %d values", units);
  const int64_t n = NumElements(in);
  // The input is treated as a flat run of depth-sized rows whatever its rank, so only the total
  // has to divide evenly.
  if (n % depth != 0)
    return context.Error("input size %lld is not a multiple of depth %d", static_cast<long long>(n), depth);
  // For input [2, 3, 4] and weights [5, 4], keep_num_dims yields [2, 3, 5]; without it the leading
  // dimensions collapse and the output is [6, 5]. The element count is the same, so Eval needs no
  // separate case.
  if (options && options->keep_num_dims()) {
    if (in->dims->size < 1 || in->dims->data[in->dims->size - 1] != depth) {
      return context.Error("keep_num_dims needs the input's last dimension to equal depth %d", depth);
    }
    int dims[kMaxRank];
    for (int i = 0; i < in->dims->size; ++i) dims[i] = in->dims->data[i];
    dims[in->dims->size - 1] = units;
    return context.ResizeOutput(0, dims, in->dims->size);
  }
  const int64_t batch = n / depth;
  if (batch > INT32_MAX) return context.Error("batch too large");
  const int dims[2] = {static_cast<int>(batch), units};
  return context.ResizeOutput(0, dims, 2);
}

// Computes one dot product per batch row and unit, straight from the shapes Prepare accepted.
TfLiteStatus Eval(OpContext& context) {
  const TfLiteTensor* in = context.input(0);
  const TfLiteTensor* w = context.input(1);
  const TfLiteTensor* bias = context.input(2);
  const FullyConnectedOptions* options = Options<FullyConnectedOptions>(context, BuiltinOptions_FullyConnectedOptions);
  float lo, hi;
  ActivationRange(options ? options->fused_activation_function() : 0, &lo, &hi);
  const int units = w->dims->data[0], depth = w->dims->data[1];
  // Derived from the element count rather than the output's dimensions, so it is right for both
  // output layouts.
  const int64_t batch = NumElements(in) / depth;
  const float* x = in->data.f;
  const float* wd = w->data.f;
  const float* bd = bias ? bias->data.f : nullptr;
  float* y = context.output(0)->data.f;
  for (int64_t b = 0; b < batch; ++b) {
    const float* xb = x + b * depth;
    float* yb = y + b * units;
    for (int u = 0; u < units; ++u) {
      // Weights are row-major [units, depth], so unit u's coefficients form one contiguous row.
      // The index is widened so that u * depth cannot overflow int.
      const float* wu = wd + static_cast<int64_t>(u) * depth;
      float acc = 0.0f;
      for (int i = 0; i < depth; ++i) acc += xb[i] * wu[i];
      if (bd) acc += bd[u];
      // The clamp comes after the bias, so the activation applies to the complete sum.
      yb[u] = std::min(hi, std::max(lo, acc));
    }
  }
  return kTfLiteOk;
}

}  // namespace

const TfLiteRegistration* Register_FULLY_CONNECTED() {
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_FULLY_CONNECTED, "FULLY_CONNECTED", 1, 9};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
