// One Invoke of the heading model through the interpreter against the plain C++ GRU loop on the
// same weights.
#include <benchmark/benchmark.h>

#include <cstring>

#include "../tests/model_file.h"
#include "../tests/plain_gru.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model.h"

namespace {

std::vector<float> Window() {
  std::vector<float> x(30, 0.0f);
  for (int row = 0; row < 10; ++row) x[row * 3] = static_cast<float>((1200.0 + 12.0 * row) / 3600.0);
  return x;
}

void BM_InterpreterInvoke(benchmark::State& state) {
  const std::vector<char> bytes = ReadFileBytes(TFLITE_COMPAT_MODEL_PATH);
  auto model = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(bytes.data(), bytes.size());
  tflite::ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interpreter;
  if (!model || tflite::InterpreterBuilder(*model, resolver)(&interpreter, 1) != kTfLiteOk ||
      interpreter->AllocateTensors() != kTfLiteOk) {
    state.SkipWithError("model did not load");
    return;
  }
  const std::vector<float> x = Window();
  for (auto _ : state) {
    std::memcpy(interpreter->typed_input_tensor<float>(0), x.data(), x.size() * sizeof(float));
    if (interpreter->Invoke() != kTfLiteOk) state.SkipWithError("Invoke failed");
    benchmark::DoNotOptimize(interpreter->typed_output_tensor<float>(0)[0]);
  }
}
BENCHMARK(BM_InterpreterInvoke);

void BM_PlainGru(benchmark::State& state) {
  const std::vector<char> bytes = ReadFileBytes(TFLITE_COMPAT_MODEL_PATH);
  plain_gru::Weights weights;
  if (bytes.empty() || !plain_gru::ReadWeights(bytes.data(), &weights)) {
    state.SkipWithError("model did not load");
    return;
  }
  std::vector<float> x = Window();
  float y[3];
  for (auto _ : state) {
    benchmark::DoNotOptimize(x.data());
    plain_gru::Run(weights, x.data(), y);
    benchmark::DoNotOptimize(y[0]);
  }
}
BENCHMARK(BM_PlainGru);

}  // namespace
