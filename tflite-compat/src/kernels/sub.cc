// SUB: elementwise with broadcasting, float32 and int32, optional fused clamp.
#include "binary_op.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

TfLiteStatus Prepare(OpContext& context) { return PrepareBinary<SubOptions, BuiltinOptions_SubOptions>(context); }

TfLiteStatus Eval(OpContext& context) {
  return EvalBinary<SubOptions, BuiltinOptions_SubOptions>(context, [](auto x, auto y) { return x - y; });
}

}  // namespace

const TfLiteRegistration* Register_SUB() {
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_SUB, "SUB", 1, 4};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
