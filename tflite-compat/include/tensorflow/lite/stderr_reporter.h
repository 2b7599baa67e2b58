// The default error reporter: one line per message to the Android log (tag "tflite",
// error priority), which the host layer also echoes to stderr.
#ifndef TENSORFLOW_LITE_STDERR_REPORTER_H_
#define TENSORFLOW_LITE_STDERR_REPORTER_H_

#include "tensorflow/lite/error_reporter.h"

namespace tflite {

struct StderrReporter : public ErrorReporter {
  int Report(const char* format, va_list args) override;
};

// A process-wide instance; never null, never destroyed.
ErrorReporter* DefaultErrorReporter();

}  // namespace tflite

#endif
