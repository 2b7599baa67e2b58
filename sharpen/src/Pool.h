// Worker threads kept for the life of the process, shared by the resampler and the learned mode.
#ifndef SHARPEN_POOL_H
#define SHARPEN_POOL_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sharpen {

// run() hands the indices [0, count) to the calling thread and up to `helpers` workers, and
// returns when all are done. One job at a time: callers on other threads take turns, each job
// spread over all the workers it asks for. A job started from inside a job runs on its caller.
class Pool {
 public:
  static Pool& get() {
    static Pool pool(static_cast<int>(std::min(15u, std::max(1u, std::thread::hardware_concurrency()) - 1)));
    return pool;
  }
  int size() const { return static_cast<int>(threads_.size()); }

  void run(int count, int helpers, const std::function<void(int)>& fn) {
    helpers = std::min({helpers, size(), count - 1});
    if (helpers <= 0 || inside()) {
      for (int i = 0; i < count; ++i) fn(i);
      return;
    }
    std::lock_guard<std::mutex> job(run_mutex_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fn_ = &fn;
      count_ = count;
      next_.store(0);
      open_ = helpers;
      ++generation_;
    }
    wake_.notify_all();
    inside() = true;
    drain(fn, count);
    inside() = false;
    std::unique_lock<std::mutex> lock(mutex_);
    open_ = 0;  // late workers stay out
    done_.wait(lock, [&] { return busy_ == 0; });
    fn_ = nullptr;
  }

 private:
  explicit Pool(int n) {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { loop(); });
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // True on a thread running a share of a job.
  static bool& inside() {
    thread_local bool in_job = false;
    return in_job;
  }

  void drain(const std::function<void(int)>& fn, int count) {
    for (int i = next_.fetch_add(1); i < count; i = next_.fetch_add(1)) fn(i);
  }

  void loop() {
    inside() = true;
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || (generation_ != seen && open_ > 0); });
      if (stop_) return;
      seen = generation_;
      --open_;
      ++busy_;
      const std::function<void(int)>* fn = fn_;
      const int count = count_;
      lock.unlock();
      drain(*fn, count);
      lock.lock();
      if (--busy_ == 0) done_.notify_all();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex run_mutex_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(int)>* fn_ = nullptr;
  int count_ = 0;
  std::atomic<int> next_{0};
  int open_ = 0;  // workers that may still join the current job
  int busy_ = 0;  // workers inside it
  uint64_t generation_ = 0;
  bool stop_ = false;
};

}  // namespace sharpen

#endif
