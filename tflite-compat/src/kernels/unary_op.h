// Elementwise float32 operators whose output is shaped like their input.
#ifndef TFLITE_COMPAT_KERNELS_UNARY_OP_H
#define TFLITE_COMPAT_KERNELS_UNARY_OP_H

#include "kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {

// Fixes both types to float32, which EvalUnaryFloat relies on when it reads data.f untested, and
// sizes the output so that one element count serves both buffers.
inline TfLiteStatus PrepareUnaryFloat(OpContext& context) {
  if (CheckCounts(context, 1, 1, 1) != kTfLiteOk || CheckPresent(context, 0, 1) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* in = context.input(0);
  if (in->type != kTfLiteFloat32 || context.output(0)->type != kTfLiteFloat32) {
    return context.Error("input and output must be float32");
  }
  return context.ResizeOutputLike(0, in->dims);
}

// F is a template argument, so each operator gets its own loop and a plain function to register;
// the TANH kernel passes its Apply this way. An empty input runs no iteration.
template <float (*F)(float)>
TfLiteStatus EvalUnaryFloat(OpContext& context) {
  const TfLiteTensor* in = context.input(0);
  const float* x = in->data.f;
  float* y = context.output(0)->data.f;
  const int64_t n = NumElements(in);
  for (int64_t i = 0; i < n; ++i) y[i] = F(x[i]);
  return kTfLiteOk;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite

#endif
