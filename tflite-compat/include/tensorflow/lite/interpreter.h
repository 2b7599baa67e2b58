// Runs a model built by InterpreterBuilder.
//
// Ownership: the interpreter owns its subgraphs and the storage of every non-constant tensor;
// constant tensors point into the model buffer, which the caller keeps alive. One thread at a
// time; the interpreter never starts threads of its own.
#ifndef TENSORFLOW_LITE_INTERPRETER_H_
#define TENSORFLOW_LITE_INTERPRETER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tensorflow/lite/c/common.h"
#include "tensorflow/lite/error_reporter.h"

namespace tflite {

class Subgraph;
class InterpreterBuilder;
struct Arena;

template <class T>
struct TfLiteTypeOf;
template <>
struct TfLiteTypeOf<float> {
  static constexpr TfLiteType value = kTfLiteFloat32;
};
template <>
struct TfLiteTypeOf<int32_t> {
  static constexpr TfLiteType value = kTfLiteInt32;
};
template <>
struct TfLiteTypeOf<int64_t> {
  static constexpr TfLiteType value = kTfLiteInt64;
};
template <>
struct TfLiteTypeOf<uint8_t> {
  static constexpr TfLiteType value = kTfLiteUInt8;
};
template <>
struct TfLiteTypeOf<int8_t> {
  static constexpr TfLiteType value = kTfLiteInt8;
};
template <>
struct TfLiteTypeOf<int16_t> {
  static constexpr TfLiteType value = kTfLiteInt16;
};
template <>
struct TfLiteTypeOf<bool> {
  static constexpr TfLiteType value = kTfLiteBool;
};

class Interpreter {
 public:
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Prepares every operator of every subgraph (shape inference, type checks) and gives every
  // non-constant tensor its storage. Must succeed before Invoke.
  TfLiteStatus AllocateTensors();
  // Runs the main subgraph. kTfLiteError (with a message) before a successful AllocateTensors.
  TfLiteStatus Invoke();
  // Invoke calls check_cancelled_func(data) before every operator of every subgraph (WHILE
  // conditions and bodies included) and stops with kTfLiteError once it returns true. A null
  // function removes the check.
  void SetCancellationFunction(void* data, bool (*check_cancelled_func)(void*));
  // Changes an input's shape of the main subgraph; AllocateTensors must follow.
  TfLiteStatus ResizeInputTensor(int tensor_index, const std::vector<int>& dims);

  // Main subgraph: input and output tensor indices, tensor access (null when out of range).
  const std::vector<int>& inputs() const;
  const std::vector<int>& outputs() const;
  size_t tensors_size() const;
  TfLiteTensor* tensor(int tensor_index);
  const TfLiteTensor* tensor(int tensor_index) const;
  TfLiteTensor* input_tensor(size_t index);
  TfLiteTensor* output_tensor(size_t index);
  const char* GetInputName(int index) const;
  const char* GetOutputName(int index) const;

  // Data of a tensor when its type is T, otherwise null.
  template <class T>
  T* typed_tensor(int tensor_index) {
    TfLiteTensor* t = tensor(tensor_index);
    return (t && t->type == TfLiteTypeOf<T>::value) ? reinterpret_cast<T*>(t->data.raw) : nullptr;
  }
  template <class T>
  T* typed_input_tensor(int index) {
    return (index >= 0 && static_cast<size_t>(index) < inputs().size()) ? typed_tensor<T>(inputs()[index]) : nullptr;
  }
  template <class T>
  T* typed_output_tensor(int index) {
    return (index >= 0 && static_cast<size_t>(index) < outputs().size()) ? typed_tensor<T>(outputs()[index]) : nullptr;
  }

  // Read-only introspection of every subgraph (0 = main); out-of-range indices give
  // empty results / null.
  size_t subgraphs_size() const;
  const char* subgraph_name(size_t subgraph) const;
  size_t subgraph_tensors_size(size_t subgraph) const;
  const TfLiteTensor* subgraph_tensor(size_t subgraph, int tensor_index) const;
  std::vector<int> subgraph_inputs(size_t subgraph) const;
  std::vector<int> subgraph_outputs(size_t subgraph) const;
  // Builtin operator codes of the subgraph, in execution order.
  std::vector<int32_t> subgraph_operator_codes(size_t subgraph) const;

  void SetNumThreads(int) {}
  ErrorReporter* error_reporter() const { return error_reporter_; }

 private:
  friend class InterpreterBuilder;
  explicit Interpreter(ErrorReporter* reporter);

  ErrorReporter* error_reporter_;
  std::unique_ptr<Arena> arena_;  // storage accounting shared by the subgraphs; outlives them
  std::vector<std::unique_ptr<Subgraph>> subgraphs_;
  bool allocated_ = false;
};

}  // namespace tflite

#endif
