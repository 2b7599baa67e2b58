// SrEngineCommon: the enhancement worker thread ("SrEngine"). It owns one outside engine
// (kop_videoenhance::IVideoenhanceEngine), initialises it from configuration files that the
// application names, and processes one frame at a time for the render host.
//
// Threads: run() and the five application operations run on the worker thread. send_frame,
// receive_frame, is_engine_inited, should_render and has_rendered are called by the render host's
// drawing thread; start/stop by the host's controlling thread.
//
// Hand-over: the host writes the request through send_frame (which raises frame-pending and wakes
// the worker); the worker fills the response and then, under the host's mutex, raises
// result-ready and notifies the host's condition variable. One frame is in flight at a time.
//
// Failures of process: a permanent refusal (is_permanent_refusal: the engine cannot take a frame of
// this size or format, and never will) is not retried: the worker publishes the frame at once as
// refused (result_refused), with no picture. Any other failure is transient: the frame stays
// pending and is tried again after a back-off (retry_delay_ms) until it succeeds or stop.
//
// Bounded stop (stop_or_leave): an engine call that does not return (a hung driver, an NPU, a
// deadlock inside the engine) must not hold its host. After the bound the worker is detached: it
// keeps the engine, its request and response, and the frame handed to it (own_frame), and deletes
// itself once the call returns (uninitAndDestroyEngine runs there). From the moment it is left it
// never touches the host's mutex and condition variable again, nor the application side (the
// overrides guard their calls with host_access()).
#ifndef NK_SRKIT_SRENGINECOMMON_H
#define NK_SRKIT_SRENGINECOMMON_H

#include <grf/GRFString.h>
#include <grf/GRFThread.h>
#include <kop_videoenhance/IVideoenhanceEngine.h>

#include <sys/time.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include <grf/GRFFrameSignal.h>

namespace nk_srkit {

// Input pixel format of the kit: 0 is packed 24-bit RGB (engine code 4); any other value maps to
// engine code 5.
enum EngineInputPixFmt : int {
  ENGINE_INPUT_PIXFMT_RGB24 = 0,
};

// The frame handed to the engine: rows top to bottom, no padding between rows.
struct EnhanceRequest {
  unsigned char* data = nullptr;
  int width = 0;
  int height = 0;
  int format = 0;  // engine pixel-format code: 4 or 5
  // The engine's record has one more field; the kit never writes it (kept zero).
  int reserved = 0;
};

static_assert(sizeof(EnhanceRequest) == sizeof(kop_videoenhance::VideoFrameRequest), "engine request layout");
static_assert(offsetof(EnhanceRequest, data) == offsetof(kop_videoenhance::VideoFrameRequest, data), "layout");
static_assert(offsetof(EnhanceRequest, width) == offsetof(kop_videoenhance::VideoFrameRequest, width), "layout");
static_assert(offsetof(EnhanceRequest, height) == offsetof(kop_videoenhance::VideoFrameRequest, height), "layout");
static_assert(offsetof(EnhanceRequest, format) == offsetof(kop_videoenhance::VideoFrameRequest, format), "layout");

class SrEngineCommon : public GRF::GRFThread {
 public:
  // width, height: input video size, passed to get_resource_path. cv and mutex belong to the
  // render host and outlive the worker.
  SrEngineCommon(int width, int height, std::condition_variable& cv, std::mutex& mutex);
  ~SrEngineCommon() override;

  // Drawing thread. `data` stays alive and unchanged until should_render() returned true (or the
  // worker was stopped). Returns 0.
  int send_frame(unsigned char* data, int width, int height, EngineInputPixFmt fmt);
  // Valid after should_render() returned true, until the next send_frame.
  kop_videoenhance::SuperresolutionResponse* receive_frame();
  bool is_engine_inited() const;
  bool should_render() const;
  // With should_render() true: the engine refused the frame permanently; the response holds no
  // picture of it.
  bool result_refused() const;
  // Clears result-ready (and the refusal).
  void has_rendered();

  // Also wakes the worker when it is waiting for a frame or backing off after a failure.
  int set_stop_flag() override;

  // Controlling thread: `data` (malloc()ed, the frame last sent, possibly still read by the engine)
  // becomes the worker's, freed when the worker is deleted. Null is allowed.
  void own_frame(unsigned char* data);
  // Controlling thread, the host's mutex not held: stops the worker, waiting at most timeout_ms
  // for it to end, then runs before_release (the host stops using the worker there; null: nothing).
  // True: the worker has ended and is joined; the caller deletes it. False: the worker was left
  // running (logged) and deletes itself when the engine's call returns; the caller must not touch
  // it again.
  bool stop_or_leave(int timeout_ms, const std::function<void()>& before_release);

  // Milliseconds between two gettimeofday readings, truncated toward zero.
  static int elapsed_ms(const struct timeval& t0, const struct timeval& t1);
  // Pause after the n-th consecutive failed process call (n >= 1): 1, 2, 4, ... up to 64 ms.
  static int retry_delay_ms(int failures);
  // True for the process results that no retry can change: VE_ERR_BAD_REQUEST (size below 1 or
  // above the engine's limit) and VE_ERR_FORMAT. Every other non-zero result is transient.
  static bool is_permanent_refusal(int result);
  // 0 when `path` names a regular file that can be opened for reading; otherwise logs
  // "Engine configuration %s is not a regular readable file\n" and returns VE_ERR_CONFIG_MISSING.
  static int check_config_file(const GRF::GRFString& path);

  // Application side (worker thread).
  virtual GRF::GRFString get_resource_path(int width, int height, bool for_power) = 0;
  virtual bool has_device_power() = 0;
  virtual void calc_device_power(long power) = 0;
  virtual void notify_process_end(int width, int height, long elapsed_ms) = 0;
  virtual void notify_engine_inited() = 0;

 protected:
  void run() override;
  int createAndInitEngine();
  int uninitAndDestroyEngine();
  // The engine pointer (null when there is none); worker thread, or after stop.
  kop_videoenhance::IVideoenhanceEngine*& engine_ref() { return engine_; }
  // Worker thread: held while the worker uses anything of its host or of the application (the
  // host's mutex, condition variable, Java object). Not owned (owns_lock() false) once the worker
  // was left by stop_or_leave: then nothing of the host may be touched.
  std::unique_lock<std::mutex> host_access();

 private:
  kop_videoenhance::IVideoenhanceEngine* engine_ = nullptr;
  int width_;
  int height_;
  std::atomic<bool> result_ready_{false};
  std::condition_variable& host_cv_;
  std::mutex& host_mutex_;
  std::atomic<bool> frame_pending_{false};
  std::atomic<bool> engine_inited_{false};
  std::atomic<bool> result_refused_{false};  // written before result-ready
  EnhanceRequest request_;
  kop_videoenhance::SuperresolutionResponse* response_;
  GRF::GRFFrameSignal wake_;              // frame sent or stop requested
  unsigned char* owned_frame_ = nullptr;  // own_frame; freed at destruction
  std::mutex host_gate_;                  // see host_access
  bool left_ = false;                     // under host_gate_: stop_or_leave gave up waiting
};

}  // namespace nk_srkit

#endif
