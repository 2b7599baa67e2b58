// Each operator against hand-computed results, through whole (small) models.
#include <gtest/gtest.h>

#include <cmath>

#include "test_model.h"

namespace {

using namespace tflite;  // NOLINT: schema enums
using testmodel::Options;
using testmodel::Runner;
using testmodel::TestModel;
using Floats = std::vector<float>;
using Ints = std::vector<int32_t>;
using Dims = std::vector<int>;

// Checks operators by building a tiny model around them, running it and comparing shape and values
// with results worked out by hand. The option helpers return callbacks that write an operator's
// options into the FlatBufferBuilder they are later given; they capture by value, since they run
// after the helper has returned. A test adds tensors and operators to a TestModel, lets Runner
// load it, sets inputs, invokes and reads outputs. Outputs are mostly declared with shape {}, so
// the shape seen afterwards is the operator's own result. Bad models must fail in Load, bad
// run-time values in Invoke.
Options AddOpts(int act = 0) {
  return [=](flatbuffers::FlatBufferBuilder& b) {
    return CreateAddOptions(b, static_cast<ActivationFunctionType>(act)).Union();
  };
}
// act is the enum value of the fused activation, 0 meaning none; the cast lets tests pass a plain
// int.
Options SubOpts(int act = 0) {
  return [=](flatbuffers::FlatBufferBuilder& b) {
    return CreateSubOptions(b, static_cast<ActivationFunctionType>(act)).Union();
  };
}
Options MulOpts(int act = 0) {
  return [=](flatbuffers::FlatBufferBuilder& b) {
    return CreateMulOptions(b, static_cast<ActivationFunctionType>(act)).Union();
  };
}
// The argument order differs from CreateStridedSliceOptions, which takes ellipsis before shrink;
// the 0 between them is the new-axis mask, which no test sets. In the masks bit i speaks for entry
// i, so 3 covers the first two axes.
Options StridedOpts(int begin_mask, int end_mask, int shrink, int ellipsis = 0) {
  return [=](flatbuffers::FlatBufferBuilder& b) {
    return CreateStridedSliceOptions(b, begin_mask, end_mask, ellipsis, 0, shrink).Union();
  };
}
Options ConcatOpts(int axis) {
  return [=](flatbuffers::FlatBufferBuilder& b) { return CreateConcatenationOptions(b, axis).Union(); };
}
// keep asks for the input's leading dimensions to stay in the output instead of being merged into
// one batch dimension.
Options FcOpts(bool keep = false, int act = 0) {
  return [=](flatbuffers::FlatBufferBuilder& b) {
    return CreateFullyConnectedOptions(b, static_cast<ActivationFunctionType>(act),
                                       FullyConnectedOptionsWeightsFormat_DEFAULT, keep)
        .Union();
  };
}

// --- ADD / SUB / MUL ----------------------------------------------------------------------

struct BinaryCase {
  const char* label;
  BuiltinOperator code;
  BuiltinOptions options_type;
  // May be null, together with BuiltinOptions_NONE, for an operator stored without options.
  Options options;
  // An empty shape is a scalar and still needs one value in the data.
  std::vector<int32_t> a_shape;
  Floats a;
  std::vector<int32_t> b_shape;
  Floats b;
  Dims out_shape;
  Floats out;
};

// Shapes are aligned at their last axis and missing leading axes count as 1: {2, 1, 2} with {3, 1}
// acts as {2, 1, 2} with {1, 3, 1} and gives {2, 3, 2}. Fused activations clamp after the
// arithmetic, so 1 - 2 becomes 0 under RELU and 3 * 2.5 becomes 6 under RELU6. The last case
// stores no options and must behave as if there were no activation.
TEST(ArithmeticTest, BroadcastsAndClamps) {
  const BinaryCase cases[] = {
      {"row broadcast",
       BuiltinOperator_ADD,
       BuiltinOptions_AddOptions,
       AddOpts(),
       {2, 3},
       {1, 2, 3, 4, 5, 6},
       {3},
       {10, 20, 30},
       {2, 3},
       {11, 22, 33, 14, 25, 36}},
      {"scalar minus tensor",
       BuiltinOperator_SUB,
       BuiltinOptions_SubOptions,
       SubOpts(),
       {},
       {1},
       {2, 2},
       {0.25f, 1, 2, -1},
       {2, 2},
       {0.75f, 0, -1, 2}},
      {"outer product",
       BuiltinOperator_MUL,
       BuiltinOptions_MulOptions,
       MulOpts(),
       {2, 1},
       {2, 3},
       {1, 3},
       {1, 10, 100},
       {2, 3},
       {2, 20, 200, 3, 30, 300}},
      {"rank 3 against rank 2",
       BuiltinOperator_ADD,
       BuiltinOptions_AddOptions,
       AddOpts(),
       {2, 1, 2},
       {0, 1, 10, 11},
       {3, 1},
       {100, 200, 300},
       {2, 3, 2},
       {100, 101, 200, 201, 300, 301, 110, 111, 210, 211, 310, 311}},
      {"fused relu",
       BuiltinOperator_SUB,
       BuiltinOptions_SubOptions,
       SubOpts(ActivationFunctionType_RELU),
       {3},
       {1, 2, 3},
       {3},
       {2, 2, 2},
       {3},
       {0, 0, 1}},
      {"fused relu6",
       BuiltinOperator_MUL,
       BuiltinOptions_MulOptions,
       MulOpts(ActivationFunctionType_RELU6),
       {3},
       {1, 2, 3},
       {},
       {2.5f},
       {3},
       {2.5f, 5, 6}},
      {"no options", BuiltinOperator_ADD, BuiltinOptions_NONE, nullptr, {2}, {1, 2}, {2}, {3, 4}, {2}, {4, 6}},
  };
  for (const BinaryCase& c : cases) {
    SCOPED_TRACE(c.label);
    TestModel m;
    const int a = m.Input(TensorType_FLOAT32, c.a_shape);
    const int b = m.Input(TensorType_FLOAT32, c.b_shape);
    const int out = m.Output(TensorType_FLOAT32, {});
    m.Op(c.code, {a, b}, {out}, c.options_type, c.options);
    Runner r;
    ASSERT_EQ(r.Load(m), kTfLiteOk) << r.reporter.messages;
    r.SetInput(0, c.a);
    r.SetInput(1, c.b);
    ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk) << r.reporter.messages;
    EXPECT_EQ(r.OutputDims(0), c.out_shape);
    // Exact comparison works because the operands and results are exactly representable in binary
    // floating point.
    EXPECT_EQ(r.Output<float>(0), c.out);
  }
}

