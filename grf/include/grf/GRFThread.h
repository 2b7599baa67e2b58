// GRFThread: a restartable worker thread with a stop flag. Controlling-thread
// API: start, stop, set_stop_flag, destructor. The body is the virtual run().
#ifndef GRF_GRFTHREAD_H
#define GRF_GRFTHREAD_H

#include <grf/GRFString.h>

#include <atomic>
#include <condition_variable>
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
  // Bounded stop, for a body that may hang in code outside our control, in two steps. Never from
  // the thread itself. wait_for_end: set_stop_flag(), then waits at most timeout_ms for run() to
  // return; true when it has. join_or_release: joins the thread when run() has returned (as stop())
  // and returns true; otherwise detaches it and returns false: the thread owns this object from
  // then on and deletes it (through the virtual destructor) once run() returns, so the caller must
  // not touch the object again.
  bool wait_for_end(int timeout_ms);
  bool join_or_release();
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
  // run() has returned (set by the thread); release_on_end_: the thread deletes the object then.
  std::mutex end_mutex_;
  std::condition_variable end_cv_;
  bool ended_ = false;           // under end_mutex_
  bool release_on_end_ = false;  // under end_mutex_
  std::atomic<bool> running_{false};
  std::atomic<std::thread::id> thread_id_{};
};

}  // namespace GRF

#endif
