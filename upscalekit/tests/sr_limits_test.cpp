// Sizes and engines an application can easily get wrong: the setters (and the natives behind them)
// refuse sizes that cannot work; a draw never waits longer than its bound for the engine, whether
// the engine refuses every frame, fails for ever or never answers. Uses the scripted engine double;
// also run under ThreadSanitizer.
#include <GLES3/gl3.h>
#include <androidhost/gl_context.h>
#include <androidhost/headless_window.h>
#include <androidhost/log_capture.h>
#include <grf/GRFLimits.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "render_test_support.h"
#include "scripted_engine/scripted_engine.h"
#include "test_config_file.h"

extern "C" {
jlong Java_com_norvik_cloud_srkit_SRKit_nativeInit(JNIEnv*, jobject, jobject, jint, jobject);
jint Java_com_norvik_cloud_srkit_SRKit_nativeSetInputVideoSize(JNIEnv*, jobject, jlong, jint, jint);
jint Java_com_norvik_cloud_srkit_SRKit_nativeSetOutputSize(JNIEnv*, jobject, jlong, jint, jint);
jint Java_com_norvik_cloud_srkit_SRKit_nativeUninit(JNIEnv*, jobject, jlong);
}

using namespace srtest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kVideoW = 8, kVideoH = 6, kOutW = 16, kOutH = 12;

bool wait_until(const std::function<bool()>& pred, int timeout_ms = 5000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

long long ms_since(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

Picture input_pattern(int w, int h) {
  Picture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* o = &p.rgba[(static_cast<size_t>(y) * w + x) * 4];
      o[0] = static_cast<uint8_t>(x * 255 / (w - 1));
      o[1] = static_cast<uint8_t>(y * 255 / (h - 1));
      o[2] = ((x + y) & 1) ? 220 : 30;
      o[3] = 255;
    }
  return p;
}

// What the scripted engine's nearest-neighbour x2 of the read-back shows stretched over w x h.
Picture scripted_reference(const Picture& input, int w, int h) {
  const std::vector<uint8_t> rgb = gl_to_rgb_top_down(input);
  const int ow = input.w * 2, oh = input.h * 2;
  std::vector<uint8_t> up(static_cast<size_t>(ow) * oh * 3);
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x)
      for (int c = 0; c < 3; ++c)
        up[(static_cast<size_t>(y) * ow + x) * 3 + c] = rgb[(static_cast<size_t>(y / 2) * input.w + x / 2) * 3 + c];
  return stretch_rgba(rgb_top_down_to_gl(up.data(), ow, oh), w, h);
}

// A gate the scripted engine waits at inside process: an engine that does not answer until the
// test lets it go.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void wait() {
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

class SrLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ctx.ok());
    ASSERT_TRUE(ctx.make_current());
    input = input_pattern(kVideoW, kVideoH);
    input_tex = androidhost::make_texture_rgba(kVideoW, kVideoH, input.rgba.data());
    output_tex = androidhost::make_texture_rgba(kOutW, kOutH, nullptr);
  }
  void TearDown() override {
    gate.release();
    host.reset();
    glDeleteTextures(1, &input_tex);
    glDeleteTextures(1, &output_tex);
    ctx.release_current();
  }

  // Texture-mode host over the scripted engine; the engine is ready when this returns.
  void make_ready_host(const scripted_engine::Script& script) {
    scripted_engine::reset(script);
    host = std::make_unique<TestHost>(nullptr, static_cast<int>(input_tex),
                                      [](int w, int h, std::condition_variable& cv, std::mutex& m) {
                                        return new PathWorker(w, h, cv, m, config_file("sr_limits.ini"));
                                      });
    ASSERT_EQ(host->set_video_size(kVideoW, kVideoH), 0);
    ASSERT_EQ(host->set_output_size(kOutW, kOutH), 0);
    ASSERT_EQ(host->set_output_texid(static_cast<int>(output_tex)), 0);
    host->set_enable_sr(false);  // the engine may be ready before this first frame is drawn
    ASSERT_EQ(frame(), 0);       // creates the worker
    ASSERT_TRUE(wait_until([&] { return host->worker() && host->worker()->is_engine_inited(); }));
    host->set_enable_sr(true);
  }
  int frame() {
    GRF::Matrix4x4<float> m;
    return host->render_from_texid(m);
  }
  void expect_output(const Picture& expected) {
    std::vector<uint8_t> got = androidhost::read_texture_rgba(output_tex, kOutW, kOutH);
    std::string where;
    EXPECT_LE(max_diff(expected, got, &where), 2) << where;
  }

  androidhost::OffscreenContext ctx{16, 16};
  Picture input;
  GLuint input_tex = 0, output_tex = 0;
  std::unique_ptr<TestHost> host;
  Gate gate;
};

