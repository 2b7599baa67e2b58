// The pieces of the tool's pipelined loop: a bounded queue between two stage threads and a pool
// of byte buffers that go round the stages instead of being allocated per frame.
#ifndef NK_TOOLS_NKVIDEO_PIPELINE_H
#define NK_TOOLS_NKVIDEO_PIPELINE_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace nkvideo {

// A first-in first-out queue of at most `capacity` items. push() waits while it is full, pop()
// while it is empty; both give up (false) once the queue is aborted, or when `give_up` (looked at
// every 50 ms while waiting) says so. After close() pop() drains what is left, then returns false.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity, std::function<bool()> give_up = nullptr)
      : capacity_(capacity ? capacity : 1), give_up_(std::move(give_up)) {}

  bool push(T item) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (items_.size() >= capacity_ && !aborted_ && !closed_)
      if (!not_full_.wait_for(lock, std::chrono::milliseconds(50), [&] { return room(); }) && gave_up()) return false;
    if (aborted_ || closed_) return false;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }

  bool pop(T* out) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (items_.empty() && !aborted_ && !closed_)
      if (!not_empty_.wait_for(lock, std::chrono::milliseconds(50), [&] { return ready(); }) && gave_up()) return false;
    if (aborted_ || items_.empty()) return false;
    *out = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return true;
  }

  // No more items will come.
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  // Every waiting and later call gives up; the items left are dropped by the caller (take_all()).
  void abort() {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  std::deque<T> take_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<T> out;
    out.swap(items_);
    return out;
  }

 private:
  bool room() const { return items_.size() < capacity_ || aborted_ || closed_; }
  bool ready() const { return !items_.empty() || aborted_ || closed_; }
  bool gave_up() const { return give_up_ && give_up_(); }

  const size_t capacity_;
  std::function<bool()> give_up_;
  std::mutex mutex_;
  std::condition_variable not_full_, not_empty_;
  std::deque<T> items_;
  bool closed_ = false, aborted_ = false;
};

// Several workers of one stage, each on its own items, that hand their results on in the order
// the items came: take() pops the next item with its turn number, wait_turn() waits until every
// earlier turn is done, done_turn() lets the next one through.
class InOrder {
 public:
  explicit InOrder(std::function<bool()> give_up) : give_up_(std::move(give_up)) {}

  template <typename T>
  bool take(BoundedQueue<T>& q, T* out, long* turn) {
    std::lock_guard<std::mutex> lock(take_mutex_);
    if (!q.pop(out)) return false;
    *turn = next_take_++;
    return true;
  }

  bool wait_turn(long turn) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (next_turn_ != turn)
      if (!cv_.wait_for(lock, std::chrono::milliseconds(50), [&] { return next_turn_ == turn; }) && give_up_ &&
          give_up_())
        return false;
    return true;
  }

  void done_turn() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++next_turn_;
    cv_.notify_all();
  }

 private:
  std::function<bool()> give_up_;
  std::mutex take_mutex_, mutex_;
  std::condition_variable cv_;
  long next_take_ = 0, next_turn_ = 0;
};

// Buffers of bytes handed out and given back; a buffer given back is handed out again (resized),
// so a run of any length allocates only as many as are in flight at once.
class BufferPool {
 public:
  std::vector<uint8_t> get(size_t bytes) {
    std::vector<uint8_t> b;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        b = std::move(free_.back());
        free_.pop_back();
      }
    }
    b.resize(bytes);
    return b;
  }
  void put(std::vector<uint8_t>&& b) {
    if (b.capacity() == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(b));
  }
  size_t idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return free_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<uint8_t>> free_;
};

}  // namespace nkvideo

#endif
