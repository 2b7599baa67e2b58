// libFuzzer target: arbitrary bytes through verification, building, allocation and one Invoke.
// Nothing may crash, leak or read outside the buffer; errors are statuses. A model may legitimately
// run long (a WHILE loop may take up to 2^20 iterations): Invoke is cancelled after a second, well
// inside libFuzzer's timeout, since only memory errors are looked for here.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model.h"

namespace {

class SilentReporter : public tflite::ErrorReporter {
 public:
  int Report(const char*, va_list) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The caller-owned buffer, in its own allocation so that overreads are caught.
  std::vector<char> bytes(data, data + size);
  SilentReporter reporter;
  auto model = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(bytes.data(), bytes.size(), nullptr, &reporter);
  if (!model) return 0;
  tflite::ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interpreter;
  if (tflite::InterpreterBuilder(*model, resolver)(&interpreter, 1) != kTfLiteOk) return 0;
  if (interpreter->AllocateTensors() != kTfLiteOk) return 0;
  for (int index : interpreter->inputs()) {
    TfLiteTensor* t = interpreter->tensor(index);
    if (t && t->bytes > 0 && t->allocation_type != kTfLiteMmapRo) std::memset(t->data.raw, 0, t->bytes);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  interpreter->SetCancellationFunction(&deadline, [](void* d) {
    return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point*>(d);
  });
  interpreter->Invoke();
  return 0;
}
