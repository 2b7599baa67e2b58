// The render host on llvmpipe with the stand-in engine: texture mode pixel checks against a CPU
// reference (GL bilinear sampling, and libsharpen run on the same RGB), and the surface-mode loop.
#include <GLES3/gl3.h>
#include <androidhost/gl_context.h>
#include <androidhost/headless_window.h>
#include <androidhost/log_capture.h>
#include <gtest/gtest.h>
#include <kop_videoenhance/IVideoenhanceEngine.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "render_test_support.h"
#include "test_config_file.h"

using namespace srtest;

namespace {

// At the configured scale of 2, an 8x6 input gives a 16x12 engine picture, which is why 16x12 is
// the output size the tests use when no further stretch is wanted.
constexpr int kVideoW = 8, kVideoH = 6;
const char* kConfig = "[superresolution]\nscale = 2\nfilter = bilinear\nsharpen = 0.5\n";

// The file is written on the first call only, and the temporary stream is closed before the path
// is returned. The host's worker and the reference engine therefore read the same complete
// configuration.
std::string config_path() {
  static const std::string path = [] {
    std::string p = ::testing::TempDir() + "upscalekit_render.ini";
    std::ofstream(p) << kConfig;
    return p;
  }();
  return path;
}

// The predicate runs on the calling thread, about once a millisecond. It is tested before the
// deadline on every round, so a condition that came true during the last sleep still counts as
// success.
bool wait_until(const std::function<bool()>& pred, int timeout_ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Red rises with x, green rises with y and blue alternates, so a mirrored or upside-down result
// differs clearly from the right one. The blue checkerboard also gives the sharpening strong edges
// to work on.
Picture input_pattern() {
  Picture p{kVideoW, kVideoH, std::vector<uint8_t>(kVideoW * kVideoH * 4)};
  for (int y = 0; y < kVideoH; ++y)
    for (int x = 0; x < kVideoW; ++x) {
      uint8_t* o = &p.rgba[(y * kVideoW + x) * 4];
      // Integer steps over the full range: x = 0 gives 0, x = 3 gives 765 / 7 = 109 and x = 7
      // gives 255.
      o[0] = static_cast<uint8_t>(x * 255 / (kVideoW - 1));
      o[1] = static_cast<uint8_t>(y * 255 / (kVideoH - 1));
      o[2] = ((x + y) & 1) ? 220 : 30;
      o[3] = 255;
    }
  return p;
}

// What the enhanced path must show over out_w x out_h: the engine's upscale of the read-back,
// stretched.
Picture enhanced_reference(const Picture& input, int out_w, int out_h) {
  // The engine takes RGB rows from the top down while GL pictures start at the bottom row, so the
  // picture is converted on the way in and converted back before the stretch.
  std::vector<uint8_t> rgb = gl_to_rgb_top_down(input);
  kop_videoenhance::IVideoenhanceEngine* e = kop_videoenhance::IVideoenhanceEngine::create();
  EXPECT_EQ(e->init(config_path()), 0);
  // The request holds a raw pointer into rgb, so rgb must stay alive and keep its size until
  // process returns.
  kop_videoenhance::VideoFrameRequest req{rgb.data(), input.w, input.h, 4, 0};
  kop_videoenhance::SuperresolutionResponse resp;
  EXPECT_EQ(e->process(&req, 0, &resp), 0);
  e->uninit();
  kop_videoenhance::IVideoenhanceEngine::destroy(&e);
  return stretch_rgba(rgb_top_down_to_gl(resp.data.data(), resp.width, resp.height), out_w, out_h);
}

// Texture-mode fixture: the test thread owns the GL context and makes every draw call. A test
// calls make_host first, because set_output, frame and wait_engine all use the host. It then sets
// an output and, for enhanced frames, waits for the engine.
class SrRenderTextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ctx.ok());
    ASSERT_TRUE(ctx.make_current());
    input = input_pattern();
    input_tex = androidhost::make_texture_rgba(kVideoW, kVideoH, input.rgba.data());
  }
  // The order matters. A worker still blocked in wait_gate cannot end, so the gate opens before
  // the host goes. The host goes before the textures it draws with, and the context stays current
  // until all GL objects are deleted.
  void TearDown() override {
    release_gate();
    host.reset();
    glDeleteTextures(1, &input_tex);
    if (output_tex) glDeleteTextures(1, &output_tex);
    ctx.release_current();
  }

  // A null window together with a texture id gives a texture-mode host. The factory does not run
  // here but when a frame first needs a worker, so the worker member stays null until then.
  void make_host(bool gated = false) {
    host = std::make_unique<TestHost>(
        nullptr, static_cast<int>(input_tex), [this, gated](int w, int h, std::condition_variable& cv, std::mutex& m) {
          // The last argument is the hook that holds back the engine's initialisation. Ungated
          // hosts get an empty function. The gated one captures the fixture, which must therefore
          // outlive the worker.
          auto* pw = new PathWorker(w, h, cv, m, config_path(),
                                    gated ? std::function<void()>([this] { wait_gate(); }) : nullptr);
          worker = pw;
          return pw;
        });
    host->set_video_size(kVideoW, kVideoH);
  }
  // Replaces the output texture and tells the host its size and id. No frame may be drawn between
  // the delete and set_output_texid, since the host still holds the old id. GL may hand out the
  // same number again, so the id is set every time.
  void set_output(int w, int h) {
    if (output_tex) glDeleteTextures(1, &output_tex);
    output_tex = androidhost::make_texture_rgba(w, h, nullptr);
    out_w = w;
    out_h = h;
    host->set_width_height(w, h);
    ASSERT_EQ(host->set_output_texid(static_cast<int>(output_tex)), 0);
  }
  // The default matrix serves as the identity here: the tests using this helper expect the input
  // without any transform.
  int frame() {
    GRF::Matrix4x4<float> m;
    return host->render_from_texid(m);
  }
  // Makes the worker and waits for its engine. The first frame takes either path: the engine may
  // be ready before that frame is drawn (a slow shader compile, an emulated processor). With the
  // long bound an enhanced frame waits for its result, so on return no frame is with the worker:
  // the next frame is processed exactly once, whatever path the first took.
  void wait_engine() {
    // The bound stays in force after this helper returns. Later enhanced frames in the test also
    // wait for their result, so the processed counter can be compared directly after frame().
    host->set_result_timeout_ms(60000);
    ASSERT_EQ(frame(), 0);  // the first call creates the worker
    ASSERT_TRUE(wait_until([&] { return host->worker() && host->worker()->is_engine_inited(); }));
  }
  // Compares the output texture itself, not the bound framebuffer. The expected picture must have
  // the size last given to set_output, and the tolerance is in steps of an 8-bit channel.
  void expect_output(const Picture& expected, int tolerance) {
    std::vector<uint8_t> got = androidhost::read_texture_rgba(output_tex, out_w, out_h);
    std::string where;
    EXPECT_LE(max_diff(expected, got, &where), tolerance) << where;
  }
  // Runs on the worker's side. The predicate covers both a spurious wake-up and a gate that was
  // opened before the wait began.
  void wait_gate() {
    std::unique_lock<std::mutex> lock(gate_mutex);
    gate_cv.wait(lock, [&] { return gate_open; });
  }
  // The gate never closes again, so a second call, such as the one in TearDown after a test has
  // opened it, changes nothing.
  void release_gate() {
    {
      std::lock_guard<std::mutex> lock(gate_mutex);
      gate_open = true;
    }
    gate_cv.notify_all();
  }

  // Declared first, so it is destroyed after every other member.
  androidhost::OffscreenContext ctx{16, 16};
  Picture input;
  GLuint input_tex = 0, output_tex = 0;
  int out_w = 0, out_h = 0;
  std::unique_ptr<TestHost> host;
  // Borrowed from the host and set by the factory. It must not be used once the host has been
  // reset or stopped.
  PathWorker* worker = nullptr;
  // The gate members are declared after the host and would be destroyed before it, which is one
  // more reason for TearDown to reset the host explicitly.
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  bool gate_open = false;
};