TEST(ArithmeticTest, Int32AndErrors) {
  TestModel m;
  const int a = m.Input(TensorType_INT32, {3});
  const int one = m.Const(TensorType_INT32, {}, Ints{1});
  const int sum = m.Tensor(TensorType_INT32, {});
  const int out = m.Output(TensorType_INT32, {});
  m.Op(BuiltinOperator_ADD, {a, one}, {sum}, BuiltinOptions_AddOptions, AddOpts());
  // MUL reads the same inner tensor on both sides, giving (a + 1) squared: -3 becomes -2 and then
  // 4, while 4 becomes 5 and then 25.
  m.Op(BuiltinOperator_MUL, {sum, sum}, {out}, BuiltinOptions_MulOptions, MulOpts());
  Runner r;
  ASSERT_EQ(r.Load(m), kTfLiteOk) << r.reporter.messages;
  r.SetInput(0, Ints{-3, 0, 4});
  ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk);
  EXPECT_EQ(r.Output<int32_t>(0), (Ints{4, 1, 25}));

  // These faults show in types, shapes and options alone, so Load must report them. {2, 3} with
  // {2} fails because the last axes, 3 and 2, differ and neither is 1.
  struct Bad {
    const char* label;
    TensorType a, b;
    std::vector<int32_t> a_shape, b_shape;
    int activation;
    const char* message;
  } bad[] = {
      {"incompatible shapes", TensorType_FLOAT32, TensorType_FLOAT32, {2, 3}, {2}, 0, "cannot be broadcast"},
      {"mixed types", TensorType_FLOAT32, TensorType_INT32, {2}, {2}, 0, "share type"},
      {"fused tanh", TensorType_FLOAT32, TensorType_FLOAT32, {2}, {2}, ActivationFunctionType_TANH, "fused activation"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.label);
    TestModel e;
    const int x = e.Input(c.a, c.a_shape);
    const int y = e.Input(c.b, c.b_shape);
    const int o = e.Output(c.a, {});
    e.Op(BuiltinOperator_ADD, {x, y}, {o}, BuiltinOptions_AddOptions, AddOpts(c.activation));
    Runner re;
    EXPECT_EQ(re.Load(e), kTfLiteError);
    EXPECT_NE(re.reporter.messages.find(c.message), std::string::npos) << re.reporter.messages;
  }
}

// --- LESS, LOGISTIC, TANH, CAST ------------------------------------------------------------

TEST(ElementwiseTest, LessBroadcastsToBool) {
  TestModel m;
  const int a = m.Input(TensorType_INT32, {2, 1});
  const int b = m.Input(TensorType_INT32, {1, 3});
  const int out = m.Output(TensorType_BOOL, {});
  m.Op(BuiltinOperator_LESS, {a, b}, {out});
  Runner r;
  ASSERT_EQ(r.Load(m), kTfLiteOk) << r.reporter.messages;
  r.SetInput(0, Ints{1, 5});
  r.SetInput(1, Ints{0, 2, 6});
  ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk);
  EXPECT_EQ(r.OutputDims(0), (Dims{2, 3}));
  // Bools are read as one byte each. Row by row, 1 < {0, 2, 6} gives 0, 1, 1 and 5 < {0, 2, 6}
  // gives 0, 0, 1.
  EXPECT_EQ(r.Output<uint8_t>(0), (std::vector<uint8_t>{0, 1, 1, 0, 0, 1}));

  TestModel f;
  const int x = f.Input(TensorType_FLOAT32, {});
  const int y = f.Const(TensorType_FLOAT32, {}, Floats{0.5f});
  const int o = f.Output(TensorType_BOOL, {});
  f.Op(BuiltinOperator_LESS, {x, y}, {o});
  Runner rf;
  ASSERT_EQ(rf.Load(f), kTfLiteOk);
  rf.SetInput(0, Floats{0.25f});
  ASSERT_EQ(rf.interpreter->Invoke(), kTfLiteOk);
  // Two scalars give a scalar: no dimensions, but still one element.
  EXPECT_EQ(rf.OutputDims(0), Dims{});
  EXPECT_EQ(rf.Output<uint8_t>(0), std::vector<uint8_t>{1});
}

TEST(ElementwiseTest, LogisticAndTanh) {
  // 30 is far enough out that both functions round to 1 in float; 0 sits at the centre, where they
  // give 0.5 and 0.
  const Floats x = {0.0f, 1.0f, -2.0f, 30.0f};
  for (BuiltinOperator code : {BuiltinOperator_LOGISTIC, BuiltinOperator_TANH}) {
    TestModel m;
    const int in = m.Input(TensorType_FLOAT32, {2, 2});
    const int out = m.Output(TensorType_FLOAT32, {});
    m.Op(code, {in}, {out});
    Runner r;
    ASSERT_EQ(r.Load(m), kTfLiteOk);
    r.SetInput(0, x);
    ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk);
    EXPECT_EQ(r.OutputDims(0), (Dims{2, 2}));
    const Floats y = r.Output<float>(0);
    const Floats expected = code == BuiltinOperator_LOGISTIC ? Floats{0.5f, 0.7310586f, 0.1192029f, 1.0f}
                                                             : Floats{0.0f, 0.7615942f, -0.9640276f, 1.0f};
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(y[i], expected[i], 1e-6) << i;
  }
}

TEST(ElementwiseTest, CastFollowsTensorTypes) {
  struct Case {
    TensorType from, to;
    std::vector<uint8_t> in;   // raw bytes of 4 elements
    std::vector<uint8_t> out;  // raw bytes expected
  };
  // Turns a typed vector into its raw bytes, so one Case type can hold floats, ints and bools, and
  // the result can be checked bit for bit.
  auto bytes = [](const auto& v) {
    std::vector<uint8_t> b(v.size() * sizeof(v[0]));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  // Float to int drops the fraction, so -1.7 becomes -1; values beyond the int range stop at its
  // limits and NaN becomes 0. 16777217 is 2^24 + 1, which float cannot hold, and rounds to
  // 16777216. A non-zero float such as -0.5 becomes true, stored as 1.
  const Case cases[] = {
      {TensorType_FLOAT32, TensorType_INT32, bytes(Floats{-1.7f, 2.7f, 0.2f, -0.0f}), bytes(Ints{-1, 2, 0, 0})},
      {TensorType_FLOAT32, TensorType_INT32, bytes(Floats{3e9f, -3e9f, NAN, 7.0f}),
       bytes(Ints{INT32_MAX, INT32_MIN, 0, 7})},
      {TensorType_INT32, TensorType_FLOAT32, bytes(Ints{-3, 0, 5, 16777217}), bytes(Floats{-3, 0, 5, 16777216.0f})},
      {TensorType_BOOL, TensorType_FLOAT32, {1, 0, 0, 1}, bytes(Floats{1, 0, 0, 1})},
      {TensorType_FLOAT32, TensorType_BOOL, bytes(Floats{0.0f, -0.5f, 2, 0}), {0, 1, 1, 0}},
      {TensorType_INT32, TensorType_INT32, bytes(Ints{4, -4, 0, 9}), bytes(Ints{4, -4, 0, 9})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << "->" << c.to);
    TestModel m;
    const int in = m.Input(c.from, {4});
    const int out = m.Output(c.to, {});
    m.Op(BuiltinOperator_CAST, {in}, {out});
    Runner r;
    ASSERT_EQ(r.Load(m), kTfLiteOk);
    r.SetInput(0, c.in);
    ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk);
    EXPECT_EQ(r.Output<uint8_t>(0), c.out);
  }
}

