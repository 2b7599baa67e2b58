// GRFFrameSignal: the one waiting primitive of the kits' render loops and
// workers, so that an idle kit uses no CPU. Whoever changes state that a waiter
// looks at (frame available, frame sent, result ready, size change, stop) calls
// notify() afterwards; the state itself lives elsewhere (usually atomics).
// Two ways to wait, both free of lost wake-ups:
//  - wait(pred) / wait_for(ms, pred): the predicate is evaluated under the
//    signal's mutex, and notify() passes through that mutex;
//  - sequence() before checking, then wait_change(seen): returns at once when
//    anything was notified since `seen` was read.
// Any thread may use it.
#ifndef GRF_GRFFRAMESIGNAL_H
#define GRF_GRFFRAMESIGNAL_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace GRF {

class GRFFrameSignal {
 public:
  // Wakes every waiter; call after the state change is visible.
  void notify() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++sequence_;
    }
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

  uint64_t sequence() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sequence_;
  }

  // Blocks until the sequence differs from `seen`; returns the new sequence.
  uint64_t wait_change(uint64_t seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return sequence_ != seen; });
    return sequence_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t sequence_ = 0;
};

}  // namespace GRF

#endif
