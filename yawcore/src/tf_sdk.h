// Model runner: a process-wide TensorFlow Lite interpreter over the embedded heading model.
// Used from one thread at a time (see <yawcore/yawcore.h>).
#ifndef YAWCORE_TF_SDK_H
#define YAWCORE_TF_SDK_H

#include <memory>
#include <string>

#include "tensorflow/lite/c/common.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/model.h"

// Typed view of a tensor's data: the data pointer when the tensor's type matches T (float32,
// uint8, int32, int64), otherwise null. For float, index selects a row of the first dimension.
template <typename T>
__attribute__((visibility("default"))) T* TensorData(TfLiteTensor* tensor, int index);

class TfliteAPI {
 public:
  ~TfliteAPI();

  // Builds the model from the embedded bytes, the interpreter and its tensors. Returns true when
  // ready (at once when it already was). A short status text is appended to `report`.
  bool initModel(std::string& report);
  // Copies the input tensor's byte size from data into input `index` (kind 0 float, 3 uint8).
  void copyToInputTensor(void* data, int kind, int index);

  static TfliteAPI* _instance;

  // Owned in this order of release: interpreter, then model, then the model bytes it reads.
  std::unique_ptr<tflite::Interpreter> interpreter;
  std::unique_ptr<tflite::FlatBufferModel> model;
  TfLiteTensor* input_tensor = nullptr;
  bool initialised = false;

 private:
  std::unique_ptr<char[]> model_buffer_;
};

#endif