// --- FULLY_CONNECTED -----------------------------------------------------------------------

TEST(FullyConnectedTest, BiasBatchKeepDimsAndClamp) {
  // With input {1, 2, 3} the units give 1 + 4 + 9 = 14 and -1 + 0 + 3 = 2; with {4, 5, 6} they
  // give 32 and 2. The bias {0.5, -1} turns these into 14.5, 1, 32.5 and 1.
  const Floats w = {1, 2, 3, -1, 0, 1};  // [2 units, 3 depth]
  struct Case {
    const char* label;
    std::vector<int32_t> in_shape;
    bool bias, keep;
    int activation;
    Dims out_shape;
    Floats out;
  } cases[] = {
      {"batch of two with bias", {2, 3}, true, false, 0, {2, 2}, {14 + 0.5f, 2 - 1, 32 + 0.5f, 2 - 1}},
      {"no bias, input flattened", {1, 2, 3}, false, false, 0, {2, 2}, {14, 2, 32, 2}},
      {"keep_num_dims", {1, 2, 3}, true, true, 0, {1, 2, 2}, {14.5f, 1, 32.5f, 1}},
      {"relu_n1_to_1", {2, 3}, true, false, ActivationFunctionType_RELU_N1_TO_1, {2, 2}, {1, 1, 1, 1}},
  };
  // The same six input values serve the whole table. Shape {1, 2, 3} holds 6 / 3 = 2 batches,
  // giving {2, 2}, or {1, 2, 2} when dimensions are kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestModel m;
    const int in = m.Input(TensorType_FLOAT32, c.in_shape);
    const int wt = m.Const(TensorType_FLOAT32, {2, 3}, w);
    // -1 as an input index marks an optional tensor as absent.
    const int bias = c.bias ? m.Const(TensorType_FLOAT32, {2}, Floats{0.5f, -1}) : -1;
    const int out = m.Output(TensorType_FLOAT32, {});
    // The case that keeps dimensions asks for version 5 of the operator, the others for version 1;
    // the 0 before it is the subgraph.
    m.Op(BuiltinOperator_FULLY_CONNECTED, {in, wt, bias}, {out}, BuiltinOptions_FullyConnectedOptions,
         FcOpts(c.keep, c.activation), 0, c.keep ? 5 : 1);
    Runner r;
    ASSERT_EQ(r.Load(m), kTfLiteOk) << r.reporter.messages;
    r.SetInput(0, Floats{1, 2, 3, 4, 5, 6});
    ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk);
    EXPECT_EQ(r.OutputDims(0), c.out_shape);
    EXPECT_EQ(r.Output<float>(0), c.out);
  }

  // Refused at allocation: input size not a multiple of depth; bias of the wrong size.
  for (int variant = 0; variant < 2; ++variant) {
    // Variant 0 has 4 input values for a depth of 3 with a correct bias; variant 1 has a correct
    // input and 3 bias values for 2 units, so just one thing is wrong each time.
    TestModel m;
    const int in = m.Input(TensorType_FLOAT32, {variant == 0 ? 4 : 3});
    const int wt = m.Const(TensorType_FLOAT32, {2, 3}, w);
    const int bias = m.Const(TensorType_FLOAT32, {variant == 0 ? 2 : 3}, Floats(variant == 0 ? 2 : 3, 0.0f));
    const int out = m.Output(TensorType_FLOAT32, {});
    m.Op(BuiltinOperator_FULLY_CONNECTED, {in, wt, bias}, {out}, BuiltinOptions_FullyConnectedOptions, FcOpts());
    Runner r;
    EXPECT_EQ(r.Load(m), kTfLiteError) << variant;
    EXPECT_NE(r.reporter.messages.find("FULLY_CONNECTED"), std::string::npos);
  }
}

// --- data movement ---------------------------------------------------------------------------

TEST(ConcatenationTest, NegativeAxisAndEmptyInputs) {
  {
    TestModel m;
    const int a = m.Input(TensorType_FLOAT32, {2, 1});
    const int b = m.Input(TensorType_FLOAT32, {2, 2});
    const int out = m.Output(TensorType_FLOAT32, {});
    // Axis -1 is the last axis, 1 here: each output row takes one value from a and two from b, {1,
    // 3, 4} then {2, 5, 6}.
    m.Op(BuiltinOperator_CONCATENATION, {a, b}, {out}, BuiltinOptions_ConcatenationOptions, ConcatOpts(-1));
    Runner r;
    ASSERT_EQ(r.Load(m), kTfLiteOk);
    r.SetInput(0, Floats{1, 2});
    r.SetInput(1, Floats{3, 4, 5, 6});
    ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk);
    EXPECT_EQ(r.OutputDims(0), (Dims{2, 3}));
    EXPECT_EQ(r.Output<float>(0), (Floats{1, 3, 4, 2, 5, 6}));
  }
  {
    TestModel m;
    const int empty = m.Input(TensorType_INT32, {0, 2});
    const int b = m.Const(TensorType_INT32, {1, 2}, Ints{7, 8});
    const int out = m.Output(TensorType_INT32, {});
    // An empty tensor adds nothing along axis 0, even when listed twice, so the output is b alone.
    // No value is set for it, as it has no elements.
    m.Op(BuiltinOperator_CONCATENATION, {empty, b, empty}, {out}, BuiltinOptions_ConcatenationOptions, ConcatOpts(0));
    Runner r;
    ASSERT_EQ(r.Load(m), kTfLiteOk);
    ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk);
    EXPECT_EQ(r.OutputDims(0), (Dims{1, 2}));
    EXPECT_EQ(r.Output<int32_t>(0), (Ints{7, 8}));
  }
  {
    TestModel m;
    const int a = m.Input(TensorType_FLOAT32, {2, 1});
    const int b = m.Input(TensorType_FLOAT32, {3, 1});
    const int out = m.Output(TensorType_FLOAT32, {});
    // Axes other than the concatenated one must match; along axis 1 the row counts 2 and 3 do not.
    m.Op(BuiltinOperator_CONCATENATION, {a, b}, {out}, BuiltinOptions_ConcatenationOptions, ConcatOpts(1));
    Runner r;
    EXPECT_EQ(r.Load(m), kTfLiteError);
  }
}

