// The resolver that knows the interpreter's builtin operators, and only those.
#ifndef TENSORFLOW_LITE_KERNELS_REGISTER_H_
#define TENSORFLOW_LITE_KERNELS_REGISTER_H_

#include <vector>

#include "tensorflow/lite/op_resolver.h"

namespace tflite {
namespace ops {
namespace builtin {

// ADD, CAST, CONCATENATION, EXPAND_DIMS, FILL, FULLY_CONNECTED, GATHER, LESS, LOGISTIC, MUL,
// PACK, RESHAPE, SHAPE, SLICE, SPLIT, STRIDED_SLICE, SUB, TANH, TRANSPOSE, WHILE (version 1;
// FULLY_CONNECTED up to 9 for keep_num_dims).
class BuiltinOpResolver : public OpResolver {
 public:
  BuiltinOpResolver();
  const TfLiteRegistration* FindOp(BuiltinOperator op, int version) const override;
  const TfLiteRegistration* FindOp(const char* op, int version) const override;

 private:
  std::vector<const TfLiteRegistration*> registrations_;
};

}  // namespace builtin
}  // namespace ops
}  // namespace tflite

#endif
