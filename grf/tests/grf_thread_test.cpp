// GRFThread lifecycle and naming; GPUContextAndroid on its render thread:
// init failure paths through the host's EGL faults, surfaces, and the
// init -> render -> uninit order of a host loop.
#include <grf/GPUContextAndroid.h>
#include <grf/GRFThread.h>

#include <androidhost/egl_host.h>
#include <androidhost/headless_window.h>
#include <androidhost/log_capture.h>

#include <EGL/egl.h>
#include <GLES3/gl3.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using GRF::GRFThread;

// ---- GRFThread ----

// Counts runs; each run waits until the stop flag is set (or returns at once when told to).
class CountingThread : public GRFThread {
 public:
  // Written on the worker and read by the test while it may still be running, hence atomic, like
  // the two flags below.
  std::atomic<int> runs{0};
  // Has to be set before start(), because the body looks at it once, right at its beginning.
  std::atomic<bool> return_at_once{false};
  std::atomic<bool> saw_stop{false};

 protected:
  void run() override {
    runs.fetch_add(1);
    if (return_at_once.load()) return;
    while (!is_stop_requested()) GRFThread::sleep(1);
    saw_stop.store(true);
  }
};

// saw_stop is read without waiting, so this also checks that stop() returns after the body has
// finished. The refused start adds no run, which leaves two runs for two successful starts.
TEST(GRFThread, StartStopRestart) {
  CountingThread t;
  EXPECT_EQ(t.stop(), -1);  // never started
  EXPECT_FALSE(t.is_stop_requested());
  EXPECT_EQ(t.start(), 0);
  EXPECT_EQ(t.start(), -1);  // already running
  EXPECT_EQ(t.stop(), 0);
  EXPECT_TRUE(t.saw_stop.load());
  EXPECT_FALSE(t.is_stop_requested());  // cleared again after stop
  EXPECT_EQ(t.stop(), -1);
  EXPECT_EQ(t.start(), 0);
  EXPECT_EQ(t.stop(), 0);
  EXPECT_EQ(t.runs.load(), 2);
  EXPECT_FALSE(t.is_stop_requested());
}

// A body that ignores the stop flag until the test lets it go; its destruction is reported.
class StuckThread : public GRFThread {
 public:
  StuckThread(std::atomic<bool>* go, std::atomic<int>* destroyed) : go_(go), destroyed_(destroyed) {}
  ~StuckThread() override { destroyed_->fetch_add(1); }

 protected:
  void run() override {
    while (!go_->load()) GRFThread::sleep(1);
  }

 private:
  std::atomic<bool>* go_;
  std::atomic<int>* destroyed_;
};

// The bounded stop: a body that returns in time is joined; one that does not is released and
// deletes its own object once it returns.
TEST(GRFThread, BoundedStopJoinsOrReleases) {
  for (const bool stuck : {false, true}) {
    SCOPED_TRACE(stuck ? "stuck" : "returns");
    std::atomic<bool> go{!stuck};
    std::atomic<int> destroyed{0};
    auto* t = new StuckThread(&go, &destroyed);
    EXPECT_TRUE(t->wait_for_end(0)) << "never started";
    ASSERT_EQ(t->start(), 0);
    EXPECT_EQ(t->wait_for_end(stuck ? 30 : 20000), !stuck);
    EXPECT_TRUE(t->is_stop_requested());
    if (!stuck) {
      EXPECT_TRUE(t->join_or_release());
      EXPECT_FALSE(t->is_running());
      delete t;
      EXPECT_EQ(destroyed.load(), 1);
      continue;
    }
    EXPECT_FALSE(t->join_or_release());
    EXPECT_EQ(destroyed.load(), 0) << "still running";
    go.store(true);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (destroyed.load() == 0 && std::chrono::steady_clock::now() < end) GRFThread::sleep(1);
    EXPECT_EQ(destroyed.load(), 1) << "the released thread deletes its object when its body returns";
  }
}

// Waiting for runs to leave zero shows that the body was entered and not merely scheduled. The
// second start() is then refused, although the body has no loop left to run.
TEST(GRFThread, BodyThatReturnsByItselfKeepsTheThreadUntilStop) {
  CountingThread t;
  t.return_at_once = true;
  ASSERT_EQ(t.start(), 0);
  while (t.runs.load() == 0) GRFThread::sleep(1);
  EXPECT_EQ(t.start(), -1);  // the thread object remains until stop
  EXPECT_EQ(t.stop(), 0);
  EXPECT_EQ(t.start(), 0);
  EXPECT_EQ(t.stop(), 0);
  EXPECT_EQ(t.runs.load(), 2);
}

