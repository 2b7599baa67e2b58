// Helpers shared by the kernels: node access, output sizing, error reporting, shape utilities.
#ifndef TFLITE_COMPAT_KERNELS_KERNEL_UTIL_H_
#define TFLITE_COMPAT_KERNELS_KERNEL_UTIL_H_

#include <cstdint>
#include <cstring>

#include "../kernel_api.h"
#include "../subgraph.h"
#include "tensorflow/lite/schema/schema_generated.h"

namespace tflite {

// A node seen by its kernel. Tensor pointers stay valid until the next resize of that tensor.
class OpContext {
 public:
  OpContext(Subgraph& subgraph, Node& node) : subgraph_(subgraph), node_(node) {}

  int num_inputs() const { return static_cast<int>(node_.inputs.size()); }
  int num_outputs() const { return static_cast<int>(node_.outputs.size()); }
  // Null for an optional input given as -1 or an index past the node's inputs.
  TfLiteTensor* input(int i) { return (i >= 0 && i < num_inputs()) ? subgraph_.tensor(node_.inputs[i]) : nullptr; }
  TfLiteTensor* output(int i) { return (i >= 0 && i < num_outputs()) ? subgraph_.tensor(node_.outputs[i]) : nullptr; }
  bool is_constant(int input_index) const {
    const int t = (input_index >= 0 && input_index < num_inputs()) ? node_.inputs[input_index] : -1;
    return t >= 0 && subgraph_.store(t).constant;
  }
  bool output_dynamic(int i) const { return subgraph_.store(node_.outputs[i]).dynamic; }
  void MarkOutputDynamic(int i) {
    TensorStore& s = subgraph_.store(node_.outputs[i]);
    s.dynamic = true;
    subgraph_.tensor(node_.outputs[i])->allocation_type = kTfLiteDynamic;
  }
  TfLiteStatus ResizeOutput(int i, const int* dims, int rank) {
    return subgraph_.ResizeTensor(node_.outputs[i], dims, rank);
  }
  TfLiteStatus ResizeOutputLike(int i, const TfLiteIntArray* dims) { return ResizeOutput(i, dims->data, dims->size); }

