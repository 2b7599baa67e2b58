// The kits' shared host pieces: the JNI handle table (forged and stale handles, calls in flight
// outliving removal, refusal on the host's own thread) and the render-host base (frame hand-over,
// output size, textures, window reference).
#include <grf/GPUProgram.h>
#include <grf/GRFContextObjects.h>
#include <grf/GRFJNIBridge.h>
#include <grf/GRFShaderText.h>
#include <grf/GRFRenderHost.h>

#include <androidhost/gl_context.h>
#include <androidhost/headless_window.h>
#include <androidhost/log_capture.h>
#include <android/native_window.h>

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A host as the handle table sees it: records where and when it was stopped and destroyed.
struct FakeHost {
  std::atomic<int>* destroyed;
  std::thread::id* destroyed_on;
  std::thread::id own_thread{};
  std::atomic<int> calls{0};
  bool stopped = false;
  explicit FakeHost(std::atomic<int>* d, std::thread::id* on = nullptr) : destroyed(d), destroyed_on(on) {}
  ~FakeHost() {
    EXPECT_TRUE(stopped);  // stopped before it goes
    if (destroyed_on) *destroyed_on = std::this_thread::get_id();
    destroyed->fetch_add(1);
  }
  bool is_own_thread() const { return own_thread == std::this_thread::get_id(); }
  void stop_render() { stopped = true; }
};

TEST(HandleTable, RefusesHandlesItDidNotIssueOrAlreadyReleased) {
  std::atomic<int> destroyed{0};
  GRF::GRFHandleTable<FakeHost> table;
  const jlong a = table.add(std::make_unique<FakeHost>(&destroyed));
  const jlong b = table.add(std::make_unique<FakeHost>(&destroyed));
  EXPECT_NE(a, 0);
  EXPECT_NE(a, b);
  std::mt19937_64 rng(7);
  const jlong forged = static_cast<jlong>(rng());
  androidhost::LogCapture log;
  EXPECT_EQ(table.uninit(a, "nativeUninit"), 0);
  EXPECT_EQ(destroyed.load(), 1);
  struct Case {
    jlong handle;
    const char* why;
  };
  for (const Case& c :
       {Case{0, "zero"}, Case{forged, "forged"}, Case{a, "released"}, Case{a + 1000, "never handed out"}}) {
    log.clear();
    EXPECT_FALSE(table.acquire(c.handle, "nativeSetOutputSize")) << c.why;
    EXPECT_EQ(table.uninit(c.handle, "nativeUninit"), -1) << c.why;
    EXPECT_EQ(log.count("nativeSetOutputSize: invalid handle " + std::to_string(c.handle) + "\n", "GRF"), 1) << c.why;
    EXPECT_EQ(log.count("nativeUninit: invalid handle " + std::to_string(c.handle) + "\n", "GRF"), 1) << c.why;
  }
  EXPECT_TRUE(table.acquire(b, "nativeGetOesTexId"));  // the other host is untouched
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(table.uninit(b, "nativeUninit"), 0);
  EXPECT_EQ(table.size(), 0u);
}

