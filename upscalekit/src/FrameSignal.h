// FrameSignal: the one waiting primitive of the render loops and the enhancement worker. A waiter
// sleeps until its condition holds; whoever changes the state the condition reads (frame
// available, frame sent, size change, stop) calls notify() afterwards. The condition is evaluated
// under the signal's mutex and notify() passes through that mutex, so no wake-up is lost between
// a waiter's test and its sleep. The state itself lives elsewhere (usually atomics).
#ifndef NK_SRKIT_FRAMESIGNAL_H
#define NK_SRKIT_FRAMESIGNAL_H

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace nk_srkit {

class FrameSignal {
 public:
  // Wakes every waiter; call after the state change is visible.
  void notify() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    cv_.notify_all();
  }

  // Blocks until ready() returns true.
  template <class Pred>
  void wait(Pred ready) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, ready);
  }

  // Blocks until ready() returns true or `ms` milliseconds have passed; returns ready().
  template <class Pred>
  bool wait_for(int ms, Pred ready) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), ready);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace nk_srkit

#endif
