// Model runner over the tflite:: interpreter API. Log lines: tag "fz", "[tfLite/tf-sdk <function>:<line>] ".
#include "tf_sdk.h"

#include <android/log.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include <yawcore/yawcore.h>

#include "internal.h"
#include "model_data.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/stderr_reporter.h"

namespace yawcore {

void log_fz(int prio, const char* func, int line, const char* fmt, ...) {
  // Longer messages are cut to 511 characters and a terminating zero. The finished text is then
  // logged as a %s argument, so percent signs in it are not read as formats.
  char msg[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  __android_log_print(prio, "fz", "[%s %s:%d] %s", "tfLite/tf-sdk", func, line, msg);
}

}  // namespace yawcore

// These are macros so that __LINE__ is the line of the log call. The function name is passed as
// text and may differ from the real one, as in nInvokeModel, which logs as execModel.
#define FZ_LOGD(func, ...) yawcore::log_fz(ANDROID_LOG_DEBUG, func, __LINE__, __VA_ARGS__)
#define FZ_LOGE(func, ...) yawcore::log_fz(ANDROID_LOG_ERROR, func, __LINE__, __VA_ARGS__)

namespace {

// The tensor type that matches T.
template <typename T>
struct TensorTypeOf;
// The primary template is only declared, so a T without a specialisation fails to compile.
template <>
struct TensorTypeOf<float> {
  static constexpr TfLiteType value = kTfLiteFloat32;
};
template <>
struct TensorTypeOf<unsigned char> {
  static constexpr TfLiteType value = kTfLiteUInt8;
};
template <>
struct TensorTypeOf<int> {
  static constexpr TfLiteType value = kTfLiteInt32;
};
template <>
struct TensorTypeOf<long> {
  static constexpr TfLiteType value = kTfLiteInt64;
};

}  // namespace

template <typename T>
T* TensorData(TfLiteTensor* tensor, int index) {
  if (tensor == nullptr || tensor->type != TensorTypeOf<T>::value) return nullptr;
  T* data = reinterpret_cast<T*>(tensor->data.raw);
  if constexpr (std::is_same<T, float>::value) {
    // A tensor of shape [4, 3, 2] gives row = 6, so index 2 moves 12 floats on. The index is not
    // compared with the first dimension; the caller keeps it in range.
    long row = 1;  // elements per entry of the first dimension
    if (tensor->dims != nullptr)
      for (int i = 1; i < tensor->dims->size; ++i) row *= tensor->dims->data[i];
    data += static_cast<long>(index) * row;
  } else {
    (void)index;
  }
  return data;
}

// The template body is visible only here, so other source files link against these four. A new
// type needs a specialisation above and a line here.
template float* TensorData<float>(TfLiteTensor*, int);
template unsigned char* TensorData<unsigned char>(TfLiteTensor*, int);
template int* TensorData<int>(TfLiteTensor*, int);
template long* TensorData<long>(TfLiteTensor*, int);

TfliteAPI* TfliteAPI::_instance = nullptr;

TfliteAPI::~TfliteAPI() {
  // The resets are explicit because members are destroyed in reverse order of declaration:
  // model_buffer_, declared last, would go first while the model still reads from it.
  interpreter.reset();
  model.reset();
  model_buffer_.reset();
}

bool TfliteAPI::initModel(std::string& report) {
  if (initialised) {
    report += "ready";
    return true;
  }
  // Drops every stage built so far, in the destructor's order, so that a later call starts again
  // from the model bytes. It returns false so that callers can return its result directly.
  auto fail = [&](const char* why) {
    FZ_LOGE("initModel", "Init Failed.");
    interpreter.reset();
    model.reset();
    model_buffer_.reset();
    input_tensor = nullptr;
    report += why;
    return false;
  };
  if (!model) {
    // The model reads its bytes in place: the copy lives as long as the model.
    model_buffer_.reset(new char[yawcore_model_size]);
    std::memcpy(model_buffer_.get(), yawcore_model_data, yawcore_model_size);
    model = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(model_buffer_.get(), yawcore_model_size, nullptr,
                                                              tflite::DefaultErrorReporter());
    if (!model) {
      FZ_LOGE("initModel", "VerifyAndBuildFromBuffer failed.");
      return fail("model verification failed");
    }
  }
  if (!interpreter) {
    auto* resolver = new tflite::ops::builtin::BuiltinOpResolver();
    FZ_LOGD("initModel", "InterpreterBuilder");
    // The second argument limits the interpreter to one thread.
    const TfLiteStatus status = tflite::InterpreterBuilder(*model, *resolver)(&interpreter, 1);
    delete resolver;
    if (status != kTfLiteOk || !interpreter) {
      FZ_LOGE("initModel", "%s Failed to create interpreter!", "initModel");
      return fail("interpreter build failed");
    }
  }
  FZ_LOGD("initModel", "AllocateTensors:%p", static_cast<void*>(interpreter.get()));
  // This gives the tensors their memory, so it has to succeed before input is copied or the model
  // is run.
  if (interpreter->AllocateTensors() != kTfLiteOk) {
    FZ_LOGE("initModel", "%s Failed to allocate tensors!", "initModel");
    return fail("tensor allocation failed");
  }
  // nGetOutputTensor takes output 0 without a check of its own and relies on this one.
  if (interpreter->inputs().empty() || interpreter->outputs().empty()) return fail("model has no input or output");
  input_tensor = interpreter->tensor(interpreter->inputs()[0]);
  // Set only after every stage has succeeded, because the other entry points use the interpreter
  // as soon as they see it true.
  initialised = true;
  FZ_LOGD("initModel", "Init Success.");
  report += "ready";
  return true;
}

void TfliteAPI::copyToInputTensor(void* data, int kind, int index) {
  if (!initialised) {
    FZ_LOGE("copyToInputTensor", "Please Init Model First.");
    return;
  }
  if (index < 0 || static_cast<size_t>(index) >= interpreter->inputs().size()) {
    FZ_LOGE("copyToInputTensor", "%s", "");
    return;
  }
  TfLiteTensor* tensor = interpreter->tensor(interpreter->inputs()[index]);
  if (kind == 3 || kind == 0) {
    if (tensor->type != (kind == 3 ? kTfLiteUInt8 : kTfLiteFloat32)) {
      FZ_LOGE("copyToInputTensor", "Invalid Data.");
      return;
    }
  } else {
    return;
  }
  if (data == nullptr || tensor->data.raw == nullptr) return;
  // The tensor, not the caller, sets the size, so data must hold at least tensor->bytes. The
  // predictor passes 45 floats, 180 bytes; what the tensor has no room for is left out.
  std::memcpy(tensor->data.raw, data, tensor->bytes);
}

namespace {

// Creates the runner but does not initialise it, so a call before nCreate or after nRelease finds
// a runner that logs and refuses.
TfliteAPI* instance() {
  if (TfliteAPI::_instance == nullptr) TfliteAPI::_instance = new TfliteAPI();
  return TfliteAPI::_instance;
}

}  // namespace

extern "C" {

int nCreate(int /*unused*/) {
  FZ_LOGD("nCreate", "tflite nCreate");
  std::string report;
  return instance()->initModel(report) ? 1 : 0;
}

void nRelease(void) {
  // Deleting null does nothing, so a release without a create is allowed. Pointers obtained from
  // nGetOutputTensor end with the interpreter.
  delete TfliteAPI::_instance;
  TfliteAPI::_instance = nullptr;
}

void nCopyToInput(void* data, int kind, int index) { instance()->copyToInputTensor(data, kind, index); }

int nInvokeModel(void) {
  TfliteAPI* api = instance();
  if (!api->initialised) {
    FZ_LOGE("execModel", "Please Init Model First.");
    return -1;
  }
  const TfLiteStatus status = api->interpreter->Invoke();
  if (status != kTfLiteOk) {
    FZ_LOGE("execModel", "interpreter->Invoke failed.");
    // kTfLiteOk is 0, so both failure paths return non-zero, which is what getTFData2 tests.
    return static_cast<int>(status);
  }
  return 0;
}

// The result points into the interpreter's own memory: the next run overwrites it, and getTFData2
// may write its fallback into it.
float* nGetOutputTensor(void) {
  TfliteAPI* api = instance();
  if (!api->initialised) {
    FZ_LOGE("getOutputData", "Please Init Model First.");
    return nullptr;
  }
  return TensorData<float>(api->interpreter->tensor(api->interpreter->outputs()[0]), 0);
}

}  // extern "C"
