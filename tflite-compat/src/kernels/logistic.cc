// LOGISTIC: elementwise on float32, shape unchanged.
#include <cmath>

#include "unary_op.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

float Apply(float x) { return 1.0f / (1.0f + std::exp(-x)); }

}  // namespace

const TfLiteRegistration* Register_LOGISTIC() {
  static const TfLiteRegistration r = {PrepareUnaryFloat, EvalUnaryFloat<Apply>, BuiltinOperator_LOGISTIC, "LOGISTIC", 1, 3};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