// stop() goes through the virtual set_stop_flag, so a subclass can wake its body there.
class WakingThread : public GRFThread {
 public:
  std::atomic<int> wake_calls{0};
  std::atomic<bool> woken{false};
  // Sets the wake-up condition before passing the request on to the base. woken is not reset
  // anywhere, so a second start of the same object would have a body that returns at once.
  int set_stop_flag() override {
    wake_calls.fetch_add(1);
    woken.store(true);
    return GRFThread::set_stop_flag();
  }

 protected:
  // Ignores is_stop_requested() on purpose of the check: the overridden flag setter is the one
  // thing that ends the loop, so a stop() that bypassed it would hang here.
  void run() override {
    while (!woken.load()) GRFThread::sleep(1);
  }
};

TEST(GRFThread, StopCallsTheOverriddenStopFlag) {
  WakingThread t;
  ASSERT_EQ(t.start(), 0);
  EXPECT_EQ(t.stop(), 0);
  EXPECT_EQ(t.wake_calls.load(), 1);
}

// The body reads its own name first thing: the name must already be in place.
class NameThread : public GRFThread {
 public:
  // A plain string is enough: the worker writes it, and the test reads it after stop() has waited
  // for the worker.
  std::string seen;

 protected:
  void run() override {
    char buf[64] = {0};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen = buf;
  }
};

TEST(GRFThread, NamesTheThreadOnlyWhenANameIsSet) {
  // The creator's own name is fetched at run time, since it depends on the program running the
  // test. The empty-name case expects this value.
  char own[64] = {0};
  pthread_getname_np(pthread_self(), own, sizeof own);
  struct Case {
    const char* name;
    std::string expect;
  };
  const Case cases[] = {
      {"SrEngine", "SrEngine"},
      {"GRFRenderThread", "GRFRenderThread"},      // 15 bytes: the Linux maximum
      {"AVeryLongThreadName", "AVeryLongThread"},  // cut to 15 bytes
      {"", own},                                   // no naming call: inherits the creator's name
  };
  for (const Case& c : cases) {
    NameThread t;
    t.set_thread_name(c.name);
    // Stopping straight after starting is fine, because the body reads its name and returns
    // without looking at the stop flag.
    ASSERT_EQ(t.start(), 0);
    ASSERT_EQ(t.stop(), 0);
    EXPECT_EQ(t.seen, c.expect) << "name '" << c.name << "'";
  }
}

TEST(GRFThread, SleepWaitsAtLeastTheGivenTime) {
  auto t0 = std::chrono::steady_clock::now();
  GRFThread::sleep(16);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 16.0);
}

TEST(GRFThread, DestructorStopsARunningThread) {
  // Static because a local class cannot use the enclosing function's automatic variables. Living
  // outside the object, the flags can also still be set while it is being destroyed. They keep
  // their values between repeated runs, so both are reset below.
  static std::atomic<bool> running{false}, exited{false};
  struct Loop : GRFThread {
    void run() override {
      running.store(true);
      while (!is_stop_requested()) GRFThread::sleep(1);
      exited.store(true);
    }
  };
  running = false;
  exited = false;
  {
    Loop t;
    ASSERT_EQ(t.start(), 0);
    // The body must be under way: once the derived part is gone, run() can no longer be dispatched.
    while (!running.load()) GRFThread::sleep(1);
  }
  EXPECT_TRUE(exited.load());
}

// ---- GPUContextAndroid ----

struct FaultGuard {
  // The fault stays in force until the guard leaves its scope, which also happens when an ASSERT
  // returns early, so later tests start without it.
  explicit FaultGuard(int f) { ahost_egl_set_fault(f); }
  ~FaultGuard() { ahost_egl_set_fault(AHOST_EGL_FAULT_NONE); }
};

// A host: records the order of the context steps and runs a frame loop until stopped.
// `frame` runs once per loop iteration with the context (and `surface` when made) on this thread.
class TestHost : public GRF::GPUContextAndroid {
 public:
  // Guards events, which the render thread appends to and the test thread copies.
  std::mutex mu;
  std::vector<std::string> events;
  // 99 means that init has not reported yet; the tests expect 0 or -1 from it.
  std::atomic<int> init_rc{99};
  std::atomic<int> iterations{0};
  // The three callbacks run on the render thread and are not locked, so they must be assigned
  // before start().
  std::function<void(TestHost&)> on_render;  // once, before the loop
  std::function<void(TestHost&)> frame;      // every iteration
  std::function<void(TestHost&)> on_exit;    // once, after the loop

