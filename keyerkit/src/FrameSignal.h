// FrameSignal: the wake-up of a render loop that waits instead of spinning.
// Producers call notify() (frame available, size change, stop); the loop takes
// sequence() before it checks its conditions and then wait_change(seen), which
// returns at once if anything was notified since, so no wake-up is lost.
// Any thread may use it.
#ifndef NK_VLKIT_FRAMESIGNAL_H
#define NK_VLKIT_FRAMESIGNAL_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace nk_vlkit {

class FrameSignal {
 public:
  void notify() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++sequence_;
    }
    cond_.notify_all();
  }
  uint64_t sequence() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sequence_;
  }
  // Blocks until the sequence differs from `seen`; returns the new sequence.
  uint64_t wait_change(uint64_t seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [&] { return sequence_ != seen; });
    return sequence_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  uint64_t sequence_ = 0;
};

}  // namespace nk_vlkit

#endif
