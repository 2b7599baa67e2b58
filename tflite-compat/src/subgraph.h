// One subgraph of a model: its tensors (with the storage of the non-constant ones) and its
// operators in execution order.
#ifndef TFLITE_COMPAT_SUBGRAPH_H_
#define TFLITE_COMPAT_SUBGRAPH_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel_api.h"
#include "tensorflow/lite/c/common.h"
#include "tensorflow/lite/error_reporter.h"

namespace tflite {

// Storage limits: a malformed model must fail cleanly instead of exhausting memory.
constexpr size_t kMaxTensorBytes = size_t{64} << 20;
constexpr size_t kMaxTotalBytes = size_t{256} << 20;

size_t TfLiteTypeSize(TfLiteType type);

struct TensorStore {
  std::vector<uint8_t> storage;  // non-constant tensors; capacity only grows
  std::string name;
  TfLiteIntArray* dims = nullptr;       // capacity kMaxRank
  TfLiteIntArray* signature = nullptr;  // null when the file has none
  uint32_t epoch = 0;                   // bumped whenever dims change
  bool constant = false;                // data in the model buffer (or a private aligned copy)
  bool dynamic = false;                 // shape decided by the producing kernel's eval
  bool shape_unknown = false;           // at prepare time: shape not known until invoke
};

// Shared by every subgraph of an interpreter.
struct Arena {
  ErrorReporter* reporter = nullptr;
  std::vector<std::unique_ptr<Subgraph>>* subgraphs = nullptr;
  size_t total_bytes = 0;
  bool (*check_cancelled)(void*) = nullptr;  // asked before every operator when set
  void* cancel_data = nullptr;
};

class Subgraph {
 public:
  Subgraph(Arena* arena, std::string name, size_t tensor_count);
  ~Subgraph();
  Subgraph(const Subgraph&) = delete;
  Subgraph& operator=(const Subgraph&) = delete;

  // Building (InterpreterBuilder).
  TfLiteStatus InitTensor(int index, TfLiteType type, const int* dims, int rank, const int* signature,
                          int signature_rank, const char* name, const void* constant_data, size_t constant_bytes);
  void AddNode(Node node) { nodes_.push_back(std::move(node)); }
  void SetInputs(std::vector<int> v) { inputs_ = std::move(v); }
  void SetOutputs(std::vector<int> v) { outputs_ = std::move(v); }

  // Prepares every node whose inputs have known shapes; the others wait for Invoke.
  TfLiteStatus Prepare();
  TfLiteStatus Invoke();

  // Sets dims (and storage) of a non-constant tensor; bumps its epoch when the dims change.
  TfLiteStatus ResizeTensor(int index, const int* dims, int rank);
  TfLiteStatus ReportError(const char* format, ...) __attribute__((format(printf, 2, 3)));

  TfLiteTensor* tensor(int index) {
    return (index >= 0 && static_cast<size_t>(index) < tensors_.size()) ? &tensors_[index] : nullptr;
  }
  const TfLiteTensor* tensor(int index) const {
    return (index >= 0 && static_cast<size_t>(index) < tensors_.size()) ? &tensors_[index] : nullptr;
  }
  TensorStore& store(int index) { return stores_[index]; }
  const TensorStore& store(int index) const { return stores_[index]; }
  size_t tensors_size() const { return tensors_.size(); }
  const std::vector<int>& inputs() const { return inputs_; }
  const std::vector<int>& outputs() const { return outputs_; }
  const std::vector<Node>& nodes() const { return nodes_; }
  const std::string& name() const { return name_; }
  Arena* arena() const { return arena_; }
  ErrorReporter* reporter() const { return arena_->reporter; }
  // True while this subgraph is being prepared or run: a WHILE must not re-enter it.
  bool active() const { return active_; }
  // True when some tensor's shape is decided at run time.
  bool HasDynamicTensors() const;

 private:
  TfLiteStatus PrepareNode(Node& node);

  Arena* arena_;
  std::string name_;
  std::vector<TfLiteTensor> tensors_;
  std::vector<TensorStore> stores_;
  std::vector<Node> nodes_;
  std::vector<int> inputs_;
  std::vector<int> outputs_;
  bool active_ = false;
};

}  // namespace tflite

#endif