  // Reports "<OP>: <message>" and returns kTfLiteError.
  TfLiteStatus Error(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const Operator* op() const { return node_.op; }
  Node& node() { return node_; }
  Subgraph& subgraph() { return subgraph_; }

 private:
  Subgraph& subgraph_;
  Node& node_;
};

inline int64_t NumElements(const TfLiteIntArray* dims) {
  int64_t n = 1;
  for (int i = 0; i < dims->size; ++i) n *= dims->data[i];
  return n;
}
inline int64_t NumElements(const TfLiteTensor* t) { return NumElements(t->dims); }
inline bool SameDims(const TfLiteIntArray* a, const TfLiteIntArray* b) {
  if (a->size != b->size) return false;
  for (int i = 0; i < a->size; ++i) {
    if (a->data[i] != b->data[i]) return false;
  }
  return true;
}
inline bool IsDataType(TfLiteType t) {
  return t == kTfLiteFloat32 || t == kTfLiteInt32 || t == kTfLiteBool || t == kTfLiteInt64;
}

// Checks the node's input/output counts; min_inputs..max_inputs inputs, exactly `outputs` outputs.
// Eval of the operators that change only a tensor's shape (RESHAPE, EXPAND_DIMS): a dynamic output
// is shaped by `compute_shape` first, then the input's bytes are copied.
inline TfLiteStatus EvalShapeOnly(OpContext& context, TfLiteStatus (*compute_shape)(OpContext&)) {
  if (context.output_dynamic(0) && compute_shape(context) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* in = context.input(0);
  if (in->bytes > 0) std::memcpy(context.output(0)->data.raw, in->data.raw_const, in->bytes);
  return kTfLiteOk;
}

TfLiteStatus CheckCounts(OpContext& context, int min_inputs, int max_inputs, int outputs);
// All inputs in [first, last) present; returns kTfLiteError with a message otherwise.
TfLiteStatus CheckPresent(OpContext& context, int first, int last);
// A 1-D int32 tensor of `length` entries (or any length when length < 0).
TfLiteStatus CheckIndexVector(OpContext& context, const TfLiteTensor* t, const char* what, int length);
// An int32 scalar or one-element tensor; its value in *value.
TfLiteStatus ReadScalarInt(OpContext& context, const TfLiteTensor* t, const char* what, int* value);

// Numpy broadcasting of a and b; false when incompatible.
bool BroadcastShape(const TfLiteIntArray* a, const TfLiteIntArray* b, int* out, int* rank);
// Applies out[i] = f(a[ia], b[ib]) over the broadcast output shape (already sized).
template <class T, class R, class F>
void BroadcastBinary(const TfLiteTensor* a, const TfLiteTensor* b, TfLiteTensor* out, F f) {
  const T* pa = reinterpret_cast<const T*>(a->data.raw_const);
  const T* pb = reinterpret_cast<const T*>(b->data.raw_const);
  R* po = reinterpret_cast<R*>(out->data.raw);
  const int64_t n = NumElements(out);
  const int64_t na = NumElements(a), nb = NumElements(b);
  if (na == n && nb == n) {
    for (int64_t i = 0; i < n; ++i) po[i] = f(pa[i], pb[i]);
    return;
  }
  if (na == 1 && nb == n) {
    const T va = pa[0];
    for (int64_t i = 0; i < n; ++i) po[i] = f(va, pb[i]);
    return;
  }
  if (nb == 1 && na == n) {
    const T vb = pb[0];
    for (int64_t i = 0; i < n; ++i) po[i] = f(pa[i], vb);
    return;
  }
  if (n == 0) return;
  // General case: strides of a and b over the output's dims, 0 where broadcast.
  const int rank = out->dims->size;
  int64_t sa[kMaxRank], sb[kMaxRank], idx[kMaxRank];
  int64_t stride_a = 1, stride_b = 1;
  for (int k = rank - 1; k >= 0; --k) {
    const int ka = k - (rank - a->dims->size), kb = k - (rank - b->dims->size);
    const int da = ka >= 0 ? a->dims->data[ka] : 1, db = kb >= 0 ? b->dims->data[kb] : 1;
    sa[k] = da == 1 ? 0 : stride_a;
    sb[k] = db == 1 ? 0 : stride_b;
    stride_a *= da;
    stride_b *= db;
    idx[k] = 0;
  }
  int64_t ia = 0, ib = 0;
  for (int64_t i = 0; i < n; ++i) {
    po[i] = f(pa[ia], pb[ib]);
    for (int k = rank - 1; k >= 0; --k) {
      ia += sa[k];
      ib += sb[k];
      if (++idx[k] < out->dims->data[k]) break;
      ia -= sa[k] * idx[k];
      ib -= sb[k] * idx[k];
      idx[k] = 0;
    }
  }
}

// Writes, in row-major order over the index space `counts` (rank entries), the elements
// src[base + sum_k i_k * steps[k]] (element units; steps may be negative or zero) to dst.
// The caller guarantees every such element lies inside src.
void StridedCopy(const char* src, int64_t base, const int64_t* steps, const int* counts, int rank, size_t elem,
                 char* dst);
// Row-major element strides of dims.
void RowMajorStrides(const TfLiteIntArray* dims, int64_t* strides);

// Fused activation clamps of the float kernels; false for TANH/SIGN_BIT/unknown values.
bool ActivationRange(int activation, float* lo, float* hi);

// Options of the node when they are of the expected union member; null when absent.
template <class T>
const T* Options(OpContext& context, BuiltinOptions type) {
  const Operator* op = context.op();
  if (!op || op->builtin_options_type() != type) return nullptr;
  return static_cast<const T*>(op->builtin_options());
}

}  // namespace tflite

#endif