TEST(ReshapeTest, ShapeFromRuntimeTensorOrOptions) {
  {
    TestModel m;
    const int in = m.Input(TensorType_FLOAT32, {2, 3});
    // The target shape is an input, so its values are unknown at load and the output size is
    // settled during Invoke.
    const int shape = m.Input(TensorType_INT32, {2});
    const int out = m.Output(TensorType_FLOAT32, {});
    m.Op(BuiltinOperator_RESHAPE, {in, shape}, {out});
    Runner r;
    ASSERT_EQ(r.Load(m), kTfLiteOk);
    r.SetInput(0, Floats{1, 2, 3, 4, 5, 6});
    // -1 stands for the size that is left over: 6 elements / 3 = 2.
    r.SetInput(1, Ints{3, -1});
    ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk);
    EXPECT_EQ(r.OutputDims(0), (Dims{3, 2}));
    EXPECT_EQ(r.Output<float>(0), (Floats{1, 2, 3, 4, 5, 6}));
    // Two open sizes are ambiguous, and {4, 2} below needs 8 elements where there are 6. Load has
    // already passed, so the error has to come from Invoke.
    r.SetInput(1, Ints{-1, -1});
    EXPECT_EQ(r.interpreter->Invoke(), kTfLiteError);
    r.SetInput(1, Ints{4, 2});
    EXPECT_EQ(r.interpreter->Invoke(), kTfLiteError);
  }
  {
    TestModel m;
    const int in = m.Input(TensorType_INT32, {2, 2});
    const int out = m.Output(TensorType_INT32, {});
    // Without a shape tensor the target comes from the options, so the shape is already known
    // after Load and is checked without an Invoke.
    m.Op(BuiltinOperator_RESHAPE, {in}, {out}, BuiltinOptions_ReshapeOptions, [](flatbuffers::FlatBufferBuilder& b) {
      return CreateReshapeOptions(b, b.CreateVector(std::vector<int32_t>{4})).Union();
    });
    Runner r;
    ASSERT_EQ(r.Load(m), kTfLiteOk);
    EXPECT_EQ(r.OutputDims(0), (Dims{4}));
  }
}

struct StridedCase {
  const char* label;
  // The three lists have equal length, which may be below the input's rank; axes without an entry
  // are taken whole.
  Ints begin, end, strides;
  // Bit masks over the entries: a set begin or end bit ignores that bound and takes the axis's
  // full range on that side; a shrink bit takes a single index and drops the axis.
  int begin_mask, end_mask, shrink;
  Dims out_shape;
  Floats out;
};

// Negative bounds have the axis size added, then bounds are clamped. For begin 3, end -5, stride
// -2 on 3 rows, begin clamps to 2 and end, -2 after adding 3, to just before row 0, so rows 2 and
// 0 are taken. End mask 2 frees the column end, so {0, 2} to {1, 0} yields columns 2 and 3. A
// begin past end with a positive stride yields zero rows, not an error.
TEST(StridedSliceTest, MasksNegativeIndicesAndStrides) {
  // Input [3, 4] holding 0..11.
  const StridedCase cases[] = {
      {"stride 2 on columns", {1, 0}, {3, 4}, {1, 2}, 0, 0, 0, {2, 2}, {4, 6, 8, 10}},
      {"begin mask", {2, 1}, {2, 3}, {1, 1}, 1, 0, 0, {2, 2}, {1, 2, 5, 6}},
      {"end mask", {0, 2}, {1, 0}, {1, 1}, 0, 2, 0, {1, 2}, {2, 3}},
      {"negative begin, shrink", {-1, 0}, {0, 0}, {1, 1}, 0, 2, 1, {4}, {8, 9, 10, 11}},
      {"reverse rows, fewer entries than rank",
       {-1},
       {0},
       {-1},
       0,
       1,
       0,
       {3, 4},
       {8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3}},
      {"negative stride stops before end", {3}, {-5}, {-2}, 0, 0, 0, {2, 4}, {8, 9, 10, 11, 0, 1, 2, 3}},
      {"shrink to a scalar", {1, 2}, {2, 3}, {1, 1}, 0, 0, 3, {}, {6}},
      {"clamped end", {0, 3}, {100, 100}, {1, 1}, 0, 0, 0, {3, 1}, {3, 7, 11}},
      {"empty result", {2, 0}, {1, 4}, {1, 1}, 0, 0, 0, {0, 4}, {}},
  };
  Floats input(12);
  for (int i = 0; i < 12; ++i) input[i] = static_cast<float>(i);
  // Each case runs with begin as a constant, known at load, and as an input, known only at Invoke;
  // both must give the same shape and values.
  for (bool constant_bounds : {true, false}) {
    for (const StridedCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.label << (constant_bounds ? " (constant)" : " (runtime)"));
      TestModel m;
      const int in = m.Input(TensorType_FLOAT32, {3, 4});
      const int n = static_cast<int>(c.begin.size());
      const int b = constant_bounds ? m.Const(TensorType_INT32, {n}, c.begin) : m.Input(TensorType_INT32, {n});
      const int e = m.Const(TensorType_INT32, {n}, c.end);
      const int s = m.Const(TensorType_INT32, {n}, c.strides);
      const int out = m.Output(TensorType_FLOAT32, {});
      m.Op(BuiltinOperator_STRIDED_SLICE, {in, b, e, s}, {out}, BuiltinOptions_StridedSliceOptions,
           StridedOpts(c.begin_mask, c.end_mask, c.shrink));
      Runner r;
      ASSERT_EQ(r.Load(m), kTfLiteOk) << r.reporter.messages;
      r.SetInput(0, input);
      if (!constant_bounds) r.SetInput(1, c.begin);
      ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk) << r.reporter.messages;
      EXPECT_EQ(r.OutputDims(0), c.out_shape);
      EXPECT_EQ(r.Output<float>(0), c.out);
    }
  }
}

