// CAST: converts between float32, int32 and bool as the tensors types say (float to int truncates toward zero,
// saturating; NaN gives 0).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

// Prepare applies this to both sides, so in Eval and ConvertTo the default branch can only mean
// bool.
bool Castable(TfLiteType t) { return t == kTfLiteFloat32 || t == kTfLiteInt32 || t == kTfLiteBool; }

TfLiteStatus Prepare(OpContext& context) {
  // Counts and presence are checked first because the lines below dereference input 0 and output
  // 0.
  if (CheckCounts(context, 1, 1, 1) != kTfLiteOk || CheckPresent(context, 0, 1) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* in = context.input(0);
  if (!Castable(in->type) || !Castable(context.output(0)->type)) {
    return context.Error("cast from %s to %s not supported", TfLiteTypeGetName(in->type),
                         TfLiteTypeGetName(context.output(0)->type));
  }
  // The output takes the input's shape, which lets Eval use the input's element count for both
  // tensors.
  return context.ResizeOutputLike(0, in->dims);
}

template <class To>
To FromFloat(float v) {
  if constexpr (std::is_same<To, bool>::value) {
    // NaN compares unequal to zero and so becomes true; -0.0 becomes false.
    return v != 0.0f;
  } else if constexpr (std::is_same<To, int32_t>::value) {
    // NaN would fail both range tests below and reach the cast, where converting it to an integer
    // is undefined.
    if (std::isnan(v)) return 0;
    // The bound is 2^31, which float holds exactly, while INT32_MAX has no float of its own. The
    // next float below, 2147483520, still fits and goes through the plain cast.
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
  } else {
    return v;
  }
}

template <class From, class To>
void Convert(const From* src, To* dst, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    if constexpr (std::is_same<From, float>::value) {
      dst[i] = FromFloat<To>(src[i]);
    } else if constexpr (std::is_same<To, bool>::value) {
      dst[i] = src[i] != 0;
    } else {
      // An int32 beyond 2^24 may round on its way to float: 16777217 becomes 16777216.
      dst[i] = static_cast<To>(src[i]);
    }
  }
}

template <class From>
void ConvertTo(const From* src, TfLiteTensor* out, int64_t n) {
  switch (out->type) {
    case kTfLiteFloat32:
      Convert(src, out->data.f, n);
      break;
    case kTfLiteInt32:
      Convert(src, out->data.i32, n);
      break;
    default:
      Convert(src, out->data.b, n);
  }
}

TfLiteStatus Eval(OpContext& context) {
  const TfLiteTensor* in = context.input(0);
  TfLiteTensor* out = context.output(0);
  const int64_t n = NumElements(in);
  switch (in->type) {
    case kTfLiteFloat32:
      ConvertTo(in->data.f, out, n);
      break;
    case kTfLiteInt32:
      ConvertTo(in->data.i32, out, n);
      break;
    default: {
      // Bool storage may hold any byte when it came from the model; read it as a byte.
      const uint8_t* bytes = in->data.uint8;
      for (int64_t i = 0; i < n; ++i) {
        // Comparing with zero normalises the byte, so a stored 2 is written as 1 or true, not as
        // 2.
        const bool v = bytes[i] != 0;
        if (out->type == kTfLiteFloat32) {
          out->data.f[i] = v;
        } else if (out->type == kTfLiteInt32) {
          out->data.i32[i] = v;
        } else {
          out->data.b[i] = v;
        }
      }
    }
  }
  return kTfLiteOk;
}

}  // namespace

const TfLiteRegistration* Register_CAST() {
  // Static storage keeps the returned pointer valid after any resolver is gone.
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_CAST, "CAST", 1, 4};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
