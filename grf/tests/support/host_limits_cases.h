// Sizes an application can easily pass, for a kit host with texture mode (keying, HDR): the
// setters (and the natives behind them) refuse what cannot work with -1 and one log line and keep
// the previous size; a size that reached the host without the check is skipped by the drawing
// thread. A kit's test instantiates the suite with a traits type:
//   struct Kit { using Host = ...; static jlong native_init(jint texture_id, jint id);
//                static jint native_set_output_size(jlong, jint, jint);
//                static jint native_set_input_video_size(jlong, jint, jint); static jint native_uninit(jlong); };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, HostLimits, Kit);
// Also run under ThreadSanitizer.
#ifndef GRF_TESTS_SUPPORT_HOST_LIMITS_CASES_H
#define GRF_TESTS_SUPPORT_HOST_LIMITS_CASES_H

#include <GLES3/gl3.h>
#include <android/native_window.h>
#include <androidhost/gl_context.h>
#include <androidhost/headless_window.h>
#include <androidhost/log_capture.h>
#include <grf/GRFJNIBridge.h>
#include <grf/GRFLimits.h>
#include <grf/GRFMatrix.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace hostlimits {

constexpr int kW = 16, kH = 12;

// A refused size: what the log line says after "<native>: <what> WxH refused (".
struct Refusal {
  int w, h;
  std::string reason;
};

std::vector<Refusal> refusals() {
  const std::string above = "above GL_MAX_TEXTURE_SIZE " + std::to_string(GRF::grf_known_gl_limits().max_texture_size);
  std::vector<Refusal> rows = {
      {2147483647, 48, "above 32768 pixels a side"},
      {2147483647, 1, "above 32768 pixels a side"},
      {46341, 46341, "above 32768 pixels a side"},
      {GRF::grf_known_gl_limits().max_texture_size + 1, 8, above},
      {-1, 48, "negative size"},
      {48, -2, "negative size"},
  };
  return rows;
}

std::vector<uint8_t> pattern(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = static_cast<uint8_t>(i * 7);
    px[i + 1] = static_cast<uint8_t>(200 - i);
    px[i + 2] = static_cast<uint8_t>(i * 3);
    px[i + 3] = 255;
  }
  return px;
}

template <class Kit>
class HostLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ctx_.ok());
    ASSERT_TRUE(ctx_.make_current());
    const std::vector<uint8_t> px = pattern(kW, kH);
    in_ = androidhost::make_texture_rgba(kW, kH, px.data());
  }
  void TearDown() override {
    glDeleteTextures(1, &in_);
    ctx_.release_current();
  }
  using Host = typename Kit::Host;
  // Draws one frame into a fresh output texture at kW x kH; the host must have that output size.
  std::vector<uint8_t> draw(Host& host, int expected_result = 0) {
    const unsigned out = androidhost::make_texture_rgba(kW, kH, nullptr);
    EXPECT_EQ(host.set_output_texid(static_cast<int>(out)), 0);
    GRF::Matrix4x4<float> m;
    EXPECT_EQ(host.draw_frame_from_texid(m), expected_result);
    std::vector<uint8_t> px = androidhost::read_texture_rgba(out, kW, kH);
    glDeleteTextures(1, &out);
    return px;
  }

  // The first frame of a fresh host at kW x kH.
  std::vector<uint8_t> reference_frame() {
    Host reference(nullptr, static_cast<int>(this->in_), nullptr, 2);
    reference.set_output_size(kW, kH);
    reference.set_video_size(kW, kH);
    return draw(reference);
  }

  androidhost::OffscreenContext ctx_{16, 16};
  unsigned in_ = 0;
};

TYPED_TEST_SUITE_P(HostLimits);

// The setters refuse, log one line naming the caller, and keep the previous size: the frame that
// follows is the frame of a host that never saw the refused calls.
TYPED_TEST_P(HostLimits, SettersRefuseAndKeepThePreviousSize) {
  typename TestFixture::Host host(nullptr, static_cast<int>(this->in_), nullptr, 1);
  ASSERT_TRUE(GRF::grf_known_gl_limits().known());  // read at construction, in this context
  ASSERT_EQ(host.set_output_size(kW, kH), 0);
  ASSERT_EQ(host.set_video_size(kW, kH), 0);
  for (const Refusal& r : refusals()) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
    androidhost::LogCapture cap;
    EXPECT_EQ(host.set_output_size(r.w, r.h), -1);
    EXPECT_EQ(host.set_video_size(r.w, r.h, "nativeSetInputVideoSize"), -1);
    const std::string size = std::to_string(r.w) + "x" + std::to_string(r.h);
    EXPECT_EQ(cap.count("] set_output_size: output size " + size + " refused (" + r.reason + ")\n", "GRF"), 1);
    EXPECT_EQ(cap.count("] nativeSetInputVideoSize: video size " + size + " refused (" + r.reason + ")\n", "GRF"), 1);
    EXPECT_EQ(cap.lines().size(), 2u);
    EXPECT_EQ(host.get_width(), kW);
    EXPECT_EQ(host.get_height(), kH);
    EXPECT_EQ(host.get_video_size().width, kW);
    EXPECT_EQ(host.get_video_size().height, kH);
  }
  // 0 keeps its meanings: video size not set, output not drawn yet.
  EXPECT_EQ(host.set_video_size(0, 0), 0);
  EXPECT_EQ(host.set_video_size(kW, kH), 0);
  EXPECT_EQ(host.set_output_size(0, 0), 0);
  EXPECT_EQ(host.set_output_size(kW, kH), 0);

  const std::vector<uint8_t> got = this->draw(host);
  EXPECT_EQ(got, this->reference_frame());
  bool drawn = false;
  for (size_t i = 3; i < got.size(); i += 4) drawn = drawn || got[i] != 0;
  EXPECT_TRUE(drawn);
}

