// Maps a model's operator codes to kernels.
#ifndef TENSORFLOW_LITE_OP_RESOLVER_H_
#define TENSORFLOW_LITE_OP_RESOLVER_H_

#include <cstdint>

#include "tensorflow/lite/c/common.h"

namespace tflite {

// The schema's operator enum (int32 in schema 3a), completed by the generated schema header.
enum BuiltinOperator : int32_t;

class OpResolver {
 public:
  virtual ~OpResolver() = default;
  // The kernel for builtin `op` at `version`, or null. Registrations are static: the returned
  // pointer outlives the resolver, so an interpreter may keep it after the resolver is gone.
  virtual const TfLiteRegistration* FindOp(BuiltinOperator op, int version) const = 0;
  // Custom operators are not supported by this interpreter; the default finds none.
  virtual const TfLiteRegistration* FindOp(const char* op, int version) const;
};

}  // namespace tflite

#endif
