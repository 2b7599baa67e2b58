// CONV_2D and DEPTH_TO_SPACE against hand-computed results and a direct reference convolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "../src/kernels/conv_2d.h"
#include "test_model.h"

namespace {

using namespace tflite;  // NOLINT: schema enums
using testmodel::Options;
using testmodel::Runner;
using testmodel::TestModel;
using Floats = std::vector<float>;
using Shape = std::vector<int32_t>;
using Dims = std::vector<int>;

// Takes height before width, while CreateConv2DOptions wants width first, so the pairs are swapped
// in the call. The act argument is the raw schema value; the cases below use 1 for RELU, 3 for
// RELU6 and 4 for TANH. The lambda captures by value because it runs later, when the model is
// built.
Options ConvOpts(Padding padding, int stride_h, int stride_w, int act = 0, int dil_h = 1, int dil_w = 1) {
  return [=](flatbuffers::FlatBufferBuilder& b) {
    return CreateConv2DOptions(b, padding, stride_w, stride_h, static_cast<ActivationFunctionType>(act), dil_w, dil_h)
        .Union();
  };
}

// Shapes follow the TFLite layouts: input as batch, height, width, channels, and filter as output
// channels, height, width, input channels.
struct ConvSetup {
  Shape in_shape;
  Shape filter_shape;
  Floats filter;
  Floats bias;  // empty: no bias input
  Options options;
};

// The default out_shape is only a placeholder. Tests compare OutputDims with the expected shape,
// so the kernel has to replace it while preparing.
TestModel ConvModel(const ConvSetup& s, Shape out_shape = {1, 1, 1, 1}) {
  TestModel m;
  const int in = m.Input(TensorType_FLOAT32, s.in_shape);
  const int w = m.Const(TensorType_FLOAT32, s.filter_shape, s.filter);
  std::vector<int32_t> inputs = {in, w};
  // The bias tensor takes its length from the vector and not from the filter count, which lets a
  // test build a mismatched bias.
  if (!s.bias.empty()) inputs.push_back(m.Const(TensorType_FLOAT32, {static_cast<int32_t>(s.bias.size())}, s.bias));
  const int out = m.Output(TensorType_FLOAT32, out_shape);
  m.Op(BuiltinOperator_CONV_2D, inputs, {out}, BuiltinOptions_Conv2DOptions, s.options);
  return m;
}

struct ConvCase {
  const char* label;
  ConvSetup setup;
  Floats input;
  Dims out_shape;
  Floats out;
};

// Distinct powers of ten as weights show which input met which tap: the first output of the first
// case is 1*1 + 2*10 + 4*100 + 5*1000 = 5421. In the stride 2 case the centre tap reads 5 and the
// last tap reads 10 with weight 2, giving 25; the other three outputs lose the last tap to the
// padding. In the RELU case the first pixel gives 1 + 2 + 0.5 = 3.5 and -1 - 1 + 1 = -1, which is
// clamped to 0.
TEST(Conv2DTest, HandComputedCases) {
  const Floats ramp9 = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const ConvCase cases[] = {
      {"valid 2x2 on 3x3",
       {{1, 3, 3, 1}, {1, 2, 2, 1}, {1, 10, 100, 1000}, {}, ConvOpts(Padding_VALID, 1, 1)},
       ramp9,
       {1, 2, 2, 1},
       {5421, 6532, 8754, 9865}},
      // SAME with a 3x3 box: zero taps outside, so corners sum four inputs and edges six.
      {"same 3x3 box",
       {{1, 3, 3, 1}, {1, 3, 3, 1}, Floats(9, 1.0f), {}, ConvOpts(Padding_SAME, 1, 1)},
       ramp9,
       {1, 3, 3, 1},
       {12, 21, 16, 27, 45, 33, 24, 39, 28}},
      // in 4, k 3, stride 2: out 2, one padding row/column in total, all of it after the data.
      {"same stride 2 pads after",
       {{1, 4, 4, 1}, {1, 3, 3, 1}, {0, 0, 0, 0, 1, 0, 0, 0, 2}, {}, ConvOpts(Padding_SAME, 2, 2)},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       {1, 2, 2, 1},
       {5 + 2 * 10, 7, 13, 15}},
      {"dilation 2",
       {{1, 3, 3, 1}, {1, 2, 2, 1}, {1, 1, 1, 1}, {}, ConvOpts(Padding_VALID, 1, 1, 0, 2, 2)},
       ramp9,
       {1, 1, 1, 1},
       {1 + 3 + 7 + 9}},
      // Two input channels, two filters, bias, then RELU clamps the negative one.
      {"channels, bias, relu",
       {{1, 1, 2, 2}, {2, 1, 1, 2}, {1, 2, -1, -1}, {0.5f, 1.0f}, ConvOpts(Padding_VALID, 1, 1, 1)},
       {1, 1, 3, -2},
       {1, 1, 2, 2},
       {3.5f, 0.0f, 0.0f, 0.0f}},
      {"relu6", {{1, 1, 2, 1}, {1, 1, 1, 1}, {4}, {}, ConvOpts(Padding_VALID, 1, 1, 3)}, {1, 2}, {1, 1, 2, 1}, {4, 6}},
  };
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh Runner for each case keeps the reported messages of one case out of the next.
    Runner r;
    ASSERT_EQ(r.Load(ConvModel(c.setup)), kTfLiteOk) << r.reporter.messages;
    r.SetInput(0, c.input);
    ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk) << r.reporter.messages;
    EXPECT_EQ(r.OutputDims(0), c.out_shape);
    // Exact comparison works because these inputs, weights and sums are all small numbers that a
    // float represents exactly.
    EXPECT_EQ(r.Output<float>(0), c.out);
  }
}

