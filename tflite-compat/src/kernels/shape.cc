// SHAPE: the input's current dimensions as int32[rank]; ShapeOptions.out_type must say INT32.
#include <algorithm>
#include <cstring>

#include "kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

// The output's shape depends on the input's rank alone, so it is fixed here and the output is not
// marked dynamic. Input [2, 3, 4] gives an output of shape [3].
TfLiteStatus Prepare(OpContext& context) {
  if (CheckCounts(context, 1, 1, 1) != kTfLiteOk || CheckPresent(context, 0, 1) != kTfLiteOk) return kTfLiteError;
  const ShapeOptions* options = Options<ShapeOptions>(context, BuiltinOptions_ShapeOptions);
  if (!options || options->out_type() != TensorType_INT32) return context.Error("Unknown shape output data type");
  if (context.output(0)->type != kTfLiteInt32) return context.Error("output must be int32");
  const int rank = context.input(0)->dims->size;
  return context.ResizeOutput(0, &rank, 1);
}

// Dimensions are read at run time and not saved by Prepare, so they follow a resize of the input.
// Input [2, 3, 4] writes 2, 3, 4; a scalar writes nothing.
TfLiteStatus Eval(OpContext& context) {
  const TfLiteTensor* in = context.input(0);
  TfLiteTensor* out = context.output(0);
  for (int k = 0; k < in->dims->size; ++k) out->data.i32[k] = in->dims->data[k];
  return kTfLiteOk;
}

}  // namespace

const TfLiteRegistration* Register_SHAPE() {
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_SHAPE, "SHAPE", 1, 3};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