TEST_F(SrRenderTextureTest, DirectPathStretchesTheInput) {
  make_host();
  host->set_enable_sr(false);
  // The sizes cover enlarging, an exact copy, and shrinking in width while growing in height.
  for (auto size : {std::pair{20, 14}, std::pair{8, 6}, std::pair{5, 9}}) {
    SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
    set_output(size.first, size.second);
    ASSERT_EQ(frame(), 0);
    expect_output(stretch_rgba(input, out_w, out_h), 2);
  }
}

// The matrix arrives as the bridge builds it (row by row from Java's column-major array) and is
// transposed by the host: a mirror transform s -> 1 - s mirrors the picture.
TEST_F(SrRenderTextureTest, TextureTransformIsReadColumnMajor) {
  make_host();
  host->set_enable_sr(false);
  set_output(16, 12);
  // In column-major order, element 0 is the factor of s and element 12 its offset, so s becomes 1
  // - s: 0.25 reads from 0.75. Without the host's transpose the offset would land in the row that
  // computes w.
  const float mirror[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
  GRF::Matrix4x4<float> m;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = mirror[4 * i + j];
  ASSERT_EQ(host->render_from_texid(m), 0);
  Picture mirrored = input;
  for (int y = 0; y < input.h; ++y)
    for (int x = 0; x < input.w; ++x)
      for (int c = 0; c < 4; ++c) mirrored.rgba[(y * input.w + x) * 4 + c] = input.at(input.w - 1 - x, y)[c];
  expect_output(stretch_rgba(mirrored, 16, 12), 2);
}

TEST_F(SrRenderTextureTest, EnhancedPathDrawsTheEngineUpscale) {
  make_host();
  // An output has to exist before wait_engine, because its first frame may already take the
  // enhanced path.
  set_output(16, 12);
  wait_engine();
  // Output of the response's size: a texel-exact copy of the engine's picture; other sizes stretch it.
  for (auto size : {std::pair{16, 12}, std::pair{22, 10}}) {
    SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
    set_output(size.first, size.second);
    const int before = worker->processed;
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(worker->processed, before + 1);
    EXPECT_EQ(worker->last_w, kVideoW);
    EXPECT_EQ(worker->last_h, kVideoH);
    expect_output(enhanced_reference(input, out_w, out_h), size.first == 16 ? 1 : 2);
  }
  // The enhanced picture differs from a plain stretch (the engine sharpens).
  std::vector<uint8_t> got = androidhost::read_texture_rgba(output_tex, out_w, out_h);
  std::string where;
  // This uses the last output, 22x10. The threshold of 4 lies above the tolerance of 2 allowed
  // there, so a plain stretch could not have passed as the enhanced picture.
  EXPECT_GT(max_diff(stretch_rgba(input, out_w, out_h), got, &where), 4);
}

TEST_F(SrRenderTextureTest, EnableSwitchSelectsThePath) {
  make_host();
  set_output(16, 12);
  wait_engine();
  // The third step repeats the first to show that switching off is not final. The counter shows
  // whether the engine was used, and the pixels show which result was drawn.
  struct Step {
    bool enable;
    bool enhanced;
  } steps[] = {{true, true}, {false, false}, {true, true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.enable);
    host->set_enable_sr(s.enable);
    const int before = worker->processed;
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(worker->processed, before + (s.enhanced ? 1 : 0));
    expect_output(s.enhanced ? enhanced_reference(input, 16, 12) : stretch_rgba(input, 16, 12), 1);
  }
  EXPECT_TRUE(host->worker()->is_engine_inited());  // disabled, the worker stays up
}

TEST_F(SrRenderTextureTest, EngineNotReadyTakesTheDirectPath) {
  make_host(/*gated=*/true);
  set_output(16, 12);
  // The worker exists from the first frame on, but its initialisation is held in wait_gate. These
  // frames must return with the direct picture instead of waiting for it.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(frame(), 0);
    expect_output(stretch_rgba(input, 16, 12), 1);
  }
  EXPECT_FALSE(host->worker()->is_engine_inited());
  release_gate();
  ASSERT_TRUE(wait_until([&] { return host->worker()->is_engine_inited(); }));
  ASSERT_EQ(frame(), 0);
  // Exactly one, so the three direct frames were not queued for the engine while it was starting.
  EXPECT_EQ(worker->processed, 1);
  expect_output(enhanced_reference(input, 16, 12), 1);
}