// Direct evaluation of the definition, zero outside the input.
Floats ReferenceConv(const Floats& in, int n, int h, int w, int c, const Floats& f, int oc, int kh, int kw,
                     const Floats& bias, int sh, int sw, int dh, int dw, bool same, int* out_h, int* out_w) {
  // Reach of the dilated kernel: 3 taps at dilation 2 cover (3 - 1) * 2 + 1 = 5 positions.
  const int ekh = (kh - 1) * dh + 1, ekw = (kw - 1) * dw + 1;
  // SAME rounds h / sh up, so 7 rows at stride 2 give 4. VALID counts only full placements: 7
  // rows, reach 2 and stride 3 give (7 - 2) / 3 + 1 = 2.
  const int oh = same ? (h + sh - 1) / sh : (h - ekh) / sh + 1;
  const int ow = same ? (w + sw - 1) / sw : (w - ekw) / sw + 1;
  // Half the total padding goes in front, and integer division leaves an odd unit for the far
  // side. Width 9 with 2 taps at stride 1 needs 8 + 2 - 9 = 1 column, so pl is 0 and the column
  // falls on the right.
  const int pt = same ? std::max(0, (oh - 1) * sh + ekh - h) / 2 : 0;
  const int pl = same ? std::max(0, (ow - 1) * sw + ekw - w) / 2 : 0;
  Floats out(static_cast<size_t>(n) * oh * ow * oc);
  for (int b = 0; b < n; ++b)
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x)
        for (int o = 0; o < oc; ++o) {
          // Summing in double keeps the reference's own rounding far below the tolerance used when
          // comparing.
          double acc = bias.empty() ? 0.0 : bias[o];
          for (int ky = 0; ky < kh; ++ky)
            for (int kx = 0; kx < kw; ++kx) {
              const int iy = y * sh + ky * dh - pt, ix = x * sw + kx * dw - pl;
              // Skipping a tap equals multiplying by a zero pad, and it keeps the index below
              // inside the input.
              if (iy < 0 || iy >= h || ix < 0 || ix >= w) continue;
              for (int i = 0; i < c; ++i)
                acc += double(in[((b * h + iy) * w + ix) * c + i]) * f[((o * kh + ky) * kw + kx) * c + i];
            }
          out[((b * oh + y) * ow + x) * oc + o] = static_cast<float>(acc);
        }
  *out_h = oh;
  *out_w = ow;
  return out;
}

// Steps a linear congruential generator that wraps modulo 2^32, so a given seed yields the same
// data on every machine. The top 24 bits convert to float exactly and are mapped to [-1, 1); a
// shifted value of 2^23 becomes 0.
Floats Pseudorandom(size_t n, uint32_t seed) {
  Floats v(n);
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(seed >> 8) / 16777216.0f * 2.0f - 1.0f;
  }
  return v;
}

