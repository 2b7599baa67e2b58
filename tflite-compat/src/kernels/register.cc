/*
 * Gathers the built-in kernels into one table and finds them by operator code and version. The
 * constructor calls each Register function once and keeps the returned pointers, which refer to
 * function-local statics and so outlive the resolver. Lookups by name find nothing here.
 */
#include "tensorflow/lite/kernels/register.h"

#include "../kernel_api.h"

namespace tflite {

const TfLiteRegistration* OpResolver::FindOp(const char*, int) const { return nullptr; }

namespace ops {
namespace builtin {

BuiltinOpResolver::BuiltinOpResolver()
    : registrations_{Register_ADD(),
                     Register_CAST(),
                     Register_CONCATENATION(),
                     Register_CONV_2D(),
                     Register_DEPTH_TO_SPACE(),
                     Register_EXPAND_DIMS(),
                     Register_FILL(),
                     Register_FULLY_CONNECTED(),
                     Register_GATHER(),
                     Register_LESS(),
                     Register_LOGISTIC(),
                     Register_MUL(),
                     Register_PACK(),
                     Register_RESHAPE(),
                     Register_SHAPE(),
                     Register_SLICE(),
                     Register_SPLIT(),
                     Register_STRIDED_SLICE(),
                     Register_SUB(),
                     Register_TANH(),
                     Register_TRANSPOSE(),
                     Register_WHILE()} {}

// The first entry with a matching code settles the answer, so a second entry for the same operator
// would never be reached. Both version limits are inclusive: PACK is registered for 1 to 3, so
// version 4 yields null.
const TfLiteRegistration* BuiltinOpResolver::FindOp(BuiltinOperator op, int version) const {
  for (const TfLiteRegistration* r : registrations_) {
    if (r->builtin_code == static_cast<int32_t>(op)) {
      return (version >= r->min_version && version <= r->max_version) ? r : nullptr;
    }
  }
  return nullptr;
}

const TfLiteRegistration* BuiltinOpResolver::FindOp(const char*, int) const { return nullptr; }

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
