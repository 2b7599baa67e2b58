// The input transform on every path: in surface and texture mode, direct and enhanced, the output
// is the input sampled once through the frame's transform and stretched over the output. CPU
// reference: GL bilinear sampling through the matrix, and libsharpen run on the same RGB.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>
#include <androidhost/gl_context.h>
#include <androidhost/headless_window.h>
#include <androidhost/log_capture.h>
#include <gtest/gtest.h>
#include <kop_videoenhance/IVideoenhanceEngine.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>

#include <unistd.h>

#include "render_test_support.h"
#include "test_config_file.h"

using namespace srtest;

namespace {

constexpr int kVideoW = 64, kVideoH = 36, kOutW = 128, kOutH = 72;
constexpr int kTolerance = 2;
// Point sampling x2 without sharpening: the engine adds no rounding of its own, so a step of
// difference in its input stays one step in the output.
const char* kConfig = "[superresolution]\nscale = 2\nfilter = none\n";

// Written once per process (its own name: parallel runs must not rewrite a file the engine reads)
// and removed at exit.
const std::string& config_path() {
  struct File {
    std::string path;
    ~File() { std::remove(path.c_str()); }
  };
  static const File file{
      config_file("upscalekit_transform_" + std::to_string(static_cast<long>(getpid())) + ".ini", kConfig)};
  return file.path;
}

// Texture transforms as Java gives them (column-major, SurfaceTexture.getTransformMatrix).
struct Transform {
  const char* name;
  float m[16];
};
const Transform kTransforms[] = {
    {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
    {"flip", {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1}},                          // (s, 1 - t)
    {"crop-and-scale", {0.75f, 0, 0, 0, 0, 0.6f, 0, 0, 0, 0, 1, 0, 0.125f, 0.2f, 0, 1}},  // a window
    {"crop-and-flip", {0.8f, 0, 0, 0, 0, -0.7f, 0, 0, 0, 0, 1, 0, 0.1f, 0.85f, 0, 1}},    // a cropped buffer
};

// The matrix as the bridge builds it from Java's array: row by row.
GRF::Matrix4x4<float> bridge_matrix(const float* m) {
  GRF::Matrix4x4<float> r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = m[4 * i + j];
  return r;
}

bool wait_until(const std::function<bool()>& pred, int timeout_ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

Picture noise(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Picture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (size_t i = 0; i < p.rgba.size(); ++i) p.rgba[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(rng() & 255);
  return p;
}

// The input sampled through the transform at every pixel centre of a w x h picture (GL row order:
// texture coordinate (0, 0) at the first pixel of the first row), as one draw of the kit does.
Picture sampled_through(const Picture& in, const float* m, int w, int h) {
  Picture out{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w, v = (y + 0.5) / h;
      const double s = m[0] * u + m[4] * v + m[12], t = m[1] * u + m[5] * v + m[13];
      uint8_t* o = &out.rgba[(static_cast<size_t>(y) * w + x) * 4];
      for (int c = 0; c < 3; ++c)
        o[c] = static_cast<uint8_t>(std::lround(sample_linear(in.rgba.data(), in.w, 4, in.w, in.h, s, t, c)));
      o[3] = 255;
    }
  return out;
}

// The engine's upscale of a picture (GL row order in and out), as the worker runs it.
Picture engine_upscale(const Picture& p) {
  std::vector<uint8_t> rgb = gl_to_rgb_top_down(p);
  kop_videoenhance::IVideoenhanceEngine* e = kop_videoenhance::IVideoenhanceEngine::create();
  EXPECT_EQ(e->init(config_path()), 0);
  kop_videoenhance::VideoFrameRequest req{rgb.data(), p.w, p.h, kop_videoenhance::VE_PIXFMT_RGB24, 0};
  kop_videoenhance::SuperresolutionResponse resp;
  EXPECT_EQ(e->process(&req, 0, &resp), 0);
  e->uninit();
  kop_videoenhance::IVideoenhanceEngine::destroy(&e);
  return rgb_top_down_to_gl(resp.data.data(), resp.width, resp.height);
}

// What the output must show: the input transformed once, then (enhanced) upscaled by the engine,
// stretched over the output.
Picture expected_output(const Picture& in, const float* m, bool enhanced) {
  if (!enhanced) return sampled_through(in, m, kOutW, kOutH);
  return stretch_rgba(engine_upscale(sampled_through(in, m, kVideoW, kVideoH)), kOutW, kOutH);
}

// A surface-mode host without Java: after each presented frame it latches the input picture into
// the OES texture of the render context, as the application's updateTexImage does (an EGLImage of
// a 2D texture bound as the external image).
class LatchingHost : public TestHost {
 public:
  LatchingHost(ANativeWindow* window, Factory f, const Picture* frame)
      : TestHost(window, -12345, std::move(f)), frame_(frame) {}
  ~LatchingHost() override {
    stop_render();
    if (image_ != EGL_NO_IMAGE_KHR) destroy_image_(display_, image_);
  }

  void srkit_notify_update_teximage() override {
    if (image_ != EGL_NO_IMAGE_KHR) return;  // the picture stays latched
    auto create_image = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR"));
    auto image_target =
        reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(eglGetProcAddress("glEGLImageTargetTexture2DOES"));
    destroy_image_ = reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(eglGetProcAddress("eglDestroyImageKHR"));
    if (!create_image || !image_target || !destroy_image_) return;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, frame_->w, frame_->h, 0, GL_RGBA, GL_UNSIGNED_BYTE, frame_->rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    display_ = eglGetCurrentDisplay();
    const EGLint attribs[] = {EGL_GL_TEXTURE_LEVEL_KHR, 0, EGL_IMAGE_PRESERVED_KHR, EGL_TRUE, EGL_NONE};
    image_ = create_image(display_, eglGetCurrentContext(), EGL_GL_TEXTURE_2D_KHR,
                          reinterpret_cast<EGLClientBuffer>(static_cast<uintptr_t>(texture)), attribs);
    glDeleteTextures(1, &texture);
    if (image_ == EGL_NO_IMAGE_KHR) return;
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, static_cast<GLuint>(get_texture_id()));
    image_target(GL_TEXTURE_EXTERNAL_OES, image_);
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
  }

 private:
  const Picture* frame_;
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLImageKHR image_ = EGL_NO_IMAGE_KHR;
  PFNEGLDESTROYIMAGEKHRPROC destroy_image_ = nullptr;
};

// One SR host in either mode, fed with `input`; draw() shows one frame with a transform and returns
// the output in GL row order. The engine's initialisation waits for open_gate() when gated.
class Rig {
 public:
  Rig(bool surface, const Picture& input, bool gated) : surface_(surface), input_(input) {
    TestHost::Factory factory = [this, gated](int w, int h, std::condition_variable& cv, std::mutex& m) {
      worker_ =
          new PathWorker(w, h, cv, m, config_path(), gated ? std::function<void()>([this] { wait_gate(); }) : nullptr);
      return worker_;
    };
    if (surface_) {
      window_ = androidhost::window_create(kOutW, kOutH);
      ANativeWindow_acquire(window_);  // the host takes over this reference
      host_ = std::make_unique<LatchingHost>(window_, factory, &input_);
    } else {
      input_tex_ = androidhost::make_texture_rgba(input.w, input.h, input.rgba.data());
      output_tex_ = androidhost::make_texture_rgba(kOutW, kOutH, nullptr);
      host_ = std::make_unique<TestHost>(nullptr, static_cast<int>(input_tex_), factory);
      EXPECT_EQ(host_->set_output_texid(static_cast<int>(output_tex_)), 0);
    }
    EXPECT_EQ(host_->set_video_size(kVideoW, kVideoH), 0);
    EXPECT_EQ(host_->set_output_size(kOutW, kOutH), 0);
    if (surface_) {
      EXPECT_EQ(host_->start(), 0);
      // The first pass shows the still empty OES texture; the picture is latched after it.
      draw(kTransforms[0].m);
    } else {
      draw(kTransforms[0].m);  // starts the worker
    }
  }
  ~Rig() {
    open_gate();
    host_.reset();
    if (window_) ANativeWindow_release(window_);
    if (input_tex_) glDeleteTextures(1, &input_tex_);
    if (output_tex_) glDeleteTextures(1, &output_tex_);
  }

  Picture draw(const float* m) {
    GRF::Matrix4x4<float> matrix = bridge_matrix(m);
    Picture out{kOutW, kOutH, {}};
    if (!surface_) {
      EXPECT_EQ(host_->render_from_texid(matrix), 0);
      out.rgba = androidhost::read_texture_rgba(output_tex_, kOutW, kOutH);
      return out;
    }
    host_->frame_available(matrix);
    EXPECT_TRUE(androidhost::window_wait_frame(window_, ++presented_, androidhost::kFrameWaitMs)) << presented_;
    androidhost::Frame f;
    EXPECT_TRUE(androidhost::window_latest_frame(window_, &f));
    out.rgba.resize(static_cast<size_t>(kOutW) * kOutH * 4);
    if (f.width != kOutW || f.height != kOutH) return out;
    for (int y = 0; y < kOutH; ++y)  // the window's rows are top-down
      std::copy_n(f.pixel(0, kOutH - 1 - y), kOutW * 4, &out.rgba[static_cast<size_t>(y) * kOutW * 4]);
    return out;
  }

  bool wait_ready() {
    return wait_until([&] { return host_->worker() && host_->worker()->is_engine_inited(); });
  }
  void set_enhanced(bool on) { host_->set_enable_sr(on); }
  int processed() const { return worker_ ? worker_->processed.load() : 0; }

  void open_gate() {
    {
      std::lock_guard<std::mutex> lock(gate_mutex_);
      gate_open_ = true;
    }
    gate_cv_.notify_all();
  }

 private:
  void wait_gate() {
    std::unique_lock<std::mutex> lock(gate_mutex_);
    gate_cv_.wait(lock, [&] { return gate_open_; });
  }

  bool surface_;
  Picture input_;
  ANativeWindow* window_ = nullptr;
  GLuint input_tex_ = 0, output_tex_ = 0;
  uint64_t presented_ = 0;
  std::unique_ptr<TestHost> host_;
  PathWorker* worker_ = nullptr;
  std::mutex gate_mutex_;
  std::condition_variable gate_cv_;
  bool gate_open_ = false;
};

class SrTransformTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ctx.ok());
    ASSERT_TRUE(ctx.make_current());  // the OES name (surface mode) and the textures (texture mode)
  }
  void TearDown() override { ctx.release_current(); }
  bool surface() const { return GetParam(); }