TEST(Conv2DTest, MatchesReferenceAcrossChannelCountsAndGeometry) {
  struct Geo {
    int oc, kh, kw, sh, sw, dh, dw;
    bool same;
  };
  // Output channel counts that fill part of a vector, one vector and several.
  const Geo geos[] = {{5, 3, 3, 1, 1, 1, 1, true},  {12, 5, 5, 1, 1, 1, 1, false}, {4, 3, 2, 2, 1, 1, 1, true},
                      {16, 3, 3, 1, 2, 2, 1, true}, {12, 1, 1, 1, 1, 1, 1, false}, {8, 2, 3, 3, 3, 1, 2, false},
                      {32, 3, 3, 1, 1, 1, 1, true}};
  // Two batches check the step from one image to the next, and unequal height and width expose
  // swapped axes.
  const int n = 2, h = 7, w = 9, c = 3;
  const Floats in = Pseudorandom(static_cast<size_t>(n) * h * w * c, 7);
  for (const Geo& g : geos) {
    SCOPED_TRACE(testing::Message() << "oc " << g.oc << " k " << g.kh << "x" << g.kw << " same " << g.same);
    // The seed varies with the channel count, so filters of different depth do not simply share a
    // prefix.
    const Floats f = Pseudorandom(static_cast<size_t>(g.oc) * g.kh * g.kw * c, 11 + g.oc);
    const Floats bias = Pseudorandom(g.oc, 3);
    int oh = 0, ow = 0;
    const Floats expected =
        ReferenceConv(in, n, h, w, c, f, g.oc, g.kh, g.kw, bias, g.sh, g.sw, g.dh, g.dw, g.same, &oh, &ow);
    Runner r;
    ConvSetup s{{n, h, w, c},
                {g.oc, g.kh, g.kw, c},
                f,
                bias,
                ConvOpts(g.same ? Padding_SAME : Padding_VALID, g.sh, g.sw, 0, g.dh, g.dw)};
    ASSERT_EQ(r.Load(ConvModel(s)), kTfLiteOk) << r.reporter.messages;
    r.SetInput(0, in);
    ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk) << r.reporter.messages;
    // Both the expected values and the expected height and width come from the reference, so the
    // kernel's shape arithmetic is checked too.
    ASSERT_EQ(r.OutputDims(0), (Dims{n, oh, ow, g.oc}));
    const Floats got = r.Output<float>(0);
    ASSERT_EQ(got.size(), expected.size());
    // A tolerance is needed because the reference sums in double and rounds once, while float sums
    // round along the way.
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], 1e-5) << "element " << i;
  }
}

// The definition in float, in the kernels' order: bias, then the products by (ky, kx, i), taps
// outside skipped, then the clamp.
Floats OrderedConv(const Floats& in, int h, int w, int c, const Floats& f, int oc, int kh, int kw, const Floats& bias,
                   int sh, int sw, int dh, int dw, int pt, int pl, int oh, int ow, float lo, float hi) {
  // Handles a single image, and takes padding and output size from the caller instead of deriving
  // them.
  Floats out(static_cast<size_t>(oh) * ow * oc);
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x)
      for (int o = 0; o < oc; ++o) {
        // The accumulator must stay float and start from the bias. Float addition is not
        // associative, so a wider type or another order of terms could change the last bits that
        // the test below compares.
        float acc = bias.empty() ? 0.0f : bias[o];
        for (int ky = 0; ky < kh; ++ky)
          for (int kx = 0; kx < kw; ++kx) {
            const int iy = y * sh + ky * dh - pt, ix = x * sw + kx * dw - pl;
            if (iy < 0 || iy >= h || ix < 0 || ix >= w) continue;
            for (int i = 0; i < c; ++i) acc += in[(iy * w + ix) * c + i] * f[((o * kh + ky) * kw + kx) * c + i];
          }
        // The clamp comes after the full sum; clamping partial sums would give different results.
        out[(y * ow + x) * oc + o] = std::min(hi, std::max(lo, acc));
      }
  return out;
}

