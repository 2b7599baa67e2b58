/*
 * Describes a recurrent network as three graphs of plain C++ records and serialises them into one
 * TensorFlow Lite flatbuffer. The graph builders append tensors, get integer indices back and wire
 * operators together with them; nothing is written to the flatbuffer at that stage. WriteModel
 * then walks the graphs, runs the deferred option writers and gathers the operator codes and
 * buffers that the graphs share. The main graph starts a loop whose condition and body are the
 * other two graphs, so the six loop values must keep the same order, types and shapes in all
 * three.
 */
#include "model_writer.h"

#include <cstring>
#include <functional>
#include <string>

#include "tensorflow/lite/schema/schema_generated.h"

namespace yawmodel {

namespace {

using namespace tflite;  // NOLINT: schema types
using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

struct TensorDef {
  std::string name;
  TensorType type;
  // Holds 1 where a dimension varies at run time; signature then repeats the shape with -1 in that
  // place, as {1, 25} goes with {-1, 25}.
  std::vector<int32_t> shape;
  std::vector<int32_t> signature;  // empty: fully static
  std::vector<uint8_t> data;       // empty: not a constant
};

struct OpDef {
  BuiltinOperator code;
  std::vector<int32_t> inputs, outputs;
  BuiltinOptions options_type;
  // Deferred because a table can only be created in a live builder, and the graphs are described
  // before WriteModel makes one. It must write the table type that options_type names, since a
  // reader picks the type from that tag.
  std::function<Offset<void>(FlatBufferBuilder&)> options;
};

// One subgraph under construction. Tensor indices are local to it, so a value passed between the
// main graph and a loop graph is declared again there and matched by its position in inputs and
// outputs. Operators run in the order they are added, so a producer must be added before its
// readers.
struct GraphDef {
  std::string name;
  std::vector<TensorDef> tensors;
  std::vector<int32_t> inputs, outputs;
  std::vector<OpDef> ops;