TEST(HandleTable, UninitWaitsForCallsInFlightAndDestroysOnItsOwnThread) {
  std::atomic<int> destroyed{0};
  std::thread::id destroyed_on;
  GRF::GRFHandleTable<FakeHost> table;
  auto owned = std::make_unique<FakeHost>(&destroyed, &destroyed_on);
  FakeHost* host = owned.get();
  const jlong h = table.add(std::move(owned));
  std::atomic<bool> holding{false}, release{false};
  std::thread call([&] {
    auto ref = table.acquire(h, "nativeFrameAvailable");
    ASSERT_TRUE(ref);
    holding = true;
    while (!release) std::this_thread::sleep_for(1ms);
    ref->calls.fetch_add(1);  // the host is still alive here
  });
  while (!holding) std::this_thread::sleep_for(1ms);
  std::atomic<bool> uninit_done{false};
  std::thread::id uninit_thread;
  std::thread closer([&] {
    uninit_thread = std::this_thread::get_id();
    EXPECT_EQ(table.uninit(h, "nativeUninit"), 0);
    uninit_done = true;
  });
  // The handle is out at once: no new call reaches the host, but the one in flight keeps it alive.
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (table.size() != 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_FALSE(table.acquire(h, "nativeSetShrink"));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(uninit_done.load());
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_EQ(host->calls.load(), 0);
  release = true;
  call.join();
  closer.join();
  EXPECT_TRUE(uninit_done.load());
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(destroyed_on, uninit_thread);
}

TEST(HandleTable, UninitOnTheHostsOwnThreadIsRefusedAndTheHandleStays) {
  std::atomic<int> destroyed{0};
  GRF::GRFHandleTable<FakeHost> table;
  auto owned = std::make_unique<FakeHost>(&destroyed);
  FakeHost* host = owned.get();
  const jlong h = table.add(std::move(owned));
  std::thread own([&] {
    host->own_thread = std::this_thread::get_id();
    androidhost::LogCapture log;
    EXPECT_EQ(table.uninit(h, "nativeUninit"), -1);
    EXPECT_EQ(log.count("nativeUninit: refused on the kit's own thread", "GRF"), 1);
    host->own_thread = std::thread::id();
  });
  own.join();
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_TRUE(table.acquire(h, "nativeSetShrink"));
  EXPECT_EQ(table.uninit(h, "nativeUninit"), 0);
  EXPECT_EQ(destroyed.load(), 1);
}

// Callers storm one handle while it is released: every call either runs on a live host or is
// refused; none reaches freed memory (the sanitizer builds make that visible).
TEST(HandleTable, CallsRacingUninitNeverSeeAFreedHost) {
  for (int cycle = 0; cycle < 50; ++cycle) {
    std::atomic<int> destroyed{0};
    GRF::GRFHandleTable<FakeHost> table;
    const jlong h = table.add(std::make_unique<FakeHost>(&destroyed));
    std::atomic<bool> go{false};
    std::atomic<int> served{0}, refused{0};
    std::vector<std::thread> callers;
    callers.reserve(4);
    for (int t = 0; t < 4; ++t)
      callers.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 200; ++i) {
          if (auto ref = table.acquire(h, "nativeFrameAvailable")) {
            ref->calls.fetch_add(1);
            ++served;
          } else {
            ++refused;
          }
        }
      });
    go = true;
    std::this_thread::sleep_for(std::chrono::microseconds(50 * (cycle % 5)));
    EXPECT_EQ(table.uninit(h, "nativeUninit"), 0);
    for (auto& t : callers) t.join();
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(served + refused, 800);
  }
}

// A render host that clears the window to a grey that counts its frames.
const GRF::GRFHostNames kClearNames = {
    "none/Kit", nullptr, "ClearHost", "[%d] ClearHost Start\n", "[%d] ClearHost Stop\n", "draw_frame", nullptr};

class ClearHost : public GRF::GRFRenderHost {
 public:
  ClearHost(void* window, int texid) : GRFRenderHost(window, texid, nullptr, kClearNames, 5) {}
  ~ClearHost() override { stop(); }
  using GRFRenderHost::frame_matrix;
  std::atomic<int> presented{0};
  GRF::GRFSize seen_size;

 protected:
  bool draw_surface(const GRF::GRFSize& size) override {
    seen_size = size;
    glViewport(0, 0, size.width, size.height);
    glClearColor(0.5f, 0.25f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return true;
  }
  void after_present() override { presented.fetch_add(1); }
  int draw_texture(const GRF::GRFTextureFrame&) override { return -1; }
};

class RenderHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_unique<androidhost::OffscreenContext>(16, 16);
    ASSERT_TRUE(ctx_->make_current());
    window_ = androidhost::window_create(8, 6);
  }
  void TearDown() override {
    EXPECT_EQ(androidhost::window_ref_count(window_), 1);  // the host released the reference it took
    ANativeWindow_release(window_);
  }
  std::unique_ptr<ClearHost> surface_host() {
    ANativeWindow_acquire(window_);  // the host takes over this reference
    return std::make_unique<ClearHost>(window_, GRF::kNoInputTexture);
  }
  std::unique_ptr<androidhost::OffscreenContext> ctx_;
  ANativeWindow* window_ = nullptr;
};