// The natives return the setters' -1 to Java.
TYPED_TEST_P(HostLimits, NativesReturnTheRefusal) {
  const jlong h = TypeParam::native_init(static_cast<jint>(this->in_), 3);
  ASSERT_NE(h, 0);
  androidhost::LogCapture cap;
  EXPECT_EQ(TypeParam::native_set_output_size(h, 2147483647, 48), -1);
  EXPECT_EQ(TypeParam::native_set_input_video_size(h, 46341, 46341), -1);
  EXPECT_EQ(TypeParam::native_set_output_size(h, kW, kH), 0);
  EXPECT_EQ(TypeParam::native_set_input_video_size(h, kW, kH), 0);
  EXPECT_EQ(cap.count("] nativeSetOutputSize: output size 2147483647x48 refused (above 32768 pixels a side)\n", "GRF"),
            1);
  EXPECT_EQ(cap.count("] nativeSetInputVideoSize: video size 46341x46341 refused (above 32768 pixels a side)\n", "GRF"),
            1);
  EXPECT_EQ(TypeParam::native_uninit(h), 0);
}

// A size that reached the host without the setter's check (the framework's set_width_height) is
// not drawn: -1, one log line however many frames, the output texture untouched.
TYPED_TEST_P(HostLimits, TextureModeSkipsAnOutputSizeItCannotDraw) {
  typename TestFixture::Host host(nullptr, static_cast<int>(this->in_), nullptr, 4);
  host.set_video_size(kW, kH);
  const int too_wide = GRF::grf_known_gl_limits().max_texture_size + 1;
  host.set_width_height(too_wide, kH);
  const std::vector<uint8_t> before = pattern(kW, kH);
  const unsigned out = androidhost::make_texture_rgba(kW, kH, before.data());
  ASSERT_EQ(host.set_output_texid(static_cast<int>(out)), 0);
  androidhost::LogCapture cap;
  GRF::Matrix4x4<float> m;
  EXPECT_EQ(host.draw_frame_from_texid(m), -1);
  EXPECT_EQ(host.draw_frame_from_texid(m), -1);
  EXPECT_EQ(cap.count("] [4] frame skipped: output size " + std::to_string(too_wide) +
                          "x12 refused (above "
                          "GL_MAX_TEXTURE_SIZE " +
                          std::to_string(too_wide - 1) + ")\n",
                      "GRF"),
            1);
  EXPECT_EQ(androidhost::read_texture_rgba(out, kW, kH), before);
  EXPECT_EQ(host.frames_drawn(), 0u);
  glDeleteTextures(1, &out);
  host.set_output_size(kW, kH);
  EXPECT_EQ(this->draw(host), this->reference_frame());  // the skipped frames left no trace
  EXPECT_EQ(host.frames_drawn(), 1u);
}

// Surface mode: the render loop waits on such a size as on a size of 0, and draws the pending
// frame once a size it can draw arrives.
TYPED_TEST_P(HostLimits, SurfaceModeWaitsOnAnOutputSizeItCannotDraw) {
  ANativeWindow* window = androidhost::window_create(kW, kH);
  {
    androidhost::LogCapture cap;
    ANativeWindow_acquire(window);  // the host takes over this reference
    typename TestFixture::Host host(window, GRF::kNoInputTexture, nullptr, 5);
    host.set_width_height(kW, 1 << 20);
    ASSERT_EQ(host.start(), 0);
    GRF::Matrix4x4<float> m;
    host.frame_available(m);
    const std::string line = "] [5] frame skipped: output size 16x1048576 refused (above 32768 pixels a side)\n";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (cap.count(line, "GRF") == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(cap.count(line, "GRF"), 1);
    EXPECT_EQ(androidhost::window_frame_count(window), 0u);
    EXPECT_TRUE(host.is_frame_available());  // still pending
    EXPECT_EQ(host.set_output_size(kW, kH), 0);
    EXPECT_TRUE(androidhost::window_wait_frame(window, 1, androidhost::kFrameWaitMs));
    EXPECT_EQ(host.stop(), 0);
    EXPECT_EQ(cap.count("frame skipped", "GRF"), 1);
  }
  ANativeWindow_release(window);
}

REGISTER_TYPED_TEST_SUITE_P(HostLimits, SettersRefuseAndKeepThePreviousSize, NativesReturnTheRefusal,
                            TextureModeSkipsAnOutputSizeItCannotDraw, SurfaceModeWaitsOnAnOutputSizeItCannotDraw);

}  // namespace hostlimits

#endif