TEST_F(SrRenderTextureTest, EnhancedFrameWithoutOutputTextureIsDropped) {
  make_host();
  host->set_width_height(16, 12);
  wait_engine();
  const int before = worker->processed;
  // Capturing starts after wait_engine, because its first frame may itself be enhanced and dropped
  // with the same message, which would upset the count below.
  androidhost::LogCapture cap;
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(worker->processed, before + 1);  // processed, then dropped
  EXPECT_EQ(cap.count("srengine or target tex is destroyed, skip render processed frame\n", "GRF"), 1);
  set_output(16, 12);
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(worker->processed, before + 2);
  expect_output(enhanced_reference(input, 16, 12), 1);
  EXPECT_EQ(cap.count("srengine or target tex is destroyed", "GRF"), 1);
}

TEST_F(SrRenderTextureTest, DirectPathWithoutOutputTextureDrawsIntoTheBoundFramebuffer) {
  make_host();
  host->set_enable_sr(false);
  host->set_width_height(12, 10);
  GLuint target = androidhost::make_texture_rgba(12, 10, nullptr);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  // Without an output texture the host draws into whatever framebuffer the caller has bound, so
  // this one is bound before the frame and its texture is read afterwards.
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  ASSERT_EQ(frame(), 0);
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), fbo);  // the application's binding survives the call
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  std::vector<uint8_t> got = androidhost::read_texture_rgba(target, 12, 10);
  std::string where;
  EXPECT_LE(max_diff(stretch_rgba(input, 12, 10), got, &where), 2) << where;
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &target);
}

