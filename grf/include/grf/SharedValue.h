// SharedValue<T>: a value written by one thread and read by another, always
// whole (a reader gets the old or the new value, never a mix of both).
#ifndef GRF_SHAREDVALUE_H
#define GRF_SHAREDVALUE_H

#include <mutex>
#include <utility>

namespace GRF {

template <typename T>
class SharedValue {
 public:
  SharedValue() = default;
  explicit SharedValue(T v) : value_(std::move(v)) {}
  SharedValue(const SharedValue&) = delete;
  SharedValue& operator=(const SharedValue&) = delete;

  T load() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void store(T v) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(v);
  }
  // Read-modify-write as one step: f(T&) runs under the lock (keep it short, no callbacks).
  template <class F>
  void update(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace GRF

#endif
