// Model runner: log lines, lifecycle, input copy and the typed tensor access.
#include <gtest/gtest.h>

#include <androidhost/log_capture.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tensorflow/lite/c/common.h"
#include "test_util.h"

// These tests drive the model runner through its free functions and check return codes, the output
// pointer and the captured log lines. A prediction takes the calls in the order nCreate,
// nCopyToInput, nInvokeModel, nGetOutputTensor. The runner's state outlives each call and is
// shared by the whole process, so the fixture resets it around each test. TensorData is tested
// apart from the runner, on a hand-built tensor; it is only declared here, so the float, unsigned
// char, int and long versions must be available at link time.
template <typename T>
T* TensorData(TfLiteTensor* tensor, int index);

namespace {

constexpr int kDebug = 3, kError = 6;

// The runner's line for `func` with `message`: "[tfLite/tf-sdk <func>:<line>] <message>".
bool is_line(const androidhost::LogLine& l, int prio, const std::string& func, const std::string& message) {
  // The source line number must be present but is not compared, so moving code in the runner does
  // not break the tests. The message is matched whole, not as a prefix.
  static const std::regex re(R"(^\[tfLite/tf-sdk ([A-Za-z]+):([0-9]+)\] (.*)$)");
  std::smatch m;
  return l.tag == "fz" && l.priority == prio && std::regex_match(l.text, m, re) && m[1] == func && m[3] == message;
}

// Releasing before the test as well as after it gives a known empty state, which the
// calls-before-create test depends on. It also means nRelease must accept having nothing to
// release.
class YawcoreRunner : public ::testing::Test {
 protected:
  void SetUp() override { nRelease(); }
  void TearDown() override { nRelease(); }
};

TEST_F(YawcoreRunner, CallsBeforeCreateAskForInit) {
  androidhost::LogCapture cap;
  float data[30] = {};
  EXPECT_NE(nInvokeModel(), 0);
  EXPECT_EQ(nGetOutputTensor(), nullptr);
  nCopyToInput(data, 0, 0);
  const auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(is_line(lines[0], kError, "execModel", "Please Init Model First.")) << lines[0].text;
  EXPECT_TRUE(is_line(lines[1], kError, "getOutputData", "Please Init Model First.")) << lines[1].text;
  EXPECT_TRUE(is_line(lines[2], kError, "copyToInputTensor", "Please Init Model First.")) << lines[2].text;
}

TEST_F(YawcoreRunner, CreateBuildsOnceAndLogsItsSteps) {
  androidhost::LogCapture cap;
  ASSERT_EQ(nCreate(0), 1);
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(is_line(lines[0], kDebug, "nCreate", "tflite nCreate"));
  EXPECT_TRUE(is_line(lines[1], kDebug, "initModel", "InterpreterBuilder"));
  // The address differs from run to run, so this line is matched by pattern; only its text is
  // checked, not its tag or priority.
  EXPECT_TRUE(std::regex_match(lines[2].text,
                               std::regex(R"(^\[tfLite/tf-sdk initModel:[0-9]+\] AllocateTensors:0x[0-9a-f]+$)")))
      << lines[2].text;
  EXPECT_TRUE(is_line(lines[3], kDebug, "initModel", "Init Success.")) << lines[3].text;
  cap.clear();
  EXPECT_EQ(nCreate(7), 1);  // already ready: nothing rebuilt
  lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(is_line(lines[0], kDebug, "nCreate", "tflite nCreate"));
}

TEST_F(YawcoreRunner, CopyToInputChecksIndexAndKind) {
  ASSERT_EQ(nCreate(0), 1);
  float data[45] = {};
  struct Case {
    int kind, index;
    // An empty string differs from null: it expects one error line whose message part is empty. A
    // bad index gives that line, while kind 7 at index 0 is silent.
    const char* message;  // null: nothing logged
  } cases[] = {{0, 1, ""}, {0, -1, ""}, {3, 0, "Invalid Data."}, {7, 0, nullptr}, {0, 0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " index " << c.index);
    // A new capture for each case keeps the line count from including earlier cases.
    androidhost::LogCapture cap;
    nCopyToInput(data, c.kind, c.index);
    const auto lines = cap.lines();
    if (c.message == nullptr) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(is_line(lines[0], kError, "copyToInputTensor", c.message)) << lines[0].text;
    }
  }
}