  int tensor(std::string n, TensorType type, std::vector<int32_t> shape, std::vector<int32_t> signature = {}) {
    tensors.push_back({std::move(n), type, std::move(shape), std::move(signature), {}});
    return static_cast<int>(tensors.size()) - 1;
  }
  // Adds a tensor whose value is stored in the file. T must match type, because the values are
  // copied as raw bytes and nothing compares the two: 75 floats become 300 bytes. The number of
  // values must be the product of shape, and an empty shape is a scalar with one value.
  template <class T>
  int constant(std::string n, TensorType type, std::vector<int32_t> shape, const std::vector<T>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    tensors.push_back({std::move(n), type, std::move(shape), {}, std::move(bytes)});
    return static_cast<int>(tensors.size()) - 1;
  }
  // The defaults suit LOGISTIC and TANH, which are added without options: the null function
  // becomes a zero offset in WriteModel, and the options field is then left out.
  void op(BuiltinOperator code, std::vector<int32_t> in, std::vector<int32_t> out,
          BuiltinOptions options_type = BuiltinOptions_NONE,
          std::function<Offset<void>(FlatBufferBuilder&)> options = nullptr) {
    ops.push_back({code, std::move(in), std::move(out), options_type, std::move(options)});
  }
};

template <size_t N>
std::vector<float> Floats(const std::array<float, N>& a) {
  return std::vector<float>(a.begin(), a.end());
}

// The masks have one bit per axis, bit 0 for axis 0. A begin or end bit ignores that bound and
// takes the axis from its edge; a shrink bit picks a single index and drops the axis from the
// result. The two zeros are the ellipsis and new-axis masks.
std::function<Offset<void>(FlatBufferBuilder&)> StridedSliceOpts(int begin_mask, int end_mask, int shrink) {
  return [=](FlatBufferBuilder& b) { return CreateStridedSliceOptions(b, begin_mask, end_mask, 0, 0, shrink).Union(); };
}
std::function<Offset<void>(FlatBufferBuilder&)> ShapeOpts() {
  return [](FlatBufferBuilder& b) { return CreateShapeOptions(b, TensorType_INT32).Union(); };
}
std::function<Offset<void>(FlatBufferBuilder&)> ConcatOpts(int axis) {
  return [=](FlatBufferBuilder& b) { return CreateConcatenationOptions(b, axis).Union(); };
}
// The defaults mean no fused activation, which is why the sigmoid and tanh appear as operators of
// their own. The add, multiply and subtract options below rely on the same default.
std::function<Offset<void>(FlatBufferBuilder&)> FcOpts() {
  return [](FlatBufferBuilder& b) { return CreateFullyConnectedOptions(b).Union(); };
}
std::function<Offset<void>(FlatBufferBuilder&)> AddOpts() {
  return [](FlatBufferBuilder& b) { return CreateAddOptions(b).Union(); };
}
std::function<Offset<void>(FlatBufferBuilder&)> MulOpts() {
  return [](FlatBufferBuilder& b) { return CreateMulOptions(b).Union(); };
}
std::function<Offset<void>(FlatBufferBuilder&)> SubOpts() {
  return [](FlatBufferBuilder& b) { return CreateSubOptions(b).Union(); };
}
std::function<Offset<void>(FlatBufferBuilder&)> ReshapeOpts() {
  return [](FlatBufferBuilder& b) { return CreateReshapeOptions(b).Union(); };
}
std::function<Offset<void>(FlatBufferBuilder&)> SplitOpts() {
  return [](FlatBufferBuilder& b) { return CreateSplitOptions(b, 3).Union(); };
}

// Does the work around the loop: makes a zero state and a zero list, starts the loop and feeds the
// last state to the dense layer. The batch size is read from the input instead of being fixed at
// 1, in keeping with the -1 in the signatures.
GraphDef MainGraph(const GruParams<float>& p) {
  GraphDef g;
  g.name = "main";
  const int input =
      g.tensor("serving_default_gru_input:0", TensorType_FLOAT32, {1, kSteps, kFeatures}, {-1, kSteps, kFeatures});
  const int shape = g.tensor("sequential/gru/Shape", TensorType_INT32, {3});
  const int ss_begin = g.constant("sequential/gru/strided_slice/stack", TensorType_INT32, {1}, std::vector<int32_t>{0});
  const int ss_end = g.constant("sequential/gru/strided_slice/stack_1", TensorType_INT32, {1}, std::vector<int32_t>{1});
  const int ss_strides =
      g.constant("sequential/gru/strided_slice/stack_2", TensorType_INT32, {1}, std::vector<int32_t>{1});
  const int batch = g.tensor("sequential/gru/strided_slice", TensorType_INT32, {});
  const int units = g.constant("sequential/gru/zeros/packed/1", TensorType_INT32, {}, std::vector<int32_t>{kUnits});
  const int packed = g.tensor("sequential/gru/zeros/packed", TensorType_INT32, {2});
  const int zero = g.constant("sequential/gru/zeros/Const", TensorType_FLOAT32, {}, std::vector<float>{0.0f});
  const int h0 = g.tensor("sequential/gru/zeros", TensorType_FLOAT32, {1, kUnits}, {-1, kUnits});
  const int perm = g.constant("sequential/gru/transpose/perm", TensorType_INT32, {3}, std::vector<int32_t>{1, 0, 2});
  const int xt =
      g.tensor("sequential/gru/transpose", TensorType_FLOAT32, {kSteps, 1, kFeatures}, {kSteps, -1, kFeatures});
  const int shape1 = g.tensor("sequential/gru/Shape_1", TensorType_INT32, {3});
  const int steps = g.tensor("sequential/gru/strided_slice_1", TensorType_INT32, {});
  const int one_shape =
      g.constant("sequential/gru/TensorArrayV2/num_elements", TensorType_INT32, {1}, std::vector<int32_t>{1});
  const int steps_vec = g.tensor("sequential/gru/TensorArrayV2/reshape", TensorType_INT32, {1});
  const int list_shape = g.tensor("sequential/gru/TensorArrayV2/concat", TensorType_INT32, {3});
  // Storage for the hidden states, time first: row t receives the state after step t. The zeros
  // are placeholders, as the loop replaces one row per pass and covers the ten rows in ten passes.
  const int list0 =
      g.tensor("sequential/gru/TensorArrayV2", TensorType_FLOAT32, {kSteps, 1, kUnits}, {kSteps, -1, kUnits});
  const int counter0 = g.constant("sequential/gru/while/loop_counter", TensorType_INT32, {}, std::vector<int32_t>{0});
  // The loop bound comes from kSteps, not from the step count read out of the shape that sizes the
  // list, so the two agree only while the input has kSteps rows.
  const int max_iter =
      g.constant("sequential/gru/while/maximum_iterations", TensorType_INT32, {}, std::vector<int32_t>{kSteps});
  const int time0 = g.constant("sequential/gru/time", TensorType_INT32, {}, std::vector<int32_t>{0});
  const int w_counter = g.tensor("sequential/gru/while", TensorType_INT32, {});
  const int w_max = g.tensor("sequential/gru/while:1", TensorType_INT32, {});
  const int w_time = g.tensor("sequential/gru/while:2", TensorType_INT32, {});
  const int w_list = g.tensor("sequential/gru/while:3", TensorType_FLOAT32, {kSteps, 1, kUnits}, {kSteps, -1, kUnits});
  const int w_h = g.tensor("sequential/gru/while:4", TensorType_FLOAT32, {1, kUnits}, {-1, kUnits});
  const int w_x =
      g.tensor("sequential/gru/while:5", TensorType_FLOAT32, {kSteps, 1, kFeatures}, {kSteps, -1, kFeatures});
  // Begin -1 on axis 0 picks the last row. The end of 0 has no effect there, because the shrink
  // bit selects the single index at begin, and the bounds of the other two axes are masked off.
  const int last_begin =
      g.constant("sequential/gru/strided_slice_2/stack", TensorType_INT32, {3}, std::vector<int32_t>{-1, 0, 0});
  const int last_end =
      g.constant("sequential/gru/strided_slice_2/stack_1", TensorType_INT32, {3}, std::vector<int32_t>{0, 0, 0});
  const int last_strides =
      g.constant("sequential/gru/strided_slice_2/stack_2", TensorType_INT32, {3}, std::vector<int32_t>{1, 1, 1});
  const int last = g.tensor("sequential/gru/strided_slice_2", TensorType_FLOAT32, {1, kUnits}, {-1, kUnits});
  const int dense_w = g.constant("sequential/dense/MatMul", TensorType_FLOAT32, {kOutputs, kUnits}, Floats(p.D));
  const int dense_b =
      g.constant("sequential/dense/BiasAdd/ReadVariableOp", TensorType_FLOAT32, {kOutputs}, Floats(p.d));
  const int output = g.tensor("StatefulPartitionedCall:0", TensorType_FLOAT32, {1, kOutputs}, {-1, kOutputs});

  g.inputs = {input};
  g.outputs = {output};
  g.op(BuiltinOperator_SHAPE, {input}, {shape}, BuiltinOptions_ShapeOptions, ShapeOpts());
  g.op(BuiltinOperator_STRIDED_SLICE, {shape, ss_begin, ss_end, ss_strides}, {batch},
       BuiltinOptions_StridedSliceOptions, StridedSliceOpts(0, 0, 1));
  g.op(BuiltinOperator_PACK, {batch, units}, {packed}, BuiltinOptions_PackOptions,
       [](FlatBufferBuilder& b) { return CreatePackOptions(b, 2, 0).Union(); });
  g.op(BuiltinOperator_FILL, {packed, zero}, {h0}, BuiltinOptions_FillOptions,
       [](FlatBufferBuilder& b) { return CreateFillOptions(b).Union(); });
  // Swaps batch and time, so [batch, 10, 3] becomes [10, batch, 3]. The body can then fetch one
  // step for the whole batch with a single GATHER on axis 0.
  g.op(BuiltinOperator_TRANSPOSE, {input, perm}, {xt}, BuiltinOptions_TransposeOptions,
       [](FlatBufferBuilder& b) { return CreateTransposeOptions(b).Union(); });
  g.op(BuiltinOperator_SHAPE, {xt}, {shape1}, BuiltinOptions_ShapeOptions, ShapeOpts());
  g.op(BuiltinOperator_STRIDED_SLICE, {shape1, ss_begin, ss_end, ss_strides}, {steps},
       BuiltinOptions_StridedSliceOptions, StridedSliceOpts(0, 0, 1));
  // Concatenation needs inputs of equal rank, so the scalar step count first becomes a one-element
  // vector; [10] followed by [batch, 25] then gives the list shape [10, batch, 25].
  g.op(BuiltinOperator_RESHAPE, {steps, one_shape}, {steps_vec}, BuiltinOptions_ReshapeOptions, ReshapeOpts());
  g.op(BuiltinOperator_CONCATENATION, {steps_vec, packed}, {list_shape}, BuiltinOptions_ConcatenationOptions,
       ConcatOpts(0));
  g.op(BuiltinOperator_FILL, {list_shape, zero}, {list0}, BuiltinOptions_FillOptions,
       [](FlatBufferBuilder& b) { return CreateFillOptions(b).Union(); });
  // The order of the six inputs is the contract with CondGraph and BodyGraph: counter, limit,
  // time, list, state, input. The options name subgraph 1 as the condition and subgraph 2 as the
  // body, which holds only while WriteModel lists the graphs in that order. The outputs are the
  // same six values after the last pass, and only w_list is read below.
  g.op(BuiltinOperator_WHILE, {counter0, max_iter, time0, list0, h0, xt}, {w_counter, w_max, w_time, w_list, w_h, w_x},
       BuiltinOptions_WhileOptions, [](FlatBufferBuilder& b) { return CreateWhileOptions(b, 1, 2).Union(); });
  // Mask 6 sets bits 1 and 2, so batch and units are taken whole, and shrink 1 drops the time
  // axis: [10, batch, 25] becomes [batch, 25].
  g.op(BuiltinOperator_STRIDED_SLICE, {w_list, last_begin, last_end, last_strides}, {last},
       BuiltinOptions_StridedSliceOptions, StridedSliceOpts(6, 6, 1));
  g.op(BuiltinOperator_FULLY_CONNECTED, {last, dense_w, dense_b}, {output}, BuiltinOptions_FullyConnectedOptions,
       FcOpts());
  return g;
}

// Decides whether another pass runs: the body runs with the counter at 0 to 9 and the loop ends
// when it reaches 10. The other four values are not used here but must be declared, because WHILE
// hands the same arguments to condition and body.
GraphDef CondGraph() {
  GraphDef g;
  g.name = "tfl.while_cond";
  const int counter = g.tensor("sequential/gru/while/loop_counter", TensorType_INT32, {});
  const int max_iter = g.tensor("sequential/gru/while/maximum_iterations", TensorType_INT32, {});
  const int time = g.tensor("sequential/gru/while/placeholder", TensorType_INT32, {});
  const int list =
      g.tensor("sequential/gru/while/placeholder_1", TensorType_FLOAT32, {kSteps, 1, kUnits}, {kSteps, -1, kUnits});
  const int h = g.tensor("sequential/gru/while/placeholder_2", TensorType_FLOAT32, {1, kUnits}, {-1, kUnits});
  const int x = g.tensor("sequential/gru/while/placeholder_3", TensorType_FLOAT32, {kSteps, 1, kFeatures},
                         {kSteps, -1, kFeatures});
  const int less = g.tensor("sequential/gru/while/Less", TensorType_BOOL, {});
  g.inputs = {counter, max_iter, time, list, h, x};
  g.outputs = {less};
  g.op(BuiltinOperator_LESS, {counter, max_iter}, {less}, BuiltinOptions_LessOptions,
       [](FlatBufferBuilder& b) { return CreateLessOptions(b).Union(); });
  return g;
}

// One GRU step: reads row time of the input and the previous state, computes the new state and
// returns the list with that row replaced. The arithmetic and the gate order must match Step in
// train.cpp, or trained weights would give other results here.
GraphDef BodyGraph(const GruParams<float>& p) {
  GraphDef g;
  g.name = "tfl.while_body";
  const std::vector<int32_t> dyn_row = {-1, kUnits};
  const int counter = g.tensor("sequential/gru/while/loop_counter", TensorType_INT32, {});
  const int max_iter = g.tensor("sequential/gru/while/maximum_iterations", TensorType_INT32, {});
  const int time = g.tensor("sequential/gru/while/placeholder", TensorType_INT32, {});
  const int list =
      g.tensor("sequential/gru/while/placeholder_1", TensorType_FLOAT32, {kSteps, 1, kUnits}, {kSteps, -1, kUnits});
  const int h = g.tensor("sequential/gru/while/placeholder_2", TensorType_FLOAT32, {1, kUnits}, dyn_row);
  const int xs = g.tensor("sequential/gru/while/placeholder_3", TensorType_FLOAT32, {kSteps, 1, kFeatures},
                          {kSteps, -1, kFeatures});
  // Has three uses: the increment of time, the increment of the counter, and the axis operand of
  // both SPLIT operators, where it selects the column axis. Changing it for one use changes the
  // others.
  const int one = g.constant("sequential/gru/while/add/y", TensorType_INT32, {}, std::vector<int32_t>{1});
  const int time1 = g.tensor("sequential/gru/while/add", TensorType_INT32, {});
  const int rec_w = g.constant("sequential/gru/while/MatMul_1", TensorType_FLOAT32, {kGates, kUnits}, Floats(p.U));
  const int rec_b = g.constant("sequential/gru/while/BiasAdd_1", TensorType_FLOAT32, {kGates}, Floats(p.c));
  const int rec = g.tensor("sequential/gru/while/MatMul_1;sequential/gru/while/BiasAdd_1", TensorType_FLOAT32,
                           {1, kGates}, {-1, kGates});
  const int rz = g.tensor("sequential/gru/while/split_1", TensorType_FLOAT32, {1, kUnits}, dyn_row);
  const int rr = g.tensor("sequential/gru/while/split_1:1", TensorType_FLOAT32, {1, kUnits}, dyn_row);
  const int rh = g.tensor("sequential/gru/while/split_1:2", TensorType_FLOAT32, {1, kUnits}, dyn_row);
  const int xt = g.tensor("sequential/gru/while/TensorArrayV2Read/TensorListGetItem", TensorType_FLOAT32,
                          {1, kFeatures}, {-1, kFeatures});
  const int in_w = g.constant("sequential/gru/while/MatMul", TensorType_FLOAT32, {kGates, kFeatures}, Floats(p.W));
  const int in_b = g.constant("sequential/gru/while/BiasAdd", TensorType_FLOAT32, {kGates}, Floats(p.b));
  const int xp = g.tensor("sequential/gru/while/MatMul;sequential/gru/while/BiasAdd", TensorType_FLOAT32, {1, kGates},
                          {-1, kGates});
  const int xz = g.tensor("sequential/gru/while/split", TensorType_FLOAT32, {1, kUnits}, dyn_row);
  const int xr = g.tensor("sequential/gru/while/split:1", TensorType_FLOAT32, {1, kUnits}, dyn_row);
  const int xh = g.tensor("sequential/gru/while/split:2", TensorType_FLOAT32, {1, kUnits}, dyn_row);
  const int zpre = g.tensor("sequential/gru/while/add_1", TensorType_FLOAT32, {1, kUnits}, dyn_row);
  const int z = g.tensor("sequential/gru/while/Sigmoid", TensorType_FLOAT32, {1, kUnits}, dyn_row);
  const int zh = g.tensor("sequential/gru/while/mul_1", TensorType_FLOAT32, {1, kUnits}, dyn_row);
  const int onef = g.constant("sequential/gru/while/sub/x", TensorType_FLOAT32, {}, std::vector<float>{1.0f});
  const int omz = g.tensor("sequential/gru/while/sub", TensorType_FLOAT32, {1, kUnits}, dyn_row);
  const int rpre = g.tensor("sequential/gru/while/add_2", TensorType_FLOAT32, {1, kUnits}, dyn_row);
  const int r = g.tensor("sequential/gru/while/Sigmoid_1", TensorType_FLOAT32, {1, kUnits}, dyn_row);
  const int rrh = g.tensor("sequential/gru/while/mul", TensorType_FLOAT32, {1, kUnits}, dyn_row);
  const int npre = g.tensor("sequential/gru/while/add_3", TensorType_FLOAT32, {1, kUnits}, dyn_row);
  const int n = g.tensor("sequential/gru/while/Tanh", TensorType_FLOAT32, {1, kUnits}, dyn_row);
  const int omzn = g.tensor("sequential/gru/while/mul_2", TensorType_FLOAT32, {1, kUnits}, dyn_row);
  const int h1 = g.tensor("sequential/gru/while/add_4", TensorType_FLOAT32, {1, kUnits}, dyn_row);
  const int vec_shape = g.constant("sequential/gru/while/TensorArrayV2Write/TensorListSetItem/Shape", TensorType_INT32,
                                   {1}, std::vector<int32_t>{1});
  const int time_vec =
      g.tensor("sequential/gru/while/TensorArrayV2Write/TensorListSetItem/Reshape", TensorType_INT32, {1});
  const int rest = g.constant("sequential/gru/while/TensorArrayV2Write/TensorListSetItem/Fill", TensorType_INT32, {2},
                              std::vector<int32_t>{-1, -1});
  const int prefix_size =
      g.tensor("sequential/gru/while/TensorArrayV2Write/TensorListSetItem/concat", TensorType_INT32, {3});
  const int zeros3 = g.constant("sequential/gru/while/TensorArrayV2Write/TensorListSetItem/zeros", TensorType_INT32,
                                {3}, std::vector<int32_t>{0, 0, 0});
  const int prefix = g.tensor("sequential/gru/while/TensorArrayV2Write/TensorListSetItem/Slice", TensorType_FLOAT32,
                              {1, 1, kUnits}, {-1, -1, kUnits});
  const int next_vec =
      g.tensor("sequential/gru/while/TensorArrayV2Write/TensorListSetItem/Reshape_1", TensorType_INT32, {1});
  const int zeros2 = g.constant("sequential/gru/while/TensorArrayV2Write/TensorListSetItem/zeros_1", TensorType_INT32,
                                {2}, std::vector<int32_t>{0, 0});
  const int suffix_begin =
      g.tensor("sequential/gru/while/TensorArrayV2Write/TensorListSetItem/concat_1", TensorType_INT32, {3});
  const int minus3 = g.constant("sequential/gru/while/TensorArrayV2Write/TensorListSetItem/Fill_1", TensorType_INT32,
                                {3}, std::vector<int32_t>{-1, -1, -1});
  const int suffix = g.tensor("sequential/gru/while/TensorArrayV2Write/TensorListSetItem/Slice_1", TensorType_FLOAT32,
                              {1, 1, kUnits}, {-1, -1, kUnits});
  const int axis0 = g.constant("sequential/gru/while/TensorArrayV2Write/TensorListSetItem/ExpandDims/dim",
                               TensorType_INT32, {}, std::vector<int32_t>{0});
  const int item = g.tensor("sequential/gru/while/TensorArrayV2Write/TensorListSetItem/ExpandDims", TensorType_FLOAT32,
                            {1, 1, kUnits}, {1, -1, kUnits});
  const int list1 = g.tensor("sequential/gru/while/TensorArrayV2Write/TensorListSetItem", TensorType_FLOAT32,
                             {kSteps, 1, kUnits}, {kSteps, -1, kUnits});
  const int counter1 = g.tensor("sequential/gru/while/add_5", TensorType_INT32, {});
  const int counter_out = g.tensor("sequential/gru/while/Identity", TensorType_INT32, {});

  g.inputs = {counter, max_iter, time, list, h, xs};
  // Same order as the inputs, since an output becomes the input at the same position on the next
  // pass. max_iter and xs are the input tensors themselves, passed through unchanged.
  g.outputs = {counter_out, max_iter, time1, list1, h1, xs};
  g.op(BuiltinOperator_ADD, {time, one}, {time1}, BuiltinOptions_AddOptions, AddOpts());
  // The recurrent projection sees the state before any reset. Its last 25 columns are multiplied
  // by r further down, which scales their share of the bias c as well, because the bias is already
  // added in rec.
  g.op(BuiltinOperator_FULLY_CONNECTED, {h, rec_w, rec_b}, {rec}, BuiltinOptions_FullyConnectedOptions, FcOpts());
  g.op(BuiltinOperator_SPLIT, {one, rec}, {rz, rr, rh}, BuiltinOptions_SplitOptions, SplitOpts());
  g.op(BuiltinOperator_GATHER, {xs, time}, {xt}, BuiltinOptions_GatherOptions,
       [](FlatBufferBuilder& b) { return CreateGatherOptions(b, 0).Union(); });
  g.op(BuiltinOperator_FULLY_CONNECTED, {xt, in_w, in_b}, {xp}, BuiltinOptions_FullyConnectedOptions, FcOpts());
  g.op(BuiltinOperator_SPLIT, {one, xp}, {xz, xr, xh}, BuiltinOptions_SplitOptions, SplitOpts());
  g.op(BuiltinOperator_ADD, {xz, rz}, {zpre}, BuiltinOptions_AddOptions, AddOpts());
  g.op(BuiltinOperator_LOGISTIC, {zpre}, {z});
  // The new state is h1 = z * h + (1 - z) * n, so z near 1 keeps the old state. With z = 0.75, h =
  // 0.4 and n = -0.4 the two parts are 0.3 and -0.1, and h1 is 0.2.
  g.op(BuiltinOperator_MUL, {z, h}, {zh}, BuiltinOptions_MulOptions, MulOpts());
  g.op(BuiltinOperator_SUB, {onef, z}, {omz}, BuiltinOptions_SubOptions, SubOpts());
  g.op(BuiltinOperator_ADD, {xr, rr}, {rpre}, BuiltinOptions_AddOptions, AddOpts());
  g.op(BuiltinOperator_LOGISTIC, {rpre}, {r});
  g.op(BuiltinOperator_MUL, {r, rh}, {rrh}, BuiltinOptions_MulOptions, MulOpts());
  g.op(BuiltinOperator_ADD, {xh, rrh}, {npre}, BuiltinOptions_AddOptions, AddOpts());
  g.op(BuiltinOperator_TANH, {npre}, {n});
  g.op(BuiltinOperator_MUL, {omz, n}, {omzn}, BuiltinOptions_MulOptions, MulOpts());
  g.op(BuiltinOperator_ADD, {zh, omzn}, {h1}, BuiltinOptions_AddOptions, AddOpts());
  // From here the new state goes into the list by rebuilding it: the rows before time, the new row
  // and the rows after it are joined along axis 0. At time 3 that is 3 + 1 + 6 = 10 rows, so the
  // list keeps its shape for the next pass. At time 0 the prefix is empty.
  g.op(BuiltinOperator_RESHAPE, {time, vec_shape}, {time_vec}, BuiltinOptions_ReshapeOptions, ReshapeOpts());
  g.op(BuiltinOperator_CONCATENATION, {time_vec, rest}, {prefix_size}, BuiltinOptions_ConcatenationOptions,
       ConcatOpts(0));
  g.op(BuiltinOperator_SLICE, {list, zeros3, prefix_size}, {prefix}, BuiltinOptions_SliceOptions,
       [](FlatBufferBuilder& b) { return CreateSliceOptions(b).Union(); });
  g.op(BuiltinOperator_RESHAPE, {time1, vec_shape}, {next_vec}, BuiltinOptions_ReshapeOptions, ReshapeOpts());
  g.op(BuiltinOperator_CONCATENATION, {next_vec, zeros2}, {suffix_begin}, BuiltinOptions_ConcatenationOptions,
       ConcatOpts(0));
  // Starts at [time + 1, 0, 0], and a size of -1 runs to the end of an axis. At time 9 it starts
  // one past the last row and is empty.
  g.op(BuiltinOperator_SLICE, {list, suffix_begin, minus3}, {suffix}, BuiltinOptions_SliceOptions,
       [](FlatBufferBuilder& b) { return CreateSliceOptions(b).Union(); });
  g.op(BuiltinOperator_EXPAND_DIMS, {h1, axis0}, {item}, BuiltinOptions_ExpandDimsOptions,
       [](FlatBufferBuilder& b) { return CreateExpandDimsOptions(b).Union(); });
  g.op(BuiltinOperator_CONCATENATION, {prefix, item, suffix}, {list1}, BuiltinOptions_ConcatenationOptions,
       ConcatOpts(0));
  // The counter moves in step with time but is a separate value: the condition tests the counter,
  // while the reads and writes in this graph use time.
  g.op(BuiltinOperator_ADD, {counter, one}, {counter1}, BuiltinOptions_AddOptions, AddOpts());
  g.op(BuiltinOperator_CAST, {counter1}, {counter_out}, BuiltinOptions_CastOptions,
       [](FlatBufferBuilder& b) { return CreateCastOptions(b, TensorType_INT32, TensorType_INT32).Union(); });
  return g;
}

}  // namespace

// Returns the finished file as bytes. FlatBuffers does not allow a table, vector or string to be
// built inside another, so children are written first and parents take their offsets. The operator
// codes and buffers are collected while the subgraphs are written, so their vectors can be created
// only after that loop.
std::vector<uint8_t> WriteModel(const GruParams<float>& params) {
  const GraphDef graphs[] = {MainGraph(params), CondGraph(), BodyGraph(params)};
  FlatBufferBuilder b(32 * 1024);

  // Operator codes in order of first use; version 1 throughout (plain float32/int32 use).
  std::vector<BuiltinOperator> codes;
  // Returns the index of a code and adds it on first sight, so repeated operators share one entry.
  // It has to run for the operators before codes is turned into tables below.
  auto code_index = [&](BuiltinOperator code) {
    for (size_t i = 0; i < codes.size(); ++i) {
      if (codes[i] == code) return static_cast<uint32_t>(i);
    }
    codes.push_back(code);
    return static_cast<uint32_t>(codes.size() - 1);
  };

  // Buffers: [0] the empty sentinel, then one per tensor (empty unless constant), then metadata.
  std::vector<Offset<Buffer>> buffers;
  buffers.push_back(CreateBuffer(b));
  std::vector<Offset<SubGraph>> subgraphs;
  for (const GraphDef& g : graphs) {
    std::vector<Offset<Tensor>> tensors;
    for (const TensorDef& t : g.tensors) {
      Offset<flatbuffers::Vector<uint8_t>> data = 0;
      if (!t.data.empty()) {
        // Applies to the vector created next, so it must stay directly before CreateVector. It
        // puts the constant's bytes on a 16-byte boundary within the file.
        b.ForceVectorAlignment(t.data.size(), sizeof(uint8_t), 16);
        data = b.CreateVector(t.data);
      }
      // Taken before the push, so it is the index this tensor's buffer is about to get: tensor 0
      // of the main graph gets buffer 1, after the sentinel.
      const uint32_t buffer_index = static_cast<uint32_t>(buffers.size());
      buffers.push_back(CreateBuffer(b, data));
      auto shape = b.CreateVector(t.shape);
      auto name = b.CreateString(t.name);
      Offset<flatbuffers::Vector<int32_t>> signature = 0;
      if (!t.signature.empty()) signature = b.CreateVector(t.signature);
      tensors.push_back(CreateTensor(b, shape, t.type, buffer_index, name, 0, false, 0, signature));
    }
    std::vector<Offset<Operator>> ops;
    for (const OpDef& op : g.ops) {
      const uint32_t index = code_index(op.code);
      auto inputs = b.CreateVector(op.inputs);
      auto outputs = b.CreateVector(op.outputs);
      Offset<void> options = op.options ? op.options(b) : Offset<void>();
      ops.push_back(CreateOperator(b, index, inputs, outputs, op.options_type, options));
    }
    auto tensor_vec = b.CreateVector(tensors);
    auto inputs = b.CreateVector(g.inputs);
    auto outputs = b.CreateVector(g.outputs);
    auto op_vec = b.CreateVector(ops);
    auto name = b.CreateString(g.name);
    subgraphs.push_back(CreateSubGraph(b, tensor_vec, inputs, outputs, op_vec, name));
  }
  // min_runtime_version: the text NUL-padded to 16 bytes.
  std::vector<uint8_t> version(16, 0);
  std::memcpy(version.data(), "1.15.0", 6);
  b.ForceVectorAlignment(version.size(), sizeof(uint8_t), 16);
  auto version_data = b.CreateVector(version);
  const uint32_t version_buffer = static_cast<uint32_t>(buffers.size());
  buffers.push_back(CreateBuffer(b, version_data));

  std::vector<Offset<OperatorCode>> code_tables;
  for (BuiltinOperator code : codes) {
    // The older code field is one signed byte, so codes from 127 up store 127 there and the full
    // value goes in the last argument. WHILE is 119 and is the same in both fields.
    const int8_t old_code = static_cast<int32_t>(code) < 127 ? static_cast<int8_t>(code) : 127;
    code_tables.push_back(CreateOperatorCode(b, old_code, 0, 1, code));
  }
  auto code_vec = b.CreateVector(code_tables);
  auto subgraph_vec = b.CreateVector(subgraphs);
  auto description = b.CreateString("MLIR Converted.");
  auto buffer_vec = b.CreateVector(buffers);
  std::vector<Offset<Metadata>> metadata = {CreateMetadata(b, b.CreateString("min_runtime_version"), version_buffer)};
  auto metadata_vec = b.CreateVector(metadata);
  auto model = CreateModel(b, 3, code_vec, subgraph_vec, description, buffer_vec, 0, metadata_vec);
  FinishModelBuffer(b, model);
  // Copied out because the builder owns its memory and frees it when this function returns.
  return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

}  // namespace yawmodel
