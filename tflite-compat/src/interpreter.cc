/*
 * Runs a set of subgraphs behind one interface: the tensor and run calls without a subgraph
 * argument go to subgraph 0, while the subgraph_ calls check their index and give null, zero or an
 * empty vector when it is out of range. All subgraphs share one arena, which also carries the
 * reporter, the cancellation callback and a pointer to the subgraph list. AllocateTensors must
 * succeed before Invoke runs, and again after ResizeInputTensor has accepted an input, because
 * both clear allocated_.
 */
#include "tensorflow/lite/interpreter.h"

#include "subgraph.h"

namespace tflite {

namespace {
// Gives inputs() and outputs() something to return by reference when there is no subgraph.
const std::vector<int>& EmptyIndices() {
  static const std::vector<int> empty;
  return empty;
}
}  // namespace

Interpreter::Interpreter(ErrorReporter* reporter) : error_reporter_(reporter), arena_(new Arena) {
  arena_->reporter = reporter;
  // The arena holds the address of the list, not a copy, so subgraphs the builder appends later
  // are visible through it.
  arena_->subgraphs = &subgraphs_;
}

// Subgraphs are built with a raw pointer to the arena, so they are destroyed here, while the arena
// still exists whatever the order of the members.
Interpreter::~Interpreter() { subgraphs_.clear(); }

TfLiteStatus Interpreter::AllocateTensors() {
  // Cleared first, so that a failed Prepare leaves Invoke refusing to run.
  allocated_ = false;
  if (subgraphs_.empty()) {
    error_reporter_->Report("AllocateTensors: the interpreter has no subgraph.");
    return kTfLiteError;
  }
  if (subgraphs_[0]->Prepare() != kTfLiteOk) return kTfLiteError;
  allocated_ = true;
  return kTfLiteOk;
}

TfLiteStatus Interpreter::Invoke() {
  if (!allocated_) {
    error_reporter_->Report("Invoke called on model that is not ready.");
    return kTfLiteError;
  }
  return subgraphs_[0]->Invoke();
}

void Interpreter::SetCancellationFunction(void* data, bool (*check_cancelled_func)(void*)) {
  arena_->check_cancelled = check_cancelled_func;
  // Without a callback the data pointer is dropped as well, so the arena keeps no stale pointer.
  arena_->cancel_data = check_cancelled_func ? data : nullptr;
}

TfLiteStatus Interpreter::ResizeInputTensor(int tensor_index, const std::vector<int>& dims) {
  bool is_input = false;
  // With no subgraph inputs() is empty, so this test also guards the subgraphs_[0] access below.
  for (int i : inputs()) is_input = is_input || i == tensor_index;
  if (!is_input) {
    error_reporter_->Report("ResizeInputTensor: tensor %d is not an input.", tensor_index);
    return kTfLiteError;
  }
  // Cleared before the resize is tried, so even a failed resize calls for a new AllocateTensors.
  allocated_ = false;
  return subgraphs_[0]->ResizeTensor(tensor_index, dims.data(), static_cast<int>(dims.size()));
}

const std::vector<int>& Interpreter::inputs() const {
  return subgraphs_.empty() ? EmptyIndices() : subgraphs_[0]->inputs();
}
const std::vector<int>& Interpreter::outputs() const {
  return subgraphs_.empty() ? EmptyIndices() : subgraphs_[0]->outputs();
}
size_t Interpreter::tensors_size() const { return subgraphs_.empty() ? 0 : subgraphs_[0]->tensors_size(); }
TfLiteTensor* Interpreter::tensor(int tensor_index) {
  return subgraphs_.empty() ? nullptr : subgraphs_[0]->tensor(tensor_index);
}
const TfLiteTensor* Interpreter::tensor(int tensor_index) const {
  // The pointer held in subgraphs_ does not pass constness on; the cast is what selects the const
  // overload of tensor().
  return subgraphs_.empty() ? nullptr : static_cast<const Subgraph&>(*subgraphs_[0]).tensor(tensor_index);
}
TfLiteTensor* Interpreter::input_tensor(size_t index) {
  return index < inputs().size() ? tensor(inputs()[index]) : nullptr;
}
TfLiteTensor* Interpreter::output_tensor(size_t index) {
  return index < outputs().size() ? tensor(outputs()[index]) : nullptr;
}
const char* Interpreter::GetInputName(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= inputs().size()) return nullptr;
  return tensor(inputs()[index])->name;
}
const char* Interpreter::GetOutputName(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= outputs().size()) return nullptr;
  return tensor(outputs()[index])->name;
}

size_t Interpreter::subgraphs_size() const { return subgraphs_.size(); }
const char* Interpreter::subgraph_name(size_t subgraph) const {
  return subgraph < subgraphs_.size() ? subgraphs_[subgraph]->name().c_str() : nullptr;
}
size_t Interpreter::subgraph_tensors_size(size_t subgraph) const {
  return subgraph < subgraphs_.size() ? subgraphs_[subgraph]->tensors_size() : 0;
}
const TfLiteTensor* Interpreter::subgraph_tensor(size_t subgraph, int tensor_index) const {
  return subgraph < subgraphs_.size() ? static_cast<const Subgraph&>(*subgraphs_[subgraph]).tensor(tensor_index)
                                      : nullptr;
}
std::vector<int> Interpreter::subgraph_inputs(size_t subgraph) const {
  return subgraph < subgraphs_.size() ? subgraphs_[subgraph]->inputs() : std::vector<int>{};
}
std::vector<int> Interpreter::subgraph_outputs(size_t subgraph) const {
  return subgraph < subgraphs_.size() ? subgraphs_[subgraph]->outputs() : std::vector<int>{};
}
std::vector<int32_t> Interpreter::subgraph_operator_codes(size_t subgraph) const {
  std::vector<int32_t> codes;
  if (subgraph < subgraphs_.size()) {
    for (const Node& node : subgraphs_[subgraph]->nodes()) codes.push_back(node.registration->builtin_code);
  }
  return codes;
}

}  // namespace tflite