// The setters refuse, log one line naming the caller and keep the previous size; the frame after
// them is drawn at the kept sizes. Nothing is made for a refused size (no worker, no read-back).
TEST_F(SrLimitsTest, SettersRefuseAndKeepThePreviousSize) {
  scripted_engine::reset({});
  host = std::make_unique<TestHost>(
      nullptr, static_cast<int>(input_tex),
      [](int w, int h, std::condition_variable& cv, std::mutex& m) { return new PathWorker(w, h, cv, m, ""); });
  ASSERT_TRUE(GRF::grf_known_gl_limits().known());
  const int t = GRF::grf_known_gl_limits().max_texture_size;
  struct Row {
    int w, h;
    std::string reason;
  } rows[] = {
      {46341, 46341, "above 32768 pixels a side"},
      {2147483647, 1, "above 32768 pixels a side"},
      {2147483647, 48, "above 32768 pixels a side"},
      {t + 1, 4, "above GL_MAX_TEXTURE_SIZE " + std::to_string(t)},
      {-1, -1, "negative size"},
  };
  ASSERT_EQ(host->set_video_size(kVideoW, kVideoH), 0);
  ASSERT_EQ(host->set_output_size(kOutW, kOutH), 0);
  for (const Row& r : rows) {
    const std::string size = std::to_string(r.w) + "x" + std::to_string(r.h);
    SCOPED_TRACE(size);
    androidhost::LogCapture cap;
    EXPECT_EQ(host->set_video_size(r.w, r.h), -1);
    EXPECT_EQ(host->set_output_size(r.w, r.h), -1);
    EXPECT_EQ(cap.count("] set_video_size: video size " + size + " refused (" + r.reason + ")\n", "GRF"), 1);
    EXPECT_EQ(cap.count("] set_output_size: output size " + size + " refused (" + r.reason + ")\n", "GRF"), 1);
    EXPECT_EQ(cap.lines().size(), 2u);
    EXPECT_EQ(host->video_width(), kVideoW);
    EXPECT_EQ(host->video_height(), kVideoH);
    EXPECT_EQ(host->get_width(), kOutW);
    EXPECT_EQ(host->get_height(), kOutH);
  }
  EXPECT_EQ(host->worker(), nullptr);
  ASSERT_EQ(host->set_output_texid(static_cast<int>(output_tex)), 0);
  ASSERT_EQ(frame(), 0);
  expect_output(stretch_rgba(input, kOutW, kOutH));
}

// The natives return the setters' -1 to Java.
TEST_F(SrLimitsTest, NativesReturnTheRefusal) {
  scripted_engine::reset({});
  const jlong h =
      Java_com_norvik_cloud_srkit_SRKit_nativeInit(nullptr, nullptr, nullptr, static_cast<jint>(input_tex), nullptr);
  ASSERT_NE(h, 0);
  androidhost::LogCapture cap;
  EXPECT_EQ(Java_com_norvik_cloud_srkit_SRKit_nativeSetInputVideoSize(nullptr, nullptr, h, 46341, 46341), -1);
  EXPECT_EQ(Java_com_norvik_cloud_srkit_SRKit_nativeSetInputVideoSize(nullptr, nullptr, h, 2147483647, 1), -1);
  EXPECT_EQ(Java_com_norvik_cloud_srkit_SRKit_nativeSetOutputSize(nullptr, nullptr, h, 2147483647, 48), -1);
  EXPECT_EQ(Java_com_norvik_cloud_srkit_SRKit_nativeSetInputVideoSize(nullptr, nullptr, h, kVideoW, kVideoH), 0);
  EXPECT_EQ(Java_com_norvik_cloud_srkit_SRKit_nativeSetOutputSize(nullptr, nullptr, h, kOutW, kOutH), 0);
  EXPECT_EQ(cap.count("] nativeSetInputVideoSize: video size 46341x46341 refused (above 32768 pixels a side)\n", "GRF"),
            1);
  EXPECT_EQ(cap.count("] nativeSetOutputSize: output size 2147483647x48 refused (above 32768 pixels a side)\n", "GRF"),
            1);
  EXPECT_EQ(Java_com_norvik_cloud_srkit_SRKit_nativeUninit(nullptr, nullptr, h), 0);
}

