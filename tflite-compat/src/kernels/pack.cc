// PACK: stacks values_count tensors of one shape and type along a new axis.
#include <algorithm>
#include <cstring>

#include "kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

// Everything that can be refused is refused here, since Eval repeats only the axis arithmetic and
// checks nothing.
TfLiteStatus Prepare(OpContext& context) {
  const PackOptions* options = Options<PackOptions>(context, BuiltinOptions_PackOptions);
  if (!options) return context.Error("options missing");
  if (options->values_count() != context.num_inputs() || context.num_inputs() < 1) {
    return context.Error("values_count %d does not match %d inputs", options->values_count(), context.num_inputs());
  }
  if (CheckCounts(context, 1, 1 << 16, 1) != kTfLiteOk || CheckPresent(context, 0, context.num_inputs()) != kTfLiteOk) {
    return kTfLiteError;
  }
  const TfLiteTensor* first = context.input(0);
  const int rank = first->dims->size;
  int axis = options->axis();
  // The axis counts positions in the output, which has one axis more than the inputs, so for
  // inputs of rank 2 an axis of -1 becomes 2 and the new axis goes last.
  if (axis < 0) axis += rank + 1;
  if (axis < 0 || axis > rank) return context.Error("axis out of range for rank %d", rank);
  if (rank + 1 > kMaxRank) return context.Error("rank too large");
  if (!IsDataType(first->type) || context.output(0)->type != first->type)
    return context.Error("unsupported or mismatched types");
  for (int i = 1; i < context.num_inputs(); ++i) {
    const TfLiteTensor* t = context.input(i);
    if (t->type != first->type || !SameDims(t->dims, first->dims))
      return context.Error("input %d differs in type or shape", i);
  }
  int dims[kMaxRank];
  // j advances only on axes taken from the inputs: three inputs of shape [2, 4] packed on axis 1
  // give [2, 3, 4].
  for (int k = 0, j = 0; k <= rank; ++k) dims[k] = k == axis ? context.num_inputs() : first->dims->data[j++];
  return context.ResizeOutput(0, dims, rank + 1);
}

TfLiteStatus Eval(OpContext& context) {
  const PackOptions* options = Options<PackOptions>(context, BuiltinOptions_PackOptions);
  const TfLiteTensor* first = context.input(0);
  const int rank = first->dims->size;
  int axis = options->axis();
  if (axis < 0) axis += rank + 1;
  int64_t outer = 1;
  for (int k = 0; k < axis; ++k) outer *= first->dims->data[k];
  // run is the byte length of one input's contiguous piece: a float32 input of shape [2, 4] on
  // axis 1 has outer 2 and run 32 / 2 = 16. An outer of 0 would divide by zero, and the loop below
  // then copies nothing.
  const size_t run = outer > 0 ? first->bytes / static_cast<size_t>(outer) : 0;
  char* dst = context.output(0)->data.raw;
  for (int64_t o = 0; o < outer; ++o) {
    // The output is filled front to back, one run from each input in turn before o moves on.
    for (int i = 0; i < context.num_inputs(); ++i) {
      if (run > 0) std::memcpy(dst, context.input(i)->data.raw_const + o * run, run);
      dst += run;
    }
  }
  return kTfLiteOk;
}

}  // namespace

const TfLiteRegistration* Register_PACK() {
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_PACK, "PACK", 1, 3};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
