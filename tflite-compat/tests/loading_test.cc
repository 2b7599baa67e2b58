// Model loading: malformed, truncated and corrupted buffers, unknown operators, bad indices.
// Every failure is a status with a message, never a crash.
#include <androidhost/log_capture.h>
#include <gtest/gtest.h>

#include <random>

#include "model_file.h"
#include "test_model.h"

namespace {

using namespace tflite;  // NOLINT: schema enums
using testmodel::Runner;
using testmodel::TestModel;

// Checks how a model gets from bytes to a running interpreter, and how that path refuses damaged
// input. SmallAdd builds the shared subject: tensor 0 is the input, tensor 1 the constant {1, 2},
// tensor 2 the output, joined by one ADD. Tests damage either its serialized bytes or the
// TestModel before Runner loads it, then look for an error and for part of the collected message.
// Two tests use the committed model file instead, cutting it short or overwriting random bytes.
// The damage tables rely on the tensor numbering, so the order of calls in SmallAdd matters.
TestModel SmallAdd() {
  TestModel m;
  const int a = m.Input(TensorType_FLOAT32, {2});
  const int b = m.Const(TensorType_FLOAT32, {2}, std::vector<float>{1, 2});
  const int out = m.Output(TensorType_FLOAT32, {});
  m.Op(BuiltinOperator_ADD, {a, b}, {out});
  return m;
}

TEST(LoadingTest, SmallModelLoadsAndRuns) {
  Runner r;
  ASSERT_EQ(r.Load(SmallAdd()), kTfLiteOk) << r.reporter.messages;
  r.SetInput(0, std::vector<float>{10, 20});
  ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk);
  EXPECT_EQ(r.Output<float>(0), (std::vector<float>{11, 22}));
  // A typed accessor gives null for the wrong element type, and an index past the end gives null
  // too. The model has one input, so input 1 is already out of range.
  EXPECT_EQ(r.interpreter->typed_input_tensor<int32_t>(0), nullptr);
  EXPECT_NE(r.interpreter->typed_input_tensor<float>(0), nullptr);
  EXPECT_EQ(r.interpreter->input_tensor(1), nullptr);
  EXPECT_EQ(r.interpreter->tensor(99), nullptr);
  EXPECT_EQ(r.interpreter->GetInputName(3), nullptr);
}