// An output size that reached the host without the setter's check is skipped (-1, logged once), and
// a size of 0 draws nothing (0); either way the output texture keeps its picture and its storage.
TEST_F(SrLimitsTest, TextureModeSkipsOutputSizesItCannotDraw) {
  scripted_engine::reset({});
  host = std::make_unique<TestHost>(
      nullptr, static_cast<int>(input_tex),
      [](int w, int h, std::condition_variable& cv, std::mutex& m) { return new PathWorker(w, h, cv, m, ""); });
  ASSERT_EQ(host->set_video_size(kVideoW, kVideoH), 0);
  ASSERT_EQ(host->set_output_texid(static_cast<int>(output_tex)), 0);
  ASSERT_EQ(host->set_output_size(kOutW, kOutH), 0);
  ASSERT_EQ(frame(), 0);
  const std::vector<uint8_t> drawn = androidhost::read_texture_rgba(output_tex, kOutW, kOutH);
  const int too_high = GRF::grf_known_gl_limits().max_texture_size + 1;
  androidhost::LogCapture cap;
  host->set_width_height(kOutW, too_high);
  EXPECT_EQ(frame(), -1);
  EXPECT_EQ(frame(), -1);
  EXPECT_EQ(cap.count("] [0] frame skipped: output size 16x" + std::to_string(too_high) +
                          " refused (above "
                          "GL_MAX_TEXTURE_SIZE " +
                          std::to_string(too_high - 1) + ")\n",
                      "GRF"),
            1);
  ASSERT_EQ(host->set_output_size(0, 0), 0);
  EXPECT_EQ(frame(), 0);
  EXPECT_EQ(androidhost::read_texture_rgba(output_tex, kOutW, kOutH), drawn);
  EXPECT_EQ(host->frames_drawn(), 1u);
}

// An engine that refuses every frame (a size it cannot take): the frame is drawn directly, the
// refusal is logged once, and later frames of that size never reach the engine; a new video size
// is offered to it again.
TEST_F(SrLimitsTest, EngineRefusingEveryFrameGivesDirectFrames) {
  scripted_engine::Script script;
  script.process_results = std::deque<int>(1000, kop_videoenhance::VE_ERR_BAD_REQUEST);
  make_ready_host(script);
  androidhost::LogCapture cap;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(frame(), 0);
    expect_output(stretch_rgba(input, kOutW, kOutH));
  }
  EXPECT_EQ(scripted_engine::count("process("), 1);
  EXPECT_EQ(cap.count("Process VideoEnhance failed, errno 5\n", "GRF"), 1);
  EXPECT_EQ(cap.count("] SrRender the engine refuses 8x6 frames: they are drawn directly until the video size "
                      "changes\n",
                      "GRF"),
            1);
  EXPECT_EQ(host->refused_size().width, kVideoW);

  ASSERT_EQ(host->set_video_size(kVideoW, kVideoH), 0);  // the same size: still refused
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(scripted_engine::count("process("), 1);
  ASSERT_EQ(host->set_video_size(4, 3), 0);
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(scripted_engine::count("process(4x3,"), 1);
  EXPECT_EQ(cap.count("SrRender the engine refuses 4x3 frames", "GRF"), 1);
}

