#include <upscalekit/SrEngineCommon.h>

#include <grf/GRFLog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace nk_srkit {

namespace {
const std::string kCategory = "VideoEnhance";
const std::string kFunction = "SuperResolution";
}  // namespace

SrEngineCommon::SrEngineCommon(int width, int height, std::condition_variable& cv, std::mutex& mutex)
    : width_(width),
      height_(height),
      host_cv_(cv),
      host_mutex_(mutex),
      response_(new kop_videoenhance::SuperresolutionResponse()) {
  set_thread_name("SrEngine");
}

SrEngineCommon::~SrEngineCommon() {
  // The owner stops the worker first; this only guards against a forgotten stop.
  stop();
  delete response_;
  std::free(owned_frame_);
}

void SrEngineCommon::own_frame(unsigned char* data) {
  std::free(owned_frame_);
  owned_frame_ = data;
}

std::unique_lock<std::mutex> SrEngineCommon::host_access() {
  std::unique_lock<std::mutex> lock(host_gate_);
  if (left_) lock.unlock();
  return lock;
}

bool SrEngineCommon::stop_or_leave(int timeout_ms, const std::function<void()>& before_release) {
  const bool ended = wait_for_end(timeout_ms);
  if (before_release) before_release();
  if (!ended) {
    // Waits for a call into the host or the application in progress; none begins afterwards.
    std::lock_guard<std::mutex> lock(host_gate_);
    left_ = true;
  }
  if (join_or_release()) return true;
  GRF_LOG("SrEngine did not stop within %d ms: left running, it releases the engine when its call returns\n",
          timeout_ms);
  return false;
}

// Only the pointer is stored, not the pixels. The fields are written before the flag is raised, so
// a worker that sees the flag also sees the complete request.
int SrEngineCommon::send_frame(unsigned char* data, int width, int height, EngineInputPixFmt fmt) {
  request_.data = data;
  request_.width = width;
  request_.height = height;
  request_.format = (fmt == ENGINE_INPUT_PIXFMT_RGB24) ? kop_videoenhance::VE_PIXFMT_RGB24 : 5;
  frame_pending_.store(true, std::memory_order_seq_cst);
  wake_.notify();
  return 0;
}

// The same object is returned for each frame, and the next process call overwrites it.
kop_videoenhance::SuperresolutionResponse* SrEngineCommon::receive_frame() { return response_; }

bool SrEngineCommon::is_engine_inited() const { return engine_inited_.load(std::memory_order_seq_cst); }

bool SrEngineCommon::should_render() const { return result_ready_.load(std::memory_order_seq_cst); }

bool SrEngineCommon::result_refused() const { return result_refused_.load(std::memory_order_seq_cst); }

// The worker only ever raises the refusal flag; left set, it would make the next good result look
// refused.
void SrEngineCommon::has_rendered() {
  result_ready_.store(false, std::memory_order_seq_cst);
  result_refused_.store(false, std::memory_order_seq_cst);
}

int SrEngineCommon::set_stop_flag() {
  GRF::GRFThread::set_stop_flag();
  // The flag is set before the wake-up, so the worker's wait condition finds it true and does not
  // go back to sleep.
  wake_.notify();
  return 0;
}

int SrEngineCommon::elapsed_ms(const struct timeval& t0, const struct timeval& t1) {
  // The microsecond part may be negative and the seconds make up for it: from 10 s 900000 us to 11
  // s 100000 us gives -800 + 1000 = 200.
  const double ms = (static_cast<double>(t1.tv_usec) - static_cast<double>(t0.tv_usec)) / 1000.0 +
                    (static_cast<double>(t1.tv_sec) - static_cast<double>(t0.tv_sec)) * 1000.0;
  return static_cast<int>(ms);
}

// The clamp bounds the shift: failure 1 gives 1 << 0 = 1, failure 4 gives 8, and failure 7 or
// later stays at 64.
int SrEngineCommon::retry_delay_ms(int failures) { return 1 << std::clamp(failures - 1, 0, 6); }

bool SrEngineCommon::is_permanent_refusal(int result) {
  return result == kop_videoenhance::VE_ERR_BAD_REQUEST || result == kop_videoenhance::VE_ERR_FORMAT;
}

