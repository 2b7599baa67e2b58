// A scripted test double of the outside engine: it provides kop_videoenhance::IVideoenhanceEngine
// (create, destroy, set_log and the engine object) with results chosen by the test, and records
// every call, together with the events the test adds itself, in one ordered list.
#ifndef NK_SRKIT_TESTS_SCRIPTED_ENGINE_H
#define NK_SRKIT_TESTS_SCRIPTED_ENGINE_H

#include <deque>
#include <functional>
#include <string>
#include <vector>

#define SCRIPTED_API __attribute__((visibility("default")))

namespace scripted_engine {

struct Script {
  bool create_returns_null = false;
  std::deque<int> init_results;  // one per init call; 0 once empty
  int prepare_result = 0;
  int uninit_result = 0;
  std::deque<int> process_results;  // one per process call; 0 once empty
  // Runs inside process before it returns (for instance to block until the test lets it go).
  std::function<void()> on_process;
  int scale = 2;  // response size = scale x request size
};

// Replaces the script and clears the recorded events.
SCRIPTED_API void reset(const Script& script);
// Appends an event to the list (thread-safe).
SCRIPTED_API void record(const std::string& event);
SCRIPTED_API std::vector<std::string> events();
// Number of recorded events that start with `prefix`.
SCRIPTED_API int count(const std::string& prefix);
// Waits until an event starting with `prefix` was recorded `n` times; false after timeout_ms.
SCRIPTED_API bool wait_for(const std::string& prefix, int n, int timeout_ms);
// Engines created and not yet destroyed.
SCRIPTED_API int live_engines();

}  // namespace scripted_engine

#endif
