// The surface-mode host: its render thread, one draw per raised frame, the
// placement in the window, no work while idle, and settings and metadata
// changed from other threads while frames are drawn.
#include <androidhost/gl_context.h>
#include <androidhost/headless_window.h>
#include <androidhost/log_capture.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <tonekit/HdrRenderAndroid.h>
#include "VividPayload.h"

using namespace nk_hdrkit;

namespace {

// Sums user and system time of the whole process, so a render thread that spins shows up even
// while the test thread sleeps. Whole seconds and microseconds are added apart: 1 s plus 250000 us
// gives 1.25.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct HostFixture {
  HostFixture(int w, int h) : window(androidhost::window_create(w, h)) {
    ctx.make_current();             // the OES texture is generated in the context current at construction
    ANativeWindow_acquire(window);  // the host takes over this reference
    host = std::make_unique<HdrRenderAndroid>(window, -12345, nullptr, 9);
    host->set_output_size(w, h);
  }
  ~HostFixture() {
    host.reset();
    ctx.release_current();
    ANativeWindow_release(window);
  }
  void frame() {
    GRF::Matrix4x4<float> m;
    host->frame_available(m);
  }
  androidhost::OffscreenContext ctx;
  ANativeWindow* window;
  std::unique_ptr<HdrRenderAndroid> host;
};

}  // namespace

TEST(HdrHost, OneDrawPerFrameIntoTheWindowAndIdleWhenNoFrames) {
  androidhost::LogCapture cap;
  HostFixture f(32, 24);
  ASSERT_GT(f.host->get_oes_texture_id(), 0);
  f.host->set_video_size(16, 24);  // taller than the window: bars left and right
  ASSERT_EQ(f.host->start(), 0);

  // Started, no frames: nothing is drawn and (almost) no CPU is used.
  const double cpu0 = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const double idle_cpu = cpu_seconds() - cpu0;
  EXPECT_EQ(f.host->frames_drawn(), 0u);
  EXPECT_EQ(androidhost::window_frame_count(f.window), 0u);
  EXPECT_LT(idle_cpu, 0.1) << "an idle host must wait, not spin";

  for (uint64_t n = 1; n <= 5; ++n) {
    f.frame();
    ASSERT_TRUE(androidhost::window_wait_frame(f.window, n, androidhost::kFrameWaitMs)) << n;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(f.host->frames_drawn(), 5u);
  EXPECT_EQ(androidhost::window_frame_count(f.window), 5u);

  androidhost::Frame fr;
  ASSERT_TRUE(androidhost::window_latest_frame(f.window, &fr));
  ASSERT_EQ(fr.width, 32);
  ASSERT_EQ(fr.height, 24);
  // The video (alpha 1) fills the middle 16 columns; the bars keep the transparent clear colour.
  for (int y = 0; y < 24; y += 5) {
    EXPECT_EQ(fr.pixel(2, y)[3], 0);
    EXPECT_EQ(fr.pixel(16, y)[3], 255);
    EXPECT_EQ(fr.pixel(29, y)[3], 0);
  }
  EXPECT_EQ(f.host->stop(), 0);
  EXPECT_EQ(cap.count("[9] HdrRenderAndroid Start\n", "GRF"), 1);
  EXPECT_EQ(cap.count("[9] HdrRender Stop\n", "GRF"), 1);

  // Restartable: a second run draws again.
  ASSERT_EQ(f.host->start(), 0);
  f.frame();
  EXPECT_TRUE(androidhost::window_wait_frame(f.window, 6, androidhost::kFrameWaitMs));
  EXPECT_EQ(f.host->stop(), 0);
}

TEST(HdrHost, StopEndsPromptlyWhileWaiting) {
  HostFixture f(8, 8);
  ASSERT_EQ(f.host->start(), 0);
  // Gives the render thread time to reach its wait; with no frame raised, stop() itself has to end
  // that wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(f.host->stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(HdrHost, MetadataAndSettingsFromOtherThreadsWhileDrawing) {
  HostFixture f(16, 16);
  f.host->set_video_size(16, 16);
  ASSERT_EQ(f.host->start(), 0);
  std::atomic<bool> done{false};

  nk_hdrkit_tools::VividPayload p;
  p.avg_pq = 2000, p.max_pq = 3500;
  p.tone_mapping = true;
  nk_hdrkit_tools::VividSet s;
  s.target_pq = 2900;
  s.spline_enable = true;
  s.segments = {nk_hdrkit_tools::VividSegment{1, 0, 2600, 200, 200, 100}};
  p.sets = {s};
  std::vector<uint8_t> vivid = p.build();
  std::vector<uint8_t> cv(24, 0);
  cv[16] = 0x00, cv[17] = 0x98, cv[18] = 0x96, cv[19] = 0x80;

  std::thread metadata([&] {
    for (int i = 0; !done.load(); ++i) {
      f.host->set_max_display_luminance(200 + (i % 5) * 200);
      f.host->set_vivid_metadata(vivid.data(), vivid.size(), i % 2 == 0);
      f.host->set_hdr_static_metadata(137, cv.data(), cv.size());
      f.host->set_hdr_static_metadata(144, cv.data(), 4);
      if (i % 7 == 0) f.host->set_content_type(PQ);
      f.host->set_video_size(8 + i % 9, 16);
    }
  });
  std::thread frames([&] {
    GRF::Matrix4x4<float> m;
    for (int i = 0; !done.load(); ++i) {
      m[0][3] = static_cast<float>(i % 3) * 0.01f;
      f.host->frame_available(m);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_TRUE(androidhost::window_wait_frame(f.window, 20, androidhost::kFrameWaitMs));
  done.store(true);
  metadata.join();
  frames.join();
  EXPECT_EQ(f.host->stop(), 0);
  CuvaTonemap tm;
  ASSERT_TRUE(f.host->get_curve(&tm));
  EXPECT_EQ(tm.curve().curve_mintiao_high_area, 1);
  StaticMetadata sm;
  ASSERT_TRUE(f.host->get_static_metadata(&sm));
  EXPECT_EQ(sm.get_color_volume().max_display_mastering_luminance, 1000u);
}

// Surface mode, BT.2390 on PQ without static metadata: the peak pass runs on the OES input before the
// tone pass (its program compiles; the unfed OES texture reads black, so the measured peak is no
// light and the source peak is the target: nothing to compress).
TEST(HdrHost, Bt2390MeasuresThePeakInSurfaceMode) {
  androidhost::LogCapture cap;
  HostFixture f(64, 36);
  f.host->set_tone_mapping(TONE_MAPPING_BT2390);
  ASSERT_EQ(f.host->start(), 0);
  f.frame();
  ASSERT_TRUE(androidhost::window_wait_frame(f.window, 1, 5000));
  EXPECT_EQ(f.host->stop(), 0);
  const Bt2390Params p = f.host->get_bt2390_params(PQ);
  EXPECT_EQ(p.peak_source, PeakSource::Measured);
  EXPECT_NEAR(p.source_nits, p.target_nits, 1e-9);
  EXPECT_EQ(cap.count("Shader Src", "GRF"), 0) << "every program compiled";
}
