// The enhancement worker against the scripted engine double.
#include <upscalekit/SrEngineCommon.h>
#include "scripted_engine/scripted_engine.h"
#include "test_config_file.h"

#include <androidhost/log_capture.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using nk_srkit::EngineInputPixFmt;
using nk_srkit::SrEngineCommon;
using Events = std::vector<std::string>;

namespace {

// Upper limit for each wait. The waits end as soon as their condition holds, so only a failing
// test takes this long.
constexpr int kTimeoutMs = 5000;

// The two configuration files of the worker (the scripted engine does not read them).
const std::string& probe_ini() {
  // The worker refuses a path that is not a regular readable file, so a real file must exist even
  // though the scripted engine ignores it. The probe and working paths differ, which lets the
  // event list show which one an init call used.
  static const std::string p = srtest::config_file("sr_engine_probe.ini");
  return p;
}
const std::string& work_ini() {
  static const std::string p = srtest::config_file("sr_engine_work.ini");
  return p;
}
std::string init_of(const std::string& path) { return "init(" + path + ")"; }

// Worker whose application side is a table: records every call as an event.
class TestWorker : public SrEngineCommon {
 public:
  TestWorker(std::condition_variable& cv, std::mutex& m) : SrEngineCommon(64, 48, cv, m) {}
  // The thread must end while this class is still whole, because it calls the overrides below and
  // reads the path members. Stopping in the base destructor would come after those members are
  // gone.
  ~TestWorker() override { stop(); }

  // The worker thread reads these three settings without a lock, so set them before start().
  bool power_known = false;
  std::string probe_path = probe_ini();
  std::string work_path = work_ini();

  GRF::GRFString get_resource_path(int w, int h, bool for_power) override {
    scripted_engine::record("get_resource_path(" + std::to_string(w) + "," + std::to_string(h) + "," +
                            (for_power ? "true" : "false") + ")");
    return for_power ? probe_path : work_path;
  }
  bool has_device_power() override {
    scripted_engine::record("has_device_power");
    return power_known;
  }
  void calc_device_power(long power) override {
    scripted_engine::record("calc_device_power(" + std::to_string(power) + ")");
  }
  void notify_process_end(int w, int h, long ms) override {
    scripted_engine::record("notify_process_end(" + std::to_string(w) + "," + std::to_string(h) + "," +
                            std::to_string(ms) + ")");
  }
  void notify_engine_inited() override {
    // The flag is sampled before the event is recorded, so a test that has waited for the event
    // finds the sample in place.
    inited_when_notified = is_engine_inited();
    scripted_engine::record("notify_engine_inited");
  }
  std::atomic<bool> inited_when_notified{false};