TEST(StridedSliceTest, RefusesEllipsisZeroStrideAndBadShrink) {
  struct Bad {
    const char* label;
    Ints begin, strides;
    int shrink, ellipsis;
    const char* message;
  } bad[] = {
      {"ellipsis", {0, 0}, {1, 1}, 0, 1, "not implemented"},
      {"zero stride", {0, 0}, {1, 0}, 0, 0, "stride"},
      {"shrink index out of range", {5, 0}, {1, 1}, 1, 0, "out of range"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.label);
    TestModel m;
    const int in = m.Input(TensorType_FLOAT32, {3, 4});
    // Begin 5 on an axis of 3 would be clamped in a plain slice, but a shrunk axis needs a real
    // index, so it is refused. The bounds are constants, which lets Load find the fault.
    const int b = m.Const(TensorType_INT32, {2}, c.begin);
    const int e = m.Const(TensorType_INT32, {2}, Ints{3, 4});
    const int s = m.Const(TensorType_INT32, {2}, c.strides);
    const int out = m.Output(TensorType_FLOAT32, {});
    m.Op(BuiltinOperator_STRIDED_SLICE, {in, b, e, s}, {out}, BuiltinOptions_StridedSliceOptions,
         StridedOpts(0, 0, c.shrink, c.ellipsis));
    Runner r;
    EXPECT_EQ(r.Load(m), kTfLiteError);
    EXPECT_NE(r.reporter.messages.find(c.message), std::string::npos) << r.reporter.messages;
  }
}

TEST(SliceTest, SizeMinusOneAndRangeChecks) {
  TestModel m;
  const int in = m.Input(TensorType_FLOAT32, {3, 4});
  const int begin = m.Input(TensorType_INT32, {2});
  const int size = m.Input(TensorType_INT32, {2});
  const int out = m.Output(TensorType_FLOAT32, {});
  m.Op(BuiltinOperator_SLICE, {in, begin, size}, {out});
  // One interpreter serves the whole table: begin and size are inputs, so the output shape changes
  // from run to run without loading again.
  Runner r;
  ASSERT_EQ(r.Load(m), kTfLiteOk);
  Floats input(12);
  for (int i = 0; i < 12; ++i) input[i] = static_cast<float>(i);
  r.SetInput(0, input);
  // Size -1 means up to the end: from column 1 of 4 it takes 3. A begin equal to the axis size, as
  // in {3, 0}, is valid and leaves 0 rows. Refused are begin + size past the end (2 + 2 > 3),
  // negative begins and sizes below -1. The last two rows use extreme values, where dim - begin or
  // begin + size does not fit in 32 bits.
  struct Case {
    Ints begin, size;
    bool ok;
    Dims shape;
    Floats out;
  } cases[] = {
      {{1, 1}, {2, -1}, true, {2, 3}, {5, 6, 7, 9, 10, 11}},
      {{0, 0}, {0, 4}, true, {0, 4}, {}},
      {{3, 0}, {-1, -1}, true, {0, 4}, {}},
      {{2, 2}, {2, 1}, false, {}, {}},
      {{-1, 0}, {1, 1}, false, {}, {}},
      {{0, 0}, {1, -2}, false, {}, {}},
      {{INT32_MIN, 0}, {-1, -1}, false, {}, {}},  // dim - begin would overflow
      {{1, 0}, {INT32_MAX, 1}, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.begin[0] << "," << c.begin[1] << " size " << c.size[0] << "," << c.size[1]);
    r.SetInput(1, c.begin);
    r.SetInput(2, c.size);
    // Cases after a refused one reuse the interpreter, so a failed Invoke must leave it able to
    // take new inputs.
    ASSERT_EQ(r.interpreter->Invoke(), c.ok ? kTfLiteOk : kTfLiteError);
    if (!c.ok) continue;
    EXPECT_EQ(r.OutputDims(0), c.shape);
    EXPECT_EQ(r.Output<float>(0), c.out);
  }
}

