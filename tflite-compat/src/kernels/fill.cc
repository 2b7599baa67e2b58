// FILL: a tensor whose shape is the 1-D int32 `dims` input, every element equal to the scalar `value`.
#include <algorithm>
#include <cstring>

#include "kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

// The length of the 1-D `dims` vector is the output's rank and its values are the output's
// dimensions. CheckIndexVector in Prepare has to come first, since data[0] is read here without a
// rank check.
TfLiteStatus ComputeShape(OpContext& context) {
  const TfLiteTensor* dims = context.input(0);
  const int rank = dims->dims->data[0];
  if (rank > kMaxRank) return context.Error("rank %d not supported", rank);
  return context.ResizeOutput(0, dims->data.i32, rank);
}

TfLiteStatus Prepare(OpContext& context) {
  if (CheckCounts(context, 2, 2, 1) != kTfLiteOk || CheckPresent(context, 0, 2) != kTfLiteOk) return kTfLiteError;
  // The -1 accepts a vector of any length; ComputeShape applies the upper limit on rank.
  if (CheckIndexVector(context, context.input(0), "dims", -1) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* value = context.input(1);
  if (NumElements(value) != 1) return context.Error("value must be a scalar");
  if (!IsDataType(value->type) || context.output(0)->type != value->type)
    return context.Error("unsupported or mismatched types");
  if (!context.is_constant(0)) {
    context.MarkOutputDynamic(0);
    return kTfLiteOk;
  }
  return ComputeShape(context);
}

TfLiteStatus Eval(OpContext& context) {
  // A dynamic output has to be sized before its element count and data pointer are read below.
  if (context.output_dynamic(0) && ComputeShape(context) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* value = context.input(1);
  TfLiteTensor* out = context.output(0);
  const int64_t n = NumElements(out);
  // Dispatches on element width, not type: float32 shares the int32 case and is copied as raw
  // bits, so its exact pattern survives.
  switch (TfLiteTypeSize(value->type)) {
    case 4: {
      int32_t v;
      std::memcpy(&v, value->data.raw_const, 4);
      std::fill(out->data.i32, out->data.i32 + n, v);
      break;
    }
    case 8: {
      int64_t v;
      std::memcpy(&v, value->data.raw_const, 8);
      std::fill(out->data.i64, out->data.i64 + n, v);
      break;
    }
    default:
      // Of the types IsDataType admits, only bool gets here, and its single byte suits memset.
      std::memset(out->data.raw, value->data.raw_const[0], static_cast<size_t>(n));
  }
  return kTfLiteOk;
}

}  // namespace

const TfLiteRegistration* Register_FILL() {
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_FILL, "FILL", 1, 3};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