TEST_F(SrRenderTextureTest, RefusedCalls) {
  androidhost::LogCapture cap;
  make_host();
  // The setter accepts the empty size and returns 0; the refusal comes only when a frame is drawn.
  // A negative output id, further down, is refused by its setter at once.
  EXPECT_EQ(host->set_video_size(0, 0), 0);  // no valid size
  EXPECT_EQ(frame(), -1);
  EXPECT_EQ(cap.count("SrRender input video size invalid, skip render\n", "GRF"), 1);
  EXPECT_EQ(host->worker(), nullptr);  // no worker for a skipped call

  host->set_video_size(kVideoW, kVideoH);
  host->set_enable_sr(false);
  set_output(8, 6);
  EXPECT_EQ(host->set_output_texid(-1), -1);
  EXPECT_EQ(cap.count("Invalid output texid!", "GRF"), 1);
  EXPECT_EQ(host->set_output_texid(static_cast<int>(output_tex)), 0);
  ASSERT_EQ(frame(), 0);  // still draws into the old output texture
  expect_output(stretch_rgba(input, 8, 6), 2);

  // A host made without an input texture (as in surface mode) has nothing to draw from.
  TestHost surfaceless(nullptr, -12345, [](int w, int h, std::condition_variable& cv, std::mutex& m) {
    return new PathWorker(w, h, cv, m, "");
  });
  // A valid size gets this host past the size check, so the missing input texture is what makes
  // the draw fail.
  surfaceless.set_video_size(kVideoW, kVideoH);
  GRF::Matrix4x4<float> m;
  EXPECT_EQ(surfaceless.render_from_texid(m), -1);
  EXPECT_EQ(cap.count("SrRender input texture is null, skip render\n", "GRF"), 1);
  EXPECT_GT(surfaceless.get_texture_id(), 0);  // the OES input texture exists in either mode
}

