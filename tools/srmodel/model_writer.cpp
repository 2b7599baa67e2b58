/*
 * Serialises a trained Net into one flatbuffer: constant tensors with their weight buffers, four
 * chained operators, and a metadata entry naming a minimum runtime. Operators refer to tensors,
 * operator codes and buffers by position, so reordering one of those lists means changing the
 * numbers that point into it. Strings, vectors and child tables are finished before the table that
 * holds their offsets, because FlatBufferBuilder does not allow nested building.
 */
#include "model_writer.h"

#include <cstring>
#include <string>

#include "tensorflow/lite/schema/schema_generated.h"

namespace srmodel {

namespace {

using namespace tflite;  // NOLINT: schema types
using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

struct TensorDef {
  std::string name;
  // A -1 in signature marks a dimension that may be resized; constants leave it empty and get
  // none.
  std::vector<int32_t> shape, signature;
  std::vector<float> data;  // empty: not a constant
};

// Nominal side after the convolutions; the input adds kHalo = 2 + 1 + 1 = 4 on each side, giving
// 72.
constexpr int kSide = 64;

}  // namespace

std::vector<uint8_t> WriteModel(const Net& net) {
  const int s = net.scale, s2 = net.out3(), c1 = net.c1, c2 = net.c2, c0 = net.channels;
  // Each VALID convolution trims k - 1 pixels: 72, 68, 66, then 64, which is kSide again.
  const int n0 = kSide + 2 * kHalo, n1 = n0 - kK1 + 1, n2 = n1 - kK2 + 1, n3 = n2 - kK3 + 1;
  const std::vector<TensorDef> tensors = {
      {"low", {1, n0, n0, c0}, {1, -1, -1, c0}, {}},
      {"conv1/filter", {c1, kK1, kK1, c0}, {}, net.w1},
      {"conv1/bias", {c1}, {}, net.b1},
      {"conv1", {1, n1, n1, c1}, {1, -1, -1, c1}, {}},
      {"conv2/filter", {c2, kK2, kK2, c1}, {}, net.w2},
      {"conv2/bias", {c2}, {}, net.b2},
      {"conv2", {1, n2, n2, c2}, {1, -1, -1, c2}, {}},
      {"conv3/filter", {s2, kK3, kK3, c2}, {}, net.w3},
      {"conv3/bias", {s2}, {}, net.b3},
      {"conv3", {1, n3, n3, s2}, {1, -1, -1, s2}, {}},
      {"residual", {1, n3 * s, n3 * s, c0}, {1, -1, -1, c0}, {}},
  };
  FlatBufferBuilder b(64 * 1024);
  // Buffer 0 stays empty by schema convention; tensors without data point to it.
  std::vector<Offset<Buffer>> buffers = {CreateBuffer(b)};
  std::vector<Offset<Tensor>> tensor_tables;
  for (const TensorDef& t : tensors) {
    uint32_t buffer = 0;
    if (!t.data.empty()) {
      std::vector<uint8_t> bytes(t.data.size() * sizeof(float));
      std::memcpy(bytes.data(), t.data.data(), bytes.size());
      // A byte vector is not aligned for its contents by default; this applies to the CreateVector
      // that follows, so nothing may come between them.
      b.ForceVectorAlignment(bytes.size(), sizeof(uint8_t), 16);
      auto data = b.CreateVector(bytes);
      // Taken before the push, so it equals the position the new buffer gets.
      buffer = static_cast<uint32_t>(buffers.size());
      buffers.push_back(CreateBuffer(b, data));
    }
    auto shape = b.CreateVector(t.shape);
    auto name = b.CreateString(t.name);
    Offset<flatbuffers::Vector<int32_t>> signature = 0;
    if (!t.signature.empty()) signature = b.CreateVector(t.signature);
    tensor_tables.push_back(CreateTensor(b, shape, TensorType_FLOAT32, buffer, name, 0, false, 0, signature));
  }
  // Union() drops the table type, so the BuiltinOptions tag given to op must name the same table.
  auto conv = [&b](ActivationFunctionType act) {
    return CreateConv2DOptions(b, Padding_VALID, 1, 1, act, 1, 1).Union();
  };
  std::vector<Offset<Operator>> ops;
  auto op = [&](uint32_t code_index, std::vector<int32_t> in, std::vector<int32_t> out, BuiltinOptions type,
                Offset<void> options) {
    auto iv = b.CreateVector(in);
    auto ov = b.CreateVector(out);
    ops.push_back(CreateOperator(b, code_index, iv, ov, type, options));
  };
  op(0, {0, 1, 2}, {3}, BuiltinOptions_Conv2DOptions, conv(ActivationFunctionType_RELU));
  op(0, {3, 4, 5}, {6}, BuiltinOptions_Conv2DOptions, conv(ActivationFunctionType_RELU));
  op(0, {6, 7, 8}, {9}, BuiltinOptions_Conv2DOptions, conv(ActivationFunctionType_NONE));
  op(1, {9}, {10}, BuiltinOptions_DepthToSpaceOptions, CreateDepthToSpaceOptions(b, s).Union());

  auto tv = b.CreateVector(tensor_tables);
  auto inputs = b.CreateVector(std::vector<int32_t>{0});
  auto outputs = b.CreateVector(std::vector<int32_t>{10});
  auto ov = b.CreateVector(ops);
  auto graph_name = b.CreateString("main");
  std::vector<Offset<SubGraph>> subgraphs = {CreateSubGraph(b, tv, inputs, outputs, ov, graph_name)};

  std::vector<uint8_t> version(16, 0);
  std::memcpy(version.data(), "1.14.0", 6);
  b.ForceVectorAlignment(version.size(), sizeof(uint8_t), 16);
  auto version_data = b.CreateVector(version);
  const uint32_t version_buffer = static_cast<uint32_t>(buffers.size());
  buffers.push_back(CreateBuffer(b, version_data));

  // The code_index 0 and 1 passed to op select from this order. Each code fills both the older
  // narrow field and the current one.
  std::vector<Offset<OperatorCode>> codes = {
      CreateOperatorCode(b, BuiltinOperator_CONV_2D, 0, 1, BuiltinOperator_CONV_2D),
      CreateOperatorCode(b, BuiltinOperator_DEPTH_TO_SPACE, 0, 1, BuiltinOperator_DEPTH_TO_SPACE)};
  auto cv = b.CreateVector(codes);
  auto sv = b.CreateVector(subgraphs);
  auto description = b.CreateString("srmodel x" + std::to_string(s));
  // Must follow the last push into buffers, or the version entry would be left out.
  auto bv = b.CreateVector(buffers);
  std::vector<Offset<Metadata>> metadata = {CreateMetadata(b, b.CreateString("min_runtime_version"), version_buffer)};
  auto mv = b.CreateVector(metadata);
  FinishModelBuffer(b, CreateModel(b, 3, cv, sv, description, bv, 0, mv));
  return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

}  // namespace srmodel
