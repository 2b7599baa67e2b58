// Levels through the whole enhanced path (texture mode: offscreen pass, read-back, the stand-in
// engine, the picture written into the output): a flat colour and a ramp 0, 4, ..., 252 come out
// within one code, with every engine filter, at x2 and x4.
#include <GLES3/gl3.h>
#include <androidhost/gl_context.h>
#include <androidhost/headless_window.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "render_test_support.h"
#include "test_config_file.h"

namespace {

using srtest::PathWorker;
using srtest::TestHost;

// 64 columns let a ramp of 4 codes per column end at 4 * 63 = 252, still inside a byte; the clamp
// to 63.0 in the test relies on this width.
constexpr int kW = 64, kH = 4;

// Output of one frame of `rgba` (kW x kH) through the enhanced path with engine `keys`.
std::vector<uint8_t> enhance(const std::vector<uint8_t>& rgba, int scale, const std::string& keys) {
  // The keys are appended after the scale line, so they land in the same section.
  const std::string config = srtest::config_file(
      "upscalekit_levels.ini", ("[superresolution]\nscale = " + std::to_string(scale) + "\n" + keys).c_str());
  GLuint in = androidhost::make_texture_rgba(kW, kH, rgba.data());
  GLuint out = androidhost::make_texture_rgba(kW * scale, kH * scale, nullptr);
  std::vector<uint8_t> got;
  {
    PathWorker* worker = nullptr;
    // The pointer is kept as well as returned, so that processed can be read below; it stays null
    // if no worker is made, which the later checks allow for.
    TestHost host(nullptr, static_cast<int>(in), [&](int w, int h, std::condition_variable& cv, std::mutex& m) {
      worker = new PathWorker(w, h, cv, m, config);
      return worker;
    });
    host.set_video_size(kW, kH);
    host.set_width_height(kW * scale, kH * scale);
    EXPECT_EQ(host.set_output_texid(static_cast<int>(out)), 0);
    GRF::Matrix4x4<float> m;
    EXPECT_EQ(host.render_from_texid(m), 0);  // creates the worker
    // Polling is bounded, so an engine that never gets ready fails the expectation below instead
    // of hanging the test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(host.worker() && host.worker()->is_engine_inited()) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(host.worker() && host.worker()->is_engine_inited());
    // Counted only now, so that whatever the first frame did is left out and the next one must add
    // exactly one.
    const int before = worker ? worker->processed.load() : 0;
    EXPECT_EQ(host.render_from_texid(m), 0);
    EXPECT_EQ(worker ? worker->processed.load() : 0, before + 1);  // the frame took the enhanced path
    got = androidhost::read_texture_rgba(out, kW * scale, kH * scale);
  }
  // The textures go only after the block above has destroyed the host that was given their names.
  glDeleteTextures(1, &in);
  glDeleteTextures(1, &out);
  return got;
}

TEST(SrLevels, FlatColourAndRampComeThroughTheEnhancedPath) {
  androidhost::OffscreenContext ctx(16, 16);
  ASSERT_TRUE(ctx.ok());
  ASSERT_TRUE(ctx.make_current());
  std::vector<uint8_t> flat(kW * kH * 4), ramp(kW * kH * 4);
  for (int i = 0; i < kW * kH; ++i) {
    const uint8_t f[4] = {128, 64, 200, 255};
    // The value depends on the column alone, so all rows are equal and the check below needs no
    // row order.
    const uint8_t v = static_cast<uint8_t>(4 * (i % kW));
    for (int c = 0; c < 4; ++c) {
      flat[i * 4 + c] = f[c];
      ramp[i * 4 + c] = c == 3 ? 255 : v;
    }
  }
  for (const char* keys : {"", "filter = lanczos\n", "filter = bilinear\n", "filter = none\n", "filter = linear\n",
                           "filter = box\nsharpen = 1\n"}) {
    for (int scale : {2, 4}) {
      SCOPED_TRACE(std::string("x") + std::to_string(scale) + " " + keys);
      const int ow = kW * scale;
      std::vector<uint8_t> got = enhance(flat, scale, keys);
      ASSERT_EQ(got.size(), flat.size() * scale * scale);
      for (size_t i = 0; i < got.size(); i += 4) {
        ASSERT_NEAR(got[i], 128, 1) << i / 4;
        ASSERT_NEAR(got[i + 1], 64, 1) << i / 4;
        ASSERT_NEAR(got[i + 2], 200, 1) << i / 4;
      }
      got = enhance(ramp, scale, keys);
      const bool point = std::string(keys) == "filter = none\n";
      for (size_t i = 0; i < got.size(); i += 4) {
        const int x = static_cast<int>((i / 4) % ow);
        // Output pixel centre in input columns. At x2, x = 5 gives 2.25: interpolating filters
        // should yield 4 * 2.25 = 9, the point filter column 2, so 8. At x = 0 it is -0.25,
        // outside the first column's centre, hence the clamp to the edge; floor(centre + 0.5)
        // already stays within 0 to 63.
        const double centre = (x + 0.5) / scale - 0.5;
        const double ideal = point ? 4.0 * std::floor(centre + 0.5) : 4.0 * std::clamp(centre, 0.0, 63.0);
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(got[i + c], ideal, 1.0) << "x " << x << " channel " << c;
      }
    }
  }
  ctx.release_current();
}

}  // namespace
