// The committed heading model: its structure, and its output through the interpreter against a
// plain C++ GRU on the same weights.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "model_file.h"
#include "plain_gru.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model.h"
#include "tensorflow/lite/schema/schema_generated.h"

namespace {

using tflite::BuiltinOperator;

// Checks the committed model in two ways: its stored structure against literal tables, and its
// outputs against plain_gru, a separate computation on the same weights. SetUp runs before each
// test and takes the file through bytes, verified model, interpreter and allocated tensors, then
// reads the weights from those same bytes. The numeric tests feed rows of three floats through
// Invoke and judge three returned values per batch entry. Bytes, model and interpreter are
// declared in that order, so destruction runs backwards and the buffer outlives what was built on
// it.
class HeadingModel : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = ReadFileBytes(TFLITE_COMPAT_MODEL_PATH);
    // ReadFileBytes gives an empty vector when the file cannot be opened, so the path is printed
    // with the failure. A fatal failure in SetUp also keeps the test body from running on null
    // members.
    ASSERT_FALSE(bytes_.empty()) << TFLITE_COMPAT_MODEL_PATH;
    model_ = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(bytes_.data(), bytes_.size());
    ASSERT_TRUE(model_);
    tflite::ops::builtin::BuiltinOpResolver resolver;
    ASSERT_EQ(tflite::InterpreterBuilder(*model_, resolver)(&interpreter_, 1), kTfLiteOk);
    ASSERT_EQ(interpreter_->AllocateTensors(), kTfLiteOk);
    ASSERT_TRUE(plain_gru::ReadWeights(bytes_.data(), &weights_));
  }

  // Copies the input into the first input tensor, runs the graph and returns a copy of the output,
  // so earlier results survive later calls. The input must hold exactly as many floats as the
  // tensor, 30 for one batch, because the copy length comes from the tensor. The checks are EXPECT
  // because ASSERT needs a function returning void.
  std::vector<float> Invoke(const std::vector<float>& input) {
    TfLiteTensor* in = interpreter_->input_tensor(0);
    EXPECT_EQ(in->bytes, input.size() * sizeof(float));
    std::memcpy(in->data.f, input.data(), in->bytes);
    EXPECT_EQ(interpreter_->Invoke(), kTfLiteOk);
    const TfLiteTensor* out = interpreter_->output_tensor(0);
    return std::vector<float>(out->data.f, out->data.f + out->bytes / sizeof(float));
  }

  std::vector<char> bytes_;
  std::unique_ptr<tflite::FlatBufferModel> model_;
  std::unique_ptr<tflite::Interpreter> interpreter_;
  plain_gru::Weights weights_;
};

// Copies the dimensions into a vector so they can be compared; a null array reads as empty, the
// same as a scalar.
std::vector<int> Dims(const TfLiteIntArray* a) {
  return a ? std::vector<int>(a->data, a->data + a->size) : std::vector<int>{};
}