TEST(SplitTest, AxisInputZeroAndNegativeAxis) {
  // For a rank 2 input axis -1 is axis 1, so both rounds expect the same: 6 columns shared among 3
  // outputs of 2.
  for (int axis : {1, -1}) {
    TestModel m;
    // SPLIT takes the axis as operator input 0 and the data as input 1; graph input 0 is still the
    // data, since the axis is a constant.
    const int ax = m.Const(TensorType_INT32, {}, Ints{axis});
    const int in = m.Input(TensorType_FLOAT32, {2, 6});
    const int o0 = m.Output(TensorType_FLOAT32, {});
    const int o1 = m.Output(TensorType_FLOAT32, {});
    const int o2 = m.Output(TensorType_FLOAT32, {});
    m.Op(BuiltinOperator_SPLIT, {ax, in}, {o0, o1, o2}, BuiltinOptions_SplitOptions,
         [](flatbuffers::FlatBufferBuilder& b) { return CreateSplitOptions(b, 3).Union(); });
    Runner r;
    ASSERT_EQ(r.Load(m), kTfLiteOk) << r.reporter.messages;
    r.SetInput(0, Floats{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk);
    EXPECT_EQ(r.OutputDims(1), (Dims{2, 2}));
    EXPECT_EQ(r.Output<float>(0), (Floats{0, 1, 6, 7}));
    EXPECT_EQ(r.Output<float>(1), (Floats{2, 3, 8, 9}));
    EXPECT_EQ(r.Output<float>(2), (Floats{4, 5, 10, 11}));
  }
  TestModel m;
  // Axis 0 has 2 rows, which cannot be shared equally among 3 outputs.
  const int ax = m.Const(TensorType_INT32, {}, Ints{0});
  const int in = m.Input(TensorType_FLOAT32, {2, 6});
  const int o0 = m.Output(TensorType_FLOAT32, {});
  const int o1 = m.Output(TensorType_FLOAT32, {});
  const int o2 = m.Output(TensorType_FLOAT32, {});
  m.Op(BuiltinOperator_SPLIT, {ax, in}, {o0, o1, o2}, BuiltinOptions_SplitOptions,
       [](flatbuffers::FlatBufferBuilder& b) { return CreateSplitOptions(b, 3).Union(); });
  Runner r;
  EXPECT_EQ(r.Load(m), kTfLiteError);
  EXPECT_NE(r.reporter.messages.find("does not split"), std::string::npos);
}

TEST(GatherTest, ScalarIndexDropsAxisAndIndicesAreChecked) {
  // The index shape replaces the gathered axis: on {3, 2}, a scalar index gives {2}, indices of
  // shape {2} give {2, 2}, and a {1} index along the last axis gives {3, 1}.
  struct Case {
    const char* label;
    int axis;
    std::vector<int32_t> index_shape;
    Ints indices;
    Dims shape;
    Floats out;
  } cases[] = {
      {"scalar index", 0, {}, {2}, {2}, {4, 5}},
      {"index vector", 0, {2}, {2, 0}, {2, 2}, {4, 5, 0, 1}},
      {"axis -1", -1, {1}, {1}, {3, 1}, {1, 3, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestModel m;
    const int params = m.Input(TensorType_FLOAT32, {3, 2});
    const int idx = m.Input(TensorType_INT32, c.index_shape);
    const int out = m.Output(TensorType_FLOAT32, {});
    const int axis = c.axis;
    m.Op(BuiltinOperator_GATHER, {params, idx}, {out}, BuiltinOptions_GatherOptions,
         [axis](flatbuffers::FlatBufferBuilder& b) { return CreateGatherOptions(b, axis).Union(); });
    Runner r;
    ASSERT_EQ(r.Load(m), kTfLiteOk);
    r.SetInput(0, Floats{0, 1, 2, 3, 4, 5});
    r.SetInput(1, c.indices);
    ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk);
    EXPECT_EQ(r.OutputDims(0), c.shape);
    EXPECT_EQ(r.Output<float>(0), c.out);
    for (int32_t wrong : {3, -1}) {
      Ints bad = c.indices;
      // Axis 0 has 3 entries, so 3 and -1 are just outside on either side; negative indices are
      // not counted from the end. The last axis has 2 entries, so 2 is used there in both rounds.
      bad[0] = c.axis == 0 ? wrong : 2;
      r.SetInput(1, bad);
      EXPECT_EQ(r.interpreter->Invoke(), kTfLiteError);
    }
  }
}

TEST(PackTest, StacksAlongAxis) {
  struct Case {
    int axis;
    Dims shape;
    Ints out;
  } cases[] = {{0, {2, 2}, {1, 2, 3, 4}}, {1, {2, 2}, {1, 3, 2, 4}}, {-1, {2, 2}, {1, 3, 2, 4}}};
  // The axis counts in the output, which has one axis more than the inputs: for vectors -1 is axis
  // 1, which interleaves {1, 2} and {3, 4} into {1, 3, 2, 4}.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.axis);
    TestModel m;
    const int a = m.Input(TensorType_INT32, {2});
    const int b = m.Input(TensorType_INT32, {2});
    const int out = m.Output(TensorType_INT32, {});
    const int axis = c.axis;
    m.Op(BuiltinOperator_PACK, {a, b}, {out}, BuiltinOptions_PackOptions,
         [axis](flatbuffers::FlatBufferBuilder& fb) { return CreatePackOptions(fb, 2, axis).Union(); });
    Runner r;
    ASSERT_EQ(r.Load(m), kTfLiteOk);
    r.SetInput(0, Ints{1, 2});
    r.SetInput(1, Ints{3, 4});
    ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk);
    EXPECT_EQ(r.OutputDims(0), c.shape);
    EXPECT_EQ(r.Output<int32_t>(0), c.out);
  }
  TestModel m;  // scalars into a vector; values_count must match
  const int a = m.Input(TensorType_INT32, {});
  const int b = m.Const(TensorType_INT32, {}, Ints{25});
  const int out = m.Output(TensorType_INT32, {});
  m.Op(BuiltinOperator_PACK, {a, b}, {out}, BuiltinOptions_PackOptions,
       [](flatbuffers::FlatBufferBuilder& fb) { return CreatePackOptions(fb, 2, 0).Union(); });
  Runner r;
  ASSERT_EQ(r.Load(m), kTfLiteOk);
  r.SetInput(0, Ints{4});
  ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk);
  EXPECT_EQ(r.Output<int32_t>(0), (Ints{4, 25}));
}

TEST(ShapeFillTest, ShapeFeedsFillAtRunTime) {
  // FILL(SHAPE(x), v): a dynamic output that follows x's shape after a resize.
  TestModel m;
  const int x = m.Input(TensorType_FLOAT32, {2, 3});
  const int v = m.Input(TensorType_FLOAT32, {});
  // The shape is also a graph output, so both steps can be checked: output 0 is the result of
  // SHAPE, output 1 that of FILL.
  const int shape = m.Output(TensorType_INT32, {});
  const int out = m.Output(TensorType_FLOAT32, {});
  m.Op(BuiltinOperator_SHAPE, {x}, {shape}, BuiltinOptions_ShapeOptions,
       [](flatbuffers::FlatBufferBuilder& b) { return CreateShapeOptions(b, TensorType_INT32).Union(); });
  m.Op(BuiltinOperator_FILL, {shape, v}, {out});
  Runner r;
  ASSERT_EQ(r.Load(m), kTfLiteOk) << r.reporter.messages;
  r.SetInput(1, Floats{7.5f});
  ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk);
  EXPECT_EQ(r.Output<int32_t>(0), (Ints{2, 3}));
  EXPECT_EQ(r.OutputDims(1), (Dims{2, 3}));
  EXPECT_EQ(r.Output<float>(1), Floats(6, 7.5f));
  ASSERT_EQ(r.interpreter->ResizeInputTensor(x, {4, 1, 2}), kTfLiteOk);
  EXPECT_EQ(r.interpreter->Invoke(), kTfLiteError);  // not allocated since the resize
  ASSERT_EQ(r.interpreter->AllocateTensors(), kTfLiteOk);
  // Written after the allocation, which may lay out tensor memory anew. The new shape holds 4 * 1
  // * 2 = 8 elements, hence the 8 values expected below.
  r.SetInput(1, Floats{-1.0f});
  ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk);
  EXPECT_EQ(r.Output<int32_t>(0), (Ints{4, 1, 2}));
  EXPECT_EQ(r.Output<float>(1), Floats(8, -1.0f));

  TestModel no_type;  // SHAPE without out_type = INT32 is refused
  const int y = no_type.Input(TensorType_FLOAT32, {2});
  const int s = no_type.Output(TensorType_INT32, {});
  no_type.Op(BuiltinOperator_SHAPE, {y}, {s});
  Runner rn;
  EXPECT_EQ(rn.Load(no_type), kTfLiteError);
  EXPECT_NE(rn.reporter.messages.find("Unknown shape output data type"), std::string::npos);
}

