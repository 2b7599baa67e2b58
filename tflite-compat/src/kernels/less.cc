// LESS: elementwise a < b with broadcasting; float32 or int32 inputs, bool output.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

// Both inputs must have one type, since Eval looks only at the first and reads both buffers as
// that type.
TfLiteStatus Prepare(OpContext& context) {
  if (CheckCounts(context, 2, 2, 1) != kTfLiteOk || CheckPresent(context, 0, 2) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* a = context.input(0);
  const TfLiteTensor* b = context.input(1);
  if (a->type != b->type || (a->type != kTfLiteFloat32 && a->type != kTfLiteInt32)) {
    return context.Error("inputs must share type float32 or int32");
  }
  if (context.output(0)->type != kTfLiteBool) return context.Error("output must be bool");
  int dims[kMaxRank], rank;
  // Shapes [2,1] and [3] give [2,3]. The output must have this shape before Eval, because
  // BroadcastBinary takes its loop count and strides from it.
  if (!BroadcastShape(a->dims, b->dims, dims, &rank)) return context.Error("shapes cannot be broadcast");
  return context.ResizeOutput(0, dims, rank);
}

// BroadcastBinary reads elements as its first template type and writes them as the second, so the
// comparison result is stored straight as bool. Any comparison with NaN gives false.
TfLiteStatus Eval(OpContext& context) {
  const TfLiteTensor* a = context.input(0);
  const TfLiteTensor* b = context.input(1);
  TfLiteTensor* out = context.output(0);
  if (a->type == kTfLiteFloat32) {
    BroadcastBinary<float, bool>(a, b, out, [](float x, float y) { return x < y; });
  } else {
    // Prepare leaves int32 as the only other input type.
    BroadcastBinary<int32_t, bool>(a, b, out, [](int32_t x, int32_t y) { return x < y; });
  }
  return kTfLiteOk;
}

}  // namespace

const TfLiteRegistration* Register_LESS() {
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_LESS, "LESS", 1, 3};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