int SrEngineCommon::check_config_file(const GRF::GRFString& path) {
  // Opened without blocking (a FIFO would wait for a writer) and looked at through the descriptor.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  // The order matters: fstat needs an open descriptor, and st holds valid data only once fstat has
  // succeeded.
  const bool ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (fd >= 0) close(fd);
  if (ok) return 0;
  GRF_LOG("Engine configuration %s is not a regular readable file\n", path.c_str());
  return kop_videoenhance::VE_ERR_CONFIG_MISSING;
}

int SrEngineCommon::createAndInitEngine() {
  kop_videoenhance::IVideoenhanceEngine::set_log(2, "", true);
  engine_ = kop_videoenhance::IVideoenhanceEngine::create();
  if (!engine_) return 0;

  // Without a known device power the engine is first set up with a separate configuration just to
  // obtain the value from prepare(). It is reported and the engine uninitialised, so that the
  // working configuration can be loaded below.
  if (!has_device_power()) {
    GRF::GRFString path = get_resource_path(width_, height_, true);
    // An empty path means the application named no file, which also happens during stop. It is not
    // reported as an error, but the initialised flag stays false.
    if (path.empty()) return 0;
    if (int bad = check_config_file(path)) return bad;
    int r = engine_->init(path.str());
    if (r != 0) {
      GRF_LOG("Init engine failed, errno %d\n", r);
      return r;
    }
    int power = engine_->prepare(kCategory, kFunction);
    calc_device_power(power);
    engine_->uninit();
  }

  GRF::GRFString path = get_resource_path(width_, height_, false);
  if (path.empty()) return 0;
  if (int bad = check_config_file(path)) return bad;
  int r = engine_->init(path.str());
  if (r != 0) {
    GRF_LOG("Init engine failed, errno %d\n", r);
    return r;
  }
  engine_->prepare(kCategory, kFunction);
  // Ready before it is announced: a listener told "engine inited" may send the next frame at once.
  engine_inited_.store(true, std::memory_order_seq_cst);
  notify_engine_inited();
  return 0;
}

int SrEngineCommon::uninitAndDestroyEngine() {
  if (!engine_) return 0;
  int r = engine_->uninit();
  if (r == 0) {
    // Destroyed only after a successful uninit; the cleared pointer makes a repeated call return 0
    // at the first test.
    kop_videoenhance::IVideoenhanceEngine::destroy(&engine_);
    engine_ = nullptr;
    return 0;
  }
  GRF_LOG("Uninit engine failed, errno %d\n", r);
  return r;
}

void SrEngineCommon::run() {
  GRF_LOG("SrEngine start\n");
  createAndInitEngine();  // sets the engine-initialised flag once the working initialisation succeeded

  int failures = 0;
  while (!is_stop_requested()) {
    // Sleep until a frame is pending (and there is an engine to take it) or stop is requested.
    wake_.wait([this] { return is_stop_requested() || (engine_ && frame_pending_.load(std::memory_order_seq_cst)); });
    if (is_stop_requested()) break;

    struct timeval t0;
    gettimeofday(&t0, nullptr);
    const int r =
        engine_->process(reinterpret_cast<const kop_videoenhance::VideoFrameRequest*>(&request_), 0, response_);
    if (r != 0) {
      GRF_LOG("Process VideoEnhance failed, errno %d\n", r);
      if (!is_permanent_refusal(r)) {
        // The frame stays pending and is tried again after a pause that stop cuts short.
        ++failures;
        wake_.wait_for(retry_delay_ms(failures), [this] { return is_stop_requested(); });
        continue;
      }
      // Refused for good: published at once, without a picture, for the host to draw directly.
      result_refused_.store(true, std::memory_order_seq_cst);
    } else if (!is_stop_requested()) {
      struct timeval t1;
      gettimeofday(&t1, nullptr);
      notify_process_end(request_.width, request_.height, elapsed_ms(t0, t1));
    }
    failures = 0;
    frame_pending_.store(false, std::memory_order_seq_cst);
    {
      std::unique_lock<std::mutex> gate = host_access();
      if (!gate.owns_lock()) break;  // left: the host is gone
      std::lock_guard<std::mutex> lock(host_mutex_);
      result_ready_.store(true, std::memory_order_seq_cst);
      host_cv_.notify_one();
    }
  }

  uninitAndDestroyEngine();
  engine_inited_.store(false, std::memory_order_seq_cst);
  if (!host_access().owns_lock()) GRF_LOG("SrEngine left by its host: the engine returned and is released\n");
  GRF_LOG("SrEngine stop\n");
}

}  // namespace nk_srkit
