// One Invoke of the heading model through the interpreter against the plain C++ GRU loop on the
// same weights; the kernels' elementary functions against the C library's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "../tests/model_file.h"
#include "../tests/plain_gru.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model.h"
#include "tflite_compat/det_math.h"

namespace {

std::vector<float> Window() {
  std::vector<float> x(30, 0.0f);
  for (int row = 0; row < 10; ++row) x[row * 3] = static_cast<float>((1200.0 + 12.0 * row) / 3600.0);
  return x;
}

void BM_InterpreterInvoke(benchmark::State& state) {
  // Constant tensors point into this buffer, so it is declared first and destroyed after the model
  // and interpreter.
  const std::vector<char> bytes = ReadFileBytes(TFLITE_COMPAT_MODEL_PATH);
  auto model = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(bytes.data(), bytes.size());
  tflite::ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interpreter;
  // The order matters: each step uses what the one before it produced, and the short circuit stops
  // at the first failure.
  if (!model || tflite::InterpreterBuilder(*model, resolver)(&interpreter, 1) != kTfLiteOk ||
      interpreter->AllocateTensors() != kTfLiteOk) {
    state.SkipWithError("model did not load");
    return;
  }
  const std::vector<float> x = Window();
  for (auto _ : state) {
    // The copy is inside the loop, so its cost counts towards the measured time.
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
    // Makes the compiler treat the input as used elsewhere, so it is less free to compute the
    // result once and reuse it.
    benchmark::DoNotOptimize(x.data());
    plain_gru::Run(weights, x.data(), y);
    benchmark::DoNotOptimize(y[0]);
  }
}
BENCHMARK(BM_PlainGru);

// 4096 activations spread over the range the heading model's gates see, per iteration.
std::vector<float> Activations() {
  std::vector<float> x(4096);
  // Covers -6 up to but not including 6: index 2048 gives 0 and the last gives about 5.997.
  for (size_t i = 0; i < x.size(); ++i) x[i] = -6.0f + 12.0f * static_cast<float>(i) / static_cast<float>(x.size());
  return x;
}

// The function is a template argument, so it can be inlined and all variants share the same loop.
template <float (*F)(float)>
void BM_Elementwise(benchmark::State& state) {
  const std::vector<float> x = Activations();
  std::vector<float> y(x.size());
  for (auto _ : state) {
    for (size_t i = 0; i < x.size(); ++i) y[i] = F(x[i]);
    benchmark::DoNotOptimize(y.data());
    // Forces the stores to y to really happen in each iteration.
    benchmark::ClobberMemory();
  }
  // Counts single evaluations, 4096 per iteration, so the report shows a rate per element.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * x.size()));
}

float LibmTanhf(float x) { return std::tanh(x); }
float LibmLogisticf(float x) { return 1.0f / (1.0f + std::exp(-x)); }
// Registered in pairs, so each det function is reported next to its C library counterpart.
BENCHMARK(BM_Elementwise<tflite_compat::det_tanhf>)->Name("BM_DetTanhf");
BENCHMARK(BM_Elementwise<LibmTanhf>)->Name("BM_LibmTanhf");
BENCHMARK(BM_Elementwise<tflite_compat::det_logisticf>)->Name("BM_DetLogisticf");
BENCHMARK(BM_Elementwise<LibmLogisticf>)->Name("BM_LibmLogisticf");

}  // namespace
