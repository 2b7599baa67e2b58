// GRFFrameSignal: what a host's render loop waits on instead of spinning. The
// controlling threads raise it (frame available, size change, stop); the loop
// sleeps in wait() until then. Raises are not counted: several raises before the
// loop looks wake it once.
#ifndef GRF_GRFFRAMESIGNAL_H
#define GRF_GRFFRAMESIGNAL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace GRF {

class GRFFrameSignal {
 public:
  void raise() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      raised_ = true;
    }
    cv_.notify_all();
  }

  // Returns once raised (clearing it) or once `stop` reads true; at most after timeout_ms, a safety
  // net against a lost wake-up from code that stores flags without raising.
  void wait(const std::atomic<bool>& stop, int timeout_ms = 100) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return raised_ || stop.load(); });
    raised_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool raised_ = false;
};

}  // namespace GRF

#endif