  using SrEngineCommon::createAndInitEngine;
  using SrEngineCommon::engine_ref;
  using SrEngineCommon::uninitAndDestroyEngine;
};

// Polls every millisecond, for conditions such as the ready flag that a test watches without a
// condition variable.
bool wait_until(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class SrEngineCommonTest : public ::testing::Test {
 protected:
  void SetUp() override { scripted_engine::reset({}); }

  // Waits on the host's condition variable, as the render host does.
  bool wait_result(TestWorker& w) {
    // The predicate is checked under the host's mutex before the first sleep, so a result
    // published before this call is found at once. It returns false on timeout.
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(kTimeoutMs), [&] { return w.should_render(); });
  }

  std::mutex mutex;
  std::condition_variable cv;
  // 4 * 2 * 3 = 24 bytes, enough for a 4x2 RGB24 frame; the 2x2 frames need 12 of them.
  unsigned char frame[4 * 2 * 3] = {};
};

// Compares the whole event list in order. With the power known there is one init; otherwise the
// probe's engine is initialised, measured through prepare and uninitialised, and the same engine
// object is then initialised again with the working path, without a second create.
TEST_F(SrEngineCommonTest, InitialisationCallOrder) {
  struct Case {
    const char* name;
    bool power_known;
    Events expected;
  } cases[] = {
      {"power known",
       true,
       {"set_log(2,,true)", "create", "has_device_power", "get_resource_path(64,48,false)", init_of(work_ini()),
        "prepare(VideoEnhance,SuperResolution)", "notify_engine_inited"}},
      {"power probe",
       false,
       {"set_log(2,,true)", "create", "has_device_power", "get_resource_path(64,48,true)", init_of(probe_ini()),
        "prepare(VideoEnhance,SuperResolution)", "calc_device_power(-1234)", "uninit", "get_resource_path(64,48,false)",
        init_of(work_ini()), "prepare(VideoEnhance,SuperResolution)", "notify_engine_inited"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_engine::Script script;
    script.prepare_result = -1234;  // a negative figure must arrive unchanged
    scripted_engine::reset(script);
    TestWorker w(cv, mutex);
    w.power_known = c.power_known;
    EXPECT_FALSE(w.is_engine_inited());
    ASSERT_EQ(w.start(), 0);
    ASSERT_TRUE(wait_until([&] { return w.is_engine_inited(); }));
    // The ready flag rises before the announcement, so waiting for the flag alone could read the
    // list while its last event is still to come.
    ASSERT_TRUE(scripted_engine::wait_for("notify_engine_inited", 1, kTimeoutMs));
    // The engine is marked ready before it is announced.
    EXPECT_TRUE(w.inited_when_notified);
    EXPECT_EQ(scripted_engine::events(), c.expected);
    ASSERT_EQ(w.stop(), 0);
    EXPECT_FALSE(w.is_engine_inited());
    Events after = scripted_engine::events();
    // The size is unsigned, so without this check a short list would make the index below wrap
    // around.
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[after.size() - 2], "uninit");
    EXPECT_EQ(after.back(), "destroy");
    EXPECT_EQ(scripted_engine::live_engines(), 0);
  }
}

TEST_F(SrEngineCommonTest, NoInitialisationWithoutEngineOrPath) {
  struct Case {
    const char* name;
    bool create_null;
    std::string probe;
    std::string work;
    Events expected;  // up to stop
  } cases[] = {
      {"create fails", true, probe_ini(), work_ini(), {"set_log(2,,true)", "create"}},
      {"empty probe path",
       false,
       "",
       work_ini(),
       {"set_log(2,,true)", "create", "has_device_power", "get_resource_path(64,48,true)"}},
      {"empty working path",
       false,
       probe_ini(),
       "",
       {"set_log(2,,true)", "create", "has_device_power", "get_resource_path(64,48,true)", init_of(probe_ini()),
        "prepare(VideoEnhance,SuperResolution)", "calc_device_power(0)", "uninit", "get_resource_path(64,48,false)"}},
  };
  // Each case runs twice: first directly on the test thread, where the return value can be seen,
  // then through the worker thread.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_engine::Script script;
    script.create_returns_null = c.create_null;
    scripted_engine::reset(script);
    TestWorker w(cv, mutex);
    w.probe_path = c.probe;
    w.work_path = c.work;
    // A failed create and an empty path both return 0, so the return value does not tell whether
    // the engine is ready; is_engine_inited() does.
    EXPECT_EQ(w.createAndInitEngine(), 0);
    EXPECT_EQ(scripted_engine::events(), c.expected);
    // Must also succeed when create gave no engine, and must leave none alive in the other cases.
    EXPECT_EQ(w.uninitAndDestroyEngine(), 0);
    EXPECT_EQ(scripted_engine::live_engines(), 0);

    // Run as a thread: the flag never rises and no frame reaches the engine.
    scripted_engine::reset(script);
    ASSERT_EQ(w.start(), 0);
    // Waiting for the last expected event lets the thread get through its whole initialisation
    // before the flag is checked and the worker is stopped.
    ASSERT_TRUE(scripted_engine::wait_for(c.expected.back(), 1, kTimeoutMs));
    EXPECT_FALSE(w.is_engine_inited());
    ASSERT_EQ(w.stop(), 0);
    EXPECT_EQ(scripted_engine::count("notify_engine_inited"), 0);
    EXPECT_EQ(scripted_engine::count("process"), 0);
  }
}

TEST_F(SrEngineCommonTest, InitErrorIsLoggedAndReturned) {
  for (bool probe : {true, false}) {
    SCOPED_TRACE(probe ? "probe init" : "working init");
    scripted_engine::Script script;
    // One result is used per init call. {7} fails the probe; {0, 7} lets the probe pass and fails
    // the second init, the one with the working path.
    script.init_results = probe ? std::deque<int>{7} : std::deque<int>{0, 7};
    scripted_engine::reset(script);
    androidhost::LogCapture cap;
    TestWorker w(cv, mutex);
    EXPECT_EQ(w.createAndInitEngine(), 7);
    // Asserted rather than expected, so the loop below is sure to find a line to examine.
    ASSERT_EQ(cap.count("Init engine failed, errno 7\n", "GRF"), 1);
    for (const auto& line : cap.lines())
      if (line.text.find("Init engine failed") != std::string::npos) {
        EXPECT_EQ(line.priority, 6);
        EXPECT_EQ(line.text.rfind("[SrEngineCommon(", 0), 0u) << line.text;
      }
    EXPECT_EQ(scripted_engine::count("notify_engine_inited"), 0);
    // A failed probe has no figure to report. When only the working init fails, the probe has
    // already reported its own.
    EXPECT_EQ(scripted_engine::count("calc_device_power"), probe ? 0 : 1);
    EXPECT_EQ(w.uninitAndDestroyEngine(), 0);
  }
}

// An engine whose uninit failed must not be destroyed. stop() still returns 0 and the ready flag
// falls, but the engine stays alive and engine_ref() still points at it.
TEST_F(SrEngineCommonTest, UninitFailureKeepsTheEngine) {
  scripted_engine::Script script;
  script.uninit_result = 9;
  scripted_engine::reset(script);
  androidhost::LogCapture cap;
  TestWorker w(cv, mutex);
  w.power_known = true;
  ASSERT_EQ(w.start(), 0);
  ASSERT_TRUE(wait_until([&] { return w.is_engine_inited(); }));
  ASSERT_EQ(w.stop(), 0);
  EXPECT_EQ(cap.count("Uninit engine failed, errno 9\n", "GRF"), 1);
  EXPECT_EQ(cap.count("SrEngine stop\n", "GRF"), 1);
  EXPECT_EQ(scripted_engine::count("destroy"), 0);
  EXPECT_EQ(scripted_engine::live_engines(), 1);
  EXPECT_NE(w.engine_ref(), nullptr);
  EXPECT_FALSE(w.is_engine_inited());
  kop_videoenhance::IVideoenhanceEngine::destroy(&w.engine_ref());  // the test releases it
}

TEST_F(SrEngineCommonTest, FailedProcessIsRetriedUntilItSucceeds) {
  scripted_engine::Script script;
  // Three failures, then the empty list yields 0: the frame takes 3 + 1 = 4 process calls. Each
  // failure is logged, while the end is notified once.
  script.process_results = {3, 3, 3};
  scripted_engine::reset(script);
  androidhost::LogCapture cap;
  TestWorker w(cv, mutex);
  w.power_known = true;
  ASSERT_EQ(w.start(), 0);
  ASSERT_TRUE(wait_until([&] { return w.is_engine_inited(); }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Sent with the host's mutex held, so send_frame must not lock that mutex itself.
    w.send_frame(frame, 4, 2, nk_srkit::ENGINE_INPUT_PIXFMT_RGB24);
  }
  ASSERT_TRUE(wait_result(w));
  EXPECT_EQ(scripted_engine::count("process("), 4);
  EXPECT_EQ(cap.count("Process VideoEnhance failed, errno 3\n", "GRF"), 3);
  // The notification carries the size of the request, 4x2. The response is twice that, 8x4, or 96
  // bytes of RGB.
  EXPECT_EQ(scripted_engine::count("notify_process_end(4,2,"), 1);
  kop_videoenhance::SuperresolutionResponse* r = w.receive_frame();
  EXPECT_EQ(r->width, 8);
  EXPECT_EQ(r->height, 4);
  EXPECT_EQ(r->data.size(), 8u * 4 * 3);
  // Frees the worker for the next frame and lowers should_render(), so the response is read before
  // this call.
  w.has_rendered();
  EXPECT_FALSE(w.should_render());

  // The next frame goes through once; nothing is processed while no frame is pending.
  {
    std::lock_guard<std::mutex> lock(mutex);
    w.send_frame(frame, 2, 2, nk_srkit::ENGINE_INPUT_PIXFMT_RGB24);
  }
  ASSERT_TRUE(wait_result(w));
  // The count runs over the whole test: four calls for the first frame and one for this one.
  EXPECT_EQ(scripted_engine::count("process("), 5);
  EXPECT_EQ(scripted_engine::count("notify_process_end(2,2,"), 1);
  w.has_rendered();
  ASSERT_EQ(w.stop(), 0);
  EXPECT_EQ(scripted_engine::count("process("), 5);
}

TEST_F(SrEngineCommonTest, StopWhileProcessingPublishesTheResult) {
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  bool open = false;
  scripted_engine::Script script;
  // Runs on the worker thread and holds it inside process until the test opens the gate, so that
  // the stop request arrives in the middle of a frame.
  script.on_process = [&] {
    std::unique_lock<std::mutex> lock(gate_mutex);
    gate_cv.wait(lock, [&] { return open; });
  };
  scripted_engine::reset(script);
  TestWorker w(cv, mutex);
  w.power_known = true;
  ASSERT_EQ(w.start(), 0);
  ASSERT_TRUE(wait_until([&] { return w.is_engine_inited(); }));
  w.send_frame(frame, 4, 2, nk_srkit::ENGINE_INPUT_PIXFMT_RGB24);
  ASSERT_TRUE(scripted_engine::wait_for("process(", 1, kTimeoutMs));

  std::atomic<bool> woke{false};
  std::thread host([&] {
    std::unique_lock<std::mutex> lock(mutex);
    // Waits without a timeout, like a host blocked on its frame. If stopping dropped the result,
    // this thread would never wake and the join below would hang.
    cv.wait(lock, [&] { return w.should_render(); });
    woke = true;
  });
  // stop() waits for the worker, which is held at the gate. Called on the test thread it would
  // never return, since that thread has to open the gate.
  std::thread stopper([&] { w.stop(); });
  // The gate opens only after the stop request is visible; otherwise the frame could finish as an
  // ordinary one.
  ASSERT_TRUE(wait_until([&] { return w.is_stop_requested(); }));
  {
    // Changing the flag under the gate's mutex keeps the worker from missing the wake-up between
    // checking the flag and going to sleep.
    std::lock_guard<std::mutex> lock(gate_mutex);
    open = true;
  }
  gate_cv.notify_all();
  stopper.join();
  host.join();
  EXPECT_TRUE(woke);
  EXPECT_TRUE(w.should_render());
  // The result is published so the host can wake, but the application is not notified once a stop
  // was requested.
  EXPECT_EQ(scripted_engine::count("notify_process_end"), 0);
  Events ev = scripted_engine::events();
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev[ev.size() - 3].rfind("process(", 0), 0u);
  EXPECT_EQ(ev[ev.size() - 2], "uninit");
  EXPECT_EQ(ev.back(), "destroy");
}

TEST_F(SrEngineCommonTest, StopEndsTheRetryBackOff) {
  scripted_engine::Script script;
  script.process_results = std::deque<int>(100000, 11);  // fails for ever, transiently
  scripted_engine::reset(script);
  TestWorker w(cv, mutex);
  w.power_known = true;
  ASSERT_EQ(w.start(), 0);
  ASSERT_TRUE(wait_until([&] { return w.is_engine_inited(); }));
  w.send_frame(frame, 4, 2, nk_srkit::ENGINE_INPUT_PIXFMT_RGB24);
  // Eight failed attempts put the worker well into its retries before the stop arrives.
  ASSERT_TRUE(scripted_engine::wait_for("process(", 8, kTimeoutMs));
  ASSERT_EQ(w.stop(), 0);
  // Unlike a stop during a successful process call, a frame that is still failing is given up
  // without a result.
  EXPECT_FALSE(w.should_render());
  EXPECT_EQ(scripted_engine::count("notify_process_end"), 0);
}

TEST_F(SrEngineCommonTest, FormatCodes) {
  struct Case {
    int fmt;
    const char* expected;
  } cases[] = {{0, "process(4x2,fmt4,flags0)"}, {1, "process(4x2,fmt5,flags0)"}, {2, "process(4x2,fmt5,flags0)"}};
  TestWorker w(cv, mutex);
  w.power_known = true;
  ASSERT_EQ(w.start(), 0);
  ASSERT_TRUE(wait_until([&] { return w.is_engine_inited(); }));
  // One worker serves all three formats, so each round must end with has_rendered() before the
  // next frame is sent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fmt);
    w.send_frame(frame, 4, 2, static_cast<EngineInputPixFmt>(c.fmt));
    ASSERT_TRUE(wait_result(w));
    // Relies on the worker recording notify_process_end before the result becomes visible. In the
    // other order, the last event here could still be process, and the index below would be off by
    // one.
    EXPECT_EQ(scripted_engine::events().back().rfind("notify_process_end(4,2,", 0), 0u);
    Events ev = scripted_engine::events();
    EXPECT_EQ(ev[ev.size() - 2], c.expected);
    w.has_rendered();
  }
}

