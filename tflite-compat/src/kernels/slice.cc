// SLICE: the block starting at begin with extent size (1-D int32 each; size -1 means to the end).
#include <algorithm>
#include <cstring>

#include "kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

// Checks each axis and replaces a size of -1 by what remains: for dimension 10, begin 3 gives 7. A
// begin equal to the dimension is allowed and gives an empty block. The caller's arrays need room
// for one entry per input axis.
TfLiteStatus ComputeBounds(OpContext& context, int* begin, int* size) {
  const TfLiteTensor* in = context.input(0);
  const int rank = in->dims->size;
  const int32_t* b = context.input(1)->data.i32;
  const int32_t* s = context.input(2)->data.i32;
  for (int k = 0; k < rank; ++k) {
    const int dim = in->dims->data[k];
    // begin first: with it in [0, dim], dim - begin cannot overflow.
    if (b[k] < 0 || b[k] > dim || (s[k] != -1 && (s[k] < 0 || s[k] > dim - b[k]))) {
      return context.Error("begin %d / size %d out of range for dimension %d of size %d", b[k], s[k], k, dim);
    }
    begin[k] = b[k];
    size[k] = s[k] == -1 ? dim - b[k] : s[k];
  }
  return kTfLiteOk;
}

TfLiteStatus ComputeShape(OpContext& context) {
  int begin[kMaxRank], size[kMaxRank];
  if (ComputeBounds(context, begin, size) != kTfLiteOk) return kTfLiteError;
  return context.ResizeOutput(0, size, context.input(0)->dims->size);
}

TfLiteStatus Prepare(OpContext& context) {
  if (CheckCounts(context, 3, 3, 1) != kTfLiteOk || CheckPresent(context, 0, 3) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* in = context.input(0);
  if (!IsDataType(in->type) || context.output(0)->type != in->type)
    return context.Error("unsupported or mismatched types");
  const int rank = in->dims->size;
  // The input's rank is passed as the expected length because ComputeBounds reads one entry per
  // axis from both vectors without looking at their own length.
  if (CheckIndexVector(context, context.input(1), "begin", rank) != kTfLiteOk ||
      CheckIndexVector(context, context.input(2), "size", rank) != kTfLiteOk) {
    return kTfLiteError;
  }
  // One non-constant vector is enough to postpone the shape, since begin also decides the result
  // when size is -1.
  if (!context.is_constant(1) || !context.is_constant(2)) {
    context.MarkOutputDynamic(0);
    return kTfLiteOk;
  }
  return ComputeShape(context);
}

TfLiteStatus Eval(OpContext& context) {
  // A dynamic output has to get its shape before its data pointer is used for the copy below.
  if (context.output_dynamic(0) && ComputeShape(context) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* in = context.input(0);
  int begin[kMaxRank], size[kMaxRank];
  // Bounds are not kept between calls, so they are worked out again even when the shape was fixed
  // in Prepare.
  if (ComputeBounds(context, begin, size) != kTfLiteOk) return kTfLiteError;
  int64_t strides[kMaxRank];
  RowMajorStrides(in->dims, strides);
  int64_t base = 0;
  // base is the element offset of the block's first corner: for an input of shape [4, 5] the
  // strides are [5, 1], so begin [1, 2] gives 1 * 5 + 2 = 7.
  for (int k = 0; k < in->dims->size; ++k) base += begin[k] * strides[k];
  StridedCopy(in->data.raw_const, base, strides, size, in->dims->size, TfLiteTypeSize(in->type),
              context.output(0)->data.raw);
  return kTfLiteOk;
}

}  // namespace

const TfLiteRegistration* Register_SLICE() {
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_SLICE, "SLICE", 1, 4};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
