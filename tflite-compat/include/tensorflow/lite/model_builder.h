// A verified view of a .tflite flatbuffer.
#ifndef TENSORFLOW_LITE_MODEL_BUILDER_H_
#define TENSORFLOW_LITE_MODEL_BUILDER_H_

#include <cstddef>
#include <memory>

#include "tensorflow/lite/error_reporter.h"
#include "tensorflow/lite/stderr_reporter.h"

namespace tflite {

struct Model;          // the schema's root table (tensorflow/lite/schema/schema_generated.h)
class TfLiteVerifier;  // an extra check a caller may add to the flatbuffer verification

class TfLiteVerifier {
 public:
  virtual ~TfLiteVerifier() = default;
  // True when the buffer is acceptable.
  virtual bool Verify(const char* data, int length, ErrorReporter* reporter) = 0;
};

// Owns nothing of the bytes: the caller keeps the buffer alive and unchanged for as long as this
// model and every interpreter built from it exist.
class FlatBufferModel {
 public:
  // Runs the flatbuffers verifier (identifier "TFL3", schema version 3, buffers[0] empty) and
  // then extra_verifier; null with a message on the reporter when the buffer is refused.
  static std::unique_ptr<FlatBufferModel> VerifyAndBuildFromBuffer(
      const char* caller_owned_buffer, size_t buffer_size, TfLiteVerifier* extra_verifier = nullptr,
      ErrorReporter* error_reporter = DefaultErrorReporter());

  FlatBufferModel(const FlatBufferModel&) = delete;
  FlatBufferModel& operator=(const FlatBufferModel&) = delete;
  ~FlatBufferModel() = default;

  const ::tflite::Model* GetModel() const { return model_; }
  ErrorReporter* error_reporter() const { return error_reporter_; }
  bool initialized() const { return model_ != nullptr; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  FlatBufferModel(const char* data, size_t size, const Model* model, ErrorReporter* reporter);

  const char* data_;
  size_t size_;
  const Model* model_;
  ErrorReporter* error_reporter_;
};

}  // namespace tflite

#endif
