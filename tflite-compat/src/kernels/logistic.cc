// LOGISTIC: elementwise on float32, shape unchanged; the same bits on every platform
// (tflite_compat::det_logisticf, within 0.5 + 2^-20 ulp).
#include "tflite_compat/det_math.h"
#include "unary_op.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

float Apply(float x) { return tflite_compat::det_logisticf(x); }

}  // namespace

const TfLiteRegistration* Register_LOGISTIC() {
  static const TfLiteRegistration r = {
      PrepareUnaryFloat, EvalUnaryFloat<Apply>, BuiltinOperator_LOGISTIC, "LOGISTIC", 1, 3};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