TEST_F(HeadingModel, HasTheExpectedStructure) {
  using namespace tflite;  // NOLINT: operator enum names
  const std::vector<std::vector<int32_t>> ops = {
      {BuiltinOperator_SHAPE, BuiltinOperator_STRIDED_SLICE, BuiltinOperator_PACK, BuiltinOperator_FILL,
       BuiltinOperator_TRANSPOSE, BuiltinOperator_SHAPE, BuiltinOperator_STRIDED_SLICE, BuiltinOperator_RESHAPE,
       BuiltinOperator_CONCATENATION, BuiltinOperator_FILL, BuiltinOperator_WHILE, BuiltinOperator_STRIDED_SLICE,
       BuiltinOperator_FULLY_CONNECTED},
      {BuiltinOperator_LESS},
      {BuiltinOperator_ADD,
       BuiltinOperator_FULLY_CONNECTED,
       BuiltinOperator_SPLIT,
       BuiltinOperator_GATHER,
       BuiltinOperator_FULLY_CONNECTED,
       BuiltinOperator_SPLIT,
       BuiltinOperator_ADD,
       BuiltinOperator_LOGISTIC,
       BuiltinOperator_MUL,
       BuiltinOperator_SUB,
       BuiltinOperator_ADD,
       BuiltinOperator_LOGISTIC,
       BuiltinOperator_MUL,
       BuiltinOperator_ADD,
       BuiltinOperator_TANH,
       BuiltinOperator_MUL,
       BuiltinOperator_ADD,
       BuiltinOperator_RESHAPE,
       BuiltinOperator_CONCATENATION,
       BuiltinOperator_SLICE,
       BuiltinOperator_RESHAPE,
       BuiltinOperator_CONCATENATION,
       BuiltinOperator_SLICE,
       BuiltinOperator_EXPAND_DIMS,
       BuiltinOperator_CONCATENATION,
       BuiltinOperator_ADD,
       BuiltinOperator_CAST}};
  // The rows of ops, names and tensors go together by subgraph index, and the operators must also
  // match in order.
  const char* names[] = {"main", "tfl.while_cond", "tfl.while_body"};
  const size_t tensors[] = {34, 7, 49};
  ASSERT_EQ(interpreter_->subgraphs_size(), 3u);
  for (size_t s = 0; s < 3; ++s) {
    EXPECT_STREQ(interpreter_->subgraph_name(s), names[s]);
    EXPECT_EQ(interpreter_->subgraph_tensors_size(s), tensors[s]) << names[s];
    EXPECT_EQ(interpreter_->subgraph_operator_codes(s), ops[s]) << names[s];
  }

  ASSERT_EQ(interpreter_->inputs().size(), 1u);
  ASSERT_EQ(interpreter_->outputs().size(), 1u);
  EXPECT_STREQ(interpreter_->GetInputName(0), "serving_default_gru_input:0");
  EXPECT_STREQ(interpreter_->GetOutputName(0), "StatefulPartitionedCall:0");
  const TfLiteTensor* in = interpreter_->input_tensor(0);
  EXPECT_EQ(in->type, kTfLiteFloat32);
  EXPECT_EQ(Dims(in->dims), (std::vector<int>{1, 10, 3}));
  // The signature keeps -1 for the batch size the model leaves open, while dims holds the 1 in use
  // until a resize.
  EXPECT_EQ(Dims(in->dims_signature), (std::vector<int>{-1, 10, 3}));
  EXPECT_EQ(in->bytes, 120u);
  const TfLiteTensor* out = interpreter_->output_tensor(0);
  EXPECT_EQ(out->type, kTfLiteFloat32);
  EXPECT_EQ(Dims(out->dims), (std::vector<int>{1, 3}));

  const Model* model = GetModel(bytes_.data());
  EXPECT_TRUE(ModelBufferHasIdentifier(bytes_.data()));
  EXPECT_EQ(model->version(), 3u);
  ASSERT_TRUE(model->description());
  EXPECT_EQ(model->description()->str(), "MLIR Converted.");
  ASSERT_TRUE(model->buffers());
  // Buffer 0 is the schema's empty buffer, for tensors without constant data; it may be stored as
  // no data or as zero bytes.
  EXPECT_TRUE(!model->buffers()->Get(0)->data() || model->buffers()->Get(0)->data()->size() == 0);
  ASSERT_TRUE(model->metadata());
  ASSERT_EQ(model->metadata()->size(), 1u);
  EXPECT_EQ(model->metadata()->Get(0)->name()->str(), "min_runtime_version");
  const auto* version = model->buffers()->Get(model->metadata()->Get(0)->buffer())->data();
  ASSERT_TRUE(version);
  // c_str() ends at the first zero byte, so padding after the text in the buffer does not affect
  // the comparison.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(version->data()), version->size()).c_str(),
            std::string("1.15.0"));
  // Every operator code is readable by both the old (byte) and the new (int32) convention.
  for (const OperatorCode* code : *model->operator_codes()) {
    // The byte field can hold codes up to 127 only, so this equality holds as long as the model
    // uses none above that.
    EXPECT_EQ(code->deprecated_builtin_code(), static_cast<int8_t>(code->builtin_code()));
    EXPECT_EQ(code->version(), 1);
  }
}