// The stand-in engine refuses outputs above 8192 pixels a side (VE_ERR_BAD_REQUEST): 2100 x 4 at
// scale 4 is drawn directly, the engine sees it once, and every draw returns.
TEST(SrRenderEngineLimit, SizeTheEngineRefusesIsDrawnDirectly) {
  androidhost::OffscreenContext ctx(16, 16);
  ASSERT_TRUE(ctx.make_current());
  // Only the width breaks the limit: 2100 * 4 = 8400 is above 8192, while the height gives 4 * 4 =
  // 16.
  constexpr int kW = 2100, kH = 4, kOutW = 64, kOutH = 8;
  Picture in{kW, kH, std::vector<uint8_t>(kW * kH * 4)};
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* o = &in.rgba[(y * kW + x) * 4];
      // The ramps are gentle, one step every 9 pixels and at most 2099 / 9 = 233, so sampling
      // positions that differ slightly when 2100 columns shrink to 64 barely change the result.
      o[0] = static_cast<uint8_t>(x / 9);
      o[1] = static_cast<uint8_t>(y * 60);
      o[2] = static_cast<uint8_t>(255 - x / 9);
      o[3] = 255;
    }
  GLuint in_tex = androidhost::make_texture_rgba(kW, kH, in.rgba.data());
  GLuint out_tex = androidhost::make_texture_rgba(kOutW, kOutH, nullptr);
  {
    PathWorker* worker = nullptr;
    TestHost host(nullptr, static_cast<int>(in_tex), [&](int w, int h, std::condition_variable& cv, std::mutex& m) {
      worker = new PathWorker(w, h, cv, m, config_file("upscalekit_render_x4.ini", "[superresolution]\nscale = 4\n"));
      return worker;
    });
    ASSERT_EQ(host.set_video_size(kW, kH), 0);
    ASSERT_EQ(host.set_output_size(kOutW, kOutH), 0);
    ASSERT_EQ(host.set_output_texid(static_cast<int>(out_tex)), 0);
    // Enhancement is off while the engine starts, so this draw creates the worker without offering
    // it a frame. The refusal then falls inside the captured loop.
    host.set_enable_sr(false);
    GRF::Matrix4x4<float> m;
    ASSERT_EQ(host.render_from_texid(m), 0);
    ASSERT_TRUE(wait_until([&] { return worker->is_engine_inited(); }));
    host.set_enable_sr(true);
    androidhost::LogCapture cap;
    // The first draw offers the frame and is refused; the next two go straight to the direct path.
    // That is why both messages below are expected once for three draws.
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(host.render_from_texid(m), 0);
      std::vector<uint8_t> got = androidhost::read_texture_rgba(out_tex, kOutW, kOutH);
      std::string where;
      EXPECT_LE(max_diff(stretch_rgba(in, kOutW, kOutH), got, &where), 2) << where;
    }
    EXPECT_EQ(cap.count("Process VideoEnhance failed, errno 5\n", "GRF"), 1);
    EXPECT_EQ(cap.count("SrRender the engine refuses 2100x4 frames", "GRF"), 1);
    // The counter leaves out the refused frame, although the engine was called for it.
    EXPECT_EQ(worker->processed, 0);
  }
  glDeleteTextures(1, &in_tex);
  glDeleteTextures(1, &out_tex);
}

TEST(SrRenderHost, NoContextMeansNoOesTexture) {
  // The capture must exist before the host, because the message is logged during construction. No
  // context is made in this test, and the fixture's TearDown releases its own.
  androidhost::LogCapture cap;
  TestHost host(nullptr, 3, [](int w, int h, std::condition_variable& cv, std::mutex& m) {
    return new PathWorker(w, h, cv, m, "");
  });
  EXPECT_EQ(host.get_texture_id(), -1);
  EXPECT_EQ(cap.count("[0] no EGL context current on the creating thread: no OES input texture\n", "GRF"), 1);
}

// Surface mode keeps the transpose of the bridge's row-by-row matrix: element (r, c) = array[4c + r].
TEST(SrRenderHost, FrameAvailableStoresTheTranspose) {
  // The host is never started, so no render thread takes the announced frame and the stored matrix
  // can be read back.
  TestHost host(nullptr, -12345, [](int w, int h, std::condition_variable& cv, std::mutex& m) {
    return new PathWorker(w, h, cv, m, "");
  });
  float array[16];
  GRF::Matrix4x4<float> m;
  for (int i = 0; i < 16; ++i) {
    // The values 1 to 16 are all different, so any misplaced element shows. For example, array[4]
    // = 5 arrives as m[1][0] and must be stored as t[0][1].
    array[i] = static_cast<float>(i + 1);
    m[i / 4][i % 4] = array[i];
  }
  host.frame_available(m);
  const GRF::Matrix4x4<float> t = host.frame_matrix();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(t[r][c], array[4 * c + r]) << r << "," << c;
}

