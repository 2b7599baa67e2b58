// ADD: elementwise with broadcasting, float32 and int32, optional fused clamp.
#include "binary_op.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

TfLiteStatus Prepare(OpContext& context) { return PrepareBinary<AddOptions, BuiltinOptions_AddOptions>(context); }

TfLiteStatus Eval(OpContext& context) {
  return EvalBinary<AddOptions, BuiltinOptions_AddOptions>(context, [](auto x, auto y) { return x + y; });
}

}  // namespace

const TfLiteRegistration* Register_ADD() {
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_ADD, "ADD", 1, 4};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
