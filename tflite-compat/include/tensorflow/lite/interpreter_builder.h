// Builds an Interpreter from a verified model and a resolver.
#ifndef TENSORFLOW_LITE_INTERPRETER_BUILDER_H_
#define TENSORFLOW_LITE_INTERPRETER_BUILDER_H_

#include <memory>

#include "tensorflow/lite/c/common.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/model_builder.h"
#include "tensorflow/lite/op_resolver.h"

namespace tflite {

// Borrows the model and the resolver for the duration of the call only; the interpreter keeps
// a pointer into the model's buffer (constant tensors) but nothing of the resolver.
class InterpreterBuilder {
 public:
  InterpreterBuilder(const FlatBufferModel& model, const OpResolver& op_resolver);
  ~InterpreterBuilder() = default;
  InterpreterBuilder(const InterpreterBuilder&) = delete;
  InterpreterBuilder& operator=(const InterpreterBuilder&) = delete;

  // kTfLiteOk and a new interpreter, or kTfLiteError (message on the model's reporter) and a
  // reset pointer: unknown operator or version, bad tensor/buffer/subgraph index, constant data
  // of the wrong size, a schema version other than 3.
  TfLiteStatus operator()(std::unique_ptr<Interpreter>* interpreter);
  // The interpreter runs on one thread; num_threads is accepted for API compatibility.
  TfLiteStatus operator()(std::unique_ptr<Interpreter>* interpreter, int num_threads);

 private:
  const FlatBufferModel& model_;
  const OpResolver& op_resolver_;
};

}  // namespace tflite

#endif
