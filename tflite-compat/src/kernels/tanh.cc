// TANH: elementwise on float32, shape unchanged.
#include <cmath>

#include "unary_op.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

float Apply(float x) { return std::tanh(x); }

}  // namespace

const TfLiteRegistration* Register_TANH() {
  static const TfLiteRegistration r = {PrepareUnaryFloat, EvalUnaryFloat<Apply>, BuiltinOperator_TANH, "TANH", 1, 3};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