// Every instruction-set path gives the bits of the ordered definition, over channel counts that
// fill some, one or several vectors at each width, with rows wide enough for whole pixel blocks and
// borders on both sides.
TEST(Conv2DTest, EveryPathGivesTheSameBits) {
  struct Geo {
    int c, oc, kh, kw, sh, sw, dh, dw;
    bool same, relu, bias;
  };
  const Geo geos[] = {{3, 32, 5, 5, 1, 1, 1, 1, true, true, true},   {32, 16, 3, 3, 1, 1, 1, 1, true, true, true},
                      {16, 12, 3, 3, 1, 1, 1, 1, true, false, true}, {1, 16, 5, 5, 1, 1, 1, 1, true, true, false},
                      {5, 70, 3, 3, 1, 1, 1, 1, true, false, true},  {4, 20, 3, 2, 2, 3, 1, 2, true, true, true},
                      {2, 9, 3, 3, 1, 1, 2, 2, false, false, true},  {3, 1, 7, 7, 1, 1, 1, 1, true, false, false},
                      {6, 40, 1, 1, 1, 1, 1, 1, false, true, true}};
  // At 41 columns even the 7-tap kernel leaves a long interior where no tap falls outside, with
  // border pixels left and right of it.
  const int h = 9, w = 41;
  using tflite::ops::builtin::ConvIsa;
  for (const Geo& g : geos) {
    SCOPED_TRACE(testing::Message() << "c " << g.c << " oc " << g.oc << " k " << g.kh << "x" << g.kw);
    const Floats in = Pseudorandom(static_cast<size_t>(h) * w * g.c, 5 + g.c);
    const Floats f = Pseudorandom(static_cast<size_t>(g.oc) * g.kh * g.kw * g.c, 17 + g.oc);
    const Floats bias = g.bias ? Pseudorandom(g.oc, 29) : Floats();
    const int ekh = (g.kh - 1) * g.dh + 1, ekw = (g.kw - 1) * g.dw + 1;
    const int oh = g.same ? (h + g.sh - 1) / g.sh : (h - ekh) / g.sh + 1;
    const int ow = g.same ? (w + g.sw - 1) / g.sw : (w - ekw) / g.sw + 1;
    // Same split as in ReferenceConv: a 5x5 kernel at stride 1 on 9 rows needs 8 + 5 - 9 = 4 rows,
    // 2 of them on top.
    const int pt = g.same ? std::max(0, (oh - 1) * g.sh + ekh - h) / 2 : 0;
    const int pl = g.same ? std::max(0, (ow - 1) * g.sw + ekw - w) / 2 : 0;
    // Without RELU the limits are the largest finite floats, so the clamp leaves finite sums
    // unchanged.
    const float lo = g.relu ? 0.0f : -3.4028235e38f, hi = 3.4028235e38f;
    const Floats expected =
        OrderedConv(in, h, w, g.c, f, g.oc, g.kh, g.kw, bias, g.sh, g.sw, g.dh, g.dw, pt, pl, oh, ow, lo, hi);
    for (ConvIsa isa : {ConvIsa::kBaseline, ConvIsa::kAvx2, ConvIsa::kAvx512}) {
      // Paths this machine cannot run are skipped, so a pass vouches only for the instruction sets
      // available on the host.
      if (!tflite::ops::builtin::ConvIsaAvailable(isa)) continue;
      SCOPED_TRACE(static_cast<int>(isa));
      // Set before the model is loaded, so that preparation and evaluation both happen under the
      // forced path.
      tflite::ops::builtin::ForceConvIsa(isa);
      Runner r;
      ConvSetup s{{1, h, w, g.c},
                  {g.oc, g.kh, g.kw, g.c},
                  f,
                  bias,
                  ConvOpts(g.same ? Padding_SAME : Padding_VALID, g.sh, g.sw, g.relu ? 1 : 0, g.dh, g.dw)};
      ASSERT_EQ(r.Load(ConvModel(s)), kTfLiteOk) << r.reporter.messages;
      r.SetInput(0, in);
      ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk) << r.reporter.messages;
      ASSERT_EQ(r.OutputDims(0), (Dims{1, oh, ow, g.oc}));
      const Floats got = r.Output<float>(0);
      // No tolerance here: a path that reorders additions or fuses a multiply with an add can
      // round differently and fail.
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "element " << i;
    }
  }
  // The forced choice is not tied to a Runner, so automatic selection is restored for the tests
  // that follow.
  tflite::ops::builtin::ForceConvIsa(ConvIsa::kAuto);
}

