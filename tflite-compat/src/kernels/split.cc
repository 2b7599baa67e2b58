// SPLIT: inputs (axis, value); num_splits equal chunks of value along axis (negative axes add the rank).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

// Reads the axis, maps it into [0, rank) and confirms that the dimension divides evenly. It
// divides by the number of outputs, so Prepare must have insisted on a positive count first.
TfLiteStatus ReadAxis(OpContext& context, int* axis) {
  if (ReadScalarInt(context, context.input(0), "axis", axis) != kTfLiteOk) return kTfLiteError;
  const int rank = context.input(1)->dims->size;
  if (*axis < 0) *axis += rank;
  if (*axis < 0 || *axis >= rank) return context.Error("axis out of range for rank %d", rank);
  const int dim = context.input(1)->dims->data[*axis];
  if (dim % context.num_outputs() != 0) {
    return context.Error("dimension %d of size %d does not split into %d parts", *axis, dim, context.num_outputs());
  }
  return kTfLiteOk;
}

TfLiteStatus ComputeShapes(OpContext& context) {
  int axis;
  if (ReadAxis(context, &axis) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* value = context.input(1);
  int dims[kMaxRank];
  for (int k = 0; k < value->dims->size; ++k) dims[k] = value->dims->data[k];
  // All outputs share this one shape: a value of shape [2, 6] split in three on axis 1 gives [2,
  // 2] each.
  dims[axis] /= context.num_outputs();
  for (int i = 0; i < context.num_outputs(); ++i) {
    if (context.ResizeOutput(i, dims, value->dims->size) != kTfLiteOk) return kTfLiteError;
  }
  return kTfLiteOk;
}

TfLiteStatus Prepare(OpContext& context) {
  const SplitOptions* options = Options<SplitOptions>(context, BuiltinOptions_SplitOptions);
  // Missing options count as zero splits and so end in the error below.
  const int num_splits = options ? options->num_splits() : 0;
  if (num_splits <= 0) return context.Error("num_splits must be positive");
  if (CheckCounts(context, 2, 2, num_splits) != kTfLiteOk || CheckPresent(context, 0, 2) != kTfLiteOk)
    return kTfLiteError;
  const TfLiteTensor* value = context.input(1);
  if (!IsDataType(value->type)) return context.Error("unsupported type");
  for (int i = 0; i < num_splits; ++i) {
    if (context.output(i)->type != value->type) return context.Error("output %d type differs from the input", i);
  }
  // Checked even for a non-constant axis, so that a wrong type fails here and not on the first
  // run.
  if (context.input(0)->type != kTfLiteInt32) return context.Error("axis must be int32");
  if (!context.is_constant(0)) {
    // Any output's shape depends on which axis is cut, so all of them are marked together. That is
    // why Eval can test output 0 alone.
    for (int i = 0; i < num_splits; ++i) context.MarkOutputDynamic(i);
    return kTfLiteOk;
  }
  return ComputeShapes(context);
}

TfLiteStatus Eval(OpContext& context) {
  if (context.output_dynamic(0) && ComputeShapes(context) != kTfLiteOk) return kTfLiteError;
  int axis;
  // Read again in every run, because Prepare stores nothing for Eval.
  if (ReadAxis(context, &axis) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* value = context.input(1);
  int64_t outer = 1;
  for (int k = 0; k < axis; ++k) outer *= value->dims->data[k];
  const int parts = context.num_outputs();
  // run is the bytes one output receives per outer step: a float32 value of shape [2, 6] in three
  // parts on axis 1 gives 48 / 2 / 3 = 8. The test on outer avoids a division by zero when a
  // leading dimension is 0.
  const size_t run = outer > 0 ? value->bytes / static_cast<size_t>(outer) / parts : 0;
  const char* src = value->data.raw_const;
  for (int64_t o = 0; o < outer; ++o) {
    for (int i = 0; i < parts; ++i) {
      // src walks through the input without gaps, while each output is written at its own offset o
      // * run. The input must therefore be visited outer step first, then part by part.
      if (run > 0) std::memcpy(context.output(i)->data.raw + o * run, src, run);
      src += run;
    }
  }
  return kTfLiteOk;
}

}  // namespace

const TfLiteRegistration* Register_SPLIT() {
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_SPLIT, "SPLIT", 1, 4};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
