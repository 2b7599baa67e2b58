// LOGISTIC: elementwise on float32, shape unchanged.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

TfLiteStatus Prepare(OpContext& context) {
  if (CheckCounts(context, 1, 1, 1) != kTfLiteOk || CheckPresent(context, 0, 1) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* in = context.input(0);
  if (in->type != kTfLiteFloat32 || context.output(0)->type != kTfLiteFloat32) {
    return context.Error("input and output must be float32");
  }
  return context.ResizeOutputLike(0, in->dims);
}

TfLiteStatus Eval(OpContext& context) {
  const TfLiteTensor* in = context.input(0);
  const float* x = in->data.f;
  float* y = context.output(0)->data.f;
  const int64_t n = NumElements(in);
  for (int64_t i = 0; i < n; ++i) y[i] = 1.0f / (1.0f + std::exp(-x[i]));
  return kTfLiteOk;
}

}  // namespace

const TfLiteRegistration* Register_LOGISTIC() {
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_LOGISTIC, "LOGISTIC", 1, 3};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