  // The thread has to end while this class is still whole, because its body calls these overrides
  // and uses these members. Leaving it to the base destructor would be too late. After an earlier
  // stop() the call just returns -1.
  ~TestHost() override { stop(); }

  void note(const std::string& e) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(e);
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }
  // The base call comes first, so the event is recorded whether or not init succeeded; init_rc
  // tells the two apart.
  int init_gpu_context() override {
    int rc = GRF::GPUContextAndroid::init_gpu_context();
    init_rc = rc;
    note("init");
    return rc;
  }
  int uninit_gpu_context() override {
    note("uninit");
    return GRF::GPUContextAndroid::uninit_gpu_context();
  }
  void render() override {
    note("render");
    if (on_render) on_render(*this);
    // The flag is checked before each frame, so a stop request made early can leave the loop
    // without a single iteration. Tests that need a frame call wait_iterations first.
    while (!is_stop_requested()) {
      if (frame) frame(*this);
      iterations.fetch_add(1);
      GRF::GRFThread::sleep(1);
    }
    if (on_exit) on_exit(*this);
    note("render end");
  }
  // Gives up after 20000 naps of at least 1 ms each and reports nothing, so the caller's own
  // checks must notice a stall. The count is not reset on restart, so a restarted host has to wait
  // for the current count plus some more.
  void wait_iterations(int n) {
    for (int i = 0; i < 20000 && iterations.load() < n; ++i) GRF::GRFThread::sleep(1);
  }
};

// Log lines of the capture that carry `file` as their source (prefix "[file(").
std::vector<std::string> lines_from(const androidhost::LogCapture& cap, const std::string& file) {
  std::vector<std::string> out;
  for (const auto& l : cap.lines()) {
    // Priority 6 is the error level of the Android log, so lines of other levels are left out
    // here.
    if (l.tag != "GRF" || l.priority != 6) continue;
    // rfind with position 0 can match just at the start, which makes this a prefix test. The
    // source prefix up to the first "] " is then cut off and the message, with its newline, is
    // kept.
    if (l.text.rfind("[" + file + "(", 0) != 0) continue;
    out.push_back(l.text.substr(l.text.find("] ") + 2));
  }
  return out;
}

struct InitFailureCase {
  int fault;
  std::string first_line;  // exact, or the text before the EGL error code when it ends in a space
};

TEST(GPUContextAndroid, InitFailuresLogTwoLinesAndRenderStillStops) {
  const InitFailureCase cases[] = {
      {AHOST_EGL_FAULT_NO_DISPLAY, "eglGetDisplay error\n"},
      {AHOST_EGL_FAULT_BAD_DISPLAY, "eglInitialize() returned error " + std::to_string(EGL_BAD_DISPLAY) + "\n"},
      {AHOST_EGL_FAULT_NO_CONFIG, "eglChooseConfig error\n"},
      {AHOST_EGL_FAULT_NO_CONTEXT, "eglCreateContext error "},
  };
  for (const InitFailureCase& c : cases) {
    SCOPED_TRACE("fault " + std::to_string(c.fault));
    // Declared before host, so it is destroyed after it and the fault covers the thread's whole
    // life.
    FaultGuard fault(c.fault);
    androidhost::LogCapture cap;
    std::atomic<int> mc{-5}, sw{-5};
    std::atomic<bool> had_context{true};
    TestHost host;
    host.on_render = [&](TestHost& h) {
      // Without a context the surface calls must still return in an orderly way. mc and sw start
      // at -5, so the 0 expected below must come from the calls themselves.
      had_context = h.get_gpu_context() != nullptr;
      GRF::GPUSurface* s = h.create_offscreen_surface(8, 8);
      mc = h.make_current(s);
      sw = h.swap_buffer(s);
      h.destroy_surface(s);
    };
    ASSERT_EQ(host.start(), 0);
    host.wait_iterations(2);
    EXPECT_EQ(host.stop(), 0);
    EXPECT_EQ(host.init_rc.load(), -1);
    std::vector<std::string> lines = lines_from(cap, "GPUContextAndroid");
    ASSERT_EQ(lines.size(), 2u);
    // A trailing space marks the case whose error code is not fixed. The code is parsed from the
    // rest of the line and must lie above EGL_SUCCESS, the lowest of the EGL error values.
    if (c.first_line.back() == ' ') {
      ASSERT_EQ(lines[0].rfind(c.first_line, 0), 0u) << lines[0];
      const int code = std::stoi(lines[0].substr(c.first_line.size()));
      EXPECT_NE(code, EGL_SUCCESS);
      EXPECT_GE(code, EGL_SUCCESS);
    } else {
      EXPECT_EQ(lines[0], c.first_line);
    }
    EXPECT_EQ(lines[1], "GRF GLContextThread End\n");
    // A failed init skips neither render nor uninit, so host code has to cope with running both
    // without a context.
    EXPECT_EQ(host.snapshot(), (std::vector<std::string>{"init", "render", "render end", "uninit"}));
    EXPECT_FALSE(had_context.load());
    EXPECT_EQ(mc.load(), 0);
    EXPECT_EQ(sw.load(), 0);
  }
}

