/*
 * Implements the checks, shape arithmetic and strided copying that the kernels build on. The check
 * helpers report through OpContext::Error and hand back its status, so a kernel can simply return
 * on failure. CheckPresent belongs before the helpers that take a tensor, because those
 * dereference it at once. The shape helpers report nothing themselves: they return false and leave
 * the message to the caller.
 */
#include "kernel_util.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace tflite {

// Formats into a fixed buffer; vsnprintf cuts longer messages short and still terminates them.
// Returning the status lets callers write `return context.Error(...)`.
TfLiteStatus OpContext::Error(const char* format, ...) {
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  const char* name = node_.registration ? node_.registration->name : "?";
  return subgraph_.ReportError("%s (subgraph '%s'): %s", name, subgraph_.name().c_str(), message);
}

TfLiteStatus CheckCounts(OpContext& context, int min_inputs, int max_inputs, int outputs) {
  if (context.num_inputs() < min_inputs || context.num_inputs() > max_inputs) {
    return context.Error("takes %d to %d inputs, got %d", min_inputs, max_inputs, context.num_inputs());
  }
  if (context.num_outputs() != outputs)
    return context.Error("takes %d outputs, got %d", outputs, context.num_outputs());
  return kTfLiteOk;
}

TfLiteStatus CheckPresent(OpContext& context, int first, int last) {
  for (int i = first; i < last; ++i) {
    if (!context.input(i)) return context.Error("input %d is missing", i);
  }
  return kTfLiteOk;
}

TfLiteStatus CheckIndexVector(OpContext& context, const TfLiteTensor* t, const char* what, int length) {
  if (t->type != kTfLiteInt32) return context.Error("%s must be int32, got %s", what, TfLiteTypeGetName(t->type));
  if (t->dims->size != 1) return context.Error("%s must be 1-D, got rank %d", what, t->dims->size);
  if (length >= 0 && t->dims->data[0] != length) {
    return context.Error("%s must hold %d values, got %d", what, length, t->dims->data[0]);
  }
  return kTfLiteOk;
}

TfLiteStatus ReadScalarInt(OpContext& context, const TfLiteTensor* t, const char* what, int* value) {
  if (t->type != kTfLiteInt32) return context.Error("%s must be int32, got %s", what, TfLiteTypeGetName(t->type));
  if (NumElements(t) != 1) return context.Error("%s must hold one value", what);
  *value = t->data.i32[0];
  return kTfLiteOk;
}

// `out` needs room for kMaxRank entries. On failure it may be partly written, while `rank` is left
// untouched.
bool BroadcastShape(const TfLiteIntArray* a, const TfLiteIntArray* b, int* out, int* rank) {
  const int r = a->size > b->size ? a->size : b->size;
  if (r > kMaxRank) return false;
  for (int k = 0; k < r; ++k) {
    // Shapes are aligned at their last dimension and the shorter one is padded with leading 1s:
    // [4, 1, 3] with [5, 1] gives [4, 5, 3].
    const int ka = k - (r - a->size), kb = k - (r - b->size);
    const int da = ka >= 0 ? a->data[ka] : 1, db = kb >= 0 ? b->data[kb] : 1;
    if (da != db && da != 1 && db != 1) return false;
    // Taking the other side when one is 1 also lets a zero dimension win: 1 against 0 gives 0.
    out[k] = da == 1 ? db : da;
  }
  *rank = r;
  return true;
}

// Dimensions [2, 3, 4] give strides 12, 4, 1.
void RowMajorStrides(const TfLiteIntArray* dims, int64_t* strides) {
  int64_t stride = 1;
  for (int k = dims->size - 1; k >= 0; --k) {
    strides[k] = stride;
    stride *= dims->data[k];
  }
}

void StridedCopy(const char* src, int64_t base, const int64_t* steps, const int* counts, int rank, size_t elem,
                 char* dst) {
  int64_t total = 1;
  for (int k = 0; k < rank; ++k) total *= counts[k];
  // Besides skipping empty copies, this keeps `run` nonzero for the division below.
  if (total == 0) return;
  if (rank == 0) {
    std::memcpy(dst, src + base * static_cast<int64_t>(elem), elem);
    return;
  }
  // The innermost axis is copied as a run; the outer axes are walked like an odometer.
  const int inner = rank - 1;
  const int run = counts[inner];
  const int64_t inner_step = steps[inner];
  int64_t idx[kMaxRank] = {0};
  int64_t offset = base;
  const int64_t runs = total / run;
  for (int64_t r = 0; r < runs; ++r) {
    if (inner_step == 1) {
      std::memcpy(dst, src + offset * static_cast<int64_t>(elem), run * elem);
      dst += run * elem;
    } else {
      for (int i = 0; i < run; ++i) {
        std::memcpy(dst, src + (offset + i * inner_step) * static_cast<int64_t>(elem), elem);
        dst += elem;
      }
    }
    // Steps the outer index, carrying leftwards. With outer counts {2, 2} and steps {10, 4} the
    // offsets from base are 0, 4, 10, 14: after the second run, offset 8 is rewound by 4 * 2 and
    // the carry adds 10.
    for (int k = inner - 1; k >= 0; --k) {
      offset += steps[k];
      if (++idx[k] < counts[k]) break;
      offset -= steps[k] * idx[k];
      idx[k] = 0;
    }
  }
}

// Infinite bounds let kernels clamp unconditionally. On false, lo and hi stay unset.
bool ActivationRange(int activation, float* lo, float* hi) {
  switch (activation) {
    case ActivationFunctionType_NONE:
      *lo = -__builtin_inff();
      *hi = __builtin_inff();
      return true;
    case ActivationFunctionType_RELU:
      *lo = 0.0f;
      *hi = __builtin_inff();
      return true;
    case ActivationFunctionType_RELU_N1_TO_1:
      *lo = -1.0f;
      *hi = 1.0f;
      return true;
    case ActivationFunctionType_RELU6:
      *lo = 0.0f;
      *hi = 6.0f;
      return true;
    default:
      return false;
  }
}

}  // namespace tflite
