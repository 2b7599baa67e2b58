// The host's threads: the render loop (one pass per raised flag, waiting when
// idle), start/stop cycles, stopping while frames stream, and the automatic
// key colour counter racing set_key_color. Also run under ThreadSanitizer.
#include <androidhost/gl_context.h>
#include <androidhost/headless_window.h>
#include <androidhost/log_capture.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <keyerkit/VezorerIrarAndroid.h>

namespace {

using namespace nk_vlkit;

// Two threads share one counter: gl polls it the way a render loop would, while the test thread
// parks and re-arms it. A decrement or increment computed from a stale value would show up as a
// negative counter, as an estimate after the last park, or as a final value other than
// kAutoCalculateOff.
TEST(AutoCalculateCounter, CompareAndSwapNeverIncrementsAParkedCounter) {
  VezorerIrarCommon common(1);
  std::atomic<bool> done{false};
  std::atomic<int> estimates{0};
  std::thread gl([&] {
    while (!done.load()) {
      if (common.auto_calculate()) estimates.fetch_add(1);
      const int v = common.get_auto_calculate_counter();
      // A fatal assertion inside the lambda only returns from the lambda, so a failure ends this
      // thread's loop and the join below still completes.
      ASSERT_GE(v, 0);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    common.set_key_color(0, 255, 0, 255);
    // Only odd i re-arms, giving 1000 activations in 2000 rounds, and the even round that follows
    // parks again. With one activation to spare, the final bound is 2 * 1001 = 2002 estimates.
    if (i % 2) common.set_auto_calculate(true);
  }
  common.set_key_color(10, 200, 30, 255);
  // After the last park, no further estimate may start.
  const int before = estimates.load();
  // gl is still polling during these calls, so both threads must be refused, not just this one.
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(common.auto_calculate());
  done.store(true);
  // Join before the last checks, so that neither the counter nor the estimate count can still
  // move.
  gl.join();
  // An estimate whose auto_calculate() returned just before the park may be counted after it.
  EXPECT_LE(estimates.load() - before, 1);
  EXPECT_EQ(common.get_auto_calculate_counter(), kAutoCalculateOff);
  // Each activation allows at most two estimates.
  EXPECT_LE(estimates.load(), 2 * (1000 + 1));
}

// Holds one window reference for the whole test and hands each host a second one. The offscreen
// context stays current on the test thread, because the host can create its OES texture only if a
// context is current when it is constructed.
class SurfaceHost : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = androidhost::window_create(kW, kH);
    ctx_ = std::make_unique<androidhost::OffscreenContext>();
    ASSERT_TRUE(ctx_->ok());
    ASSERT_TRUE(ctx_->make_current());
  }
  void TearDown() override {
    // The host goes first, while the context is still current. Its reference must also be gone
    // before the count is checked, which would otherwise read 2.
    host_.reset();
    ctx_->release_current();
    ctx_.reset();
    EXPECT_EQ(androidhost::window_ref_count(window_), 1);  // the host released its reference
    ANativeWindow_release(window_);
  }
  // The id is the number in brackets that starts the host's log lines, so tests that count
  // messages pass one of their own.
  VezorerIrarAndroid* make_host(int id = 1) {
    ANativeWindow_acquire(window_);  // the host takes over this reference
    host_ = std::make_unique<VezorerIrarAndroid>(window_, -12345, nullptr, id);
    host_->set_key_color(0, 255, 0, 255);
    return host_.get();
  }
  // Counts over the window's whole life, not per start, so waits and comparisons use running
  // totals.
  uint64_t frames() const { return androidhost::window_frame_count(window_); }

  static constexpr int kW = 32, kH = 24;
  // A bound, not a pace: the first frame compiles the chain's programs, which takes seconds under
  // an emulator or on a loaded machine.
  ANativeWindow* window_ = nullptr;
  std::unique_ptr<androidhost::OffscreenContext> ctx_;
  std::unique_ptr<VezorerIrarAndroid> host_;
  GRF::Matrix4x4<float> identity_;
};

TEST_F(SurfaceHost, SeveralFrameAvailableBeforeTheLoopLooksGiveOnePass) {
  VezorerIrarAndroid* host = make_host();
  ASSERT_GE(host->get_oes_texture_id(), 1);
  ASSERT_EQ(host->start(), 0);
  // No output size yet: the loop waits, so the three flags collapse into one.
  for (int i = 0; i < 3; ++i) host->frame_available(identity_);
  // Setting the size is what lets the waiting loop run its pass; no further frame_available is
  // needed.
  host->set_output_size(kW, kH);
  ASSERT_TRUE(androidhost::window_wait_frame(window_, 1, androidhost::kFrameWaitMs));
  // The wait returns as soon as frame 1 exists, so this pause gives a wrong second pass time to
  // appear.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(frames(), 1u);
  EXPECT_EQ(host->frames_drawn(), 1u);
  // A new flag after the idle spell shows that the loop was waiting and had not ended.
  host->frame_available(identity_);
  ASSERT_TRUE(androidhost::window_wait_frame(window_, 2, androidhost::kFrameWaitMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(frames(), 2u);
  // The empty OES texture samples as opaque black, which the keyer leaves opaque black.
  androidhost::Frame f;
  ASSERT_TRUE(androidhost::window_latest_frame(window_, &f));
  EXPECT_EQ(f.pixel(kW / 2, kH / 2)[3], 255);
  EXPECT_EQ(f.pixel(kW / 2, kH / 2)[1], 0);
  EXPECT_EQ(host->stop(), 0);
}

TEST_F(SurfaceHost, OutputSizeZeroAfterStartDrawsNothingUntilItIsSetAgain) {
  VezorerIrarAndroid* host = make_host();
  host->set_output_size(kW, kH);
  host->start();
  host->frame_available(identity_);
  ASSERT_TRUE(androidhost::window_wait_frame(window_, 1, androidhost::kFrameWaitMs));
  host->set_output_size(0, 0);
  host->frame_available(identity_);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(frames(), 1u);
  // The flag raised while the size was zero is still pending, so frame 2 arrives without another
  // frame_available.
  host->set_output_size(kW, kH);
  ASSERT_TRUE(androidhost::window_wait_frame(window_, 2, androidhost::kFrameWaitMs));
  host->stop();
}

TEST_F(SurfaceHost, StartStopCyclesRebuildTheGraphEachTime) {
  androidhost::LogCapture log;
  VezorerIrarAndroid* host = make_host(7);
  host->set_output_size(kW, kH);
  for (int cycle = 1; cycle <= 3; ++cycle) {
    ASSERT_EQ(host->start(), 0);
    // Starting a running host is refused and must leave no trace: six start calls in all, yet each
    // message below is counted three times.
    EXPECT_EQ(host->start(), -1);
    host->frame_available(identity_);
    // The frame count carries over between cycles, so cycle 2 waits for a total of 2.
    ASSERT_TRUE(androidhost::window_wait_frame(window_, static_cast<uint64_t>(cycle), androidhost::kFrameWaitMs))
        << cycle;
    ASSERT_EQ(host->stop(), 0);
  }
  EXPECT_EQ(log.count("[7] VezorerIrarAndroid Start\n", "GRF"), 3);
  EXPECT_EQ(log.count("[7] VezorerIrarAndroid Stop\n", "GRF"), 3);
  EXPECT_EQ(log.count("VezorerIrarCommon init start\n", "GRF"), 3);
  EXPECT_EQ(host->stop(), -1);
}

TEST_F(SurfaceHost, StopAndDeleteWhileFramesStream) {
  VezorerIrarAndroid* host = make_host();
  host->set_output_size(kW, kH);
  host->start();
  std::atomic<bool> streaming{true};
  // The producer keeps using the raw host pointer after stop(), so it must be joined before host_
  // is reset.
  std::thread producer([&] {
    GRF::Matrix4x4<float> m;
    int i = 0;
    while (streaming.load()) {
      m[0][3] = static_cast<float>(i++ % 3) * 0.01f;
      host->frame_available(m);
      // i was already incremented above, so the first width is 33, then 32, and the video size
      // changes on each round while the loop draws.
      host->set_video_size(kW + (i % 2), kH);
      host->set_key_color(0, 255, static_cast<float>(i % 50), 255);
    }
  });
  ASSERT_TRUE(androidhost::window_wait_frame(window_, 5, androidhost::kFrameWaitMs));
  host->stop();
  streaming.store(false);
  producer.join();
  // Read only after stop and join, so a later change could come only from destroying the host.
  const uint64_t after_stop = frames();
  host_.reset();
  EXPECT_EQ(frames(), after_stop);
}

TEST_F(SurfaceHost, WithoutContextAtCreationThereIsNoOesTextureAndFramesStillEnd) {
  androidhost::LogCapture log;
  // Must come before make_host, since the context is looked for during construction.
  ctx_->release_current();
  VezorerIrarAndroid* host = make_host(9);
  EXPECT_EQ(host->get_oes_texture_id(), -1);
  EXPECT_EQ(log.count("[9] no EGL context current on the creating thread: no OES input texture\n", "GRF"), 1);
  host->set_output_size(kW, kH);
  host->start();
  host->frame_available(identity_);
  ASSERT_TRUE(androidhost::window_wait_frame(window_, 1, androidhost::kFrameWaitMs));
  // Still -1 after a drawn frame: the render thread does not create the texture later.
  EXPECT_EQ(host->get_oes_texture_id(), -1);
  host->stop();
  // TearDown expects the context to be current when it destroys the host and releases the context.
  ASSERT_TRUE(ctx_->make_current());
}

TEST(TextureHost, StartedWithoutWindowDrawsNothingAndStops) {
  androidhost::LogCapture log;
  VezorerIrarAndroid host(nullptr, 3, nullptr, 4);
  host.set_output_size(8, 8);
  ASSERT_EQ(host.start(), 0);
  GRF::Matrix4x4<float> m;
  host.frame_available(m);
  // A flag is pending and nothing can be drawn, yet stop must still end the thread.
  EXPECT_EQ(host.stop(), 0);
  EXPECT_EQ(host.frames_drawn(), 0u);
  EXPECT_EQ(log.count("[4] VezorerIrarAndroid has no window: the render thread draws nothing\n", "GRF"), 1);
}

TEST(TextureHost, OutputTextureReplacedWhileFramesAreDrawn) {
  androidhost::OffscreenContext ctx;
  ASSERT_TRUE(ctx.make_current());
  const unsigned in = androidhost::make_texture_rgba(16, 12, nullptr);
  const unsigned out_a = androidhost::make_texture_rgba(16, 12, nullptr);
  const unsigned out_b = androidhost::make_texture_rgba(16, 12, nullptr);
  {
    VezorerIrarAndroid host(nullptr, static_cast<int>(in), nullptr, 1);
    host.set_output_size(16, 12);
    host.set_output_texid(static_cast<int>(out_a));
    std::atomic<bool> drawing{true};
    std::thread app([&] {
      // i = 0 selects out_b and i = 1 out_a, so the target keeps changing between and during
      // draws.
      for (int i = 0; drawing.load(); ++i) host.set_output_texid(static_cast<int>(i % 2 ? out_a : out_b));
    });
    GRF::Matrix4x4<float> m;
    // start() is never called: each draw runs on this thread, which holds the context, and all 40
    // must succeed and be counted.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(host.draw_frame_from_texid(m), 0);
    drawing.store(false);
    app.join();
    EXPECT_EQ(host.frames_drawn(), 40u);
  }  // the texture-mode host tears its graph down here, on the thread with the context
  ctx.release_current();
}

}  // namespace