// An engine that never answers, or fails every pass transiently: the draw returns after the bound
// with the frame drawn directly; the next draw neither waits nor hands over another frame while
// the first is still the worker's. An answer that comes late is dropped, and the frame after it
// is enhanced again. The frame the worker holds stays alive until it is done (ASan checks the
// engine's late read of it).
TEST_F(SrLimitsTest, DrawReturnsWithinTheBoundWhateverTheEngineDoes) {
  constexpr int kBoundMs = 1000;
  for (bool never_answers : {true, false}) {
    SCOPED_TRACE(never_answers ? "engine never answers" : "engine fails every pass");
    gate.open = false;
    scripted_engine::Script script;
    if (never_answers) {
      script.on_process = [this] { gate.wait(); };
    } else {
      script.process_results = std::deque<int>(1000000, 11);
    }
    make_ready_host(script);
    host->set_result_timeout_ms(kBoundMs);
    androidhost::LogCapture cap;

    Clock::time_point t0 = Clock::now();
    ASSERT_EQ(frame(), 0);
    const long long first = ms_since(t0);
    EXPECT_GE(first, kBoundMs);
    EXPECT_LT(first, kBoundMs + 10000);
    expect_output(stretch_rgba(input, kOutW, kOutH));
    EXPECT_EQ(cap.count("] SrRender no result from the engine within 1000 ms: frames are drawn directly until it "
                        "answers\n",
                        "GRF"),
              1);

    t0 = Clock::now();
    ASSERT_EQ(frame(), 0);
    EXPECT_LT(ms_since(t0), kBoundMs);  // no second wait
    expect_output(stretch_rgba(input, kOutW, kOutH));
    EXPECT_EQ(cap.count("SrRender no result from the engine", "GRF"), 1);

    if (never_answers) {
      // The late answer is collected and dropped; this frame goes to the engine and is drawn.
      gate.release();
      ASSERT_TRUE(wait_until([&] { return host->worker()->should_render(); }));
      ASSERT_EQ(frame(), 0);
      EXPECT_EQ(scripted_engine::count("process("), 2);
      expect_output(scripted_reference(input, kOutW, kOutH));
    }
    host.reset();  // stops the worker (and its retries)
    EXPECT_EQ(scripted_engine::live_engines(), 0);
  }
}

// Surface mode: the render thread's wait is bounded the same way; frames keep being presented
// while the engine does not answer, and the host stops once the engine lets go.
TEST_F(SrLimitsTest, SurfaceModeKeepsPresentingWhileTheEngineDoesNotAnswer) {
  scripted_engine::Script script;
  script.on_process = [this] { gate.wait(); };
  scripted_engine::reset(script);
  ANativeWindow* win = androidhost::window_create(kOutW, kOutH);
  {
    androidhost::LogCapture cap;
    ANativeWindow_acquire(win);  // the host takes over this reference
    TestHost surface_host(win, -12345, [](int w, int h, std::condition_variable& cv, std::mutex& m) {
      return new PathWorker(w, h, cv, m, config_file("sr_limits.ini"));
    });
    surface_host.set_video_size(kVideoW, kVideoH);
    surface_host.set_output_size(kOutW, kOutH);
    surface_host.set_result_timeout_ms(200);
    ASSERT_EQ(surface_host.start(), 0);
    ASSERT_TRUE(wait_until([&] { return surface_host.worker() && surface_host.worker()->is_engine_inited(); }));
    GRF::Matrix4x4<float> m;
    for (uint64_t n = 1; n <= 3; ++n) {
      surface_host.frame_available(m);
      ASSERT_TRUE(androidhost::window_wait_frame(win, n, androidhost::kFrameWaitMs)) << n;
    }
    EXPECT_EQ(scripted_engine::count("process("), 1);
    EXPECT_EQ(cap.count("SrRender no result from the engine within 200 ms", "GRF"), 1);
    gate.release();
    surface_host.stop_render();
    EXPECT_EQ(cap.count("SrEngine stop\n", "GRF"), 1);
    EXPECT_EQ(cap.count("SrRender Stop\n", "GRF"), 1);
  }
  ANativeWindow_release(win);
}

}  // namespace