// A filter that is a graph input is read afresh at every run, not kept from the first.
TEST(Conv2DTest, FilterFromTheGraphIsReadAtEveryRun) {
  TestModel m;
  const int in = m.Input(TensorType_FLOAT32, {1, 2, 2, 1});
  // The filter is declared as an input instead of a constant: two 1x1 filters over one channel, so
  // each pixel yields two outputs, and 3 with weights 1 and 10 gives 3 and 30.
  const int w = m.Input(TensorType_FLOAT32, {2, 1, 1, 1});
  const int out = m.Output(TensorType_FLOAT32, {1, 2, 2, 2});
  m.Op(BuiltinOperator_CONV_2D, {in, w}, {out}, BuiltinOptions_Conv2DOptions, ConvOpts(Padding_VALID, 1, 1));
  Runner r;
  ASSERT_EQ(r.Load(m), kTfLiteOk) << r.reporter.messages;
  r.SetInput(0, Floats{1, 2, 3, 4});
  r.SetInput(1, Floats{1, 10});
  ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk) << r.reporter.messages;
  EXPECT_EQ(r.Output<float>(0), (Floats{1, 10, 2, 20, 3, 30, 4, 40}));
  // Only the filter values change, with no resize or new allocation in between. A kernel that had
  // kept a rearranged copy of the first weights would repeat the earlier output.
  r.SetInput(1, Floats{-2, 0.5f});
  ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk) << r.reporter.messages;
  EXPECT_EQ(r.Output<float>(0), (Floats{-2, 0.5f, -4, 1, -6, 1.5f, -8, 2}));
}

TEST(Conv2DTest, ResizedInputReshapesOutput) {
  Runner r;
  ASSERT_EQ(r.Load(ConvModel({{1, 3, 3, 1}, {1, 3, 3, 1}, Floats(9, 1.0f), {}, ConvOpts(Padding_VALID, 1, 1)})),
            kTfLiteOk);
  // The resize must be followed by AllocateTensors before the input is filled, since the new shape
  // needs its storage and a new output shape.
  ASSERT_EQ(r.interpreter->ResizeInputTensor(r.interpreter->inputs()[0], {1, 4, 5, 1}), kTfLiteOk);
  ASSERT_EQ(r.interpreter->AllocateTensors(), kTfLiteOk) << r.reporter.messages;
  r.SetInput(0, Floats(20, 2.0f));
  ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk);
  EXPECT_EQ(r.OutputDims(0), (Dims{1, 2, 3, 1}));
  // A 3x3 box on 4x5 without padding fits 2 * 3 = 6 times, and each output sums nine inputs of 2,
  // which is 18.
  EXPECT_EQ(r.Output<float>(0), Floats(6, 18.0f));
}

// Each case breaks one rule and names a fragment of the message it expects, so a refusal for some
// other reason does not pass.
TEST(Conv2DTest, RefusesBadNodes) {
  struct Bad {
    const char* label;
    ConvSetup setup;
    const char* message;
  };
  const Bad cases[] = {
      {"depth mismatch", {{1, 3, 3, 2}, {1, 1, 1, 1}, {1}, {}, ConvOpts(Padding_VALID, 1, 1)}, "filter depth"},
      {"tanh activation", {{1, 3, 3, 1}, {1, 1, 1, 1}, {1}, {}, ConvOpts(Padding_VALID, 1, 1, 4)}, "activation"},
      {"zero stride", {{1, 3, 3, 1}, {1, 1, 1, 1}, {1}, {}, ConvOpts(Padding_VALID, 0, 1)}, "strides"},
      {"bias size", {{1, 3, 3, 1}, {1, 1, 1, 1}, {1}, {1, 2}, ConvOpts(Padding_VALID, 1, 1)}, "bias"},
      {"no options", {{1, 3, 3, 1}, {1, 1, 1, 1}, {1}, {}, nullptr}, "Conv2DOptions"},
      {"3-D input", {{3, 3, 1}, {1, 1, 1, 1}, {1}, {}, ConvOpts(Padding_VALID, 1, 1)}, "4-D"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.label);
    Runner r;
    TestModel m = ConvModel(c.setup);
    // ConvModel tags the operator with Conv2DOptions even when the builder function is null, so
    // the tag is removed here to describe a node without options.
    if (!c.setup.options) m.graph(0).ops[0].options_type = BuiltinOptions_NONE;
    // The refusal is expected at load, before any input is set or Invoke is called.
    EXPECT_EQ(r.Load(m), kTfLiteError);
    EXPECT_NE(r.reporter.messages.find(c.message), std::string::npos) << r.reporter.messages;
  }
}

