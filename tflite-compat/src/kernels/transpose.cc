// TRANSPOSE: y.dim[k] = x.dim[perm[k]]; perm is a 1-D int32 permutation of the axes.
#include <algorithm>
#include <cstring>

#include "kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

// Fills perm with axes in [0, rank). With rank entries, all in range and none repeated, each axis
// must occur exactly once.
TfLiteStatus ReadPerm(OpContext& context, int* perm) {
  const TfLiteTensor* in = context.input(0);
  const int rank = in->dims->size;
  if (CheckIndexVector(context, context.input(1), "perm", rank) != kTfLiteOk) return kTfLiteError;
  bool seen[kMaxRank] = {false};
  for (int k = 0; k < rank; ++k) {
    int p = context.input(1)->data.i32[k];
    if (p < 0) p += rank;
    // The range tests come first so that seen is not indexed outside its bounds. Negative entries
    // are wrapped before the duplicate test, so for rank 3 the vector [0, -3, 1] is refused as
    // naming axis 0 twice.
    if (p < 0 || p >= rank || seen[p]) return context.Error("perm is not a permutation of %d axes", rank);
    seen[p] = true;
    perm[k] = p;
  }
  return kTfLiteOk;
}

TfLiteStatus ComputeShape(OpContext& context) {
  int perm[kMaxRank];
  if (ReadPerm(context, perm) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* in = context.input(0);
  int dims[kMaxRank];
  // An input of shape [2, 3, 4] with perm [2, 0, 1] gives [4, 2, 3].
  for (int k = 0; k < in->dims->size; ++k) dims[k] = in->dims->data[perm[k]];
  return context.ResizeOutput(0, dims, in->dims->size);
}

TfLiteStatus Prepare(OpContext& context) {
  if (CheckCounts(context, 2, 2, 1) != kTfLiteOk || CheckPresent(context, 0, 2) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* in = context.input(0);
  if (!IsDataType(in->type) || context.output(0)->type != in->type)
    return context.Error("unsupported or mismatched types");
  // Tested here as well as in ReadPerm, because a non-constant perm returns before ReadPerm is
  // reached.
  if (CheckIndexVector(context, context.input(1), "perm", in->dims->size) != kTfLiteOk) return kTfLiteError;
  if (!context.is_constant(1)) {
    context.MarkOutputDynamic(0);
    return kTfLiteOk;
  }
  return ComputeShape(context);
}

TfLiteStatus Eval(OpContext& context) {
  if (context.output_dynamic(0) && ComputeShape(context) != kTfLiteOk) return kTfLiteError;
  int perm[kMaxRank];
  if (ReadPerm(context, perm) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* in = context.input(0);
  const int rank = in->dims->size;
  int64_t in_strides[kMaxRank], steps[kMaxRank];
  int counts[kMaxRank];
  RowMajorStrides(in->dims, in_strides);
  for (int k = 0; k < rank; ++k) {
    // Each output axis steps through the input with the stride of the axis it came from. For shape
    // [2, 3, 4] the strides are [12, 4, 1], so perm [2, 0, 1] gives steps [1, 12, 4] with counts
    // [4, 2, 3].
    steps[k] = in_strides[perm[k]];
    counts[k] = in->dims->data[perm[k]];
  }
  StridedCopy(in->data.raw_const, 0, steps, counts, rank, TfLiteTypeSize(in->type), context.output(0)->data.raw);
  return kTfLiteOk;
}

}  // namespace

const TfLiteRegistration* Register_TRANSPOSE() {
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_TRANSPOSE, "TRANSPOSE", 1, 4};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