// Only the two codes that blame the request itself count as permanent. The other engine errors,
// and unknown values such as 11 or -5, are taken as transient and lead to a retry.
TEST(SrEngineRefusal, PermanentAndTransientResults) {
  struct Case {
    int result;
    bool permanent;
  } cases[] = {
      {kop_videoenhance::VE_ERR_BAD_REQUEST, true},
      {kop_videoenhance::VE_ERR_FORMAT, true},
      {kop_videoenhance::VE_ERR_CONFIG_MISSING, false},
      {kop_videoenhance::VE_ERR_CONFIG_RANGE, false},
      {kop_videoenhance::VE_ERR_STATE, false},
      {kop_videoenhance::VE_ERR_UNSUPPORTED, false},
      {11, false},
      {-5, false},
  };
  for (const Case& c : cases) EXPECT_EQ(SrEngineCommon::is_permanent_refusal(c.result), c.permanent) << c.result;
}

// A size or format the engine refuses is published at once as refused, after one process call;
// the next frame is processed as usual.
TEST_F(SrEngineCommonTest, PermanentRefusalIsPublishedWithoutRetry) {
  for (int code : {kop_videoenhance::VE_ERR_BAD_REQUEST, kop_videoenhance::VE_ERR_FORMAT}) {
    SCOPED_TRACE(code);
    scripted_engine::Script script;
    // A single entry: a wrongful retry would get 0 and succeed, which the process count of 1 below
    // would expose.
    script.process_results = {code};
    scripted_engine::reset(script);
    androidhost::LogCapture cap;
    TestWorker w(cv, mutex);
    w.power_known = true;
    ASSERT_EQ(w.start(), 0);
    ASSERT_TRUE(wait_until([&] { return w.is_engine_inited(); }));
    w.send_frame(frame, 4, 2, nk_srkit::ENGINE_INPUT_PIXFMT_RGB24);
    ASSERT_TRUE(wait_result(w));
    // A refusal raises should_render() just as a result does, so a host has to look at
    // result_refused() before it uses the frame. has_rendered() clears both.
    EXPECT_TRUE(w.result_refused());
    EXPECT_EQ(scripted_engine::count("process("), 1);
    EXPECT_EQ(scripted_engine::count("notify_process_end"), 0);
    EXPECT_EQ(cap.count("Process VideoEnhance failed, errno " + std::to_string(code) + "\n", "GRF"), 1);
    w.has_rendered();
    EXPECT_FALSE(w.result_refused());

    w.send_frame(frame, 2, 2, nk_srkit::ENGINE_INPUT_PIXFMT_RGB24);
    ASSERT_TRUE(wait_result(w));
    EXPECT_FALSE(w.result_refused());
    EXPECT_EQ(w.receive_frame()->width, 4);
    EXPECT_EQ(scripted_engine::count("notify_process_end(2,2,"), 1);
    w.has_rendered();
    ASSERT_EQ(w.stop(), 0);
  }
}