TEST_F(HeadingModel, MatchesPlainGruOnRandomInputs) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<float> x(30, 0.0f);
    // Half the trials look like the predictor's rows (value, 0, 0), half are arbitrary.
    for (int i = 0; i < 30; ++i) x[i] = (trial % 2 == 0 && i % 3 != 0) ? 0.0f : value(rng);
    float expected[3];
    plain_gru::Run(weights_, x.data(), expected);
    const std::vector<float> got = Invoke(x);
    ASSERT_EQ(got.size(), 3u);
    for (int o = 0; o < 3; ++o) EXPECT_NEAR(got[o], expected[o], 1e-5) << "trial " << trial << " output " << o;
  }
}

TEST_F(HeadingModel, TenRowsOfZerosGiveFiniteOutputs) {
  const std::vector<float> got = Invoke(std::vector<float>(30, 0.0f));
  ASSERT_EQ(got.size(), 3u);
  for (float v : got) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(HeadingModel, PredictsSteadyTurnsBetterThanTheNewestRowItSees) {
  // A full window of a steady turn as the predictor lays it out: row 0 is the reference of packet
  // k-7, then (heading, reference) pairs of packets k-6 ... k-2 (row 9 is the heading of k-2);
  // the target is the reference of packet k.
  for (double rate : {-30.0, -12.0, 15.0, 25.0}) {
    SCOPED_TRACE(rate);
    const double start = 1800.0;
    std::vector<float> x(30, 0.0f);
    for (int row = 0; row < 10; ++row) {
      // Rows 1 and 2 give packet 1, rows 3 and 4 packet 2, and row 9 packet 5.
      const int packet = (row + 1) / 2;  // packets after k-7
      x[row * 3] = static_cast<float>((start + rate * packet) / 3600.0);
    }
    const double target = start + rate * 7;
    const std::vector<float> got = Invoke(x);
    // Row 9, at x[27], lies two packets before the target, so the error to beat is twice the rate:
    // at -30 the target is 1590, the newest row 1650 and the limit 60.
    EXPECT_LT(std::fabs(got[0] * 3600.0 - target), std::fabs(x[27] * 3600.0 - target));
  }
}

TEST_F(HeadingModel, RunsABatchOfTwoAfterResize) {
  std::vector<float> a(30), b(30);
  for (int i = 0; i < 30; ++i) {
    a[i] = i % 3 ? 0.0f : 0.3f + 0.002f * i;
    b[i] = i % 3 ? 0.0f : 0.8f - 0.003f * i;
  }
  // The single runs come first, as Invoke copies by the tensor's current size, which becomes 60
  // floats after the resize.
  const std::vector<float> single_a = Invoke(a), single_b = Invoke(b);
  ASSERT_EQ(interpreter_->ResizeInputTensor(interpreter_->inputs()[0], {2, 10, 3}), kTfLiteOk);
  // A resize makes the old allocation unusable, so tensors must be allocated again before the next
  // run.
  ASSERT_EQ(interpreter_->AllocateTensors(), kTfLiteOk);
  std::vector<float> both(a);
  both.insert(both.end(), b.begin(), b.end());
  const std::vector<float> got = Invoke(both);
  ASSERT_EQ(Dims(interpreter_->output_tensor(0)->dims), (std::vector<int>{2, 3}));
  for (int o = 0; o < 3; ++o) {
    // Batch entries must not affect each other: values 0 to 2 belong to a and 3 to 5 to b, each
    // matching its single run within a few units in the last place.
    EXPECT_FLOAT_EQ(got[o], single_a[o]);
    EXPECT_FLOAT_EQ(got[3 + o], single_b[o]);
  }
}

}  // namespace