TEST(LoadingTest, RefusesMalformedBuffers) {
  const std::vector<char> good = SmallAdd().Build();
  std::vector<char> wrong_id = good;
  // A FlatBuffer keeps its four-byte file identifier at offset 4, after the root offset, so only
  // the identifier changes here and the rest stays well formed.
  std::memcpy(wrong_id.data() + 4, "TFL2", 4);
  TestModel v2 = SmallAdd();
  v2.set_version(2);
  struct Case {
    const char* label;
    std::vector<char> bytes;
  } cases[] = {
      {"empty", {}},
      {"garbage", std::vector<char>(64, '\x5a')},
      {"wrong identifier", wrong_id},
      {"schema version 2", v2.Build()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testmodel::CollectingReporter reporter;
    EXPECT_EQ(FlatBufferModel::VerifyAndBuildFromBuffer(c.bytes.data(), c.bytes.size(), nullptr, &reporter), nullptr);
    EXPECT_FALSE(reporter.messages.empty());
  }
  // The null pointer comes with a non-zero size, so the size cannot be what gets it refused.
  EXPECT_EQ(FlatBufferModel::VerifyAndBuildFromBuffer(nullptr, 100), nullptr);
}

TEST(LoadingTest, EveryTruncationOfTheHeadingModelIsRefused) {
  const std::vector<char> bytes = ReadFileBytes(TFLITE_COMPAT_MODEL_PATH);
  ASSERT_GT(bytes.size(), 1000u);
  testmodel::CollectingReporter reporter;
  // Tries each length below 256, then goes on in steps of 61. The loop bound leaves out the full
  // length, which is not a truncation.
  for (size_t n = 0; n < bytes.size(); n += (n < 256 ? 1 : 61)) {
    std::vector<char> prefix(bytes.begin(), bytes.begin() + n);  // own allocation: ASan sees overreads
    EXPECT_EQ(FlatBufferModel::VerifyAndBuildFromBuffer(prefix.data(), prefix.size(), nullptr, &reporter), nullptr)
        << n;
  }
}

TEST(LoadingTest, RefusesUnknownOperatorsAndVersions) {
  struct Case {
    const char* label;
    int32_t code;
    int version;
    const char* message;
  } cases[] = {
      {"AVERAGE_POOL_2D", 1, 1, "Didn't find op for builtin opcode 1 version '1'"},
      {"CONV_2D version 2", BuiltinOperator_CONV_2D, 2, "Didn't find op for builtin opcode 'CONV_2D' version '2'"},
      {"code beyond the enum", 200, 1, "Didn't find op for builtin opcode 200"},
      {"ADD version 99", BuiltinOperator_ADD, 99, "Didn't find op for builtin opcode 'ADD' version '99'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestModel m;
    const int a = m.Input(TensorType_FLOAT32, {2});
    const int out = m.Output(TensorType_FLOAT32, {});
    // The trailing arguments are the subgraph, 0, and the operator version, which the expected
    // messages quote.
    m.Op(c.code, {a, a}, {out}, BuiltinOptions_NONE, nullptr, 0, c.version);
    Runner r;
    EXPECT_EQ(r.Load(m), kTfLiteError);
    EXPECT_NE(r.reporter.messages.find(c.message), std::string::npos) << r.reporter.messages;
    EXPECT_EQ(r.interpreter, nullptr);
  }
}

TEST(LoadingTest, RefusesBadIndicesAndBuffers) {
  struct Case {
    const char* label;
    std::function<void(TestModel&)> damage;
    const char* message;
  } cases[] = {
      {"operator input index", [](TestModel& m) { m.graph(0).ops[0].inputs[1] = 17; }, "index out of range"},
      {"operator output -1", [](TestModel& m) { m.graph(0).ops[0].outputs[0] = -1; }, "index out of range"},
      {"subgraph output index", [](TestModel& m) { m.graph(0).outputs[0] = 3; }, "out of range"},
      {"buffer index", [](TestModel& m) { m.graph(0).tensors[1].buffer_override = 9; }, "refers to buffer 9"},
      {"constant of the wrong size", [](TestModel& m) { m.graph(0).tensors[1].shape = {3}; }, "buffer holds 8 bytes"},
      {"writes a constant", [](TestModel& m) { m.graph(0).ops[0].outputs[0] = 1; }, "writes constant tensor"},
      {"output is its own input", [](TestModel& m) { m.graph(0).ops[0].outputs[0] = 0; }, "reads and writes"},
      {"string tensor", [](TestModel& m) { m.graph(0).tensors[2].type = TensorType_STRING; }, "unsupported type"},
      {"negative dimension", [](TestModel& m) { m.graph(0).tensors[0].shape = {-2}; }, "negative dimension"},
      {"rank 9", [](TestModel& m) { m.graph(0).tensors[0].shape = std::vector<int32_t>(9, 1); }, "rank 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh model for each case, since the damage is done in place. With tensors 0 to 2, index 3
    // is the first one out of range; giving tensor 1 the shape {3} asks for 12 bytes while its
    // buffer holds 8.
    TestModel m = SmallAdd();
    c.damage(m);
    Runner r;
    EXPECT_EQ(r.Load(m), kTfLiteError);
    EXPECT_NE(r.reporter.messages.find(c.message), std::string::npos) << r.reporter.messages;
  }
}

TEST(LoadingTest, InvokeBeforeAllocateIsAnError) {
  const std::vector<char> bytes = SmallAdd().Build();
  testmodel::CollectingReporter reporter;
  auto model = FlatBufferModel::VerifyAndBuildFromBuffer(bytes.data(), bytes.size(), nullptr, &reporter);
  ASSERT_TRUE(model);
  ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<Interpreter> interpreter;
  // Built by hand instead of through Runner, whose Load would leave the tensors allocated.
  ASSERT_EQ(InterpreterBuilder(*model, resolver)(&interpreter, 4), kTfLiteOk);
  EXPECT_EQ(interpreter->Invoke(), kTfLiteError);
  EXPECT_NE(reporter.messages.find("not ready"), std::string::npos);
  EXPECT_EQ(interpreter->ResizeInputTensor(2, {3}), kTfLiteError);  // not an input
  EXPECT_EQ(interpreter->ResizeInputTensor(0, {-1}), kTfLiteError);
}

TEST(LoadingTest, DefaultReporterWritesToTheLog) {
  androidhost::LogCapture capture;
  const std::vector<char> garbage(32, '\x01');
  EXPECT_EQ(FlatBufferModel::VerifyAndBuildFromBuffer(garbage.data(), garbage.size()), nullptr);
  // No reporter was passed, so the message must go to the log under the tag tflite, once.
  EXPECT_EQ(capture.count("The model is not a valid Flatbuffer buffer", "tflite"), 1);
}

// Corrupted copies of the heading model: whatever the verifier lets through must fail cleanly
// or run, at every stage.
TEST(LoadingTest, CorruptedHeadingModelsNeverCrash) {
  const std::vector<char> original = ReadFileBytes(TFLITE_COMPAT_MODEL_PATH);
  ASSERT_FALSE(original.empty());
  // The fixed seed repeats the same corruption on each run, so a failing trial can be reproduced.
  std::mt19937 rng(1234);
  int verified = 0, ran = 0;
  for (int trial = 0; trial < 600; ++trial) {
    std::vector<char> bytes = original;
    // One to four bytes are overwritten, by trial number: trial 0 changes one position, trial 3 up
    // to four. Even trials aim at the last 6000 bytes, which needs a file at least that long, and
    // odd ones at the whole file.
    const int flips = 1 + trial % 4;
    for (int f = 0; f < flips; ++f) {
      // Structure (the first few kilobytes and the tail) matters more than weight bytes.
      const size_t at = trial % 2 ? rng() % bytes.size() : bytes.size() - 1 - rng() % 6000;
      bytes[at] = static_cast<char>(rng());
    }
    Runner r;
    r.bytes = bytes;
    r.model = FlatBufferModel::VerifyAndBuildFromBuffer(r.bytes.data(), r.bytes.size(), nullptr, &r.reporter);
    if (!r.model) continue;
    ++verified;
    ops::builtin::BuiltinOpResolver resolver;
    // A refusal at this or the next stage is an acceptable end for a trial.
    if (InterpreterBuilder(*r.model, resolver)(&r.interpreter) != kTfLiteOk) continue;
    if (r.interpreter->AllocateTensors() != kTfLiteOk) continue;
    if (r.interpreter->Invoke() == kTfLiteOk) ++ran;
  }
  EXPECT_GT(verified, 0);  // the corruption reached the interpreter, not only the verifier
  EXPECT_GT(ran, 0);
}

}  // namespace
