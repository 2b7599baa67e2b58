// Builds small .tflite models in tests with the flatbuffers builder, and runs them.
#ifndef TFLITE_COMPAT_TESTS_TEST_MODEL_H_
#define TFLITE_COMPAT_TESTS_TEST_MODEL_H_

#include <cstdarg>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model.h"
#include "tensorflow/lite/schema/schema_generated.h"

namespace testmodel {

using Options = std::function<flatbuffers::Offset<void>(flatbuffers::FlatBufferBuilder&)>;

// Filled by position in `Tensor()`, so the field order here has to match the braces there.
struct TensorDef {
  tflite::TensorType type;
  std::vector<int32_t> shape;
  // Raw bytes of a constant. Left empty, the tensor refers to buffer 0 and has no data in the
  // model.
  std::vector<uint8_t> data;
  std::string name;
  int buffer_override = -1;  // >= 0: refer to this buffer index instead
};

struct OpDef {
  int32_t code;
  std::vector<int32_t> inputs, outputs;
  tflite::BuiltinOptions options_type;
  Options options;
  int version;
};

// Entries of `inputs` and `outputs`, here and in each `OpDef`, are positions in this graph's own
// `tensors`.
struct GraphDef {
  std::string name;
  std::vector<TensorDef> tensors;
  std::vector<int32_t> inputs, outputs;
  std::vector<OpDef> ops;
};

// Collects graphs, tensors and operators as plain structs; `Build()` serializes them all at once.
// Until then everything can still be edited through `graph()`.
class TestModel {
 public:
  // Graph 0 exists from the start, which is why the `graph` arguments default to 0 and
  // `AddSubgraph` first returns 1.
  TestModel() { graphs_.push_back({"main", {}, {}, {}, {}}); }

  int AddSubgraph(const std::string& name) {
    graphs_.push_back({name, {}, {}, {}, {}});
    return static_cast<int>(graphs_.size()) - 1;
  }
  int Tensor(tflite::TensorType type, std::vector<int32_t> shape, int graph = 0) {
    GraphDef& g = graphs_[graph];
    // The name takes the size before the push, so it matches the returned index: the third tensor
    // is "t2" and 2 is returned.
    g.tensors.push_back({type, std::move(shape), {}, "t" + std::to_string(g.tensors.size()), -1});
    return static_cast<int>(g.tensors.size()) - 1;
  }
  // Stores the bytes of `values` as they lie in memory. Their number isn't compared with `shape`,
  // and empty `values` give a tensor without data.
  template <class T>
  int Const(tflite::TensorType type, std::vector<int32_t> shape, const std::vector<T>& values, int graph = 0) {
    const int t = Tensor(type, std::move(shape), graph);
    std::vector<uint8_t>& data = graphs_[graph].tensors[t].data;
    data.resize(values.size() * sizeof(T));
    if (!data.empty()) std::memcpy(data.data(), values.data(), data.size());
    return t;
  }
  int Input(tflite::TensorType type, std::vector<int32_t> shape, int graph = 0) {
    const int t = Tensor(type, std::move(shape), graph);
    graphs_[graph].inputs.push_back(t);
    return t;
  }
  int Output(tflite::TensorType type, std::vector<int32_t> shape, int graph = 0) {
    const int t = Tensor(type, std::move(shape), graph);
    graphs_[graph].outputs.push_back(t);
    return t;
  }
  void Op(int32_t code, std::vector<int32_t> inputs, std::vector<int32_t> outputs,
          tflite::BuiltinOptions options_type = tflite::BuiltinOptions_NONE, Options options = nullptr, int graph = 0,
          int version = 1) {
    graphs_[graph].ops.push_back(
        {code, std::move(inputs), std::move(outputs), options_type, std::move(options), version});
  }
  // The reference is valid only until the next `AddSubgraph`, which may reallocate `graphs_`.
  GraphDef& graph(int i) { return graphs_[i]; }
  void set_version(uint32_t v) { version_ = v; }

