// GRFThread: a restartable worker thread with a stop flag. Controlling-thread
// API: start, stop, set_stop_flag, destructor. The body is the virtual run().
#ifndef GRF_GRFTHREAD_H
#define GRF_GRFTHREAD_H

#include <grf/GRFString.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace GRF {

class GRFThread {
 public:
  GRFThread();
  virtual ~GRFThread();  // calls stop()
  GRFThread(const GRFThread&) = delete;
  GRFThread& operator=(const GRFThread&) = delete;

 protected:
  // The thread body; declared ahead of set_stop_flag to keep the virtual slot order
  // destructor, run, set_stop_flag.
  virtual void run() = 0;

 public:
  // -1 when a thread object exists already; otherwise clears the stop flag, starts run() and names
  // the thread (pthread_setname_np) when a name is set. 0 on success.
  int start();
  // -1 without a thread, or when called from the thread itself (it cannot join itself); otherwise
  // set_stop_flag(), join, delete the thread, clear the flag; 0.
  // start and stop may be called from several controlling threads: they are serialised.
  int stop();
  virtual int set_stop_flag();
  static void sleep(int ms);

  bool is_stop_requested() const { return stop_flag_.load(std::memory_order_seq_cst); }
  bool is_running() const { return running_.load(); }
  // True on the thread that run() executes on.
  bool is_current_thread() const { return thread_id_.load() == std::this_thread::get_id(); }
  void set_thread_name(const GRFString& name) { thread_name_ = name; }
  const GRFString& thread_name() const { return thread_name_; }

 protected:
  std::atomic<bool> stop_flag_{false};
  GRFString thread_name_;
  std::thread* thread_ = nullptr;  // under control_mutex_

 private:
  std::mutex control_mutex_;
  std::atomic<bool> running_{false};
  std::atomic<std::thread::id> thread_id_{};
};

}  // namespace GRF

#endif