  androidhost::OffscreenContext ctx{16, 16};
};

// Every transform on both paths: the output is the input transformed once and stretched.
TEST_P(SrTransformTest, TransformIsAppliedOnceOnEveryPath) {
  const Picture input = noise(kVideoW, kVideoH, 17);
  Rig rig(surface(), input, /*gated=*/false);
  ASSERT_TRUE(rig.wait_ready());
  for (bool enhanced : {false, true}) {
    rig.set_enhanced(enhanced);
    for (const Transform& t : kTransforms) {
      SCOPED_TRACE(std::string(enhanced ? "enhanced " : "direct ") + t.name);
      const int before = rig.processed();
      const Picture got = rig.draw(t.m);
      EXPECT_EQ(rig.processed(), before + (enhanced ? 1 : 0));
      std::string where;
      EXPECT_LE(max_diff(expected_output(input, t.m, enhanced), got.rgba, &where), kTolerance) << where;
    }
  }
}

// A stream with the transform a SurfaceTexture gives keeps one orientation while the engine becomes
// ready and enhancement is switched off and on.
TEST_P(SrTransformTest, ToggledStreamKeepsOneOrientation) {
  const Picture input = noise(kVideoW, kVideoH, 29);
  const float* flip = kTransforms[1].m;
  const Picture direct = expected_output(input, flip, false);
  const Picture enhanced = expected_output(input, flip, true);
  std::string where;
  ASSERT_GT(max_diff(direct, enhanced.rgba, &where), 20) << "the two paths must be told apart";
  // The same picture upside down differs from both far beyond the tolerance.
  Picture upside_down = direct;
  for (int y = 0; y < kOutH; ++y)
    std::copy_n(direct.at(0, kOutH - 1 - y), kOutW * 4, &upside_down.rgba[static_cast<size_t>(y) * kOutW * 4]);
  ASSERT_GT(max_diff(direct, upside_down.rgba, &where), 100);

  Rig rig(surface(), input, /*gated=*/true);
  struct Step {
    const char* what;
    bool enable;
    bool ready;  // open the gate and wait for the engine first
    bool enhanced;
  } steps[] = {
      {"engine not ready", true, false, false}, {"engine not ready", true, false, false},
      {"engine ready", true, true, true},       {"switched off", false, false, false},
      {"switched on", true, false, true},       {"switched off", false, false, false},
      {"switched on", true, false, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.ready) {
      rig.open_gate();
      ASSERT_TRUE(rig.wait_ready());
    }
    rig.set_enhanced(s.enable);
    const int before = rig.processed();
    const Picture got = rig.draw(flip);
    EXPECT_EQ(rig.processed(), before + (s.enhanced ? 1 : 0));
    EXPECT_LE(max_diff(s.enhanced ? enhanced : direct, got.rgba, &where), kTolerance) << where;
  }
}

// Texture mode writes the engine's picture straight into an output of its size; surface mode draws
// it (the display pass). Both show the same pixels, bit for bit, for every transform.
TEST(SrTransformModes, TextureModeShowsTheDisplayPassResult) {
  androidhost::OffscreenContext ctx{16, 16};
  ASSERT_TRUE(ctx.ok());
  ASSERT_TRUE(ctx.make_current());
  {
    const Picture input = noise(kVideoW, kVideoH, 43);
    androidhost::LogCapture log;
    Rig surface(true, input, /*gated=*/false), texture(false, input, /*gated=*/false);
    ASSERT_TRUE(surface.wait_ready());
    ASSERT_TRUE(texture.wait_ready());
    for (const Transform& t : kTransforms) {
      SCOPED_TRACE(t.name);
      const Picture shown = surface.draw(t.m);
      const Picture written = texture.draw(t.m);
      std::string where;
      EXPECT_EQ(max_diff(shown, written.rgba, &where), 0) << where;
    }
    EXPECT_EQ(log.count("SrRender 128x72 results are written straight into the output texture\n", "GRF"), 1);
  }
  ctx.release_current();
}

INSTANTIATE_TEST_SUITE_P(Modes, SrTransformTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Surface" : "Texture"; });

}  // namespace