TEST_F(RenderHostTest, FramesAnnouncedWhileThereIsNoOutputSizeGiveOnePass) {
  auto host = surface_host();
  ASSERT_GT(host->get_oes_texture_id(), 0);
  EXPECT_EQ(host->set_input_texid(3), -1);  // surface mode has no 2D input
  ASSERT_EQ(host->start(), 0);
  GRF::Matrix4x4<float> m;
  for (int i = 0; i < 3; ++i) host->frame_available(m);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(host->presented.load(), 0);  // no output size yet: nothing drawn, the flag stays up
  host->set_output_size(8, 6);
  ASSERT_TRUE(androidhost::window_wait_frame(window_, 1, androidhost::kFrameWaitMs));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(host->presented.load(), 1);
  EXPECT_EQ(host->frames_drawn(), 1u);
  EXPECT_FALSE(host->is_frame_available());
  EXPECT_EQ(host->seen_size.width, 8);
  EXPECT_EQ(host->seen_size.height, 6);
  host->frame_available(m);
  ASSERT_TRUE(androidhost::window_wait_frame(window_, 2, androidhost::kFrameWaitMs));
  androidhost::Frame f;
  ASSERT_TRUE(androidhost::window_latest_frame(window_, &f));
  EXPECT_NEAR(f.rgba[0], 128, 1);
  EXPECT_NEAR(f.rgba[1], 64, 1);
  EXPECT_NEAR(f.rgba[2], 191, 1);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(host->stop(), 0);  // wakes the idle loop
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST_F(RenderHostTest, MatrixIsStoredTransposedAndTexturesAreWrapped) {
  ANativeWindow_acquire(window_);
  ClearHost host(window_, GRF::kNoInputTexture);
  GRF::Matrix4x4<float> m;
  m[0][3] = 0.25f;  // row 0, column 3 of the bridge's row-by-row matrix
  host.set_frame_matrix(m);
  EXPECT_EQ(host.frame_matrix()[3][0], 0.25f);
  EXPECT_EQ(host.frame_matrix()[0][3], 0.0f);
  EXPECT_FALSE(host.is_frame_available());

  ClearHost texture_mode(nullptr, 7);
  ASSERT_TRUE(texture_mode.get_input_texture2D());
  auto first = texture_mode.get_input_texture2D();
  EXPECT_EQ(texture_mode.set_input_texid(7), 0);
  EXPECT_EQ(texture_mode.get_input_texture2D(), first);  // same id: same wrapper
  EXPECT_EQ(texture_mode.set_input_texid(9), 0);
  EXPECT_EQ(texture_mode.get_input_texture2D()->get_texture_id(), 9u);
  EXPECT_EQ(first->get_texture_id(), 7u);  // a holder keeps the old wrapper
}

// A texture-mode kit whose precondition and output rule the rows choose; records what reached it.
class TextureHost : public ClearHost {
 public:
  TextureHost(int texid, bool ready, bool without_output)
      : ClearHost(nullptr, texid), ready_(ready), without_output_(without_output) {}
  int draws = 0;
  GRF::GRFTextureFrame seen;

 protected:
  bool texture_frame_precondition() override { return ready_; }
  bool draws_without_output_texture() const override { return without_output_; }
  int draw_texture(const GRF::GRFTextureFrame& frame) override {
    ++draws;
    seen = frame;
    return 0;
  }

 private:
  bool ready_, without_output_;
};

// The base's texture-mode draw: one order of checks, one wording, the matrix set and the frame
// counted only when the kit drew.
TEST_F(RenderHostTest, TextureDrawChecksInOneOrder) {
  const int too_wide = GRF::grf_query_gl_limits().max_texture_size + 1;
  struct Row {
    const char* name;
    int input;  // kNoInputTexture: a surface-mode host
    bool ready, without_output, output;
    int width;
    int expected;
    const char* log;  // the one line logged, or null
  } rows[] = {
      {"surface-mode host", GRF::kNoInputTexture, true, true, true, 8, -1,
       "[5] ClearHost draw_frame needs a texture-mode host\n"},
      {"precondition refuses before the output is looked at", 3, false, false, false, 8, -1, nullptr},
      {"no output texture", 3, true, false, false, 8, -1, "[5] ClearHost no output texture set: frame not drawn\n"},
      {"no output texture, the kit draws without one", 3, true, true, false, 8, 0, nullptr},
      {"output size 0", 3, true, false, true, 0, 0, nullptr},
      {"output size not drawable here", 3, true, false, true, too_wide, -1, "frame skipped"},
      {"drawn", 3, true, false, true, 8, 0, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TextureHost host(r.input, r.ready, r.without_output);
    if (r.output) {
      ASSERT_EQ(host.set_output_texid(4), 0);
    }
    host.set_width_height(r.width, 6);
    GRF::Matrix4x4<float> m;
    m[0][3] = 0.5f;
    androidhost::LogCapture log;
    EXPECT_EQ(host.draw_frame_from_texid(m), r.expected);
    const bool drawn = r.expected == 0 && r.width > 0;
    EXPECT_EQ(host.draws, drawn ? 1 : 0);
    EXPECT_EQ(host.frames_drawn(), drawn ? 1u : 0u);
    EXPECT_EQ(log.lines().size(), r.log ? 1u : 0u);
    if (r.log) {
      EXPECT_EQ(log.count(r.log, "GRF"), 1);
    }
    if (drawn) {
      EXPECT_EQ(host.seen.input->get_texture_id(), 3u);
      EXPECT_EQ(host.seen.output != nullptr, r.output);
      EXPECT_EQ(host.seen.size.width, r.width);
      EXPECT_EQ(host.seen.matrix[3][0], 0.5f);  // transposed
    }
  }
}

TEST_F(RenderHostTest, OutputTexidRefusesNegativeIdsAndKeepsTheWrapperForTheSameId) {
  TextureHost host(3, true, false);
  androidhost::LogCapture log;
  EXPECT_EQ(host.set_output_texid(-1), -1);
  EXPECT_EQ(log.count("Invalid output texid!\n", "GRF"), 1);
  EXPECT_EQ(host.set_input_texid(-1), -1);
  ASSERT_EQ(host.set_output_texid(4), 0);
  host.set_width_height(8, 6);
  GRF::Matrix4x4<float> m;
  ASSERT_EQ(host.draw_frame_from_texid(m), 0);
  const std::shared_ptr<GRF::GPUTexture> first = host.seen.output;
  EXPECT_EQ(host.set_output_texid(4), 0);
  EXPECT_EQ(host.set_output_texid(-1), -1);  // the present output stays
  ASSERT_EQ(host.draw_frame_from_texid(m), 0);
  EXPECT_EQ(host.seen.output, first);
  EXPECT_EQ(host.set_output_texid(5), 0);
  ASSERT_EQ(host.draw_frame_from_texid(m), 0);
  EXPECT_EQ(host.seen.output->get_texture_id(), 5u);
  EXPECT_EQ(first->get_texture_id(), 4u);  // a holder keeps the old wrapper
}

TEST_F(RenderHostTest, WithoutContextThereIsNoOesTexture) {
  ctx_->release_current();
  androidhost::LogCapture log;
  auto host = surface_host();
  EXPECT_EQ(host->get_oes_texture_id(), -1);
  EXPECT_EQ(log.count("[5] no EGL context current on the creating thread: no OES input texture\n", "GRF"), 1);
  host.reset();
  ASSERT_TRUE(ctx_->make_current());
}

// Texture-mode objects are built once per context and kept; another context gets its own, the old
// ones are left to their context instead of being deleted in the wrong one.
TEST(ContextObjects, BuiltOncePerContextAndNeverDeletedInAnotherContext) {
  const GRF::GRFString vs = GRF::kVideoVertexShader;
  const GRF::GRFString fs = GRF::GRFString(GRF::kGlslHeader) + "out vec4 c;\nvoid main() { c = vec4(1.0); }\n";
  androidhost::OffscreenContext a(8, 8), b(8, 8);
  ASSERT_TRUE(a.make_current());
  GRF::GRFContextObjects objects;
  GRF::GPUDrawCall* first = objects.call(0, vs, fs);
  const unsigned program_a = first->get_program()->get_program_id();
  EXPECT_TRUE(glIsProgram(program_a));
  EXPECT_EQ(objects.call(0, vs, fs), first);  // kept across draws
  EXPECT_NE(objects.call(1, vs, fs), first);  // one per slot

  ASSERT_TRUE(b.make_current());
  androidhost::LogCapture log;
  GRF::GPUDrawCall* in_b = objects.call(0, vs, fs);
  EXPECT_EQ(log.count("texture-mode GL objects left to their context (not current here)\n", "GRF"), 1);
  const unsigned program_b = in_b->get_program()->get_program_id();
  EXPECT_TRUE(glIsProgram(program_b));
  ASSERT_TRUE(a.make_current());
  EXPECT_TRUE(glIsProgram(program_a));  // not deleted from context b

  ASSERT_TRUE(b.make_current());
  objects.release();  // in its own context: deleted
  EXPECT_FALSE(glIsProgram(program_b));
  b.release_current();
}

}  // namespace
