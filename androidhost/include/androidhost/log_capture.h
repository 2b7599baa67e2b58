// Test access to the host log: every __android_log_* call is recorded while a
// LogCapture is alive. Thread-safe; lines from any thread are kept in call order.
#ifndef ANDROIDHOST_LOG_CAPTURE_H
#define ANDROIDHOST_LOG_CAPTURE_H

#include <string>
#include <vector>

namespace androidhost {

struct LogLine {
  int priority;  // android_LogPriority
  std::string tag;
  std::string text;  // exactly as handed to the log, trailing newline included
};

class __attribute__((visibility("default"))) LogCapture {
 public:
  LogCapture();  // starts recording (captures nest: each sees the lines of its own lifetime)
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  // Number of recorded lines whose text contains `needle` (and whose tag equals `tag` when given).
  int count(const std::string& needle, const char* tag = nullptr) const;
  bool contains(const std::string& needle, const char* tag = nullptr) const { return count(needle, tag) > 0; }
  void clear();

 private:
  int id_;
};

// Turns the stderr copy of log lines off or on (default on; the environment
// variable ANDROIDHOST_LOG_QUIET=1 turns it off at start).
__attribute__((visibility("default"))) void set_log_echo(bool on);

}  // namespace androidhost

#endif