TEST(TransposeTest, PermutesAxes) {
  TestModel m;
  const int in = m.Input(TensorType_FLOAT32, {2, 3, 4});
  // Output axis d takes input axis perm[d], so {2, 3, 4} with {2, 0, 1} becomes {4, 2, 3}.
  const int perm = m.Const(TensorType_INT32, {3}, Ints{2, 0, 1});
  const int out = m.Output(TensorType_FLOAT32, {});
  m.Op(BuiltinOperator_TRANSPOSE, {in, perm}, {out});
  Runner r;
  ASSERT_EQ(r.Load(m), kTfLiteOk);
  Floats x(24);
  for (int i = 0; i < 24; ++i) x[i] = static_cast<float>(i);
  r.SetInput(0, x);
  ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk);
  EXPECT_EQ(r.OutputDims(0), (Dims{4, 2, 3}));
  const Floats y = r.Output<float>(0);
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 2; ++i) {
      // The left index is [k][i][j] in the {4, 2, 3} output, the right one [i][j][k] in the {2, 3,
      // 4} input. For k = 0, i = 0, j = 1 that compares y[1] with x[4].
      for (int j = 0; j < 3; ++j) EXPECT_EQ(y[(k * 2 + i) * 3 + j], x[(i * 3 + j) * 4 + k]);
    }
  }
  TestModel bad;
  const int b_in = bad.Input(TensorType_FLOAT32, {2, 3, 4});
  // Axis 0 appears twice and axis 2 not at all, so this is no permutation; being constant, it is
  // refused at load.
  const int b_perm = bad.Const(TensorType_INT32, {3}, Ints{0, 0, 1});
  const int b_out = bad.Output(TensorType_FLOAT32, {});
  bad.Op(BuiltinOperator_TRANSPOSE, {b_in, b_perm}, {b_out});
  Runner rb;
  EXPECT_EQ(rb.Load(bad), kTfLiteError);
}

TEST(ExpandDimsTest, InsertsAxis) {
  struct Case {
    int axis;
    bool ok;
    Dims shape;
  } cases[] = {{0, true, {1, 2, 3}}, {-1, true, {2, 3, 1}}, {1, true, {2, 1, 3}}, {3, false, {}}, {-4, false, {}}};
  // The axis counts in the output of rank 3, so -3 to 2 is valid and 3 and -4 are the nearest
  // values outside. -1 appends the new axis: {2, 3} becomes {2, 3, 1}.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.axis);
    TestModel m;
    const int in = m.Input(TensorType_FLOAT32, {2, 3});
    const int axis = m.Const(TensorType_INT32, {}, Ints{c.axis});
    const int out = m.Output(TensorType_FLOAT32, {});
    m.Op(BuiltinOperator_EXPAND_DIMS, {in, axis}, {out});
    Runner r;
    ASSERT_EQ(r.Load(m), c.ok ? kTfLiteOk : kTfLiteError);
    if (!c.ok) continue;
    r.SetInput(0, Floats{1, 2, 3, 4, 5, 6});
    ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk);
    EXPECT_EQ(r.OutputDims(0), c.shape);
    EXPECT_EQ(r.Output<float>(0), (Floats{1, 2, 3, 4, 5, 6}));
  }
}

// --- WHILE ---------------------------------------------------------------------------------

Options WhileOpts(int cond, int body) {
  return [=](flatbuffers::FlatBufferBuilder& b) { return CreateWhileOptions(b, cond, body).Union(); };
}

// cond: i < limit. body: i + 1 and acc * 2 (the state carried from one iteration to the next).
TestModel DoublingLoop(int cond_index = 1, int body_index = 2) {
  // Subgraph 0 holds the WHILE; cond and then body are added after it and must land at the default
  // indices 1 and 2. The parameters change only the references in the WHILE, so a test can point
  // them elsewhere.
  TestModel m;
  const int i0 = m.Input(TensorType_INT32, {});
  const int acc0 = m.Input(TensorType_FLOAT32, {1});
  const int i_out = m.Output(TensorType_INT32, {});
  const int acc_out = m.Output(TensorType_FLOAT32, {});
  m.Op(BuiltinOperator_WHILE, {i0, acc0}, {i_out, acc_out}, BuiltinOptions_WhileOptions,
       WhileOpts(cond_index, body_index));

  const int c = m.AddSubgraph("cond");
  const int ci = m.Input(TensorType_INT32, {}, c);
  // The condition does not read acc but must still declare it, as it receives the whole loop
  // state.
  m.Input(TensorType_FLOAT32, {1}, c);
  const int limit = m.Const(TensorType_INT32, {}, Ints{5}, c);
  const int go = m.Output(TensorType_BOOL, {}, c);
  m.Op(BuiltinOperator_LESS, {ci, limit}, {go}, BuiltinOptions_NONE, nullptr, c);

  const int b = m.AddSubgraph("body");
  const int bi = m.Input(TensorType_INT32, {}, b);
  const int bacc = m.Input(TensorType_FLOAT32, {1}, b);
  const int one = m.Const(TensorType_INT32, {}, Ints{1}, b);
  const int two = m.Const(TensorType_FLOAT32, {}, Floats{2}, b);
  // Outputs are listed in the order of the inputs: output 0 becomes the next i, output 1 the next
  // acc.
  const int bi1 = m.Output(TensorType_INT32, {}, b);
  const int bacc1 = m.Output(TensorType_FLOAT32, {}, b);
  m.Op(BuiltinOperator_ADD, {bi, one}, {bi1}, BuiltinOptions_AddOptions, AddOpts(), b);
  m.Op(BuiltinOperator_MUL, {bacc, two}, {bacc1}, BuiltinOptions_MulOptions, MulOpts(), b);
  return m;
}

TEST(WhileTest, CarriesStateUntilCondFails) {
  Runner r;
  ASSERT_EQ(r.Load(DoublingLoop()), kTfLiteOk) << r.reporter.messages;
  // From 0 the body runs five times, 1.5 * 32 = 48; from 3 it runs twice, -1 * 2 * 2 = -4. At 7
  // the condition fails at once and the inputs come out unchanged.
  struct Case {
    int32_t start;
    float acc;
    int32_t i_end;
    float acc_end;
  } cases[] = {{0, 1.5f, 5, 48.0f}, {3, -1.0f, 5, -4.0f}, {7, 2.0f, 7, 2.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    r.SetInput(0, Ints{c.start});
    r.SetInput(1, Floats{c.acc});
    ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk) << r.reporter.messages;
    EXPECT_EQ(r.Output<int32_t>(0), Ints{c.i_end});
    EXPECT_EQ(r.Output<float>(1), Floats{c.acc_end});
  }
}

