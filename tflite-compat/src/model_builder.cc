/*
 * Turns a caller's byte buffer into a FlatBufferModel, or reports a reason and returns null.
 * Fields are read through the Model pointer only after the flatbuffer verifier has accepted the
 * whole buffer, so the order of the checks matters. That pointer leads into the caller's bytes,
 * which must therefore outlive the returned object.
 */
#include "tensorflow/lite/model_builder.h"

#include <flatbuffers/flatbuffers.h>

#include "tensorflow/lite/schema/schema_generated.h"

namespace tflite {

FlatBufferModel::FlatBufferModel(const char* data, size_t size, const Model* model, ErrorReporter* reporter)
    : data_(data), size_(size), model_(model), error_reporter_(reporter) {}

std::unique_ptr<FlatBufferModel> FlatBufferModel::VerifyAndBuildFromBuffer(const char* caller_owned_buffer,
                                                                           size_t buffer_size,
                                                                           TfLiteVerifier* extra_verifier,
                                                                           ErrorReporter* error_reporter) {
  if (!error_reporter) error_reporter = DefaultErrorReporter();
  // The upper limit also keeps the later narrowing of buffer_size to int from overflowing.
  if (!caller_owned_buffer || buffer_size < 8 || buffer_size >= FLATBUFFERS_MAX_BUFFER_SIZE) {
    error_reporter->Report("The model is not a valid Flatbuffer buffer");
    return nullptr;
  }
  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(caller_owned_buffer), buffer_size);
  if (!VerifyModelBuffer(verifier)) {
    error_reporter->Report("The model is not a valid Flatbuffer buffer");
    return nullptr;
  }
  // Runs after the structural check, so the extra verifier is handed a buffer that already parses
  // as a model.
  if (extra_verifier && !extra_verifier->Verify(caller_owned_buffer, static_cast<int>(buffer_size), error_reporter)) {
    error_reporter->Report("The model was rejected by the extra verifier");
    return nullptr;
  }
  const Model* model = ::tflite::GetModel(caller_owned_buffer);
  if (model->version() != 3) {
    error_reporter->Report("Model provided is schema version %u not equal to supported version 3.", model->version());
    return nullptr;
  }
  const auto* buffers = model->buffers();
  // By schema convention entry 0 is the empty buffer that tensors without constant data refer to.
  // A missing list, an empty list or an entry without data passes.
  if (buffers && buffers->size() > 0 && buffers->Get(0)->data() && buffers->Get(0)->data()->size() > 0) {
    error_reporter->Report("The model's first buffer must be empty.");
    return nullptr;
  }
  return std::unique_ptr<FlatBufferModel>(new FlatBufferModel(caller_owned_buffer, buffer_size, model, error_reporter));
}

}  // namespace tflite
