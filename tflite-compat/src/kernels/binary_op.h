// Shared Prepare/Eval of the broadcasting arithmetic operators (ADD, SUB, MUL).
#ifndef TFLITE_COMPAT_KERNELS_BINARY_OP_H_
#define TFLITE_COMPAT_KERNELS_BINARY_OP_H_

#include <algorithm>

#include "kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {

// When the node has no options of the expected type and Options gives null, the operator counts as
// having no activation.
template <class OptionsT>
int FusedActivation(OpContext& context, BuiltinOptions type) {
  const OptionsT* options = Options<OptionsT>(context, type);
  return options ? options->fused_activation_function() : ActivationFunctionType_NONE;
}

// Inputs (a, b) of one type (float32 or int32), output of that type and the broadcast shape.
template <class OptionsT, BuiltinOptions kType>
TfLiteStatus PrepareBinary(OpContext& context) {
  // Counts and presence are checked first because the code below dereferences both inputs and the
  // output.
  if (CheckCounts(context, 2, 2, 1) != kTfLiteOk || CheckPresent(context, 0, 2) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* a = context.input(0);
  const TfLiteTensor* b = context.input(1);
  TfLiteTensor* out = context.output(0);
  if (a->type != b->type || out->type != a->type || (a->type != kTfLiteFloat32 && a->type != kTfLiteInt32)) {
    return context.Error("inputs and output must share type float32 or int32 (got %s, %s -> %s)",
                         TfLiteTypeGetName(a->type), TfLiteTypeGetName(b->type), TfLiteTypeGetName(out->type));
  }
  float lo, hi;
  // Only support is tested here; EvalBinary computes the bounds again and ignores the result,
  // relying on this check.
  if (!ActivationRange(FusedActivation<OptionsT>(context, kType), &lo, &hi)) {
    return context.Error("unsupported fused activation %d", FusedActivation<OptionsT>(context, kType));
  }
  int dims[kMaxRank], rank;
  if (!BroadcastShape(a->dims, b->dims, dims, &rank)) return context.Error("shapes cannot be broadcast");
  return context.ResizeOutput(0, dims, rank);
}

// f is called with floats or with int64_t values, so it must accept both, as ADD's generic lambda
// does.
template <class OptionsT, BuiltinOptions kType, class F>
TfLiteStatus EvalBinary(OpContext& context, F f) {
  const TfLiteTensor* a = context.input(0);
  const TfLiteTensor* b = context.input(1);
  TfLiteTensor* out = context.output(0);
  float lo, hi;
  ActivationRange(FusedActivation<OptionsT>(context, kType), &lo, &hi);
  if (a->type == kTfLiteFloat32) {
    // With both sides open, f is passed on unwrapped and no element pays for a clamp.
    if (lo == -__builtin_inff() && hi == __builtin_inff()) {
      BroadcastBinary<float, float>(a, b, out, f);
    } else {
      // A NaN from f becomes lo, since std::max keeps its first argument when the comparison is
      // false.
      BroadcastBinary<float, float>(a, b, out, [&](float x, float y) { return std::min(hi, std::max(lo, f(x, y))); });
    }
  } else {
    // An infinite bound has no int32 value to cast to, so it becomes the type's limit: 0 to
    // infinity gives 0 to INT32_MAX.
    const int32_t ilo = lo == -__builtin_inff() ? INT32_MIN : static_cast<int32_t>(lo);
    const int32_t ihi = hi == __builtin_inff() ? INT32_MAX : static_cast<int32_t>(hi);
    BroadcastBinary<int32_t, int32_t>(a, b, out, [&](int32_t x, int32_t y) {
      // Wrapping arithmetic: int32 overflow is defined here, as two's complement.
      const int32_t v = static_cast<int32_t>(f(static_cast<int64_t>(x), static_cast<int64_t>(y)));
      // The clamp sees the wrapped value: INT32_MAX + 1 is 2147483648 in 64 bits, wraps to
      // INT32_MIN, and with ilo 0 ends as 0.
      return std::min(ihi, std::max(ilo, v));
    });
  }
  return kTfLiteOk;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite

#endif