TEST(GPUContextAndroid, RenderLoopEndsOnStopThenContextIsDestroyed) {
  androidhost::LogCapture cap;
  std::atomic<unsigned> pixel{0};
  std::atomic<void*> ctx_in_loop{nullptr};
  TestHost host;
  GRF::GPUSurface* surface = nullptr;
  host.on_render = [&](TestHost& h) {
    surface = h.create_offscreen_surface(8, 8);
    h.make_current(surface);
    ctx_in_loop = eglGetCurrentContext();
  };
  host.frame = [&](TestHost& h) {
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    h.gl_finish();
    unsigned char px[4] = {0};
    glReadPixels(3, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    // Packs red into the lowest byte and alpha into the highest, so the four channels fit one
    // atomic that the test thread can read. Opaque green becomes 0xff00ff00.
    pixel = static_cast<unsigned>(px[0]) | px[1] << 8 | px[2] << 16 | static_cast<unsigned>(px[3]) << 24;
  };
  host.on_exit = [&](TestHost& h) { h.destroy_surface(surface); };
  ASSERT_EQ(host.start(), 0);
  host.wait_iterations(1);
  // Sets the flag without waiting, so the count can be sampled between the request and the end of
  // the loop. stop() afterwards waits for the thread.
  host.set_stop_flag();
  const int before = host.iterations.load();
  EXPECT_EQ(host.stop(), 0);
  // At most the iteration in flight when the flag was set finishes after it.
  EXPECT_LE(host.iterations.load(), before + 1);
  EXPECT_EQ(host.init_rc.load(), 0);
  EXPECT_NE(ctx_in_loop.load(), nullptr);
  EXPECT_EQ(pixel.load(), 0xff00ff00u);  // R 0, G 255, B 0, A 255
  EXPECT_EQ(host.snapshot(), (std::vector<std::string>{"init", "render", "render end", "uninit"}));
  EXPECT_TRUE(cap.lines().empty());
}

TEST(GPUContextAndroid, RestartAndTwoHostsShareTheDisplay) {
  // A second host's start/stop (its eglTerminate) must not break a running host.
  std::atomic<int> bad_frames{0}, good_frames{0};
  TestHost a;
  GRF::GPUSurface* sa = nullptr;
  a.on_render = [&](TestHost& h) {
    sa = h.create_offscreen_surface(4, 4);
    h.make_current(sa);
  };
  a.frame = [&](TestHost&) {
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Zeroed first, so if a lost context makes the read write nothing, the pixel is not red and
    // the frame counts as bad.
    unsigned char px[4] = {0};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    if (px[0] == 255 && px[1] == 0 && px[3] == 255)
      good_frames.fetch_add(1);
    else
      bad_frames.fetch_add(1);
  };
  a.on_exit = [&](TestHost& h) { h.destroy_surface(sa); };
  ASSERT_EQ(a.start(), 0);
  a.wait_iterations(1);
  for (int round = 0; round < 2; ++round) {
    // This host has no callbacks; it does no more than create and tear down a context while the
    // first host keeps drawing.
    TestHost b;
    ASSERT_EQ(b.start(), 0);
    b.wait_iterations(1);
    EXPECT_EQ(b.stop(), 0);
    EXPECT_EQ(b.init_rc.load(), 0);
  }
  // One iteration may already be in flight when the count is read, so waiting for two more ensures
  // a full frame drawn after the second host has gone.
  const int after_b = a.iterations.load();
  a.wait_iterations(after_b + 2);
  EXPECT_EQ(a.stop(), 0);
  EXPECT_GT(good_frames.load(), 0);
  EXPECT_EQ(bad_frames.load(), 0);
  // Restarting the same host creates a working context again.
  good_frames = 0;
  ASSERT_EQ(a.start(), 0);
  a.wait_iterations(a.iterations.load() + 2);
  EXPECT_EQ(a.stop(), 0);
  EXPECT_EQ(a.init_rc.load(), 0);
  EXPECT_GT(good_frames.load(), 0);
  EXPECT_EQ(bad_frames.load(), 0);
}

TEST(GPUContextAndroid, WindowSurfacePresentsAtSwap) {
  ANativeWindow* window = androidhost::window_create(6, 4);
  TestHost host;
  std::atomic<int> swap_rc{-5};
  GRF::GPUSurface* s = nullptr;
  host.on_render = [&](TestHost& h) {
    s = h.create_surface(window);
    h.make_current(s);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    swap_rc = h.swap_buffer(s);
  };
  host.on_exit = [&](TestHost& h) { h.destroy_surface(s); };
  ASSERT_EQ(host.start(), 0);
  ASSERT_TRUE(androidhost::window_wait_frame(window, 1, androidhost::kFrameWaitMs));
  EXPECT_EQ(host.stop(), 0);
  EXPECT_EQ(swap_rc.load(), 1);
  androidhost::Frame f;
  ASSERT_TRUE(androidhost::window_latest_frame(window, &f));
  EXPECT_EQ(f.width, 6);
  EXPECT_EQ(f.height, 4);
  const uint8_t blue[4] = {0, 0, 255, 255};
  EXPECT_EQ(std::memcmp(f.pixel(5, 3), blue, 4), 0);
  EXPECT_EQ(androidhost::window_ref_count(window), 1);  // the surface released its reference
  ANativeWindow_release(window);
}

TEST(GPUContextAndroid, FailedSurfaceMakeCurrentAndSwapChangeNothing) {
  ANativeWindow* window = androidhost::window_create(4, 4);
  TestHost host;
  struct Result {
    int make_current_rc = -5, swap_rc = -5, destroy_rc = -5;
    bool same_surface = false, same_context = false;
  };
  // Filled on the render thread and read after stop() has returned, so no lock is needed. Entries
  // that were not reached would keep -5 and false.
  Result results[2];
  std::atomic<bool> done{false};
  host.on_render = [&](TestHost& h) {
    GRF::GPUSurface* good = h.create_surface(window);
    // A working surface is made current first, so there is a state the failed calls could disturb;
    // the three handles below record it.
    h.make_current(good);
    const EGLSurface cur_draw = eglGetCurrentSurface(EGL_DRAW);
    const EGLSurface cur_read = eglGetCurrentSurface(EGL_READ);
    const EGLContext cur_ctx = eglGetCurrentContext();
    // Two requests that cannot succeed: a window surface without a window and an offscreen one of
    // negative size. Whatever they return goes through make_current, swap_buffer and
    // destroy_surface.
    GRF::GPUSurface* failed[2] = {h.create_surface(nullptr), h.create_offscreen_surface(-1, -1)};
    for (int i = 0; i < 2; ++i) {
      results[i].make_current_rc = h.make_current(failed[i]);
      results[i].swap_rc = h.swap_buffer(failed[i]);
      results[i].same_surface =
          eglGetCurrentSurface(EGL_DRAW) == cur_draw && eglGetCurrentSurface(EGL_READ) == cur_read;
      results[i].same_context = eglGetCurrentContext() == cur_ctx;
      results[i].destroy_rc = h.destroy_surface(failed[i]);
    }
    h.destroy_surface(good);
    done = true;
  };
  ASSERT_EQ(host.start(), 0);
  host.wait_iterations(1);
  EXPECT_EQ(host.stop(), 0);
  ASSERT_TRUE(done.load());
  for (const Result& r : results) {
    EXPECT_EQ(r.make_current_rc, 0);
    EXPECT_EQ(r.swap_rc, 0);
    EXPECT_TRUE(r.same_surface);
    EXPECT_TRUE(r.same_context);
    EXPECT_EQ(r.destroy_rc, 0);
  }
  // The good surface is never swapped, so a single frame here would mean that a swap on a failed
  // surface had presented it.
  EXPECT_EQ(androidhost::window_frame_count(window), 0u);  // nothing was presented
  ANativeWindow_release(window);
}

// The host is not started, so the size can be stored and read without a render thread or context.
// A bare GPUSurface reports framebuffer 0, GL's name for the default framebuffer.
TEST(GPUContext, WidthHeightDefaultZeroAndStored) {
  TestHost host;
  EXPECT_EQ(host.get_width(), 0);
  EXPECT_EQ(host.get_height(), 0);
  EXPECT_EQ(host.set_width_height(1920, 1080), 0);
  EXPECT_EQ(host.get_width(), 1920);
  EXPECT_EQ(host.get_height(), 1080);
  GRF::GPUSurface s;
  EXPECT_EQ(s.get_default_framebuffer_id(), 0u);
}

}  // namespace
