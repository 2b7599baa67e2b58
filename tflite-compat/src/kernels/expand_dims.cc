// EXPAND_DIMS: inserts a dimension of size 1 at an int32 axis in [-(rank+1), rank].
#include <algorithm>
#include <cstring>

#include "kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

// Runs from Prepare when the axis is constant, otherwise from Eval through EvalShapeOnly, once the
// axis value exists.
TfLiteStatus ComputeShape(OpContext& context) {
  const TfLiteTensor* in = context.input(0);
  int axis;
  if (ReadScalarInt(context, context.input(1), "axis", &axis) != kTfLiteOk) return kTfLiteError;
  const int rank = in->dims->size;
  // Adds rank + 1, not rank, because the axis names a position in the output: for rank 2, axis -1
  // becomes 2 and appends the new dimension.
  if (axis < 0) axis += rank + 1;
  if (axis < 0 || axis > rank) return context.Error("axis out of range for rank %d", rank);
  if (rank + 1 > kMaxRank) return context.Error("rank too large");
  int dims[kMaxRank];
  // j advances only when an input dimension is taken, so [3, 4] with axis 1 gives [3, 1, 4].
  for (int k = 0, j = 0; k <= rank; ++k) dims[k] = k == axis ? 1 : in->dims->data[j++];
  return context.ResizeOutput(0, dims, rank + 1);
}

TfLiteStatus Prepare(OpContext& context) {
  if (CheckCounts(context, 2, 2, 1) != kTfLiteOk || CheckPresent(context, 0, 2) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* in = context.input(0);
  if (!IsDataType(in->type) || context.output(0)->type != in->type)
    return context.Error("unsupported or mismatched types");
  if (context.input(1)->type != kTfLiteInt32) return context.Error("axis must be int32");
  // A computed axis is unknown until the graph runs; marking the output dynamic is what makes Eval
  // size it before copying.
  if (!context.is_constant(1)) {
    context.MarkOutputDynamic(0);
    return kTfLiteOk;
  }
  return ComputeShape(context);
}

TfLiteStatus Eval(OpContext& context) { return EvalShapeOnly(context, ComputeShape); }

}  // namespace

const TfLiteRegistration* Register_EXPAND_DIMS() {
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_EXPAND_DIMS, "EXPAND_DIMS", 1, 3};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
