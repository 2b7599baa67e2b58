// GATHER: picks slices of params along axis by int32 indices; output shape params[:axis] + indices.shape +
// params[axis+1:].
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

// Shared by Prepare and Eval so both resolve the axis alike: absent options mean 0, and a negative
// axis counts from the end of params. The range check is left to Prepare.
int Axis(OpContext& context) {
  const GatherOptions* options = Options<GatherOptions>(context, BuiltinOptions_GatherOptions);
  const int axis = options ? options->axis() : 0;
  return axis < 0 ? axis + context.input(0)->dims->size : axis;
}

TfLiteStatus Prepare(OpContext& context) {
  if (CheckCounts(context, 2, 2, 1) != kTfLiteOk || CheckPresent(context, 0, 2) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* params = context.input(0);
  const TfLiteTensor* indices = context.input(1);
  if (!IsDataType(params->type) || context.output(0)->type != params->type)
    return context.Error("unsupported or mismatched types");
  if (indices->type != kTfLiteInt32) return context.Error("indices must be int32");
  const int axis = Axis(context);
  const int rank = params->dims->size;
  if (axis < 0 || axis >= rank) return context.Error("axis out of range for rank %d", rank);
  // The gathered axis is replaced by all of the indices' dimensions: params [2, 5, 3] on axis 1
  // with indices [4] gives [2, 4, 3]. Scalar indices contribute none, so the axis disappears and
  // the result is [2, 3].
  const int out_rank = rank - 1 + indices->dims->size;
  if (out_rank > kMaxRank) return context.Error("output rank too large");
  int dims[kMaxRank];
  int n = 0;
  for (int k = 0; k < axis; ++k) dims[n++] = params->dims->data[k];
  for (int k = 0; k < indices->dims->size; ++k) dims[n++] = indices->dims->data[k];
  for (int k = axis + 1; k < rank; ++k) dims[n++] = params->dims->data[k];
  return context.ResizeOutput(0, dims, out_rank);
}

TfLiteStatus Eval(OpContext& context) {
  const TfLiteTensor* params = context.input(0);
  const TfLiteTensor* indices = context.input(1);
  const int axis = Axis(context);
  const int dim = params->dims->data[axis];
  // Params is viewed as [outer, dim, inner], which reduces any axis to copying runs of `inner`
  // elements.
  int64_t outer = 1, inner = 1;
  for (int k = 0; k < axis; ++k) outer *= params->dims->data[k];
  for (int k = axis + 1; k < params->dims->size; ++k) inner *= params->dims->data[k];
  const size_t run = static_cast<size_t>(inner) * TfLiteTypeSize(params->type);
  const int64_t count = NumElements(indices);
  // Index values are checked here because they may not exist until the graph runs. All are checked
  // before the first copy, so a bad one fails without a partly written output.
  for (int64_t i = 0; i < count; ++i) {
    const int32_t index = indices->data.i32[i];
    if (index < 0 || index >= dim) return context.Error("index %d out of range [0, %d)", index, dim);
  }
  char* dst = context.output(0)->data.raw;
  for (int64_t o = 0; o < outer; ++o) {
    for (int64_t i = 0; i < count; ++i) {
      // For float params [2, 5, 3] on axis 1, run is 12 bytes; o = 1 with index 2 reads from (1 *
      // 5 + 2) * 12 = 84. Empty runs skip memcpy, which requires valid pointers even for length
      // zero.
      if (run > 0) std::memcpy(dst, params->data.raw_const + (o * dim + indices->data.i32[i]) * run, run);
      dst += run;
    }
  }
  return kTfLiteOk;
}

}  // namespace

const TfLiteRegistration* Register_GATHER() {
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_GATHER, "GATHER", 1, 4};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
