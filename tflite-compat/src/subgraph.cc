/*
 * Holds the tensors and nodes of one graph, settles shapes ahead of time and runs the nodes in
 * list order. Tensors are set up first, then Prepare lets each kernel size its outputs, and Invoke
 * runs the kernels. A node is prepared again during Invoke if it was deferred or if the epoch of
 * one of its inputs has moved since its last preparation. Storage is charged by capacity to the
 * shared Arena, so the total limit spans all subgraphs using it.
 */
#include "subgraph.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernels/kernel_util.h"

namespace tflite {

size_t TfLiteTypeSize(TfLiteType type) {
  switch (type) {
    case kTfLiteFloat32:
    case kTfLiteInt32:
      return 4;
    case kTfLiteInt64:
    case kTfLiteFloat64:
    case kTfLiteComplex64:
      return 8;
    case kTfLiteUInt8:
    case kTfLiteInt8:
    case kTfLiteBool:
      return 1;
    case kTfLiteInt16:
    case kTfLiteFloat16:
      return 2;
    default:
      // Zero marks a type without a fixed element size. InitTensor refuses such types, which also
      // keeps zero out of its alignment modulo.
      return 0;
  }
}

Subgraph::Subgraph(Arena* arena, std::string name, size_t tensor_count)
    : arena_(arena), name_(std::move(name)), tensors_(tensor_count), stores_(tensor_count) {
  for (size_t i = 0; i < tensor_count; ++i) {
    std::memset(&tensors_[i], 0, sizeof(TfLiteTensor));
    // The dims array is allocated once at full rank, so a resize rewrites it in place and the
    // pointer held by the tensor stays valid.
    stores_[i].dims = TfLiteIntArrayCreate(kMaxRank);
    stores_[i].dims->size = 0;
    tensors_[i].dims = stores_[i].dims;
  }
}

Subgraph::~Subgraph() {
  for (TensorStore& s : stores_) {
    // Gives back exactly what was charged, private constant copies included. The arena must still
    // be alive here.
    arena_->total_bytes -= s.storage.capacity();
    TfLiteIntArrayFree(s.dims);
    TfLiteIntArrayFree(s.signature);
  }
}

TfLiteStatus Subgraph::ReportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  arena_->reporter->Report(format, args);
  va_end(args);
  return kTfLiteError;
}

TfLiteStatus Subgraph::InitTensor(int index, TfLiteType type, const int* dims, int rank, const int* signature,
                                  int signature_rank, const char* name, const void* constant_data,
                                  size_t constant_bytes) {
  TfLiteTensor& t = tensors_[index];
  TensorStore& s = stores_[index];
  if (TfLiteTypeSize(type) == 0) {
    return ReportError("Tensor %d of subgraph '%s' has unsupported type %s.", index, name_.c_str(),
                       TfLiteTypeGetName(type));
  }
  t.type = type;
  s.name = name ? name : "";
  // Points into the store's string, which stays put because stores_ is never resized after
  // construction.
  t.name = s.name.c_str();
  if (signature) {
    if (signature_rank > kMaxRank)
      return ReportError("Tensor %d: shape signature rank %d too large.", index, signature_rank);
    s.signature = TfLiteIntArrayCreate(signature_rank);
    for (int i = 0; i < signature_rank; ++i) s.signature->data[i] = signature[i];
    t.dims_signature = s.signature;
  }
  if (constant_data) {
    if (rank < 0 || rank > kMaxRank) return ReportError("Tensor %d: rank %d not supported.", index, rank);
    // The product is at most 2^26 before each multiplication by an int, so it stays below 2^57 and
    // cannot overflow int64_t.
    int64_t count = 1;
    for (int i = 0; i < rank; ++i) {
      if (dims[i] < 0) return ReportError("Tensor %d: negative dimension.", index);
      count *= dims[i];
      if (count > static_cast<int64_t>(kMaxTensorBytes)) return ReportError("Tensor %d: too large.", index);
      s.dims->data[i] = dims[i];
    }
    s.dims->size = rank;
    const size_t bytes = static_cast<size_t>(count) * TfLiteTypeSize(type);
    // A float32 tensor of shape {2, 3} needs exactly 2 * 3 * 4 = 24 bytes; a longer buffer is
    // refused as well as a shorter one.
    if (bytes != constant_bytes) {
      return ReportError("Tensor %d ('%s') of subgraph '%s': buffer holds %zu bytes, its shape needs %zu.", index,
                         t.name, name_.c_str(), constant_bytes, bytes);
    }
    s.constant = true;
    t.allocation_type = kTfLiteMmapRo;
    t.bytes = bytes;
    // An aligned constant is used in place, so the caller's bytes must outlive this subgraph.
    if (reinterpret_cast<uintptr_t>(constant_data) % TfLiteTypeSize(type) == 0) {
      t.data.raw_const = static_cast<const char*>(constant_data);
    } else {
      // Misaligned constant: keep an aligned private copy.
      s.storage.assign(static_cast<const uint8_t*>(constant_data), static_cast<const uint8_t*>(constant_data) + bytes);
      // A constant with zero elements would otherwise leave the vector without an allocation and
      // its data pointer possibly null.
      s.storage.reserve(1);
      arena_->total_bytes += s.storage.capacity();
      t.data.raw = reinterpret_cast<char*>(s.storage.data());
    }
    return kTfLiteOk;
  }
  t.allocation_type = kTfLiteArenaRw;
  return ResizeTensor(index, dims, rank);
}

