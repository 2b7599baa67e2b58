// Stopping a surface-mode host while its render thread waits for a worker whose engine never
// finishes a frame (the scripted double fails every process call).
#include <GLES3/gl3.h>
#include <androidhost/gl_context.h>
#include <androidhost/headless_window.h>
#include <androidhost/log_capture.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "render_test_support.h"
#include "scripted_engine/scripted_engine.h"
#include "test_config_file.h"

using namespace srtest;

namespace {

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

}  // namespace
