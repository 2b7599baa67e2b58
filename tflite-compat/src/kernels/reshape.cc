// RESHAPE: same data, new shape from a 1-D int32 shape input or from ReshapeOptions.new_shape; one -1 is inferred.
#include <algorithm>
#include <cstring>

#include "kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

// A shape input of another rank or type is not an error in itself: ComputeShape then falls back to
// the options.
bool ShapeFromInput(OpContext& context) {
  const TfLiteTensor* shape = context.input(1);
  return shape && shape->dims->size == 1 && shape->type == kTfLiteInt32;
}

// Runs from Prepare when the shape is already known, and is handed to EvalShapeOnly by Eval, so it
// reads the tensors afresh on each call.
TfLiteStatus ComputeShape(OpContext& context) {
  const TfLiteTensor* in = context.input(0);
  int requested[kMaxRank];
  int rank = 0;
  if (ShapeFromInput(context)) {
    const TfLiteTensor* shape = context.input(1);
    rank = shape->dims->data[0];
    // The limit must be tested before the loop, which writes into an array of kMaxRank entries.
    if (rank > kMaxRank) return context.Error("rank %d not supported", rank);
    for (int i = 0; i < rank; ++i) requested[i] = shape->data.i32[i];
  } else {
    const ReshapeOptions* options = Options<ReshapeOptions>(context, BuiltinOptions_ReshapeOptions);
    if (!options || !options->new_shape()) return context.Error("no shape given");
    rank = static_cast<int>(options->new_shape()->size());
    if (rank > kMaxRank) return context.Error("rank %d not supported", rank);
    for (int i = 0; i < rank; ++i) requested[i] = options->new_shape()->Get(i);
  }
  int infer = -1;
  int64_t known = 1;
  for (int i = 0; i < rank; ++i) {
    if (requested[i] == -1) {
      if (infer >= 0) return context.Error("more than one -1 in the shape");
      infer = i;
    } else if (requested[i] < 0) {
      return context.Error("negative dimension %d", requested[i]);
    } else {
      known *= requested[i];
      // Testing after each factor keeps the product within int64: both operands are at most
      // INT32_MAX when they are multiplied.
      if (known > INT32_MAX) return context.Error("shape too large");
    }
  }
  const int64_t n = NumElements(in);
  if (infer >= 0) {
    // A known product of 0 would divide by zero and leave the missing size undetermined. With 24
    // elements, [2, -1, 4] has known 8 and infers 3, while [5, -1] is refused because 24 % 5 is
    // not 0.
    if (known == 0 || n % known != 0) return context.Error("cannot infer the -1 dimension");
    // An empty shape leaves known at 1, so a rank 0 result is accepted only for an input of one
    // element.
    requested[infer] = static_cast<int>(n / known);
  } else if (known != n) {
    return context.Error("shape holds %lld elements, input has %lld", static_cast<long long>(known),
                         static_cast<long long>(n));
  }
  return context.ResizeOutput(0, requested, rank);
}

TfLiteStatus Prepare(OpContext& context) {
  if (CheckCounts(context, 1, 2, 1) != kTfLiteOk || CheckPresent(context, 0, 1) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* in = context.input(0);
  if (!IsDataType(in->type) || context.output(0)->type != in->type)
    return context.Error("unsupported or mismatched types");
  // The values of a non-constant shape input are not read during Prepare, so the output size is
  // left open until Eval.
  if (ShapeFromInput(context) && !context.is_constant(1)) {
    context.MarkOutputDynamic(0);
    return kTfLiteOk;
  }
  return ComputeShape(context);
}

TfLiteStatus Eval(OpContext& context) { return EvalShapeOnly(context, ComputeShape); }

}  // namespace

const TfLiteRegistration* Register_RESHAPE() {
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_RESHAPE, "RESHAPE", 1, 3};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
