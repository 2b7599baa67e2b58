// MUL: elementwise with broadcasting, float32 and int32, optional fused clamp.
#include "binary_op.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

TfLiteStatus Prepare(OpContext& context) { return PrepareBinary<MulOptions, BuiltinOptions_MulOptions>(context); }

TfLiteStatus Eval(OpContext& context) {
  return EvalBinary<MulOptions, BuiltinOptions_MulOptions>(context, [](auto x, auto y) { return x * y; });
}

}  // namespace

const TfLiteRegistration* Register_MUL() {
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_MUL, "MUL", 1, 4};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
