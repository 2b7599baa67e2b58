// CONCATENATION: joins inputs of one type and rank along an axis (negative axes add the rank).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

// For rank 3, axis -1 becomes 2, while -4 becomes -1 and is left for Prepare to refuse. Without
// options the axis is 0. Eval passes the output's rank, which Prepare made equal to the inputs'.
int Axis(OpContext& context, int rank) {
  const ConcatenationOptions* options = Options<ConcatenationOptions>(context, BuiltinOptions_ConcatenationOptions);
  const int axis = options ? options->axis() : 0;
  return axis < 0 ? axis + rank : axis;
}

TfLiteStatus Prepare(OpContext& context) {
  // Every input must be present, since the loops here and in Eval dereference each one without a
  // null test.
  if (CheckCounts(context, 1, 1 << 16, 1) != kTfLiteOk || CheckPresent(context, 0, context.num_inputs()) != kTfLiteOk) {
    return kTfLiteError;
  }
  const TfLiteTensor* first = context.input(0);
  const int rank = first->dims->size;
  const int axis = Axis(context, rank);
  // Also refuses scalars: with rank 0 no axis can pass.
  if (axis < 0 || axis >= rank) return context.Error("axis out of range for rank %d", rank);
  const ConcatenationOptions* options = Options<ConcatenationOptions>(context, BuiltinOptions_ConcatenationOptions);
  if (options && options->fused_activation_function() != ActivationFunctionType_NONE) {
    return context.Error("fused activation not supported");
  }
  if (!IsDataType(first->type) || context.output(0)->type != first->type)
    return context.Error("unsupported or mismatched types");
  int dims[kMaxRank];
  for (int k = 0; k < rank; ++k) dims[k] = first->dims->data[k];
  // Summed in 64 bits so the total cannot wrap before the limit check: two inputs of 2^30 along
  // the axis give 2^31, which is refused.
  int64_t total = first->dims->data[axis];
  for (int i = 1; i < context.num_inputs(); ++i) {
    const TfLiteTensor* t = context.input(i);
    if (t->type != first->type || t->dims->size != rank) return context.Error("input %d differs in type or rank", i);
    for (int k = 0; k < rank; ++k) {
      // Only the joined axis may differ; Eval uses one inner size for all inputs and depends on
      // this.
      if (k != axis && t->dims->data[k] != dims[k]) return context.Error("input %d differs in dimension %d", i, k);
    }
    total += t->dims->data[axis];
  }
  if (total > INT32_MAX) return context.Error("output too large");
  dims[axis] = static_cast<int>(total);
  return context.ResizeOutput(0, dims, rank);
}

TfLiteStatus Eval(OpContext& context) {
  TfLiteTensor* out = context.output(0);
  const int rank = out->dims->size;
  const int axis = Axis(context, rank);
  const size_t elem = TfLiteTypeSize(out->type);
  // outer counts the slices before the axis, inner the elements behind each axis step. Joining
  // [2,3] and [2,1] on axis 1 gives outer 2 and inner 1, so each row copies 3 elements, then 1.
  int64_t outer = 1, inner = 1;
  for (int k = 0; k < axis; ++k) outer *= out->dims->data[k];
  for (int k = axis + 1; k < rank; ++k) inner *= out->dims->data[k];
  char* dst = out->data.raw;
  for (int64_t o = 0; o < outer; ++o) {
    for (int i = 0; i < context.num_inputs(); ++i) {
      const TfLiteTensor* t = context.input(i);
      const size_t run = static_cast<size_t>(t->dims->data[axis] * inner) * elem;
      // Slice o of an input starts o runs into its data. Empty inputs are skipped, as their data
      // pointer may be null and memcpy does not allow that even for zero bytes.
      if (run > 0) std::memcpy(dst, t->data.raw_const + o * run, run);
      // The runs follow each other without gaps, so the output fills front to back and needs no
      // offset of its own.
      dst += run;
    }
  }
  return kTfLiteOk;
}

}  // namespace

const TfLiteRegistration* Register_CONCATENATION() {
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_CONCATENATION, "CONCATENATION", 1, 3};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