// Surface mode: one presented frame per announced frame, on either path.
TEST(SrRenderSurface, PresentsOneFramePerAnnouncedFrame) {
  androidhost::OffscreenContext ctx(16, 16);
  ASSERT_TRUE(ctx.make_current());
  ANativeWindow* win = androidhost::window_create(16, 12);
  PathWorker* worker = nullptr;
  {
    androidhost::LogCapture cap;
    ANativeWindow_acquire(win);  // the host takes over this reference
    TestHost host(win, -12345, [&](int w, int h, std::condition_variable& cv, std::mutex& m) {
      worker = new PathWorker(w, h, cv, m, config_path());
      return worker;
    });
    host.set_video_size(kVideoW, kVideoH);
    host.set_width_height(16, 12);
    host.set_enable_sr(false);
    ASSERT_EQ(host.start(), 0);
    GRF::Matrix4x4<float> m;
    // The window's frame count is cumulative. Waiting for frame n before announcing the next keeps
    // two announcements from running together into a single draw.
    for (uint64_t n = 1; n <= 3; ++n) {
      host.frame_available(m);
      ASSERT_TRUE(androidhost::window_wait_frame(win, n, androidhost::kFrameWaitMs)) << n;
    }
    androidhost::Frame f;
    ASSERT_TRUE(androidhost::window_latest_frame(win, &f));
    ASSERT_EQ(f.width, 16);
    ASSERT_EQ(f.height, 12);
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) ASSERT_EQ(f.pixel(x, y)[3], 255) << "drawn, not just cleared";

    ASSERT_TRUE(wait_until([&] { return worker && worker->is_engine_inited(); }));
    host.set_enable_sr(true);
    host.frame_available(m);
    ASSERT_TRUE(androidhost::window_wait_frame(win, 4, androidhost::kFrameWaitMs));
    // Polled rather than read once: if the result misses the host's bound, the fourth frame is
    // drawn directly and the engine may finish it only after it was presented.
    EXPECT_TRUE(wait_until([&] { return worker->processed == 1; }));
    EXPECT_EQ(worker->last_w, kVideoW);
    EXPECT_EQ(androidhost::window_frame_count(win), 4u);
    // Stopping comes before the log counts because the end messages are written while the threads
    // shut down. The frame count below confirms that stopping presents nothing extra.
    host.stop_render();
    EXPECT_EQ(cap.count("SrRender Start\n", "GRF"), 1);
    EXPECT_EQ(cap.count("SrRender Stop\n", "GRF"), 1);
    EXPECT_EQ(cap.count("SrEngine stop\n", "GRF"), 1);
    EXPECT_EQ(androidhost::window_frame_count(win), 4u);
  }
  // Gives back the test's own reference. The host had a separate one, so the window could still be
  // queried after stop_render.
  ANativeWindow_release(win);
}

TEST(SrRenderSurface, UnsetVideoSizeEndsTheThread) {
  androidhost::LogCapture cap;
  ANativeWindow* win = androidhost::window_create(8, 8);
  {
    ANativeWindow_acquire(win);  // the host takes over this reference
    TestHost host(win, -12345, [](int w, int h, std::condition_variable& cv, std::mutex& m) {
      return new PathWorker(w, h, cv, m, "");
    });
    // The start succeeds even though no video size was set. The render thread finds that out
    // itself, logs it and ends before reporting its start or making a worker.
    ASSERT_EQ(host.start(), 0);
    ASSERT_TRUE(wait_until([&] { return cap.count("SrRender input video size invalid, skip render\n", "GRF") == 1; }));
    // Stopping is still valid after the render thread has ended by itself.
    host.stop_render();
    EXPECT_EQ(host.worker(), nullptr);
    EXPECT_EQ(cap.count("SrRender Start\n", "GRF"), 0);
  }
  ANativeWindow_release(win);
}

}  // namespace