TfLiteStatus Subgraph::ResizeTensor(int index, const int* dims, int rank) {
  TfLiteTensor& t = tensors_[index];
  TensorStore& s = stores_[index];
  if (s.constant)
    return ReportError("Tensor %d of subgraph '%s' is constant and cannot be resized.", index, name_.c_str());
  if (rank < 0 || rank > kMaxRank) return ReportError("Tensor %d: rank %d not supported.", index, rank);
  const size_t elem = TfLiteTypeSize(t.type);
  size_t count = 1;
  for (int i = 0; i < rank; ++i) {
    if (dims[i] < 0)
      return ReportError("Tensor %d of subgraph '%s': negative dimension %d.", index, name_.c_str(), dims[i]);
    count *= static_cast<size_t>(dims[i]);
    if (count * elem > kMaxTensorBytes) {
      return ReportError("Tensor %d of subgraph '%s' would exceed %zu bytes.", index, name_.c_str(), kMaxTensorBytes);
    }
  }
  const size_t bytes = count * elem;
  // An unchanged shape keeps its epoch, so consumers are not prepared again when a kernel sets the
  // same dims on every run.
  bool same = s.dims->size == rank;
  for (int i = 0; same && i < rank; ++i) same = s.dims->data[i] == dims[i];
  if (!same) {
    s.dims->size = rank;
    for (int i = 0; i < rank; ++i) s.dims->data[i] = dims[i];
    ++s.epoch;
  }
  const size_t needed = bytes > 0 ? bytes : 1;  // keep data non-null
  if (s.storage.capacity() < needed) {
    const size_t old = s.storage.capacity();
    // The old capacity is swapped for the new need: with 1000 bytes in total, growing a tensor
    // from 100 to 400 is checked as 1300.
    if (arena_->total_bytes - old + needed > kMaxTotalBytes) {
      return ReportError("Interpreter storage would exceed %zu bytes.", kMaxTotalBytes);
    }
    std::vector<uint8_t> grown;
    // Reserving first asks for just the size that was checked; growth through resize could
    // overshoot it. The old contents are carried over.
    grown.reserve(needed);
    grown.assign(s.storage.begin(), s.storage.end());
    s.storage.swap(grown);
    arena_->total_bytes = arena_->total_bytes - old + s.storage.capacity();
  }
  s.storage.resize(needed);
  t.data.raw = reinterpret_cast<char*>(s.storage.data());
  t.bytes = bytes;
  return kTfLiteOk;
}

bool Subgraph::HasDynamicTensors() const {
  for (const TensorStore& s : stores_) {
    // The second flag also catches tensors downstream of a dynamic one, whose own producers have
    // not been prepared yet.
    if (s.dynamic || s.shape_unknown) return true;
  }
  return false;
}

TfLiteStatus Subgraph::PrepareNode(Node& node) {
  // Cleared so that the flag reflects this preparation only; a kernel that still decides its shape
  // at run time has to set it again.
  for (int out : node.outputs) stores_[out].dynamic = false;
  OpContext context(*this, node);
  if (node.registration->prepare(context) != kTfLiteOk) return kTfLiteError;
  node.seen_epochs.resize(node.inputs.size());
  for (size_t i = 0; i < node.inputs.size(); ++i) {
    // Recorded after prepare has succeeded, so only later shape changes count as news. A negative
    // index is an absent optional input and gets a dummy 0 that Invoke never compares.
    node.seen_epochs[i] = node.inputs[i] >= 0 ? stores_[node.inputs[i]].epoch : 0;
  }
  node.needs_prepare = false;
  return kTfLiteOk;
}

namespace {
// Clears the flag on every way out, including the early error returns. It resets to false instead
// of the previous value, so scopes on the same flag must not nest.
struct ActiveScope {
  explicit ActiveScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~ActiveScope() { flag_ = false; }
  bool& flag_;
};
}  // namespace

TfLiteStatus Subgraph::Prepare() {
  ActiveScope scope(active_);
  // Produced tensors start with unknown-ness cleared; inputs and constants are always known.
  for (const Node& node : nodes_) {
    for (int out : node.outputs) {
      stores_[out].shape_unknown = false;
      stores_[out].dynamic = false;
    }
  }
  for (Node& node : nodes_) {
    bool deferred = false;
    for (int in : node.inputs) deferred = deferred || (in >= 0 && stores_[in].shape_unknown);
    if (deferred) {
      // Unknown shapes spread down the list: if A's output is dynamic, its consumer B is deferred,
      // and so is C, which reads B's output.
      for (int out : node.outputs) stores_[out].shape_unknown = true;
      node.needs_prepare = true;
      continue;
    }
    if (PrepareNode(node) != kTfLiteOk) return kTfLiteError;
    for (int out : node.outputs) {
      // The producer itself is prepared by now; only the nodes reading this output have to wait.
      if (stores_[out].dynamic) stores_[out].shape_unknown = true;
    }
  }
  return kTfLiteOk;
}

TfLiteStatus Subgraph::Invoke() {
  ActiveScope scope(active_);
  for (Node& node : nodes_) {
    // Polled between nodes, so a kernel that is already running finishes first.
    if (arena_->check_cancelled && arena_->check_cancelled(arena_->cancel_data)) {
      return ReportError("Client requested cancel during Invoke()");
    }
    bool changed = node.needs_prepare;
    for (size_t i = 0; !changed && i < node.inputs.size(); ++i) {
      // Epochs are compared just before the node runs, so a resize by an earlier node in this same
      // pass is noticed: 3 recorded and 4 now means prepare again.
      changed = node.inputs[i] >= 0 && stores_[node.inputs[i]].epoch != node.seen_epochs[i];
    }
    if (changed && PrepareNode(node) != kTfLiteOk) return kTfLiteError;
    OpContext context(*this, node);
    if (node.registration->invoke(context) != kTfLiteOk) return kTfLiteError;
  }
  return kTfLiteOk;
}

}  // namespace tflite
