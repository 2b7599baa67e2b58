/*
 * Stands in for the outside engine by defining its create, destroy and set_log, and by handing out
 * an object whose methods record an event and then return what the current script dictates. One
 * process-wide state, guarded by one mutex, holds the script, the event list and the number of
 * live engines, so a test thread and a worker thread can share it. A test installs a script with
 * reset, runs the code under test, then reads the events or blocks in wait_for, which record
 * wakes.
 */
#include "scripted_engine.h"

#include <kop_videoenhance/IVideoenhanceEngine.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace scripted_engine {
namespace {

struct State {
  std::mutex mutex;
  std::condition_variable cv;
  Script script;
  std::vector<std::string> events;
  int live = 0;
};

State& state() {
  static State s;
  return s;
}

// The caller must hold the mutex. The match is anchored at the start of the event, so "init("
// counts neither "uninit" nor "inited".
int count_locked(const State& s, const std::string& prefix) {
  int n = 0;
  for (const std::string& e : s.events)
    if (e.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

int pop_or_zero(std::deque<int>* q) {
  if (q->empty()) return 0;
  int v = q->front();
  q->pop_front();
  return v;
}

class ScriptedEngine final : public kop_videoenhance::IVideoenhanceEngine {
 public:
  int init(const std::string& path) override {
    record("init(" + path + ")");
    // Taken after record has returned, because record locks the same non-recursive mutex; the
    // other engine methods keep this order too.
    std::lock_guard<std::mutex> lock(state().mutex);
    return pop_or_zero(&state().script.init_results);
  }
  int prepare(const std::string& category, const std::string& function) override {
    record("prepare(" + category + "," + function + ")");
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().script.prepare_result;
  }
  int uninit() override {
    record("uninit");
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().script.uninit_result;
  }
  int process(const kop_videoenhance::VideoFrameRequest* req, int flags,
              kop_videoenhance::SuperresolutionResponse* resp) override {
    record("process(" + std::to_string(req->width) + "x" + std::to_string(req->height) + ",fmt" +
           std::to_string(req->format) + ",flags" + std::to_string(flags) + ")");
    std::function<void()> hook;
    int result, scale;
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      // The hook is copied out and run without the mutex. A hook that blocks under the lock would
      // also stop the test from recording or waiting for events.
      hook = state().script.on_process;
      result = pop_or_zero(&state().script.process_results);
      scale = state().script.scale;
    }
    if (hook) hook();
    // A scripted failure leaves the response untouched.
    if (result != 0) return result;
    // Nearest-neighbour upscale: enough for the kit to draw something checkable.
    resp->width = req->width * scale;
    resp->height = req->height * scale;
    resp->data.resize(static_cast<size_t>(resp->width) * resp->height * 3);
    // With scale 2, a 4x2 request gives 8x4; output pixel (5,3) copies source pixel (2,1), which
    // starts at byte (1*4+2)*3 = 18.
    for (int y = 0; y < resp->height; ++y)
      for (int x = 0; x < resp->width; ++x)
        for (int c = 0; c < 3; ++c)
          resp->data[(static_cast<size_t>(y) * resp->width + x) * 3 + c] =
              req->data[(static_cast<size_t>(y / scale) * req->width + x / scale) * 3 + c];
    return 0;
  }
};

}  // namespace

void reset(const Script& script) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().script = script;
  // The live count is kept, since engines created under the previous script may still exist.
  state().events.clear();
}

void record(const std::string& event) {
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().events.push_back(event);
  }
  state().cv.notify_all();
}

std::vector<std::string> events() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().events;
}

int count(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(state().mutex);
  return count_locked(state(), prefix);
}

// Counts from the last reset, so events recorded before the call count too and it can return at
// once.
bool wait_for(const std::string& prefix, int n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(state().mutex);
  return state().cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return count_locked(state(), prefix) >= n; });
}

int live_engines() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().live;
}

}  // namespace scripted_engine

namespace kop_videoenhance {

IVideoenhanceEngine::~IVideoenhanceEngine() = default;

void IVideoenhanceEngine::set_log(int level, const std::string& path, bool console) {
  scripted_engine::record("set_log(" + std::to_string(level) + "," + path + "," + (console ? "true" : "false") + ")");
}

IVideoenhanceEngine* IVideoenhanceEngine::create() {
  scripted_engine::record("create");
  std::lock_guard<std::mutex> lock(scripted_engine::state().mutex);
  if (scripted_engine::state().script.create_returns_null) return nullptr;
  ++scripted_engine::state().live;
  return new scripted_engine::ScriptedEngine();
}

void IVideoenhanceEngine::destroy(IVideoenhanceEngine** engine) {
  scripted_engine::record("destroy");
  // A null engine is accepted, but the call has already been recorded and the live count stays as
  // it is.
  if (!engine || !*engine) return;
  delete *engine;
  *engine = nullptr;
  std::lock_guard<std::mutex> lock(scripted_engine::state().mutex);
  --scripted_engine::state().live;
}

}  // namespace kop_videoenhance