// The cancellation function is asked before every operator, WHILE bodies included: the doubling
// loop runs 1 WHILE + 6 conditions + 5 bodies of two operators = 17 operators.
TEST(WhileTest, CancellationStopsInvokeInsideTheLoop) {
  Runner r;
  ASSERT_EQ(r.Load(DoublingLoop()), kTfLiteOk) << r.reporter.messages;
  struct Budget {
    int calls = 0;
    int allow = 0;
  } budget;
  // The lambda captures nothing, so it converts to a plain function pointer and gets its state
  // through the void pointer. budget is later reset by assignment, which keeps its address valid
  // for the registered callback. The answer is true, meaning cancel, from call allow + 1 on.
  r.interpreter->SetCancellationFunction(&budget, [](void* p) {
    auto* b = static_cast<Budget*>(p);
    return ++b->calls > b->allow;
  });
  // The callback is asked in run order: WHILE, then condition, ADD and MUL per iteration. With 16
  // the last condition is refused, with 5 the ADD of the second iteration, with 0 the WHILE
  // itself.
  for (int allow : {17, 16, 5, 0}) {
    SCOPED_TRACE(allow);
    budget = Budget{0, allow};
    r.reporter.messages.clear();
    r.SetInput(0, Ints{0});
    r.SetInput(1, Floats{1.0f});
    const TfLiteStatus status = r.interpreter->Invoke();
    if (allow == 17) {
      EXPECT_EQ(status, kTfLiteOk) << r.reporter.messages;
      EXPECT_EQ(budget.calls, 17);
      EXPECT_EQ(r.Output<float>(1), Floats{32.0f});
    } else {
      EXPECT_EQ(status, kTfLiteError);
      // One call past the allowance shows that nothing more was asked after the refusal.
      EXPECT_EQ(budget.calls, allow + 1);
      EXPECT_NE(r.reporter.messages.find("Client requested cancel during Invoke()"), std::string::npos)
          << r.reporter.messages;
    }
  }
  // The last budget allows nothing, so without removing the callback the following Invoke would be
  // cancelled.
  r.interpreter->SetCancellationFunction(nullptr, nullptr);
  r.SetInput(0, Ints{0});
  EXPECT_EQ(r.interpreter->Invoke(), kTfLiteOk);
}

TEST(WhileTest, StateGrowsAcrossIterations) {
  // body: list = CONCAT(list, FILL([1, 2], float(i))), i = i + 1; cond: i < 3. The list starts
  // empty ([0, 2]) and ends [3, 2].
  TestModel m;
  const int i0 = m.Input(TensorType_INT32, {});
  const int list0 = m.Input(TensorType_FLOAT32, {0, 2});
  const int i_out = m.Output(TensorType_INT32, {});
  const int list_out = m.Output(TensorType_FLOAT32, {});
  m.Op(BuiltinOperator_WHILE, {i0, list0}, {i_out, list_out}, BuiltinOptions_WhileOptions, WhileOpts(1, 2));
  const int c = m.AddSubgraph("cond");
  const int ci = m.Input(TensorType_INT32, {}, c);
  // The declared shape {0, 2} fits only the first check; later the state arrives as {1, 2}, {2, 2}
  // and finally {3, 2}.
  m.Input(TensorType_FLOAT32, {0, 2}, c);
  const int limit = m.Const(TensorType_INT32, {}, Ints{3}, c);
  const int go = m.Output(TensorType_BOOL, {}, c);
  m.Op(BuiltinOperator_LESS, {ci, limit}, {go}, BuiltinOptions_NONE, nullptr, c);
  const int b = m.AddSubgraph("body");
  const int bi = m.Input(TensorType_INT32, {}, b);
  const int blist = m.Input(TensorType_FLOAT32, {0, 2}, b);
  const int one = m.Const(TensorType_INT32, {}, Ints{1}, b);
  const int row_shape = m.Const(TensorType_INT32, {2}, Ints{1, 2}, b);
  const int fi = m.Tensor(TensorType_FLOAT32, {}, b);
  const int row = m.Tensor(TensorType_FLOAT32, {1, 2}, b);
  const int bi1 = m.Output(TensorType_INT32, {}, b);
  const int blist1 = m.Output(TensorType_FLOAT32, {1, 2}, b);
  m.Op(BuiltinOperator_CAST, {bi}, {fi}, BuiltinOptions_NONE, nullptr, b);
  // fi is i as a scalar float, so FILL makes one row of two equal values. Operators run in the
  // order added, so CAST must come before FILL, and FILL before the concatenation.
  m.Op(BuiltinOperator_FILL, {row_shape, fi}, {row}, BuiltinOptions_NONE, nullptr, b);
  m.Op(BuiltinOperator_CONCATENATION, {blist, row}, {blist1}, BuiltinOptions_ConcatenationOptions, ConcatOpts(0), b);
  m.Op(BuiltinOperator_ADD, {bi, one}, {bi1}, BuiltinOptions_AddOptions, AddOpts(), b);
  Runner r;
  ASSERT_EQ(r.Load(m), kTfLiteOk) << r.reporter.messages;
  for (int round = 0; round < 2; ++round) {  // a second Invoke starts again from the inputs
    r.SetInput(0, Ints{0});
    ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk) << r.reporter.messages;
    EXPECT_EQ(r.Output<int32_t>(0), Ints{3});
    // The second round must again give 3 rows, not 6: the list restarts from the empty input, not
    // from the last result.
    EXPECT_EQ(r.OutputDims(1), (Dims{3, 2}));
    EXPECT_EQ(r.Output<float>(1), (Floats{0, 0, 1, 1, 2, 2}));
  }
}

TEST(WhileTest, RefusesBadSubgraphReferences) {
  // The model has subgraphs 0 to 2, so 5 and -1 name none. Body 0 is the graph holding the WHILE,
  // which would make it call itself without end.
  struct Case {
    const char* label;
    int cond, body;
    const char* message;
  } cases[] = {
      {"body out of range", 1, 5, "invalid"},
      {"cond equals body", 1, 1, "invalid"},
      {"body is the calling graph", 1, 0, "recursive"},
      {"negative index", -1, 2, "invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Runner r;
    EXPECT_EQ(r.Load(DoublingLoop(c.cond, c.body)), kTfLiteError);
    EXPECT_NE(r.reporter.messages.find(c.message), std::string::npos) << r.reporter.messages;
  }
  // Loop variable counts must agree: a body with one output too few.
  TestModel m = DoublingLoop();
  // Drops bacc1, leaving the body with two inputs and one output.
  m.graph(2).outputs.pop_back();
  Runner r;
  EXPECT_EQ(r.Load(m), kTfLiteError);
  EXPECT_NE(r.reporter.messages.find("counts differ"), std::string::npos) << r.reporter.messages;
}

}  // namespace
