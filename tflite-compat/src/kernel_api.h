// Interface between the interpreter core and the operator kernels.
//
// A kernel's prepare validates the node (input/output counts, types, ranks) and sizes its outputs
// when their shapes follow from input shapes and constant inputs; an output whose shape depends on
// runtime values is marked dynamic and sized by the kernel's eval, which otherwise only computes.
// Both return kTfLiteOk or report through OpContext::Error; neither may throw or crash.
#ifndef TFLITE_COMPAT_KERNEL_API_H_
#define TFLITE_COMPAT_KERNEL_API_H_

#include <cstdint>
#include <vector>

#include "tensorflow/lite/c/common.h"

namespace tflite {

struct Operator;
class Subgraph;
class OpContext;

constexpr int kMaxRank = 8;

struct Node {
  const TfLiteRegistration* registration = nullptr;
  const Operator* op = nullptr;  // inside the model buffer: options are read from here
  std::vector<int> inputs;       // tensor indices; -1 = optional input left out
  std::vector<int> outputs;
  std::vector<uint32_t> seen_epochs;  // input shape epochs at the last prepare
  std::vector<float> kernel_data;     // what a kernel keeps between prepare and eval (CONV_2D: its packed filter)
  int kernel_tag = 0;                 // describes kernel_data's layout to its kernel; 0: empty
  bool needs_prepare = true;
};

}  // namespace tflite

struct TfLiteRegistration {
  TfLiteStatus (*prepare)(tflite::OpContext& context);
  TfLiteStatus (*invoke)(tflite::OpContext& context);
  int32_t builtin_code;
  const char* name;
  int min_version;
  int max_version;
};

namespace tflite {
namespace ops {
namespace builtin {
// One registration per operator, each defined beside its kernel.
const TfLiteRegistration* Register_ADD();
const TfLiteRegistration* Register_CAST();
const TfLiteRegistration* Register_CONCATENATION();
const TfLiteRegistration* Register_CONV_2D();
const TfLiteRegistration* Register_DEPTH_TO_SPACE();
const TfLiteRegistration* Register_EXPAND_DIMS();
const TfLiteRegistration* Register_FILL();
const TfLiteRegistration* Register_FULLY_CONNECTED();
const TfLiteRegistration* Register_GATHER();
const TfLiteRegistration* Register_LESS();
const TfLiteRegistration* Register_LOGISTIC();
const TfLiteRegistration* Register_MUL();
const TfLiteRegistration* Register_PACK();
const TfLiteRegistration* Register_RESHAPE();
const TfLiteRegistration* Register_SHAPE();
const TfLiteRegistration* Register_SLICE();
const TfLiteRegistration* Register_SPLIT();
const TfLiteRegistration* Register_STRIDED_SLICE();
const TfLiteRegistration* Register_SUB();
const TfLiteRegistration* Register_TANH();
const TfLiteRegistration* Register_TRANSPOSE();
const TfLiteRegistration* Register_WHILE();
}  // namespace builtin
}  // namespace ops
}  // namespace tflite

#endif
