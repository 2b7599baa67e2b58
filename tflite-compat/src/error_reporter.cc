/*
 * Turns printf-style error calls into Android log entries: the variadic Report packs its arguments
 * into a va_list for the other overload, which StderrReporter implements.
 */
#include <android/log.h>

#include <cstdarg>
#include <cstdio>

#include "tensorflow/lite/error_reporter.h"
#include "tensorflow/lite/stderr_reporter.h"

namespace tflite {

int ErrorReporter::Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = Report(format, args);
  va_end(args);
  return n;
}

int StderrReporter::Report(const char* format, va_list args) {
  char message[1024];
  // Text beyond 1023 characters is cut, but n still counts the full length.
  const int n = std::vsnprintf(message, sizeof(message), format, args);
  __android_log_print(ANDROID_LOG_ERROR, "tflite", "%s\n", message);
  return n;
}

ErrorReporter* DefaultErrorReporter() {
  static StderrReporter* reporter = new StderrReporter;
  return reporter;
}

}  // namespace tflite