  std::vector<char> Build() const {
    using namespace tflite;  // NOLINT
    flatbuffers::FlatBufferBuilder b;
    // By schema convention buffer 0 is empty and stands for "no data", so the first constant gets
    // index 1.
    std::vector<flatbuffers::Offset<Buffer>> buffers = {CreateBuffer(b)};
    std::vector<std::pair<int32_t, int>> codes;
    std::vector<flatbuffers::Offset<SubGraph>> subgraphs;
    for (const GraphDef& g : graphs_) {
      std::vector<flatbuffers::Offset<tflite::Tensor>> tensors;
      for (const TensorDef& t : g.tensors) {
        uint32_t buffer = 0;
        if (!t.data.empty()) {
          // Has to come directly before `CreateVector`: it pads the builder for a vector of this
          // length so that the data starts on a 16-byte boundary.
          b.ForceVectorAlignment(t.data.size(), 1, 16);
          auto data = b.CreateVector(t.data);
          buffer = static_cast<uint32_t>(buffers.size());
          buffers.push_back(CreateBuffer(b, data));
        }
        // Applied last, so the override wins even when the tensor has data; that data is still
        // written as a buffer of its own.
        if (t.buffer_override >= 0) buffer = static_cast<uint32_t>(t.buffer_override);
        auto shape = b.CreateVector(t.shape);
        auto name = b.CreateString(t.name);
        tensors.push_back(CreateTensor(b, shape, t.type, buffer, name));
      }
      std::vector<flatbuffers::Offset<Operator>> ops;
      for (const OpDef& op : g.ops) {
        // Operators share a code entry when both code and version match. Codes (9,1), (9,2), (9,1)
        // get indices 0, 1, 0, across all graphs.
        uint32_t index = 0;
        while (index < codes.size() && (codes[index].first != op.code || codes[index].second != op.version)) ++index;
        if (index == codes.size()) codes.push_back({op.code, op.version});
        // Flatbuffers can't nest objects under construction, so vectors, strings and options are
        // finished before the table that refers to them is started.
        auto in = b.CreateVector(op.inputs);
        auto out = b.CreateVector(op.outputs);
        flatbuffers::Offset<void> options = op.options ? op.options(b) : flatbuffers::Offset<void>();
        ops.push_back(CreateOperator(b, index, in, out, op.options_type, options));
      }
      auto tv = b.CreateVector(tensors);
      auto in = b.CreateVector(g.inputs);
      auto out = b.CreateVector(g.outputs);
      auto ov = b.CreateVector(ops);
      auto name = b.CreateString(g.name);
      subgraphs.push_back(CreateSubGraph(b, tv, in, out, ov, name));
    }
    std::vector<flatbuffers::Offset<OperatorCode>> code_tables;
    for (const auto& c : codes) {
      // The older code field is only 8 bits wide. Codes from 127 up put 127 there and the real
      // value in the wider field: 150 is stored as 127 and 150, 9 as 9 and 9.
      const int8_t old_code = c.first < 127 ? static_cast<int8_t>(c.first) : 127;
      code_tables.push_back(CreateOperatorCode(b, old_code, 0, c.second, static_cast<BuiltinOperator>(c.first)));
    }
    auto cv = b.CreateVector(code_tables);
    auto sv = b.CreateVector(subgraphs);
    auto bv = b.CreateVector(buffers);
    FinishModelBuffer(b, CreateModel(b, version_, cv, sv, b.CreateString("test"), bv));
    // The builder owns its memory and is destroyed on return, so the finished bytes are copied
    // out.
    return std::vector<char>(reinterpret_cast<const char*>(b.GetBufferPointer()),
                             reinterpret_cast<const char*>(b.GetBufferPointer()) + b.GetSize());
  }

 private:
  std::vector<GraphDef> graphs_;
  uint32_t version_ = 3;
};

// Collects reported messages.
class CollectingReporter : public tflite::ErrorReporter {
 public:
  int Report(const char* format, va_list args) override {
    char buf[1024];
    // Longer messages are cut to 1023 characters, while `n` is still the full length.
    const int n = std::vsnprintf(buf, sizeof(buf), format, args);
    messages += buf;
    messages += "\n";
    return n;
  }
  std::string messages;
};

// A built model with its interpreter; the bytes stay alive as long as the runner.
struct Runner {
  // Members are destroyed in reverse order, so the interpreter goes first, then the model, and
  // only then the reporter and bytes they point to. Keep this order.
  std::vector<char> bytes;
  CollectingReporter reporter;
  std::unique_ptr<tflite::FlatBufferModel> model;
  std::unique_ptr<tflite::Interpreter> interpreter;

  // Verifies, builds and allocates; the failing stage's status is returned.
  TfLiteStatus Load(const TestModel& m) { return Load(m.Build()); }
  TfLiteStatus Load(std::vector<char> data) {
    bytes = std::move(data);
    // The model reads `bytes` in place and keeps the address of `reporter`, so neither may be
    // changed or moved while it is in use. A buffer that fails verification gives null.
    model = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(bytes.data(), bytes.size(), nullptr, &reporter);
    if (!model) return kTfLiteError;
    tflite::ops::builtin::BuiltinOpResolver resolver;
    if (tflite::InterpreterBuilder(*model, resolver)(&interpreter) != kTfLiteOk) return kTfLiteError;
    return interpreter->AllocateTensors();
  }
  template <class T>
  void SetInput(size_t i, const std::vector<T>& values) {
    TfLiteTensor* t = interpreter->input_tensor(i);
    // Copies only on an exact size match: a [10,3] float input needs 30 values, 120 bytes.
    // Otherwise the tensor silently keeps its contents.
    if (t->bytes == values.size() * sizeof(T) && t->bytes > 0) std::memcpy(t->data.raw, values.data(), t->bytes);
  }
  // Returns a copy, so the result outlives a later run. `T` must be the tensor's element type, as
  // only the byte count is used: 12 bytes give 3 floats.
  template <class T>
  std::vector<T> Output(size_t i) {
    const TfLiteTensor* t = interpreter->output_tensor(i);
    const T* p = reinterpret_cast<const T*>(t->data.raw_const);
    return std::vector<T>(p, p + t->bytes / sizeof(T));
  }
  std::vector<int> OutputDims(size_t i) {
    const TfLiteIntArray* d = interpreter->output_tensor(i)->dims;
    return std::vector<int>(d->data, d->data + d->size);
  }
};

}  // namespace testmodel

#endif