// The configuration must be a regular file that can be read: anything else is logged and leaves
// the engine uninitialised, without an engine init call, for the probe and the working path.
TEST_F(SrEngineCommonTest, ConfigurationMustBeARegularReadableFile) {
  const std::string dir = ::testing::TempDir() + "sr_engine_config_dir";
  mkdir(dir.c_str(), 0755);
  // Opening a FIFO for reading normally blocks until a writer appears, so a worker that simply
  // opened the path could hang here.
  const std::string fifo = ::testing::TempDir() + "sr_engine_config_fifo";
  // mkfifo fails if the name exists, so a leftover of an earlier run is removed first.
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string missing = ::testing::TempDir() + "sr_engine_no_such.ini";
  for (const std::string& bad : {dir, fifo, missing}) {
    for (bool probe : {true, false}) {
      SCOPED_TRACE(bad + (probe ? " as probe" : " as working configuration"));
      scripted_engine::reset({});
      androidhost::LogCapture cap;
      TestWorker w(cv, mutex);
      // With the power known the probe is skipped, so the bad working path is the first one used.
      // With it unknown, the bad probe path is reached first.
      w.power_known = !probe;
      (probe ? w.probe_path : w.work_path) = bad;
      // An unusable file is an error with its own code, whereas an empty path returns 0.
      EXPECT_EQ(w.createAndInitEngine(), kop_videoenhance::VE_ERR_CONFIG_MISSING);
      EXPECT_EQ(cap.count("Engine configuration " + bad + " is not a regular readable file\n", "GRF"), 1);
      EXPECT_EQ(scripted_engine::count("init("), 0);
      EXPECT_EQ(scripted_engine::count("notify_engine_inited"), 0);
      EXPECT_FALSE(w.is_engine_inited());
      EXPECT_EQ(w.uninitAndDestroyEngine(), 0);
    }
  }
  unlink(fifo.c_str());
  rmdir(dir.c_str());
}

TEST(SrEngineElapsed, MillisecondsTruncatedTowardZero) {
  struct Case {
    long s0, us0, s1, us1;
    int expected;
  } cases[] = {
      {10, 999900, 11, 100, 0},  // 0.2 ms across a second boundary
      {3, 0, 3, 41000, 41},     {3, 0, 3, 41999, 41}, {5, 500000, 7, 250000, 1750}, {1, 999, 2, 0, 999},  // 999.001 ms
      {0, 0, 0, 0, 0},          {8, 600, 8, 100, 0},  // -0.5 ms (clock stepped back) truncates to 0
      {8, 0, 7, 998000, -2},
  };
  for (const Case& c : cases) {
    struct timeval t0 = {c.s0, c.us0}, t1 = {c.s1, c.us1};
    EXPECT_EQ(SrEngineCommon::elapsed_ms(t0, t1), c.expected) << c.s0 << "." << c.us0 << " -> " << c.s1 << "." << c.us1;
  }
}

}  // namespace
