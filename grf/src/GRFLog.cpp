/*
 * Formats one message, cut at 4095 bytes, puts "[file(line)] " before it and writes it to the
 * Android log at error priority.
 */
#include <grf/GRFLog.h>

#include <android/log.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" void grf_log_log(const char* file, const char* /*func*/, int line, const char* fmt, ...) {
  char msg[4096];
  std::memset(msg, 0, sizeof msg);
  if (fmt) {  // a null format logs the prefix alone
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
  }
  std::string out = "[";
  out += file ? file : "";
  out += "(";
  out += std::to_string(line);
  out += ")] ";
  out += msg;
  // Passed as an argument, so a % in the message is not read as a format.
  __android_log_print(ANDROID_LOG_ERROR, "GRF", "%s", out.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
}