// The input takes exactly its own 120 bytes: what follows in the caller's data is not read, and
// a refused copy leaves the previous input in place.
TEST_F(YawcoreRunner, InputCopyTakesTheTensorSize) {
  ASSERT_EQ(nCreate(0), 1);
  float rows[45];
  // Only the first of each three floats is set, from 0.30 in row 0 to 0.57 in row 9 (i = 27);
  // floats 30 to 44 start at zero.
  for (int i = 0; i < 45; ++i) rows[i] = i < 30 && i % 3 == 0 ? 0.3f + 0.01f * i : 0.0f;
  nCopyToInput(rows, 0, 0);
  ASSERT_EQ(nInvokeModel(), 0);
  const std::vector<float> first(nGetOutputTensor(), nGetOutputTensor() + 3);
  for (int i = 30; i < 45; ++i) rows[i] = 1e6f;
  nCopyToInput(rows, 0, 0);
  ASSERT_EQ(nInvokeModel(), 0);
  // Exact equality also requires that a run leaves nothing behind that alters the next one.
  EXPECT_EQ(std::vector<float>(nGetOutputTensor(), nGetOutputTensor() + 3), first);
  float other[30] = {};
  nCopyToInput(other, 3, 0);  // refused: the input is float32
  ASSERT_EQ(nInvokeModel(), 0);
  EXPECT_EQ(std::vector<float>(nGetOutputTensor(), nGetOutputTensor() + 3), first);
}

TEST_F(YawcoreRunner, TenRowsOfZerosGiveThreeFiniteOutputs) {
  ASSERT_EQ(nCreate(0), 1);
  float zeros[30] = {};
  nCopyToInput(zeros, 0, 0);
  ASSERT_EQ(nInvokeModel(), 0);
  const float* out = nGetOutputTensor();
  ASSERT_NE(out, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(out[i])) << i;
  nRelease();
  EXPECT_EQ(nGetOutputTensor(), nullptr);
}

TEST(YawcoreTensorData, TypeCheckAndRowOffset) {
  TfLiteIntArray* dims = static_cast<TfLiteIntArray*>(std::malloc(sizeof(TfLiteIntArray) + 3 * sizeof(int)));
  dims->size = 3;
  dims->data[0] = 4;
  dims->data[1] = 2;
  dims->data[2] = 5;
  // Room for 40 elements of the widest type tested, 8 bytes each. Only addresses are compared; the
  // contents are never read.
  alignas(8) unsigned char storage[4 * 2 * 5 * 8] = {};
  TfLiteTensor t{};
  t.dims = dims;
  t.data.raw = reinterpret_cast<char*>(storage);
  t.type = kTfLiteFloat32;
  EXPECT_EQ(TensorData<float>(&t, 0), reinterpret_cast<float*>(storage));
  // The offset is the index times the product of the dimensions after the first: 3 * 2 * 5 = 30
  // floats.
  EXPECT_EQ(TensorData<float>(&t, 3), reinterpret_cast<float*>(storage) + 30);  // row 3 of [4, 2, 5]
  EXPECT_EQ(TensorData<int>(&t, 0), nullptr);
  struct Case {
    TfLiteType type;
    bool uchar, i32, i64;
  } cases[] = {{kTfLiteUInt8, true, false, false},
               {kTfLiteInt32, false, true, false},
               {kTfLiteInt64, false, false, true},
               {kTfLiteNoType, false, false, false}};
  for (const Case& c : cases) {
    t.type = c.type;
    EXPECT_EQ(TensorData<float>(&t, 1), nullptr);
    EXPECT_EQ(TensorData<unsigned char>(&t, 2), c.uchar ? storage : nullptr);  // the index is ignored
    EXPECT_EQ(TensorData<int>(&t, 2), c.i32 ? reinterpret_cast<int*>(storage) : nullptr);
    // Here long stands for the 64-bit element type, and index 2 still yields the start of the
    // storage.
    EXPECT_EQ(TensorData<long>(&t, 2), c.i64 ? reinterpret_cast<long*>(storage) : nullptr);
  }
  std::free(dims);
}

}  // namespace
