/*
 * Implements the Android log calls on the host. The print variants format their text and hand it
 * to __android_log_write, which appends it to every registered capture and then, if echo is on,
 * prints a logcat-like line to stderr. A LogCapture holds just an id; its lines live in a shared
 * registry guarded by one mutex, from construction to destruction.
 */
#include <android/log.h>
#include <androidhost/log_capture.h>

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

namespace androidhost {
namespace {

// mu guards both other members. Ids only count up, so one is not reused after its capture ends.
struct Registry {
  std::mutex mu;
  int next_id = 1;
  std::map<int, std::vector<LogLine>> captures;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: logging may run during exit
  return *r;
}

std::atomic<bool>& echo_flag() {
  // The variable is read once, at first use: unset, empty or "0" leaves echo on, while "1" turns
  // it off. set_log_echo can change the flag later.
  static std::atomic<bool> on{[] {
    const char* q = std::getenv("ANDROIDHOST_LOG_QUIET");
    return !(q && *q && std::strcmp(q, "0") != 0);
  }()};
  return on;
}

char priority_letter(int prio) {
  // Indexed by priority: 3 gives D and 6 gives E.
  static const char kLetters[] = "??VDIWEFS";
  return (prio >= 0 && prio <= 8) ? kLetters[prio] : '?';
}

}  // namespace

LogCapture::LogCapture() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  id_ = r.next_id++;
  // The lookup alone inserts an empty list, which is what makes later writes reach this capture.
  r.captures[id_];
}

LogCapture::~LogCapture() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.captures.erase(id_);
}

std::vector<LogLine> LogCapture::lines() const {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.captures[id_];
}

int LogCapture::count(const std::string& needle, const char* tag) const {
  int n = 0;
  // Works on a copy, so the lock is free during the search. It counts lines, not occurrences: "aa"
  // counts once for "a".
  for (const LogLine& l : lines()) {
    if (tag && l.tag != tag) continue;
    if (l.text.find(needle) != std::string::npos) ++n;
  }
  return n;
}

void LogCapture::clear() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.captures[id_].clear();
}

void set_log_echo(bool on) { echo_flag().store(on); }

}  // namespace androidhost

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
  using namespace androidhost;
  if (!tag) tag = "";
  if (!text) text = "";
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    for (auto& c : r.captures) c.second.push_back(LogLine{prio, tag, text});
  }
  // Outside the lock, so slow stderr output does not hold up other logging threads.
  if (echo_flag().load()) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == '\n') --n;  // logcat shows one line per message
    std::fprintf(stderr, "%02d-%02d %02d:%02d:%02d.%03d %5d %5d %c %-8s: %.*s\n", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                 tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 1000), static_cast<int>(getpid()),
                 static_cast<int>(syscall(SYS_gettid)), priority_letter(prio), tag, static_cast<int>(n), text);
  }
  return 1;
}

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  if (!fmt) return __android_log_write(prio, tag, "");
  char buf[1024];
  va_list copy;
  // The first vsnprintf uses up its argument list, so it gets the copy and ap stays fresh for a
  // second pass.
  va_copy(copy, ap);
  int n = vsnprintf(buf, sizeof buf, fmt, copy);
  va_end(copy);
  // n excludes the terminator: 1023 characters still fit in buf, while 1024 need the 1025-byte
  // vector below. A formatting error logs an empty text.
  if (n < static_cast<int>(sizeof buf)) return __android_log_write(prio, tag, n < 0 ? "" : buf);
  std::vector<char> big(static_cast<size_t>(n) + 1);
  vsnprintf(big.data(), big.size(), fmt, ap);
  return __android_log_write(prio, tag, big.data());
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = __android_log_vprint(prio, tag, fmt, ap);
  va_end(ap);
  return r;
}
