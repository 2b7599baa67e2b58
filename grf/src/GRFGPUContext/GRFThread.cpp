/*
 * Owns one worker thread that executes run(): start() and stop() are serialised by control_mutex_,
 * and ending is cooperative, so stop() joins only once run() has seen the flag and returned.
 */
#include <grf/GRFThread.h>

#include <pthread.h>

#include <chrono>
#include <string>

namespace GRF {

GRFThread::GRFThread() = default;

GRFThread::~GRFThread() { stop(); }

int GRFThread::start() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  if (thread_) return -1;
  stop_flag_.store(false, std::memory_order_seq_cst);
  // Linux thread names hold at most 15 bytes. The new thread names itself before run(), so the
  // body always sees its name.
  std::string name = thread_name_.str().substr(0, 15);
  thread_ = new std::thread([this, name] {
    thread_id_.store(std::this_thread::get_id());
    if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
    run();
  });
  running_.store(true);
  return 0;
}

int GRFThread::stop() {
  // Tested before the lock is taken: the worker cannot join itself, so its own call gets -1.
  if (is_current_thread()) return -1;
  std::lock_guard<std::mutex> lock(control_mutex_);
  if (!thread_) return -1;
  set_stop_flag();
  if (thread_->joinable()) thread_->join();
  delete thread_;
  thread_ = nullptr;
  running_.store(false);
  thread_id_.store(std::thread::id());
  // Lowered only after the join, so that run() cannot miss the request.
  stop_flag_.store(false, std::memory_order_seq_cst);
  return 0;
}

int GRFThread::set_stop_flag() {
  stop_flag_.store(true, std::memory_order_seq_cst);
  return 0;
}

void GRFThread::sleep(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace GRF
