// One Invoke of the heading model through the interpreter against the plain C++ GRU loop on the
// same weights; the kernels' elementary functions against the C library's.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstring>

#include "../tests/model_file.h"
#include "../src/kernels/conv_2d.h"
#include "../tests/plain_gru.h"
#include "../tests/test_model.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model.h"
#include "tflite_compat/det_math.h"

namespace {

// Times two implementations of the same recurrent model, then scalar activation functions, then
// single convolution layers. The two model benchmarks read the same model file and feed the same
// fixed window, so their times compare directly. The elementwise benchmark takes the function as a
// template argument, while the convolution benchmark builds a one-operator model in memory from
// its registered arguments. Setup sits outside the timed loops, and a failed setup reports an
// error and returns before timing starts.
std::vector<float> Window() {
  std::vector<float> x(30, 0.0f);
  // Only the first of each row's three values is set: row 0 gets 1200 / 3600 = 0.333 and row 9
  // gets 1308 / 3600 = 0.363.
  for (int row = 0; row < 10; ++row) x[row * 3] = static_cast<float>((1200.0 + 12.0 * row) / 3600.0);
  return x;
}

void BM_InterpreterInvoke(benchmark::State& state) {
  // Constant tensors point into this buffer, so it is declared before the model and interpreter
  // and is destroyed after them.
  const std::vector<char> bytes = ReadFileBytes(TFLITE_COMPAT_MODEL_PATH);
  auto model = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(bytes.data(), bytes.size());
  tflite::ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interpreter;
  // Short-circuiting keeps a null model from being dereferenced, and Invoke needs a successful
  // AllocateTensors first.
  if (!model || tflite::InterpreterBuilder(*model, resolver)(&interpreter, 1) != kTfLiteOk ||
      interpreter->AllocateTensors() != kTfLiteOk) {
    state.SkipWithError("model did not load");
    return;
  }
  const std::vector<float> x = Window();
  for (auto _ : state) {
    // The copy is inside the timed loop, so its 120 bytes count towards the measured time.
    std::memcpy(interpreter->typed_input_tensor<float>(0), x.data(), x.size() * sizeof(float));
    if (interpreter->Invoke() != kTfLiteOk) state.SkipWithError("Invoke failed");
    benchmark::DoNotOptimize(interpreter->typed_output_tensor<float>(0)[0]);
  }
}
BENCHMARK(BM_InterpreterInvoke);

void BM_PlainGru(benchmark::State& state) {
  const std::vector<char> bytes = ReadFileBytes(TFLITE_COMPAT_MODEL_PATH);
  plain_gru::Weights weights;
  // ReadWeights receives no size, so an empty read is rejected before the call.
  if (bytes.empty() || !plain_gru::ReadWeights(bytes.data(), &weights)) {
    state.SkipWithError("model did not load");
    return;
  }
  std::vector<float> x = Window();
  float y[3];
  for (auto _ : state) {
    // Makes the compiler treat the input as used elsewhere, so it can't compute the unchanged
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
  // Element 0 is -6, element 2048 is 0 and the last is about 5.997; 6 itself is not reached.
  for (size_t i = 0; i < x.size(); ++i) x[i] = -6.0f + 12.0f * static_cast<float>(i) / static_cast<float>(x.size());
  return x;
}

// F is a compile-time argument, so each function gets its own loop and may be inlined into it.
template <float (*F)(float)>
void BM_Elementwise(benchmark::State& state) {
  const std::vector<float> x = Activations();
  std::vector<float> y(x.size());
  for (auto _ : state) {
    for (size_t i = 0; i < x.size(); ++i) y[i] = F(x[i]);
    benchmark::DoNotOptimize(y.data());
    // Forces the stores into y to count as visible, so the loop filling it is kept.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * x.size()));
}

// std::tanh is overloaded; this wrapper gives the template one plain float function.
float LibmTanhf(float x) { return std::tanh(x); }
float LibmLogisticf(float x) { return 1.0f / (1.0f + std::exp(-x)); }
BENCHMARK(BM_Elementwise<tflite_compat::det_tanhf>)->Name("BM_DetTanhf");
BENCHMARK(BM_Elementwise<LibmTanhf>)->Name("BM_LibmTanhf");
BENCHMARK(BM_Elementwise<tflite_compat::det_logisticf>)->Name("BM_DetLogisticf");
BENCHMARK(BM_Elementwise<LibmLogisticf>)->Name("BM_LibmLogisticf");

// One CONV_2D layer of the super-resolution networks (SAME, RELU) over a 40 x 104 tile (a 32 x 96
// tile and its halo), on each instruction-set path; multiply-adds per second as the rate.
void BM_Conv2D(benchmark::State& state) {
  using tflite::ops::builtin::ConvIsa;
  const int in_c = static_cast<int>(state.range(0)), out_c = static_cast<int>(state.range(1)),
            k = static_cast<int>(state.range(2));
  const ConvIsa isa = static_cast<ConvIsa>(state.range(3));
  // Paths are registered regardless of the CPU, so an unsupported one is skipped here.
  if (!tflite::ops::builtin::ConvIsaAvailable(isa)) {
    state.SkipWithError("path not available on this CPU");
    return;
  }
  const int h = 40, w = 104;
  testmodel::TestModel m;
  const int in = m.Input(tflite::TensorType_FLOAT32, {1, h, w, in_c});
  std::vector<float> filter(static_cast<size_t>(out_c) * k * k * in_c), bias(out_c, 0.01f);
  // Repeating pattern from -0.5 to about 0.49; i = 3 gives 10 / 101 - 0.5 = -0.401.
  for (size_t i = 0; i < filter.size(); ++i) filter[i] = static_cast<float>((i * 37) % 101) / 101.0f - 0.5f;
  const int f = m.Const(tflite::TensorType_FLOAT32, {out_c, k, k, in_c}, filter);
  const int b = m.Const(tflite::TensorType_FLOAT32, {out_c}, bias);
  const int out = m.Output(tflite::TensorType_FLOAT32, {1, h, w, out_c});
  m.Op(
      tflite::BuiltinOperator_CONV_2D, {in, f, b}, {out}, tflite::BuiltinOptions_Conv2DOptions,
      [](flatbuffers::FlatBufferBuilder& fb) {
        return tflite::CreateConv2DOptions(fb, tflite::Padding_SAME, 1, 1, tflite::ActivationFunctionType_RELU).Union();
      });
  // Set before Load, so preparation and Invoke both run under the chosen path.
  tflite::ops::builtin::ForceConvIsa(isa);
  testmodel::Runner r;
  if (r.Load(m) != kTfLiteOk) {
    state.SkipWithError("model did not load");
    return;
  }
  std::vector<float> x(static_cast<size_t>(h) * w * in_c);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 255) / 255.0f;
  r.SetInput(0, x);
  for (auto _ : state) {
    if (r.interpreter->Invoke() != kTfLiteOk) state.SkipWithError("Invoke failed");
    benchmark::DoNotOptimize(r.interpreter->typed_output_tensor<float>(0)[0]);
  }
  // Restores automatic choice so the forced path does not carry over into later benchmarks.
  tflite::ops::builtin::ForceConvIsa(ConvIsa::kAuto);
  // SAME padding with stride 1 keeps 40 x 104 output positions; the 3 to 32, 5x5 layer costs 4160
  // * 25 * 3 * 32 = 9,984,000 multiply-adds per Invoke. Starting from a double keeps the product
  // out of int arithmetic.
  state.counters["MAC/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * h * w * k * k * in_c * out_c,
                                               benchmark::Counter::kIsRate);
}
// The x2 network's layers (3 -> 32 5x5, 32 -> 16 3x3, 16 -> 12 3x3) and the x4 one's first two.
void ConvLayers(benchmark::internal::Benchmark* b) {
  // Three paths times five layers give 15 runs; argument order must match the state.range indices
  // in BM_Conv2D.
  for (int isa : {1, 2, 3})
    for (const auto& l : {std::array<int, 3>{3, 32, 5}, {32, 16, 3}, {16, 12, 3}, {1, 16, 5}, {16, 16, 3}})
      b->Args({l[0], l[1], l[2], isa});
  b->ArgNames({"in", "out", "k", "isa"});
}
BENCHMARK(BM_Conv2D)->Apply(ConvLayers);

}  // namespace
