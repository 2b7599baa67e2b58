/*
 * Allocates and frees the C API's integer arrays and gives printable names to tensor types.
 */
#include "tensorflow/lite/c/common.h"

#include <cstdlib>

extern "C" {

TfLiteIntArray* TfLiteIntArrayCreate(int size) {
  if (size < 0) return nullptr;
  // Header and values share one zeroed block, so a single free releases both. Size 0 still yields
  // an array; null means a negative size or a failed allocation.
  TfLiteIntArray* a = static_cast<TfLiteIntArray*>(std::calloc(1, sizeof(TfLiteIntArray) + sizeof(int) * size));
  if (a) a->size = size;
  return a;
}

void TfLiteIntArrayFree(TfLiteIntArray* a) { std::free(a); }

const char* TfLiteTypeGetName(TfLiteType type) {
  switch (type) {
    case kTfLiteNoType:
      return "NOTYPE";
    case kTfLiteFloat32:
      return "FLOAT32";
    case kTfLiteInt32:
      return "INT32";
    case kTfLiteUInt8:
      return "UINT8";
    case kTfLiteInt64:
      return "INT64";
    case kTfLiteString:
      return "STRING";
    case kTfLiteBool:
      return "BOOL";
    case kTfLiteInt16:
      return "INT16";
    case kTfLiteComplex64:
      return "COMPLEX64";
    case kTfLiteInt8:
      return "INT8";
    case kTfLiteFloat16:
      return "FLOAT16";
    case kTfLiteFloat64:
      return "FLOAT64";
  }
  // Reached for values outside the cases above, so the result is never null.
  return "Unknown type";
}

}  // extern "C"
