// C types of the interpreter: status, element types, shapes and tensors.
// Layout-compatible in spirit (field names and enum values) with the TensorFlow Lite C API.
#ifndef TENSORFLOW_LITE_C_COMMON_H_
#define TENSORFLOW_LITE_C_COMMON_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TfLiteStatus { kTfLiteOk = 0, kTfLiteError = 1 } TfLiteStatus;

// Element types as the C API numbers them (they differ from the file's TensorType numbers).
typedef enum {
  kTfLiteNoType = 0,
  kTfLiteFloat32 = 1,
  kTfLiteInt32 = 2,
  kTfLiteUInt8 = 3,
  kTfLiteInt64 = 4,
  kTfLiteString = 5,
  kTfLiteBool = 6,
  kTfLiteInt16 = 7,
  kTfLiteComplex64 = 8,
  kTfLiteInt8 = 9,
  kTfLiteFloat16 = 10,
  kTfLiteFloat64 = 11,
} TfLiteType;

// A shape or an index list. Allocated with TfLiteIntArrayCreate, released with TfLiteIntArrayFree.
typedef struct TfLiteIntArray {
  int size;
  int data[];
} TfLiteIntArray;

TfLiteIntArray* TfLiteIntArrayCreate(int size);
void TfLiteIntArrayFree(TfLiteIntArray* a);
const char* TfLiteTypeGetName(TfLiteType type);

typedef union TfLitePtrUnion {
  int32_t* i32;
  int64_t* i64;
  float* f;
  double* f64;
  uint8_t* uint8;
  int8_t* int8;
  int16_t* i16;
  bool* b;
  char* raw;
  const char* raw_const;
  void* data;
} TfLitePtrUnion;

typedef enum TfLiteAllocationType {
  kTfLiteMemNone = 0,
  kTfLiteMmapRo,   // constant data inside the model buffer (read-only, owned by the caller)
  kTfLiteArenaRw,  // interpreter-owned storage, sized at AllocateTensors
  kTfLiteArenaRwPersistent,
  kTfLiteDynamic,  // interpreter-owned storage, resized while the graph runs
} TfLiteAllocationType;

// One tensor. `data` points into the model buffer (constants) or into storage the interpreter
// owns; it stays valid until the next AllocateTensors/ResizeInputTensor (or, for dynamic
// tensors, the next Invoke).
typedef struct TfLiteTensor {
  TfLiteType type;
  TfLitePtrUnion data;
  TfLiteIntArray* dims;
  TfLiteAllocationType allocation_type;
  size_t bytes;
  const char* name;
  bool is_variable;
  const TfLiteIntArray* dims_signature;  // -1 marks a dimension whose size may change; may be null
} TfLiteTensor;

// Kernel registration; defined by the interpreter's kernel interface.
typedef struct TfLiteRegistration TfLiteRegistration;

#ifdef __cplusplus
}
#endif

#endif
