// Stopping a host while its drawing thread waits for a worker whose engine never finishes a frame
// (the scripted double fails every process call), or whose engine call does not return at all.
#include <GLES3/gl3.h>
#include <androidhost/gl_context.h>
#include <androidhost/headless_window.h>
#include <androidhost/log_capture.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "render_test_support.h"
#include "scripted_engine/scripted_engine.h"
#include "test_config_file.h"

using namespace srtest;

namespace {

bool wait_until(const std::function<bool()>& done, int timeout_ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Threads of this process.
int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// The first process call waits here until the test opens the gate; later calls pass.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> calls{0};
  void pass() {
    if (calls.fetch_add(1) != 0) return;
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(m);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(SrRenderStop, StopWhileWaitingForTheWorker) {
  scripted_engine::Script script;
  script.process_results = std::deque<int>(1000000, 11);
  scripted_engine::reset(script);
  androidhost::OffscreenContext ctx(16, 16);
  ASSERT_TRUE(ctx.make_current());
  ANativeWindow* win = androidhost::window_create(16, 12);
  androidhost::LogCapture cap;
  {
    ANativeWindow_acquire(win);  // the host takes over this reference
    TestHost host(win, -12345, [](int w, int h, std::condition_variable& cv, std::mutex& m) {
      return new PathWorker(w, h, cv, m, config_file("sr_render_stop.ini"));
    });
    host.set_video_size(8, 6);
    host.set_width_height(16, 12);
    host.set_result_timeout_ms(600000);  // the wait ends by the stop, not by the bound
    ASSERT_EQ(host.start(), 0);
    ASSERT_TRUE(scripted_engine::wait_for("prepare(", 1, 5000));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(host.worker() && host.worker()->is_engine_inited()) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(host.worker()->is_engine_inited());

    GRF::Matrix4x4<float> m;
    host.frame_available(m);
    // The frame reached the engine, which keeps failing: the render thread is waiting.
    ASSERT_TRUE(scripted_engine::wait_for("process(8x6,fmt4,flags0)", 3, 5000));
    host.stop_render();
    // Both threads have ended when stop_render returns.
    EXPECT_EQ(cap.count("SrRender stoped! skip render processed frame\n", "GRF"), 1);
    EXPECT_EQ(cap.count("SrRender Stop\n", "GRF"), 1);
    EXPECT_EQ(cap.count("SrEngine stop\n", "GRF"), 1);
    EXPECT_GE(cap.count("Process VideoEnhance failed, errno 11\n", "GRF"), 3);
    EXPECT_EQ(scripted_engine::count("destroy"), 1);
    EXPECT_EQ(host.worker(), nullptr);
    EXPECT_FALSE(host.is_running());
    EXPECT_EQ(androidhost::window_frame_count(win), 0u);  // the dropped frame was never presented
  }
  // Order: the engine is released before the render loop reports its end.
  int engine_stop = -1, render_skip = -1, render_stop = -1, i = 0;
  for (const auto& l : cap.lines()) {
    if (l.text.find("SrEngine stop") != std::string::npos) engine_stop = i;
    if (l.text.find("SrRender stoped!") != std::string::npos) render_skip = i;
    if (l.text.find("SrRender Stop") != std::string::npos) render_stop = i;
    ++i;
  }
  EXPECT_LT(engine_stop, render_skip);
  EXPECT_LT(render_skip, render_stop);
  ANativeWindow_release(win);
}

// Texture mode: the waiting GL thread is released by stop_render from another thread.
TEST(SrRenderStop, TextureModeWaitEndsWhenTheWorkerIsRemoved) {
  scripted_engine::Script script;
  script.process_results = std::deque<int>(1000000, 12);
  scripted_engine::reset(script);
  androidhost::OffscreenContext ctx(16, 16);
  ASSERT_TRUE(ctx.make_current());
  std::vector<uint8_t> px(8 * 6 * 4, 128);
  GLuint tex = androidhost::make_texture_rgba(8, 6, px.data());
  androidhost::LogCapture cap;
  TestHost host(nullptr, static_cast<int>(tex), [](int w, int h, std::condition_variable& cv, std::mutex& m) {
    return new PathWorker(w, h, cv, m, config_file("sr_render_stop.ini"));
  });
  host.set_video_size(8, 6);
  host.set_width_height(16, 12);
  host.set_result_timeout_ms(600000);  // the wait ends by the stop, not by the bound
  std::thread stopper([&] {
    scripted_engine::wait_for("process(", 3, 5000);
    host.stop_render();
  });
  // Direct frames until the engine is ready; the first enhanced frame blocks until stop_render
  // removes the worker.
  GRF::Matrix4x4<float> m;
  int frames = 0;
  do {
    EXPECT_EQ(host.render_from_texid(m), 0);
    ++frames;
  } while (scripted_engine::count("process(") == 0 && frames < 100000);
  stopper.join();
  EXPECT_EQ(cap.count("srengine or target tex is destroyed, skip render processed frame\n", "GRF"), 1);
  EXPECT_EQ(cap.count("SrEngine stop\n", "GRF"), 1);
  glDeleteTextures(1, &tex);
}

// An engine call that does not return: stop_render waits its bound for the worker, then leaves it
// running and returns, in both modes; the drawing thread is free, a new host works, and when the
// call finally returns the left worker releases the engine and itself without touching the
// destroyed host (ASan and TSan builds run this too).
TEST(SrRenderStop, StopLeavesAnEngineCallThatNeverReturns) {
  for (const bool surface : {false, true}) {
    SCOPED_TRACE(surface ? "surface mode" : "texture mode");
    auto gate = std::make_shared<Gate>();
    scripted_engine::Script script;
    script.on_process = [gate] { gate->pass(); };
    scripted_engine::reset(script);
    androidhost::OffscreenContext ctx(16, 16);
    ASSERT_TRUE(ctx.make_current());
    std::vector<uint8_t> px(8 * 6 * 4, 128);
    const GLuint input = androidhost::make_texture_rgba(8, 6, px.data());
    const GLuint output = androidhost::make_texture_rgba(16, 12, nullptr);
    ANativeWindow* win = surface ? androidhost::window_create(16, 12) : nullptr;
    androidhost::LogCapture cap;
    const int threads_before = thread_count();

    // One host: frames until one reaches the engine; stop_render with that call blocked.
    auto make_host = [&] {
      if (surface) ANativeWindow_acquire(win);  // the host takes over this reference
      auto host = std::make_unique<TestHost>(win, surface ? -12345 : static_cast<int>(input),
                                             [](int w, int h, std::condition_variable& cv, std::mutex& m) {
                                               return new PathWorker(w, h, cv, m, config_file("sr_leave.ini"));
                                             });
      host->set_video_size(8, 6);
      host->set_width_height(16, 12);
      host->set_result_timeout_ms(50);
      if (!surface) host->set_output_texid(static_cast<int>(output));
      return host;
    };
    GRF::Matrix4x4<float> m;
    auto frame = [&](TestHost& host, uint64_t n) {
      if (!surface) return host.render_from_texid(m) == 0;
      host.frame_available(m);
      return androidhost::window_wait_frame(win, n, androidhost::kFrameWaitMs);
    };
    auto ready = [&](TestHost& host) {
      if (surface)
        return host.start() == 0 && wait_until([&] { return host.worker() && host.worker()->is_engine_inited(); });
      host.set_enable_sr(false);
      if (host.render_from_texid(m) != 0) return false;  // makes the worker
      const bool inited = wait_until([&] { return host.worker() && host.worker()->is_engine_inited(); });
      host.set_enable_sr(true);
      return inited;
    };

    std::unique_ptr<TestHost> first = make_host();
    ASSERT_TRUE(ready(*first));
    ASSERT_TRUE(frame(*first, 1));  // drawn directly after the bound: the engine keeps the frame
    ASSERT_TRUE(scripted_engine::wait_for("process(", 1, 20000));
    first->stop_render();
    EXPECT_EQ(gate->calls.load(), 1);
    EXPECT_EQ(scripted_engine::count("destroy"), 0) << "stop_render returned with the engine's call in progress";
    EXPECT_EQ(scripted_engine::live_engines(), 1);
    EXPECT_EQ(first->worker(), nullptr);
    EXPECT_EQ(cap.count("SrEngine did not stop within 1000 ms: left running, it releases the engine when its call "
                        "returns\n",
                        "GRF"),
              1);
    first.reset();  // texture mode: frees its GL objects on this thread, which is free again

    // A new host works normally beside the left worker: its frame goes through the engine.
    std::unique_ptr<TestHost> second = make_host();
    ASSERT_TRUE(ready(*second));
    auto* worker = static_cast<PathWorker*>(second->worker());
    ASSERT_TRUE(frame(*second, surface ? 2 : 1));
    if (surface) second->frame_available(m);  // the first may have been drawn before the engine answered
    EXPECT_TRUE(wait_until([&] { return worker->processed.load() >= 1; }));
    second.reset();
    EXPECT_EQ(scripted_engine::count("destroy"), 1);

    // The call returns: the left worker releases the engine and ends.
    gate->release();
    EXPECT_TRUE(scripted_engine::wait_for("destroy", 2, 20000));
    EXPECT_TRUE(wait_until([&] { return thread_count() <= threads_before; }))
        << thread_count() << " threads, " << threads_before << " before";
    EXPECT_EQ(scripted_engine::live_engines(), 0);
    EXPECT_EQ(cap.count("SrEngine left by its host: the engine returned and is released\n", "GRF"), 1);
    EXPECT_EQ(cap.count("SrEngine stop\n", "GRF"), 2);
    if (win) ANativeWindow_release(win);
    glDeleteTextures(1, &input);
    glDeleteTextures(1, &output);
  }
}

// stop_render right after start, many times: the render thread may be making the worker at that
// moment, and no worker thread outlives stop_render.
TEST(SrRenderStop, StopRightAfterStartLeavesNoThread) {
  scripted_engine::reset({});
  androidhost::OffscreenContext ctx(16, 16);
  ASSERT_TRUE(ctx.make_current());
  ANativeWindow* win = androidhost::window_create(16, 12);
  const int threads_before = thread_count();
  for (int cycle = 0; cycle < 200; ++cycle) {
    ANativeWindow_acquire(win);  // the host takes over this reference
    TestHost host(win, -12345, [](int w, int h, std::condition_variable& cv, std::mutex& m) {
      return new PathWorker(w, h, cv, m, config_file("sr_start_stop.ini"));
    });
    host.set_video_size(8, 6);
    host.set_width_height(16, 12);
    ASSERT_EQ(host.start(), 0);
    if (cycle % 4 == 1) std::this_thread::sleep_for(std::chrono::microseconds(50 * (cycle % 20)));
    host.stop_render();
    ASSERT_EQ(host.worker(), nullptr);
    // A joined thread may still be listed for a moment (under qemu user-mode, the join returns
    // before the emulator's own thread has exited): the count must come back within the bound; a
    // thread that outlives stop_render never leaves.
    ASSERT_TRUE(wait_until([&] { return thread_count() == threads_before; }))
        << "cycle " << cycle << ": " << thread_count() << " threads, " << threads_before << " before";
  }
  EXPECT_EQ(scripted_engine::live_engines(), 0);
  ANativeWindow_release(win);
}

}  // namespace
