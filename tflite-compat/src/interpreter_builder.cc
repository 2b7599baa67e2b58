/*
 * Turns a loaded flatbuffer model into an interpreter. It first resolves the model's operator
 * codes to kernel registrations, then fills one Subgraph per schema subgraph: tensors first, then
 * the input and output lists, then the nodes in file order. Indices and types read from the file
 * are checked before they are used, because later steps index tensors, buffers and registrations
 * directly. Problems found here are reported through the model's reporter, or the default one. The
 * interpreter is handed over only once everything has succeeded.
 */
#include "tensorflow/lite/interpreter_builder.h"

#include <algorithm>
#include <string>

#include "kernel_api.h"
#include "subgraph.h"
#include "tensorflow/lite/schema/schema_generated.h"

namespace tflite {

namespace {

// Maps the schema's type number to the C API's enum, whose numbering is separate. On false, *type
// is left unwritten, so the caller must stop there.
bool ToTfLiteType(int8_t file_type, TfLiteType* type) {
  switch (file_type) {
    case TensorType_FLOAT32:
      *type = kTfLiteFloat32;
      return true;
    case TensorType_FLOAT16:
      *type = kTfLiteFloat16;
      return true;
    case TensorType_INT32:
      *type = kTfLiteInt32;
      return true;
    case TensorType_UINT8:
      *type = kTfLiteUInt8;
      return true;
    case TensorType_INT64:
      *type = kTfLiteInt64;
      return true;
    case TensorType_BOOL:
      *type = kTfLiteBool;
      return true;
    case TensorType_INT16:
      *type = kTfLiteInt16;
      return true;
    case TensorType_COMPLEX64:
      *type = kTfLiteComplex64;
      return true;
    case TensorType_INT8:
      *type = kTfLiteInt8;
      return true;
    case TensorType_FLOAT64:
      *type = kTfLiteFloat64;
      return true;
    default:
      return false;
  }
}

// The 2.4 reading of an operator code: the larger of the old byte field and the int32 field.
int32_t BuiltinCode(const OperatorCode* code) {
  // The explicit int32_t is needed because the two fields have different types. With 9 in the byte
  // field and 0 in the other the result is 9; with 127 and 150 it is 150, a code the byte cannot
  // hold.
  return std::max<int32_t>(code->deprecated_builtin_code(), code->builtin_code());
}

// An absent list passes, matching ToVector, which turns it into an empty one. With count 5, index
// 4 passes and 5 fails; -1 passes only where an optional input may be left out.
bool IndicesInRange(const flatbuffers::Vector<int32_t>* v, size_t count, bool allow_optional) {
  if (!v) return true;
  for (int32_t i : *v) {
    if (i == -1 && allow_optional) continue;
    if (i < 0 || static_cast<size_t>(i) >= count) return false;
  }
  return true;
}

std::vector<int> ToVector(const flatbuffers::Vector<int32_t>* v) {
  return v ? std::vector<int>(v->begin(), v->end()) : std::vector<int>{};
}

}  // namespace

InterpreterBuilder::InterpreterBuilder(const FlatBufferModel& model, const OpResolver& op_resolver)
    : model_(model), op_resolver_(op_resolver) {}

TfLiteStatus InterpreterBuilder::operator()(std::unique_ptr<Interpreter>* interpreter) {
  return (*this)(interpreter, 1);
}

// The thread count is accepted but has no effect.
TfLiteStatus InterpreterBuilder::operator()(std::unique_ptr<Interpreter>* interpreter, int num_threads) {
  (void)num_threads;
  if (!interpreter) return kTfLiteError;
  // Cleared before any check, so after a failure the caller holds null rather than an earlier
  // interpreter.
  interpreter->reset();
  ErrorReporter* reporter = model_.error_reporter() ? model_.error_reporter() : DefaultErrorReporter();
  const Model* model = model_.GetModel();
  if (!model) {
    reporter->Report("InterpreterBuilder: no model.");
    return kTfLiteError;
  }
  if (model->version() != 3) {
    reporter->Report("Model provided is schema version %u not equal to supported version 3.", model->version());
    return kTfLiteError;
  }

  // Every operator code must resolve, used or not.
  std::vector<const TfLiteRegistration*> registrations;
  // One registration is stored per code, in file order, so an operator's opcode_index can index
  // this vector directly.
  if (const auto* codes = model->operator_codes()) {
    for (const OperatorCode* code : *codes) {
      const int32_t builtin = BuiltinCode(code);
      const TfLiteRegistration* r = op_resolver_.FindOp(static_cast<BuiltinOperator>(builtin), code->version());
      if (!r) {
        // The schema's name lookup gives an empty string for codes it does not know; the message
        // then falls back to the number.
        const char* name = EnumNameBuiltinOperator(static_cast<BuiltinOperator>(builtin));
        if (name && *name) {
          reporter->Report("Didn't find op for builtin opcode '%s' version '%d'", name, code->version());
        } else {
          reporter->Report("Didn't find op for builtin opcode %d version '%d'", builtin, code->version());
        }
        return kTfLiteError;
      }
      registrations.push_back(r);
    }
  }

  const auto* subgraphs = model->subgraphs();
  if (!subgraphs || subgraphs->size() == 0) {
    reporter->Report("The model has no subgraph.");
    return kTfLiteError;
  }
  const auto* buffers = model->buffers();
  // A missing buffer list counts as zero, so the range check below refuses every tensor before
  // buffers is dereferenced.
  const size_t buffer_count = buffers ? buffers->size() : 0;

  // Built aside and moved out at the end: each early return destroys the partial interpreter along
  // with its subgraphs.
  std::unique_ptr<Interpreter> result(new Interpreter(reporter));
  for (size_t s = 0; s < subgraphs->size(); ++s) {
    const SubGraph* sg = subgraphs->Get(s);
    const auto* tensors = sg->tensors();
    const size_t count = tensors ? tensors->size() : 0;
    // The subgraphs of one interpreter are all given the same arena.
    result->subgraphs_.emplace_back(new Subgraph(result->arena_.get(), sg->name() ? sg->name()->str() : "", count));
    Subgraph& graph = *result->subgraphs_.back();
    for (size_t t = 0; t < count; ++t) {
      const Tensor* tensor = tensors->Get(t);
      TfLiteType type;
      if (!ToTfLiteType(tensor->type(), &type)) {
        reporter->Report("Tensor %zu of subgraph %zu has unsupported type %d.", t, s, tensor->type());
        return kTfLiteError;
      }
      const auto* shape = tensor->shape();
      // A tensor without a shape is treated as rank 0.
      const int rank = shape ? static_cast<int>(shape->size()) : 0;
      // Kernels copy dimensions into arrays of kMaxRank ints, as CONCATENATION does in its
      // Prepare, so a higher rank has to be stopped here.
      if (rank > kMaxRank) {
        reporter->Report("Tensor %zu of subgraph %zu has rank %d; at most %d is supported.", t, s, rank, kMaxRank);
        return kTfLiteError;
      }
      const auto* signature = tensor->shape_signature();
      const void* data = nullptr;
      size_t bytes = 0;
      if (tensor->buffer() >= buffer_count) {
        reporter->Report("Tensor %zu of subgraph %zu refers to buffer %u of %zu.", t, s, tensor->buffer(),
                         buffer_count);
        return kTfLiteError;
      }
      if (const auto* payload = buffers->Get(tensor->buffer())->data()) {
        // An empty payload leaves data null and bytes 0, meaning the tensor has no stored
        // contents. Otherwise data points straight into the model's bytes.
        if (payload->size() > 0) {
          data = payload->data();
          bytes = payload->size();
        }
      }
      if (graph.InitTensor(static_cast<int>(t), type, shape ? shape->data() : nullptr, rank,
                           signature ? signature->data() : nullptr, signature ? static_cast<int>(signature->size()) : 0,
                           tensor->name() ? tensor->name()->c_str() : "", data, bytes) != kTfLiteOk) {
        return kTfLiteError;
      }
    }
    if (!IndicesInRange(sg->inputs(), count, false) || !IndicesInRange(sg->outputs(), count, false)) {
      reporter->Report("Subgraph %zu has an input or output index out of range.", s);
      return kTfLiteError;
    }
    graph.SetInputs(ToVector(sg->inputs()));
    graph.SetOutputs(ToVector(sg->outputs()));
    if (const auto* operators = sg->operators()) {
      for (size_t o = 0; o < operators->size(); ++o) {
        const Operator* op = operators->Get(o);
        if (op->opcode_index() >= registrations.size()) {
          reporter->Report("Operator %zu of subgraph %zu has opcode index %u of %zu.", o, s, op->opcode_index(),
                           registrations.size());
          return kTfLiteError;
        }
        // Only inputs may be -1. This check must precede the loop over outputs below, which uses
        // each one as a tensor index.
        if (!IndicesInRange(op->inputs(), count, true) || !IndicesInRange(op->outputs(), count, false)) {
          reporter->Report("Operator %zu of subgraph %zu has a tensor index out of range.", o, s);
          return kTfLiteError;
        }
        Node node;
        node.registration = registrations[op->opcode_index()];
        node.op = op;
        node.inputs = ToVector(op->inputs());
        node.outputs = ToVector(op->outputs());
        for (int out : node.outputs) {
          // Kernels rely on constants staying the same: CONV_2D packs a constant filter once in
          // its Prepare and would miss a later write.
          if (graph.store(out).constant) {
            reporter->Report("Operator %zu of subgraph %zu writes constant tensor %d.", o, s, out);
            return kTfLiteError;
          }
          // Kernels may read inputs while writing outputs, and CONCATENATION's memcpy needs
          // separate memory. A node with inputs {3, 5} and output {5} is refused.
          if (std::find(node.inputs.begin(), node.inputs.end(), out) != node.inputs.end()) {
            reporter->Report("Operator %zu of subgraph %zu reads and writes tensor %d.", o, s, out);
            return kTfLiteError;
          }
        }
        graph.AddNode(std::move(node));
      }
    }
  }
  *interpreter = std::move(result);
  return kTfLiteOk;
}

}  // namespace tflite
