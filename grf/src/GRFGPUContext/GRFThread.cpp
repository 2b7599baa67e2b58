/*
 * Runs the virtual run() on a worker thread that can be started again after stop(). control_mutex_
 * serialises the controlling calls, while end_mutex_ guards the handshake over whether run() has
 * ended and who deletes the object. A body that may hang is stopped with wait_for_end and then
 * join_or_release.
 */
#include <grf/GRFThread.h>

#include <pthread.h>

#include <chrono>
#include <string>

namespace GRF {

GRFThread::GRFThread() = default;

// The derived part is already destroyed here, so a derived class has to end its thread before its
// own members go.
GRFThread::~GRFThread() { stop(); }

int GRFThread::start() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  if (thread_) return -1;
  stop_flag_.store(false, std::memory_order_seq_cst);
  // Linux thread names hold at most 15 bytes. The new thread names itself before run(), so the
  // body always sees its name.
  std::string name = thread_name_.str().substr(0, 15);
  {
    std::lock_guard<std::mutex> end(end_mutex_);
    ended_ = false;
  }
  thread_ = new std::thread([this, name] {
    thread_id_.store(std::this_thread::get_id());
    if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
    run();
    bool release = false;
    {
      std::lock_guard<std::mutex> end(end_mutex_);
      ended_ = true;
      release = release_on_end_;
      end_cv_.notify_all();
    }
    if (release) delete this;  // detached by stop_within: nobody else holds the object
  });
  // Stays true after run() returns, until stop() or join_or_release() clears it.
  running_.store(true);
  return 0;
}

int GRFThread::stop() {
  // Tested before locking: another thread may hold control_mutex_ while it joins this one.
  if (is_current_thread()) return -1;
  std::lock_guard<std::mutex> lock(control_mutex_);
  if (!thread_) return -1;
  set_stop_flag();
  if (thread_->joinable()) thread_->join();
  delete thread_;
  thread_ = nullptr;
  running_.store(false);
  thread_id_.store(std::thread::id());
  stop_flag_.store(false, std::memory_order_seq_cst);
  return 0;
}

bool GRFThread::wait_for_end(int timeout_ms) {
  {
    std::lock_guard<std::mutex> control(control_mutex_);
    if (!thread_) return true;
  }
  set_stop_flag();
  std::unique_lock<std::mutex> end(end_mutex_);
  return end_cv_.wait_for(end, std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0), [this] { return ended_; });
}

bool GRFThread::join_or_release() {
  if (is_current_thread()) return false;
  std::unique_lock<std::mutex> control(control_mutex_);
  std::unique_lock<std::mutex> end(end_mutex_);
  if (ended_ || !thread_) {
    // stop() locks control_mutex_ itself, and the mutex is not recursive.
    end.unlock();
    control.unlock();
    stop();
    return true;
  }
  // Kept in a local because detach and delete run when this object may be gone.
  std::thread* t = thread_;
  thread_ = nullptr;
  running_.store(false);
  release_on_end_ = true;
  // From the unlock of end_mutex_ on, the thread may delete this object.
  control.unlock();
  end.unlock();
  t->detach();
  delete t;
  return false;
}

int GRFThread::set_stop_flag() {
  stop_flag_.store(true, std::memory_order_seq_cst);
  return 0;
}

void GRFThread::sleep(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace GRF