// --- DEPTH_TO_SPACE -----------------------------------------------------------------------

Options D2SOpts(int block) {
  // The block size is captured by value because the lambda outlives this call.
  return [=](flatbuffers::FlatBufferBuilder& b) { return CreateDepthToSpaceOptions(b, block).Union(); };
}

// Each pixel's channels fill one block row by row. In the last case pixel {1, 2, 3, 4} becomes the
// left block, 1 2 over 3 4, and {5, 6, 7, 8} the right one, so the output rows are 1 2 5 6 and 3 4
// 7 8. With 8 channels and block 2 the output depth is 8 / 4 = 2, and values move in pairs.
TEST(DepthToSpaceTest, HandComputedCases) {
  struct Case {
    const char* label;
    Shape in_shape;
    int block;
    Floats in;
    Dims out_shape;
    Floats out;
  };
  const Case cases[] = {
      {"one pixel to 2x2", {1, 1, 1, 4}, 2, {1, 2, 3, 4}, {1, 2, 2, 1}, {1, 2, 3, 4}},
      {"two pixels, two channels",
       {1, 1, 2, 8},
       2,
       {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18},
       {1, 2, 4, 2},
       {1, 2, 3, 4, 11, 12, 13, 14, 5, 6, 7, 8, 15, 16, 17, 18}},
      {"block 3 over two rows and a batch",
       {2, 2, 1, 9},
       3,
       {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 11, 12, 13, 14, 15, 16, 17, 18,
        20, 21, 22, 23, 24, 25, 26, 27, 28, 30, 31, 32, 33, 34, 35, 36, 37, 38},
       {2, 6, 3, 1},
       {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 11, 12, 13, 14, 15, 16, 17, 18,
        20, 21, 22, 23, 24, 25, 26, 27, 28, 30, 31, 32, 33, 34, 35, 36, 37, 38}},
      {"block 2 across a row", {1, 1, 2, 4}, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 4, 1}, {1, 2, 5, 6, 3, 4, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestModel m;
    const int in = m.Input(TensorType_FLOAT32, c.in_shape);
    // A placeholder shape again; the real one is checked through OutputDims after the run.
    const int out = m.Output(TensorType_FLOAT32, {1, 1, 1, 1});
    m.Op(BuiltinOperator_DEPTH_TO_SPACE, {in}, {out}, BuiltinOptions_DepthToSpaceOptions, D2SOpts(c.block));
    Runner r;
    ASSERT_EQ(r.Load(m), kTfLiteOk) << r.reporter.messages;
    r.SetInput(0, c.in);
    ASSERT_EQ(r.interpreter->Invoke(), kTfLiteOk);
    EXPECT_EQ(r.OutputDims(0), c.out_shape);
    EXPECT_EQ(r.Output<float>(0), c.out);
  }
}

TEST(DepthToSpaceTest, RefusesChannelsNotDivisibleAndBadBlocks) {
  struct Bad {
    Shape shape;
    int block;
    const char* message;
  };
  // Block 2 needs a channel count divisible by 2 * 2 = 4, which 6 is not. The other cases have a
  // zero block size and an input with a dimension too few.
  const Bad cases[] = {{{1, 1, 1, 6}, 2, "multiple"}, {{1, 1, 1, 4}, 0, "block_size"}, {{1, 1, 4}, 2, "4-D"}};
  for (const Bad& c : cases) {
    TestModel m;
    const int in = m.Input(TensorType_FLOAT32, c.shape);
    const int out = m.Output(TensorType_FLOAT32, {1, 1, 1, 1});
    m.Op(BuiltinOperator_DEPTH_TO_SPACE, {in}, {out}, BuiltinOptions_DepthToSpaceOptions, D2SOpts(c.block));
    Runner r;
    EXPECT_EQ(r.Load(m), kTfLiteError);
    EXPECT_NE(r.reporter.messages.find(c.message), std::string::npos) << r.reporter.messages;
  }
}

}  // namespace
