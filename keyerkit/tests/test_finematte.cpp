// The fine-matte mode: its passes against the CPU reference, its automatic key (stable under a
// one-step change of every texel, blue screens, a given key colour, no backdrop at all, its
// cadence), the graph (the default chain untouched, switching at the next frame, surface mode)
// and its quality against the default mode on small cases of the ground-truth set. Also the
// set's generator and scorer, on which those quality claims rest. One test switches the mode
// from another thread while frames are drawn (the file also runs under ThreadSanitizer).
#include <androidhost/log_capture.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <keyerkit/ChromaUpsample.h>
#include <keyerkit/FineMatteEstimate.h>
#include "GRFRenderNodeFineMatte.h"
#include "GRFRenderNodeVideo.h"
#include <grf/GRFJNIUtil.h>
#include <keyerkit/VezorerIrarAndroid.h>
#include "finematte_reference.h"
#include "gpu_fixture.h"
#include "matte_clip.h"
#include "matte_kit.h"
#include "matte_score.h"
#include "matte_set.h"

namespace {

using keyer_ref::Image;
using keyer_ref::Vec4;
using keyer_test::GpuTest;
using keyer_test::make_image;
using namespace nk_vlkit;

// GL rows (bottom-up) from top-down rows.
Image gl_image(const std::vector<uint8_t>& top_down, int w, int h) {
  Image img(w, h);
  const size_t row = static_cast<size_t>(w) * 4;
  for (int y = 0; y < h; ++y) std::memcpy(img.at(0, h - 1 - y), &top_down[static_cast<size_t>(y) * row], row);
  return img;
}

Image plate_image(const std::vector<uint8_t>& plate, int w, int h) {
  Image img(w, h);
  img.px = plate;
  return img;
}

int byte_diff(const uint8_t* a, const Vec4& b, int first, int last) {
  int worst = 0;
  for (int i = first; i <= last; ++i)
    worst = std::max(worst, std::abs(a[i] - static_cast<int>(keyer_ref::to_byte(b[i]))));
  return worst;
}

class FineMatte : public GpuTest {
 protected:
  // A pbuffer large enough for the surface-mode case.
  void SetUp() override {
    ctx_ = std::make_unique<androidhost::OffscreenContext>(64, 64);
    ASSERT_TRUE(ctx_->ok());
    ASSERT_TRUE(ctx_->make_current());
  }
  void TearDown() override {
    hosts_.clear();
    GpuTest::TearDown();
  }
  // A texture-mode host over `frame` (rows bottom-up), in fine-matte mode unless told otherwise.
  VezorerIrarAndroid* make_host(const Image& frame, bool fine = true) {
    auto host = std::make_unique<VezorerIrarAndroid>(nullptr, static_cast<int>(upload(frame)), nullptr, 7);
    host->set_fine_matte(fine);
    host->set_video_size(frame.w, frame.h);
    host->set_output_size(frame.w, frame.h);
    const unsigned out = upload(Image(frame.w, frame.h));
    outputs_.push_back(out);
    host->set_output_texid(static_cast<int>(out));
    hosts_.push_back(std::move(host));
    return hosts_.back().get();
  }
  Image output_of(size_t i, int w, int h) { return download(outputs_[i], w, h); }
  void draw(VezorerIrarAndroid* host, int frames) {
    for (int i = 0; i < frames; ++i) ASSERT_EQ(host->draw_frame_from_texid(identity_), 0);
  }

  GRF::Matrix4x4<float> identity_;
  std::vector<std::unique_ptr<VezorerIrarAndroid>> hosts_;
  std::vector<unsigned> outputs_;
};

// ---- the passes against the CPU reference ----

TEST_F(FineMatte, EveryPassMatchesTheCpuReference) {
  int near_transparent = 0;  // alpha 1 to 3 codes: their colour fades with the alpha
  for (const char* name : {"hair", "blue"}) {
    SCOPED_TRACE(name);
    const matte::GroundTruth t = matte::make_case(name, 96, 64);
    const Image frame = gl_image(t.composite, t.w, t.h);
    VezorerIrarAndroid* host = make_host(frame);
    draw(host, 1);
    const FineMatteEstimate e = host->get_fine_matte_estimate();
    ASSERT_TRUE(e.valid);
    const Image src = read_node(host->get_node("inputRender"));
    ASSERT_EQ(src.px, frame.px);  // identity placement at the video size

    // Statistics grids.
    const Image mean = read_node(host->get_node("fineMatteStats"));
    const Image backdrop = read_node(host->get_node("fineMatteStatsBackdrop"));
    ASSERT_EQ(mean.w, e.grid_w);
    ASSERT_EQ(mean.h, e.grid_h);
    int backdrop_off = 0;  // cells of the backdrop grid off the reference
    for (int y = 0; y < mean.h; ++y)
      for (int x = 0; x < mean.w; ++x) {
        ASSERT_LE(byte_diff(mean.at(x, y), fine_ref::stats_cell(src, mean.w, mean.h, x, y, false), 0, 3), 2)
            << x << "," << y;
        // Colour within a step; the mean weight (a diagnostic) within 6: the weights are steep in
        // the texel values, which the sampler converts from 8 bits with a small error.
        const Vec4 want = fine_ref::stats_cell(src, mean.w, mean.h, x, y, true);
        if (byte_diff(backdrop.at(x, y), want, 0, 2) > 1 || byte_diff(backdrop.at(x, y), want, 3, 3) > 6)
          ++backdrop_off;
      }
    EXPECT_EQ(backdrop_off, 0);

    // The keyer, with the plates the estimate uploaded.
    const Image plate = plate_image(e.plate, e.grid_w, e.grid_h);
    const Image fg_plate = plate_image(e.fg_plate, e.grid_w, e.grid_h);
    const Image key = read_node(host->get_node("fineMatteKey"));
    int fractional = 0;
    for (int y = 0; y < key.h; ++y)
      for (int x = 0; x < key.w; ++x) {
        const Vec4 want = fine_ref::key_pixel(src, plate, fg_plate, e.screen, x, y);
        // One step: the rounding of single precision (fused multiply-adds on some GPUs, llvmpipe
        // on arm64) where the matte is steep, up to six steps for one step of the input.
        ASSERT_LE(byte_diff(key.at(x, y), want, 3, 3), 1) << "alpha at " << x << "," << y;
        if (want[3] >= 0.3) {
          ASSERT_LE(byte_diff(key.at(x, y), want, 0, 2), 3) << "colour at " << x << "," << y;
        }
        if (want[3] > 0.05 && want[3] < 0.95) ++fractional;
      }
    EXPECT_GT(fractional, 50);  // the case has hair: the fractional branch is exercised

    // The clean-up, each pass from the GPU's previous output.
    using C = GRFRenderNodeFineMatteClean;
    const fine_ref::CleanParams params{C::kFaintFrom, C::kFaintTo,  C::kCountFrom, C::kCountTo,        C::kFewFrom,
                                       C::kFewTo,     C::kMeanFrom, C::kMeanTo,    C::kFullColourAlpha};
    const Image h = read_node(host->get_node("fineMatteCleanHori"));
    for (int y = 0; y < h.h; ++y)
      for (int x = 0; x < h.w; ++x)
        // Two steps: the soft counts are steep in alpha, which the sampler converts from 8 bits.
        ASSERT_LE(byte_diff(h.at(x, y), fine_ref::clean_h_pixel(key, e.threshold, params, x, y), 0, 3), 2)
            << x << "," << y;
    const Image out = output_of(outputs_.size() - 1, t.w, t.h);
    int zeroed = 0;
    for (int y = 0; y < out.h; ++y)
      for (int x = 0; x < out.w; ++x) {
        const Vec4 want = fine_ref::clean_v_pixel(h, key, e.threshold, params, x, y);
        ASSERT_LE(byte_diff(out.at(x, y), want, 3, 3), 1) << x << "," << y;
        // Colour: within a step of the reference at the alpha the GPU gave.
        const uint8_t* o = out.at(x, y);
        const double scale = std::min(o[3] / static_cast<double>(C::kFullColourAlpha), 1.0);
        for (int k = 0; k < 3; ++k)
          ASSERT_LE(std::abs(o[k] - static_cast<int>(keyer_ref::to_byte(key.get(x, y)[k] * scale))), 1)
              << x << "," << y;
        if (o[3] == 0) {
          ASSERT_EQ(o[0] + o[1] + o[2], 0) << x << "," << y;
        }
        near_transparent += o[3] > 0 && o[3] < C::kFullColourAlpha;
        zeroed += key.at(x, y)[3] > 0 && o[3] == 0;
      }
    EXPECT_GT(zeroed, 0);  // isolated backdrop noise was removed
    host->uninit_render_nodes();
  }
  EXPECT_GT(near_transparent, 0);
}

TEST_F(FineMatte, StillPixelsKeepPartOfThePreviousResultMovingOnesDoNot) {
  const matte::GroundTruth t = matte::make_case("hair", 96, 64);
  Image frame = gl_image(t.composite, t.w, t.h);
  VezorerIrarAndroid* host = make_host(frame);
  draw(host, 1);
  auto* key_node = static_cast<GRFRenderNodeFineMatteKey*>(host->get_node("fineMatteKey"));
  EXPECT_EQ(key_node->history(), 0.0f);                            // nothing before the first frame
  const Image prev_in = read_node(host->get_node("inputRender"));  // the first frame, its estimate due
  const Image prev_key = read_node(key_node);
  // The next frame: fresh noise everywhere, and a moving block on the left.
  Image next = frame;
  std::mt19937 rng(9);
  std::normal_distribution<double> noise(0, 2);
  for (int y = 0; y < t.h; ++y)
    for (int x = 0; x < t.w; ++x)
      for (int k = 0; k < 3; ++k) {
        uint8_t* p = next.at(x, y);
        const double v = x < 20 && y < 20 ? (k == 0 ? 200 : 60) : p[k] + noise(rng);
        p[k] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, v + 0.5)));
      }
  ASSERT_EQ(host->set_input_texid(static_cast<int>(upload(next))), 0);
  draw(host, 1);
  const FineMatteEstimate e = host->get_fine_matte_estimate();
  ASSERT_GT(key_node->history(), 0.0f);
  const Image plate = plate_image(e.plate, e.grid_w, e.grid_h);
  const Image fg_plate = plate_image(e.fg_plate, e.grid_w, e.grid_h);
  const Image key = read_node(key_node);
  int kept = 0;
  for (int y = 0; y < key.h; ++y)
    for (int x = 0; x < key.w; ++x) {
      const Vec4 now = fine_ref::key_pixel(next, plate, fg_plate, e.screen, x, y);
      const Vec4 want =
          fine_ref::temporal_pixel(now, prev_key.get(x, y), next.get(x, y), prev_in.get(x, y), key_node->history(),
                                   key_node->still_range()[0], key_node->still_range()[1]);
      ASSERT_LE(byte_diff(key.at(x, y), want, 3, 3), 3) << x << "," << y;
      if (x < 20 && y < 20) {
        ASSERT_LE(byte_diff(key.at(x, y), now, 3, 3), 3) << "moving " << x << "," << y;
      }
      kept +=
          std::abs(static_cast<int>(keyer_ref::to_byte(want[3])) - static_cast<int>(keyer_ref::to_byte(now[3]))) > 3;
    }
  EXPECT_GT(kept, 20);  // the filter changed the matte somewhere
}

// A still shot with fresh sensor noise (2 steps) on every frame: the backdrop does not sparkle,
// the solid interior holds, hair moves little.
TEST_F(FineMatte, StillNoisyClipsHoldStill) {
  for (const char* name : {"still", "still_blue"}) {
    SCOPED_TRACE(name);
    const matte::Clip clip = matte::make_clip(name, 320, 240);
    ASSERT_EQ(clip.name, name);
    std::vector<const uint8_t*> frames;
    for (const matte::GroundTruth& f : clip.frames) frames.push_back(f.composite.data());
    const auto outs = matte::key_clip_with_kit(frames, 320, 240, matte::KitMode::kFineMatte);
    ASSERT_EQ(outs.size(), frames.size());
    const matte::ClipScores cs = matte::score_clip(clip, outs);
    EXPECT_LE(cs.flicker_bg, 0.005);
    EXPECT_LE(cs.flicker_bg_max, 8);
    EXPECT_LE(cs.flicker_solid, 0.02);
    EXPECT_LE(cs.flicker_frac, 1.5);
    EXPECT_GT(cs.flicker_frac, 0);  // the hair is fractional and the noise reaches it
  }
}

TEST_F(FineMatte, ColoursNearTheKeyKeepTheirKeyChannelAndTransparentPixelsAreBlack) {
  // Solid yellow-green and teal boxes on a green screen.
  const Image frame = make_image(96, 64, [](int x, int y) {
    if (y >= 16 && y < 48 && x >= 12 && x < 40) return Vec4{0.55, 0.8, 0.2, 1};
    if (y >= 16 && y < 48 && x >= 56 && x < 84) return Vec4{0.1, 0.6, 0.55, 1};
    return Vec4{0.15, 0.7, 0.25, 1};
  });
  VezorerIrarAndroid* host = make_host(frame);
  draw(host, 1);
  ASSERT_TRUE(host->get_fine_matte_estimate().valid);
  const Image out = output_of(0, 96, 64);
  for (int x : {20, 30, 64, 75}) {
    SCOPED_TRACE(x);
    const uint8_t* p = out.at(x, 32);
    const uint8_t* c = frame.at(x, 32);
    EXPECT_EQ(p[3], 255);
    for (int k = 0; k < 3; ++k) EXPECT_LE(std::abs(p[k] - c[k]), 2) << k;
  }
  int transparent = 0;
  for (int i = 0; i < 96 * 64; ++i)
    if (out.px[static_cast<size_t>(i) * 4 + 3] == 0) {
      ++transparent;
      for (int k = 0; k < 3; ++k) ASSERT_EQ(out.px[static_cast<size_t>(i) * 4 + k], 0) << i;
    }
  EXPECT_GT(transparent, 96 * 64 / 2);
}

// A smooth vignetted screen with a grey box: the keyer's raw matte over the screen has no step
// at the plate's cell boundaries (the backdrop behind a pixel is interpolated between cells).
TEST_F(FineMatte, VignettedScreenShowsNoCellBlocks) {
  const int w = 160, h = 120;  // cells of 4 pixels, 40 x 30
  auto box = [&](int x, int y) { return x >= 60 && x < 100 && y >= 40 && y < 80; };
  const Image frame = make_image(w, h, [&](int x, int y) {
    if (box(x, y)) return Vec4{0.5, 0.5, 0.5, 1};
    const double dx = (x + 0.5) / w - 0.5, dy = (y + 0.5) / h - 0.5;
    const double v = 1.0 - 1.6 * (dx * dx + dy * dy);  // 1 at the centre, 0.6 in the corners
    return Vec4{0.2 * v, 0.8 * v, 0.3 * v, 1};
  });
  VezorerIrarAndroid* host = make_host(frame);
  draw(host, 1);
  ASSERT_TRUE(host->get_fine_matte_estimate().valid);
  int gw = 0, gh = 0;
  fine_matte_grid_size(w, h, &gw, &gh);
  ASSERT_EQ(gw, 40);
  const Image key = read_node(host->get_node("fineMatteKey"));
  // Over the screen (the box and 8 pixels around it left out): the raw matte stays near 0 and
  // steps between neighbours no more across a cell boundary than inside a cell.
  auto screen = [&](int x, int y) { return !(x >= 52 && x < 108 && y >= 32 && y < 88); };
  int worst = 0, worst_step_across = 0, worst_step_inside = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x + 1 < w; ++x) {
      if (!screen(x, y) || !screen(x + 1, y)) continue;
      const int a = key.at(x, y)[3];
      const int step = std::abs(key.at(x + 1, y)[3] - a);
      worst = std::max(worst, a);
      int& slot = (x + 1) % 4 == 0 ? worst_step_across : worst_step_inside;
      slot = std::max(slot, step);
    }
  for (int y = 0; y + 1 < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!screen(x, y) || !screen(x, y + 1)) continue;
      const int step = std::abs(key.at(x, y + 1)[3] - key.at(x, y)[3]);
      int& slot = (y + 1) % 4 == 0 ? worst_step_across : worst_step_inside;
      slot = std::max(slot, step);
    }
  EXPECT_LE(worst, 4);
  EXPECT_LE(worst_step_across, std::max(2, worst_step_inside + 1));
  const Image out = output_of(0, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (screen(x, y)) {
        ASSERT_EQ(out.at(x, y)[3], 0) << x << "," << y;
      }
}

// ---- the automatic key ----

TEST_F(FineMatte, EstimateIsStableUnderAOneStepChangeOfEveryTexel) {
  const matte::GroundTruth t = matte::make_case("uneven", 128, 96);
  const Image base = gl_image(t.composite, t.w, t.h);
  VezorerIrarAndroid* host = make_host(base);
  draw(host, 1);
  const FineMatteEstimate e0 = host->get_fine_matte_estimate();
  ASSERT_TRUE(e0.valid);
  EXPECT_GT(e0.backdrop_cells, e0.grid_w * e0.grid_h / 3);

  struct Change {
    const char* name;
    std::function<int(size_t)> step;  // per byte index
    bool uniform;                     // the same step everywhere
  };
  std::mt19937 rng(15);
  std::vector<int> random_steps(base.px.size());
  for (int& s : random_steps) s = (rng() & 1) ? 1 : -1;
  const Change changes[] = {
      {"every texel one step up", [](size_t) { return 1; }, true},
      {"every texel one step down", [](size_t) { return -1; }, true},
      {"every texel one step up or down at random", [&](size_t i) { return random_steps[i]; }, false},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    Image changed = base;
    for (size_t i = 0; i < changed.px.size(); ++i)
      if (i % 4 != 3) changed.px[i] = static_cast<uint8_t>(std::min(255, std::max(0, changed.px[i] + c.step(i))));
    VezorerIrarAndroid* h = make_host(changed);
    draw(h, 1);
    const FineMatteEstimate e = h->get_fine_matte_estimate();
    ASSERT_TRUE(e.valid);
    EXPECT_EQ(e.screen, e0.screen);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(e.key[k], e0.key[k], 1.5 / 255) << k;
    EXPECT_NEAR(e.strength, e0.strength, 1.5 / 255);
    if (c.uniform) {
      EXPECT_NEAR(e.noise, e0.noise, 0.1 * e0.noise);
      EXPECT_NEAR(e.threshold, e0.threshold, 0.1 * e0.threshold);
    } else {
      // Steps up or down at random are noise of their own (one step, 1.4 times that in the
      // screen difference): the estimate grows by no more than that, added in quadrature.
      const double added = std::sqrt(e0.noise * e0.noise + (1.4 / 255) * (1.4 / 255));
      EXPECT_GE(e.noise, e0.noise);
      EXPECT_LE(e.noise, 1.2 * added);
    }
    EXPECT_NEAR(e.backdrop_cells, e0.backdrop_cells, 0.02 * e0.backdrop_cells);
    double plate_diff = 0;
    for (size_t i = 0; i < e.plate.size(); ++i)
      if (i % 4 != 3) plate_diff += std::abs(e.plate[i] - e0.plate[i]);
    const size_t plate_channels = e.plate.size() / 4 * 3;              // RGB of RGBA
    EXPECT_LE(plate_diff / static_cast<double>(plate_channels), 1.5);  // mean step of the backdrop plate
    h->uninit_render_nodes();
  }
  host->uninit_render_nodes();
}

TEST_F(FineMatte, BlueScreenKeysAndAGivenKeyColourPicksTheScreen) {
  const matte::GroundTruth t = matte::make_case("blue", 128, 96);
  VezorerIrarAndroid* host = make_host(gl_image(t.composite, t.w, t.h));
  draw(host, 1);
  const FineMatteEstimate e = host->get_fine_matte_estimate();
  ASSERT_TRUE(e.valid);
  EXPECT_EQ(e.screen, 2);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(e.key[k] * 255, t.backdrop_mean[k], 6) << k;
  const Image out = output_of(0, t.w, t.h);
  int background = 0, background_clear = 0, solid = 0, solid_kept = 0;
  for (int y = 0; y < t.h; ++y)
    for (int x = 0; x < t.w; ++x) {
      const uint8_t a = t.alpha[static_cast<size_t>(t.h - 1 - y) * t.w + x];
      if (a == 0) {
        background_clear += out.at(x, y)[3] <= 8;
        ++background;
      }
      if (a == 255) {
        solid_kept += out.at(x, y)[3] >= 240;
        ++solid;
      }
    }
  EXPECT_GE(background_clear, background * 99 / 100);
  EXPECT_GE(solid_kept, solid * 99 / 100);

  // Green on the left, a larger blue on the right: the automatic search takes the larger screen,
  // a given key colour takes its own.
  const Image two = make_image(96, 64, [](int x, int) {
    return x < 36 ? Vec4{0.15, 0.7, 0.25, 1} : Vec4{0.1, 0.2, 0.75, 1};
  });
  VezorerIrarAndroid* automatic = make_host(two);
  draw(automatic, 1);
  EXPECT_EQ(automatic->get_fine_matte_estimate().screen, 2);
  VezorerIrarAndroid* given = make_host(two);
  given->set_key_color(40, 180, 60, 255);
  draw(given, 1);
  const FineMatteEstimate g = given->get_fine_matte_estimate();
  EXPECT_EQ(g.screen, 1);
  EXPECT_NEAR(g.key[1], 0.7, 0.02);
  // The blue half is foreground for a green key, the green half backdrop.
  const Image out_given = output_of(2, 96, 64);
  EXPECT_EQ(out_given.at(10, 30)[3], 0);
  EXPECT_EQ(out_given.at(80, 30)[3], 255);
}

TEST_F(FineMatte, FrameWithoutBackdropStaysOpaqueAndKeepsTheLastBackdrop) {
  androidhost::LogCapture log;
  const Image red = make_image(64, 48, [](int, int) { return Vec4{0.8, 0.2, 0.1, 1}; });
  VezorerIrarAndroid* host = make_host(red);
  draw(host, 1);
  EXPECT_FALSE(host->get_fine_matte_estimate().valid);
  EXPECT_EQ(log.count("[7] VezorerIrarCommon fine matte: no backdrop found\n"), 1);
  Image out = output_of(0, 64, 48);
  for (int i = 0; i < 64 * 48; ++i) ASSERT_EQ(out.px[static_cast<size_t>(i) * 4 + 3], 255) << i;

  // A backdrop found once is kept through frames that show none.
  const Image green = make_image(64, 48, [](int x, int) {
    return x < 40 ? Vec4{0.15, 0.7, 0.25, 1} : Vec4{0.8, 0.2, 0.1, 1};
  });
  VezorerIrarAndroid* second = make_host(green);
  draw(second, 1);
  const FineMatteEstimate found = second->get_fine_matte_estimate();
  ASSERT_TRUE(found.valid);
  ASSERT_EQ(second->set_input_texid(static_cast<int>(upload(red))), 0);
  draw(second, 8);  // the next estimate, on a frame without backdrop
  EXPECT_TRUE(second->get_fine_matte_estimate().valid);
  EXPECT_EQ(second->get_fine_matte_estimate().plate, found.plate);
  EXPECT_EQ(log.count("[7] VezorerIrarCommon fine matte: no backdrop found, keeping the last one\n"), 1);
}

TEST_F(FineMatte, EstimateRunsOnTheFirstFrameAndEveryEighthAfter) {
  const matte::GroundTruth t = matte::make_case("hair", 64, 48);
  VezorerIrarAndroid* host = make_host(gl_image(t.composite, t.w, t.h));
  draw(host, 17);
  auto* stats = static_cast<GRFRenderNodeKeyPass*>(host->get_node("fineMatteStats"));
  auto* key = static_cast<GRFRenderNodeKeyPass*>(host->get_node("fineMatteKey"));
  EXPECT_EQ(stats->draw_count(), 3);  // frames 0, 8 and 16
  EXPECT_EQ(key->draw_count(), 17);
}

// In texture mode a frame without an estimate has no video pass: the keyer reads the input through
// the placement and writes the frame beside its result, for the next frame's temporal filter, and
// the probe reads the input the same way. Placed 1:1, scaled into bars left and right with the
// platform's flip, and into bars above and below: the keyer's frame (frame 1) is the video pass's
// (frame 0) byte for byte, and the probe is the mean grid of the drawn frame.
TEST_F(FineMatte, TextureModeKeyerWritesTheFrameTheVideoPassWouldDraw) {
  struct Case {
    int video_w, video_h, out_w, out_h;
    bool flip;
  };
  const Case cases[] = {{64, 48, 64, 48, false}, {60, 50, 64, 48, true}, {80, 50, 64, 48, false}};
  const float flip[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.video_w) + "x" + std::to_string(c.video_h) + " in " + std::to_string(c.out_w) + "x" +
                 std::to_string(c.out_h));
    const matte::GroundTruth t = matte::make_case("hair", c.video_w, c.video_h);
    VezorerIrarAndroid host(nullptr, static_cast<int>(upload(gl_image(t.composite, t.w, t.h))), nullptr, 8);
    host.set_fine_matte(true);
    host.set_video_size(c.video_w, c.video_h);
    host.set_output_size(c.out_w, c.out_h);
    const unsigned out = upload(Image(c.out_w, c.out_h));
    ASSERT_EQ(host.set_output_texid(static_cast<int>(out)), 0);
    GRF::Matrix4x4<float> m = c.flip ? GRF::matrix_from_array(flip, 16) : GRF::Matrix4x4<float>();
    ASSERT_EQ(host.draw_frame_from_texid(m), 0);
    ASSERT_TRUE(host.get_fine_matte_estimate().valid);  // frame 1 has no estimate due
    ASSERT_EQ(host.draw_frame_from_texid(m), 0);
    auto* video = static_cast<GRFRenderNodeVideo*>(host.get_node("inputRender"));
    auto* green = static_cast<GRFRenderNodeVideo*>(host.get_node("greenRender"));
    EXPECT_EQ(video->draw_count(), 1);
    EXPECT_EQ(green->draw_count(), 0);
    const std::vector<uint8_t> drawn =
        androidhost::read_texture_rgba(host.get_texture("fine_matte_frame_0")->get_texture_id(), c.out_w, c.out_h);
    const std::vector<uint8_t> keyed =
        androidhost::read_texture_rgba(host.get_texture("fine_matte_frame_1")->get_texture_id(), c.out_w, c.out_h);
    EXPECT_EQ(keyed, drawn);
    int opaque = 0, bars = 0;
    for (size_t i = 3; i < drawn.size(); i += 4) (drawn[i] ? opaque : bars)++;
    EXPECT_GT(opaque, 0);
    if (c.video_w * c.out_h != c.video_h * c.out_w) {
      EXPECT_GT(bars, 0);
    }

    GRF::GRFRenderNode* probe = host.get_node("fineMatteProbe");
    GRF::GPUTexture frame(GRF::GPU_TEXTURE_2D,
                          static_cast<int>(host.get_texture("fine_matte_frame_1")->get_texture_id()));
    GRFRenderNodeFineMatteStats mean(false, probe->get_width(), probe->get_height());
    mean.set_source_size(c.out_w, c.out_h);
    mean.add_input_texture("input_texture", &frame);
    mean.init();
    mean.render();
    const Image want = read_node(&mean);
    const Image got = read_node(probe);
    // At 1:1 the probe's taps are the drawn frame's pixels; scaled, the input's texels under them
    // (nearest), against the drawn frame's filtered ones: close on the mean.
    int worst = 0;
    double sum = 0;
    for (size_t i = 0; i < got.px.size(); ++i)
      if (i % 4 != 3) {
        worst = std::max(worst, std::abs(got.px[i] - want.px[i]));
        sum += std::abs(got.px[i] - want.px[i]);
      }
    const double mean_diff = sum / (got.px.size() / 4 * 3);
    if (c.video_w == c.out_w && c.video_h == c.out_h) {
      EXPECT_LE(worst, 1);
    } else {
      EXPECT_LE(mean_diff, 3.0);
    }
    mean.uninit();
    host.uninit_render_nodes();
  }
}

// Mean output alpha over the pixels a mask marks, in codes.
double mean_alpha(const std::vector<uint8_t>& rgba, const std::vector<bool>& mask) {
  double sum = 0;
  int n = 0;
  for (size_t i = 0; i < mask.size(); ++i)
    if (mask[i]) {
      sum += rgba[i * 4 + 3];
      ++n;
    }
  return n ? sum / n : 0;
}

TEST_F(FineMatte, NoFrameAfterTheBackdropAppearsIsKeyedAgainstAFallbackOrAnOldScene) {
  // A black first frame, then a grey box on green (1, 157, 57) with noise.
  const int w = 80, h = 60;
  std::vector<std::vector<uint8_t>> frames(12, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 255));
  std::vector<bool> green(static_cast<size_t>(w) * h);
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0, 2);
  for (int f = 0; f < 12; ++f)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        const bool box = x >= 25 && x < 55 && y >= 15 && y < 45;
        green[i] = !box;
        const int base[3] = {box ? 128 : 1, box ? 128 : 157, box ? 128 : 57};
        for (int k = 0; k < 3; ++k)
          frames[f][i * 4 + k] =
              f == 0 ? 0 : static_cast<uint8_t>(std::min(255.0, std::max(0.0, base[k] + noise(rng) + 0.5)));
      }
  std::vector<const uint8_t*> ptrs;
  for (const auto& f : frames) ptrs.push_back(f.data());
  for (bool empty_first : {false, true}) {
    SCOPED_TRACE(empty_first ? "after an empty first frame" : "texture mode");
    const auto outs = matte::key_clip_with_kit(ptrs, w, h, matte::KitMode::kFineMatte, empty_first);
    ASSERT_EQ(outs.size(), 12u);
    for (int f = 1; f < 12; ++f) EXPECT_LE(mean_alpha(outs[f], green), 8) << "frame " << f;
  }

  // The set's clips: a fade from black, a cut between two refreshes, a subject filling the first
  // frames.
  for (const char* name : {"fade", "cut", "fill"}) {
    SCOPED_TRACE(name);
    const matte::Clip clip = matte::make_clip(name, 96, 64);
    ASSERT_EQ(clip.name, name);
    std::vector<const uint8_t*> clip_frames;
    for (const matte::GroundTruth& f : clip.frames) clip_frames.push_back(f.composite.data());
    const auto outs = matte::key_clip_with_kit(clip_frames, 96, 64, matte::KitMode::kFineMatte);
    const matte::ClipScores cs = matte::score_clip(clip, outs);
    EXPECT_EQ(cs.late_frames, 0);
    EXPECT_LE(cs.worst_backdrop, 8);
    EXPECT_LE(cs.sad, 1.0);
  }
}

TEST_F(FineMatte, SurfaceModeStartKeysTheFirstPictureAgainstItsOwnBackdrop) {
  const matte::GroundTruth t = matte::make_case("hair", 64, 48);
  const Image frame = gl_image(t.composite, t.w, t.h);
  GLuint oes = 0;
  glGenTextures(1, &oes);
  ASSERT_TRUE(bind_external(upload(Image(t.w, t.h)), oes));  // the still empty texture
  auto input = std::make_shared<GRF::GPUTexture>(GRF::GPU_TEXTURE_OES, static_cast<int>(oes));
  VezorerIrarCommon common(1);
  common.set_fine_matte(true);
  common.set_video_size(t.w, t.h);
  common.init_render_nodes(RENDER_MODE_SURFACE, input, t.w, t.h);
  common.process_render_nodes(RENDER_MODE_SURFACE, input, t.w, t.h);
  EXPECT_FALSE(common.get_fine_matte_estimate().valid);
  ASSERT_TRUE(bind_external(upload(frame), oes));
  common.process_render_nodes(RENDER_MODE_SURFACE, input, t.w, t.h);
  EXPECT_TRUE(common.get_fine_matte_estimate().valid);
  const Image got = read_surface(t.w, t.h);  // rows bottom-up
  double sum = 0;
  int n = 0;
  for (int y = 0; y < t.h; ++y)
    for (int x = 0; x < t.w; ++x)
      if (t.alpha[static_cast<size_t>(t.h - 1 - y) * t.w + x] == 0) {
        sum += got.at(x, y)[3];
        ++n;
      }
  ASSERT_GT(n, 0);
  EXPECT_LE(sum / n, 8);
  common.uninit_render_nodes();
}

TEST_F(FineMatte, ACutReestimatesAtOnceAndAStillPictureDoesNot) {
  const matte::GroundTruth a = matte::make_case("veil", 64, 48), b = matte::make_case("blue", 64, 48);
  VezorerIrarAndroid* host = make_host(gl_image(a.composite, a.w, a.h));
  draw(host, 3);
  ASSERT_NE(host->get_node("fineMatteStats"), nullptr);
  auto* stats = static_cast<GRFRenderNodeKeyPass*>(host->get_node("fineMatteStats"));
  EXPECT_EQ(stats->draw_count(), 1);
  ASSERT_EQ(host->set_input_texid(static_cast<int>(upload(gl_image(b.composite, b.w, b.h)))), 0);
  draw(host, 1);
  EXPECT_EQ(stats->draw_count(), 2);
  EXPECT_EQ(host->get_fine_matte_estimate().screen, 2);
  draw(host, 3);
  EXPECT_EQ(stats->draw_count(), 2);
}

// ---- the graph ----

TEST_F(FineMatte, DefaultModeIsUntouchedAndTheSettingActsAtTheNextFrame) {
  const matte::GroundTruth t = matte::make_case("hair", 64, 48);
  const Image frame = gl_image(t.composite, t.w, t.h);
  VezorerIrarAndroid* plain = make_host(frame, false);
  EXPECT_FALSE(plain->get_fine_matte());
  draw(plain, 3);
  EXPECT_EQ(plain->get_node("fineMatteKey"), nullptr);
  const Image want = output_of(0, t.w, t.h);

  VezorerIrarAndroid* switched = make_host(frame, false);
  draw(switched, 1);
  switched->set_fine_matte(true);
  EXPECT_TRUE(switched->get_fine_matte());
  EXPECT_EQ(switched->get_node("fineMatteKey"), nullptr);  // nothing happens before the next frame
  draw(switched, 2);
  ASSERT_NE(switched->get_node("fineMatteKey"), nullptr);
  EXPECT_NE(switched->get_node("fineMatteKey")->get_canvas(), nullptr);
  EXPECT_EQ(switched->get_node("colorKeyStep1")->get_canvas(), nullptr);  // the default chain is not drawn
  const Image fine = output_of(1, t.w, t.h);
  EXPECT_NE(fine.px, want.px);
  switched->set_fine_matte(false);
  // Off again: a fresh default graph, whose automatic key colour runs as on a new host.
  switched->set_auto_calculate(true);
  draw(switched, 3);
  EXPECT_EQ(switched->get_node("fineMatteKey"), nullptr);
  EXPECT_NE(switched->get_node("colorKeyStep2Vert")->get_canvas(), nullptr);
  EXPECT_EQ(output_of(1, t.w, t.h).px, want.px);  // bit for bit the default chain's picture
}

TEST_F(FineMatte, SurfaceModeDrawsTheSamePictureIntoTheSurface) {
  const matte::GroundTruth t = matte::make_case("veil", 48, 48);
  const Image frame = gl_image(t.composite, t.w, t.h);
  VezorerIrarAndroid* host = make_host(frame);
  draw(host, 1);
  const Image want = output_of(0, t.w, t.h);

  GLuint oes = 0;
  glGenTextures(1, &oes);
  ASSERT_TRUE(bind_external(upload(frame), oes));
  auto input = std::make_shared<GRF::GPUTexture>(GRF::GPU_TEXTURE_OES, static_cast<int>(oes));
  VezorerIrarCommon common(1);
  common.set_fine_matte(true);
  common.set_video_size(t.w, t.h);
  common.init_render_nodes(RENDER_MODE_SURFACE, input, t.w, t.h);
  EXPECT_TRUE(common.get_node("fineMatteCleanVert")->is_screen());
  common.process_render_nodes(RENDER_MODE_SURFACE, input, t.w, t.h);
  const Image got = read_surface(t.w, t.h);
  int worst = 0;
  for (size_t i = 0; i < got.px.size(); ++i) worst = std::max(worst, std::abs(got.px[i] - want.px[i]));
  EXPECT_LE(worst, 1);
  common.uninit_render_nodes();
}

TEST_F(FineMatte, SwitchingFromAnotherThreadWhileFramesAreDrawn) {
  const matte::GroundTruth t = matte::make_case("hair", 64, 48);
  VezorerIrarAndroid* host = make_host(gl_image(t.composite, t.w, t.h), false);
  std::atomic<bool> done{false};
  std::thread app([&] {
    for (int i = 0; !done.load(); ++i) {
      host->set_fine_matte(i % 3 != 0);
      if (i % 5 == 0) host->set_key_color(40, 170, 60, 255);
      if (i % 7 == 0) host->set_auto_calculate(true);
      (void)host->get_fine_matte_estimate();
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 40; ++i) ASSERT_EQ(host->draw_frame_from_texid(identity_), 0);
  done.store(true);
  app.join();
  host->set_fine_matte(true);
  draw(host, 1);
  ASSERT_NE(host->get_node("fineMatteKey"), nullptr);
  EXPECT_TRUE(host->get_fine_matte_estimate().valid);
}

// ---- quality on small cases of the set ----

TEST_F(FineMatte, BeatsTheDefaultModeOnSadAndGradBySetMargins) {
  // Fine-matte SAD at most 0.3 times, Grad at most 0.1 times the default mode's.
  for (const char* name : {"hair", "veil", "blue"}) {
    SCOPED_TRACE(name);
    const matte::GroundTruth t = matte::make_case(name, 128, 96);
    const matte::KitResult parts = matte::key_with_kit(t.composite.data(), t.w, t.h, matte::KitMode::kParts);
    const matte::KitResult fine = matte::key_with_kit(t.composite.data(), t.w, t.h, matte::KitMode::kFineMatte);
    ASSERT_FALSE(parts.rgba.empty());
    ASSERT_FALSE(fine.rgba.empty());
    const matte::Scores p = matte::score(t, parts.rgba.data());
    const matte::Scores f = matte::score(t, fine.rgba.data());
    SCOPED_TRACE("SAD " + std::to_string(f.sad) + " vs " + std::to_string(p.sad) + ", Grad " + std::to_string(f.grad) +
                 " vs " + std::to_string(p.grad));
    EXPECT_LE(f.sad, 0.3 * p.sad);
    EXPECT_LE(f.grad, 0.1 * p.grad);
    EXPECT_LE(f.spill, p.spill + 0.01);
  }
}

// ---- 4:2:0 input ----

// RGBA to limited-range BT.709 4:2:0 with centre-sited chroma (each sample the mean of its 2 x 2
// block), as an encoder's conversion gives it.
struct Planes {
  int w, h;
  std::vector<uint8_t> y, cb, cr;
};
Planes to_420(const std::vector<uint8_t>& rgba, int w, int h) {
  Planes p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h), {}, {}};
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  p.cb.assign(static_cast<size_t>(cw) * ch, 0);
  p.cr.assign(p.cb.size(), 0);
  std::vector<double> sb(p.cb.size()), sr(p.cb.size()), n(p.cb.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* c = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      const double r = c[0], g = c[1], b = c[2];
      const double yy = 0.2126 * r + 0.7152 * g + 0.0722 * b;
      p.y[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::lround(16 + yy * 219 / 255));
      const size_t j = static_cast<size_t>(y / 2) * cw + x / 2;
      sb[j] += (b - yy) / 1.8556;
      sr[j] += (r - yy) / 1.5748;
      n[j] += 1;
    }
  for (size_t j = 0; j < p.cb.size(); ++j) {
    p.cb[j] = static_cast<uint8_t>(std::lround(128 + sb[j] / n[j] * 224 / 255));
    p.cr[j] = static_cast<uint8_t>(std::lround(128 + sr[j] / n[j] * 224 / 255));
  }
  return p;
}
std::vector<uint8_t> from_420(const Planes& p, float sigma) {
  std::vector<uint8_t> out(static_cast<size_t>(p.w) * p.h * 4);
  Yuv420Format f;
  f.siting = ChromaSiting::kCenter;
  const int cw = (p.w + 1) / 2;
  yuv420_to_rgba(p.y.data(), p.w, p.cb.data(), cw, p.cr.data(), cw, p.w, p.h, f, sigma, out.data());
  return out;
}

TEST(ChromaUpsample, FlatColoursExactEdgesKeepTheirSide) {
  // A flat colour comes back within a step with either upsampling.
  for (const std::array<int, 3>& c : {std::array<int, 3>{40, 170, 60}, {200, 30, 90}, {255, 255, 255}, {0, 0, 0}}) {
    std::vector<uint8_t> rgba(16 * 12 * 4, 255);
    for (size_t i = 0; i < rgba.size(); i += 4)
      for (int k = 0; k < 3; ++k) rgba[i + k] = static_cast<uint8_t>(c[static_cast<size_t>(k)]);
    for (float sigma : {0.0f, kChromaLumaSigma}) {
      const std::vector<uint8_t> back = from_420(to_420(rgba, 15, 12), sigma);  // odd width: edge samples
      for (size_t i = 0; i < 15 * 12; ++i)
        for (int k = 0; k < 3; ++k) ASSERT_LE(std::abs(back[i * 4 + k] - c[static_cast<size_t>(k)]), 2) << i;
    }
  }
  // A red box on green with edges at odd columns and rows: bilinear chroma bleeds across them,
  // luma-guided chroma keeps each side's colour.
  const int w = 40, h = 30;
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool box = x >= 11 && x < 29 && y >= 7 && y < 23;
      uint8_t* px = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      px[0] = box ? 210 : 30;
      px[1] = box ? 60 : 170;
      px[2] = box ? 50 : 60;
    }
  const Planes p = to_420(rgba, w, h);
  auto error = [&](const std::vector<uint8_t>& back) {
    double worst = 0;
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(back[i * 4 + k] - rgba[i * 4 + k]) * 1.0);
    return worst;
  };
  const double plain = error(from_420(p, 0.0f)), guided = error(from_420(p, kChromaLumaSigma));
  EXPECT_GT(plain, 40);
  EXPECT_LE(guided, 6);
}

// A dark strand on green 3 pixels from the edge of a red box: every chroma window around the
// strand also holds the box, and no line of luma fits three colours. The pixels of strand and
// screen take the lines of the windows without the box.
TEST(ChromaUpsample, AThirdColourNearbyDoesNotSpoilAStrand) {
  const int w = 40, h = 24;
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      const std::array<uint8_t, 3> c = x >= 24   ? std::array<uint8_t, 3>{210, 60, 50}
                                       : x == 20 ? std::array<uint8_t, 3>{60, 40, 30}
                                                 : std::array<uint8_t, 3>{30, 170, 60};
      for (int k = 0; k < 3; ++k) px[k] = c[static_cast<size_t>(k)];
    }
  const Planes p = to_420(rgba, w, h);
  auto worst_near_strand = [&](const std::vector<uint8_t>& back) {
    int worst = 0;
    for (int y = 2; y < h - 2; ++y)
      for (int x = 16; x <= 22; ++x)
        for (int k = 0; k < 3; ++k) {
          const size_t i = (static_cast<size_t>(y) * w + x) * 4 + static_cast<size_t>(k);
          worst = std::max(worst, std::abs(back[i] - rgba[i]));
        }
    return worst;
  };
  EXPECT_GT(worst_near_strand(from_420(p, 0.0f)), 40);
  EXPECT_LE(worst_near_strand(from_420(p, kChromaLumaSigma)), 4);
}

TEST_F(FineMatte, FourTwoZeroWithLumaGuidedChromaKeysCloserToFourFourFour) {
  // Hair: bilinear chroma loses the strands' colour, the luma-guided chroma brings it back. The
  // spill case (several colours meet within a chroma window): no worse than bilinear.
  const struct {
    const char* name;
    double most_of_bilinear;
  } cases[] = {{"hair", 0.5}, {"spill", 1.15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const matte::GroundTruth t = matte::make_case(c.name, 128, 96);
    const Planes p = to_420(t.composite, t.w, t.h);
    const std::vector<uint8_t> plain = from_420(p, 0.0f), guided = from_420(p, kChromaLumaSigma);
    auto sad = [&](const std::vector<uint8_t>& in) {
      const matte::KitResult r = matte::key_with_kit(in.data(), t.w, t.h, matte::KitMode::kFineMatte);
      EXPECT_FALSE(r.rgba.empty());
      return r.rgba.empty() ? 1e9 : matte::score(t, r.rgba.data()).sad;
    };
    const double full = sad(t.composite), s_plain = sad(plain), s_guided = sad(guided);
    SCOPED_TRACE("4:4:4 " + std::to_string(full) + ", bilinear " + std::to_string(s_plain) + ", guided " +
                 std::to_string(s_guided));
    EXPECT_GT(s_plain, full);  // 4:2:0 costs something at all
    EXPECT_LE(s_guided, c.most_of_bilinear * s_plain);
  }
}

// ---- the estimator on constructed grids ----

std::vector<uint8_t> grid_of(int w, int h, const std::function<std::array<int, 4>(int, int)>& f) {
  std::vector<uint8_t> g(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto c = f(x, y);
      for (int k = 0; k < 4; ++k) g[(static_cast<size_t>(y) * w + x) * 4 + k] = static_cast<uint8_t>(c[k]);
    }
  return g;
}

TEST(FineMatteEstimate, PlatesNoiseAndGridSize) {
  int gw = 0, gh = 0;
  fine_matte_grid_size(1920, 1080, &gw, &gh);
  EXPECT_EQ(gw, 120);
  EXPECT_EQ(gh, 68);
  fine_matte_grid_size(128, 96, &gw, &gh);
  EXPECT_EQ(gw, 32);
  EXPECT_EQ(gh, 24);
  fine_matte_grid_size(2, 2, &gw, &gh);
  EXPECT_EQ(gw, 1);
  EXPECT_EQ(gh, 1);

  // A backdrop whose green falls from left to right, with a red block in the middle; the noise
  // channel says 4 x mean |neighbour difference| = 8 steps.
  const int w = 24, h = 16;
  auto block = [](int x, int y) { return x >= 8 && x < 16 && y >= 4 && y < 12; };
  const std::vector<uint8_t> g = grid_of(w, h, [&](int x, int y) -> std::array<int, 4> {
    if (block(x, y)) return {200, 40, 30, 40};
    return {40, 200 - 2 * x, 60, 8};
  });
  const FineMatteEstimate e = estimate_fine_matte(g.data(), g.data(), w, h, nullptr);
  ASSERT_TRUE(e.valid);
  EXPECT_EQ(e.screen, 1);
  EXPECT_EQ(e.backdrop_cells, w * h - 64);
  EXPECT_NEAR(e.noise, 1.4 * (8 / 255.0 / 4) / 1.1284, 1e-4);
  EXPECT_NEAR(e.threshold, 3 * e.noise / e.strength, 1e-4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* b = &e.plate[(static_cast<size_t>(y) * w + x) * 4];
      const uint8_t* f = &e.fg_plate[(static_cast<size_t>(y) * w + x) * 4];
      // Under the block the plate is filled in from the backdrop around it.
      EXPECT_NEAR(b[0], 40, 1);
      EXPECT_NEAR(b[1], 200 - 2 * x, block(x, y) ? 12 : 1);
      EXPECT_NEAR(b[2], 60, 1);
      // The foreground plate is the block's colour everywhere; solid only inside it.
      EXPECT_EQ(f[0], 200);
      EXPECT_EQ(f[1], 40);
      const bool interior = x >= 9 && x < 15 && y >= 5 && y < 11;
      if (interior) {
        EXPECT_EQ(f[3], 255);
      } else if (!block(x, y)) {
        EXPECT_EQ(f[3], 0);
      }
    }

  // No backdrop at all: invalid, both plates the given key colour.
  const std::vector<uint8_t> red = grid_of(8, 8, [](int, int) -> std::array<int, 4> { return {200, 40, 30, 4}; });
  const float prior[3] = {0.1f, 0.2f, 0.8f};
  const FineMatteEstimate none = estimate_fine_matte(red.data(), red.data(), 8, 8, prior);
  EXPECT_FALSE(none.valid);
  EXPECT_EQ(none.screen, 2);
  ASSERT_EQ(none.plate.size(), 8u * 8u * 4u);
  EXPECT_EQ(none.plate[0], 26);
  EXPECT_EQ(none.plate[2], 204);
  EXPECT_EQ(none.fg_plate[2], 204);
  EXPECT_EQ(none.fg_plate[3], 0);  // nothing solid
}

// ---- the ground-truth set and the scorer ----

TEST(FineMatteEstimate, StillRefreshMovesPartOfTheWayAndOnlyBetweenLikeEstimates) {
  FineMatteEstimate a, b;
  for (FineMatteEstimate* e : {&a, &b}) {
    e->valid = true;
    e->grid_w = 2;
    e->grid_h = 1;
  }
  a.plate = {0, 100, 0, 255, 0, 100, 0, 255};
  b.plate = {0, 200, 0, 255, 40, 100, 0, 0};
  a.fg_plate = {200, 0, 0, 255, 200, 0, 0, 255};
  b.fg_plate = {100, 0, 0, 255, 200, 0, 0, 255};
  a.threshold = 0.04f;
  b.threshold = 0.08f;
  a.key[1] = 0.4f;
  b.key[1] = 0.8f;
  const FineMatteEstimate m = blend_fine_matte_estimates(a, b, 0.25f);
  EXPECT_EQ(m.plate, (std::vector<uint8_t>{0, 125, 0, 255, 10, 100, 0, 191}));
  EXPECT_EQ(m.fg_plate, (std::vector<uint8_t>{175, 0, 0, 255, 200, 0, 0, 255}));
  EXPECT_FLOAT_EQ(m.threshold, 0.05f);
  EXPECT_FLOAT_EQ(m.key[1], 0.5f);
  // Different screens, grids or an invalid side: the new estimate alone.
  FineMatteEstimate blue = b;
  blue.screen = 2;
  EXPECT_EQ(blend_fine_matte_estimates(a, blue, 0.25f).plate, b.plate);
  FineMatteEstimate wide = b;
  wide.grid_w = 1;
  wide.grid_h = 2;
  EXPECT_EQ(blend_fine_matte_estimates(a, wide, 0.25f).plate, b.plate);
  FineMatteEstimate none = a;
  none.valid = false;
  EXPECT_EQ(blend_fine_matte_estimates(none, b, 0.25f).plate, b.plate);
}

TEST(MatteSet, DeterministicConsistentAndWithFineHair) {
  const matte::GroundTruth a = matte::make_case("hair", 160, 120);
  const matte::GroundTruth b = matte::make_case("hair", 160, 120);
  EXPECT_EQ(a.composite, b.composite);
  EXPECT_EQ(a.alpha, b.alpha);
  EXPECT_TRUE(matte::make_case("no such case", 160, 120).name.empty());
  EXPECT_EQ(matte::case_names().size(), 9u);
  // Hair strands: many pixels of fractional alpha between 13 and 147 (0.05 to 0.58), away from the head.
  int strands = 0;
  for (uint8_t v : a.alpha) strands += v >= 13 && v <= 147;
  EXPECT_GT(strands, 300);
  // The composite is the compositing equation of the truth plus sensor noise of 1.5 steps.
  double sum = 0, sum2 = 0;
  for (size_t i = 0; i < a.alpha.size(); ++i) {
    const double al = a.alpha[i] / 255.0;
    for (int k = 0; k < 3; ++k) {
      const double want = al * a.fg[i * 4 + k] + (1 - al) * a.backdrop[i * 4 + k];
      const double d = a.composite[i * 4 + k] - want;
      sum += d;
      sum2 += d * d;
    }
  }
  const double n = 3.0 * a.alpha.size();
  EXPECT_NEAR(sum / n, 0.0, 0.1);
  EXPECT_NEAR(std::sqrt(sum2 / n), 1.5, 0.4);
}

TEST(MatteScore, ZeroForTheTruthAndKnownValuesForKnownErrors) {
  const matte::GroundTruth t = matte::make_case("defocus", 96, 64);
  std::vector<uint8_t> perfect = t.fg;
  const matte::Scores z = matte::score(t, perfect.data());
  EXPECT_EQ(z.sad, 0);
  EXPECT_EQ(z.mse, 0);
  EXPECT_NEAR(z.grad, 0, 1e-12);
  EXPECT_EQ(z.fg, 0);
  EXPECT_EQ(z.spill, 0);
  // Alpha 51 steps (0.2) too high where the truth is 0: SAD = 0.2 n / 1000, MSE = 0.04 share * 1000.
  std::vector<uint8_t> off = t.fg;
  size_t zeros = 0;
  for (size_t i = 0; i < t.alpha.size(); ++i)
    if (t.alpha[i] == 0) off[i * 4 + 3] = 51, ++zeros;
  const matte::Scores s = matte::score(t, off.data());
  EXPECT_NEAR(s.sad, 0.2 * zeros / 1000, 1e-9);
  EXPECT_NEAR(s.mse, 0.04 * zeros / t.alpha.size() * 1000, 1e-9);
  EXPECT_GT(s.grad, 0);  // the step at the objects' outline changed
  // Green added to every kept foreground pixel: the spill score sees it, in 8-bit steps.
  std::vector<uint8_t> green = t.fg;
  for (size_t i = 0; i < t.alpha.size(); ++i)
    if (t.alpha[i]) green[i * 4 + 1] = 255;
  EXPECT_GT(matte::score(t, green.data()).spill, 50);
  // The gradient filters: a unit step has the same peak magnitude in x and y.
  std::vector<double> step_x(32 * 32), step_y(32 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      step_x[static_cast<size_t>(y) * 32 + x] = x >= 16;
      step_y[static_cast<size_t>(y) * 32 + x] = y >= 16;
    }
  const auto gx = matte::gradient_magnitude(step_x, 32, 32), gy = matte::gradient_magnitude(step_y, 32, 32);
  EXPECT_NEAR(*std::max_element(gx.begin(), gx.end()), *std::max_element(gy.begin(), gy.end()), 1e-12);
  EXPECT_GT(*std::max_element(gx.begin(), gx.end()), 0.5);
}

}  // namespace
// ---- orientation ----

// The statistics grids of a mirrored picture are the mirrored grids to the bit: the estimate's
// thresholds (backdrop membership, solid cells) would otherwise flip on a one-step difference.
// Cells of 4 and 7 pixels, with 2 and 4 taps a side.
TEST_F(FineMatte, AMirroredPictureGivesTheMirroredGridsExactly) {
  for (const auto& size : {std::pair{160, 120}, std::pair{448, 448}}) {
    const matte::GroundTruth t = matte::make_case("vignette", size.first, size.second);
    const Image straight = gl_image(t.composite, t.w, t.h);
    VezorerIrarAndroid* a = make_host(straight);
    draw(a, 1);
    const Image grids[2] = {read_node(a->get_node("fineMatteStats")), read_node(a->get_node("fineMatteStatsBackdrop"))};
    const int gw = grids[0].w, gh = grids[0].h;
    SCOPED_TRACE(std::to_string(t.w) + "x" + std::to_string(t.h) + ", " +
                 std::to_string(fine_ref::taps_for_cell(static_cast<double>(t.w) / gw)) + " taps");
    ASSERT_EQ(t.w % gw, 0);  // whole cells: a mirrored cell covers the mirrored pixels
    ASSERT_EQ(t.h % gh, 0);
    // The grids themselves: the reference's colours within a step.
    int ref_off = 0;
    for (int y = 0; y < gh; ++y)
      for (int x = 0; x < gw; ++x)
        for (int g = 0; g < 2; ++g)
          ref_off += byte_diff(grids[g].at(x, y), fine_ref::stats_cell(straight, gw, gh, x, y, g == 1), 0, 2) > 1;
    EXPECT_EQ(ref_off, 0);
    for (bool top_to_bottom : {false, true}) {
      SCOPED_TRACE(top_to_bottom ? "top to bottom" : "left to right");
      Image flipped(t.w, t.h);
      for (int y = 0; y < t.h; ++y)
        for (int x = 0; x < t.w; ++x)
          std::memcpy(flipped.at(top_to_bottom ? x : t.w - 1 - x, top_to_bottom ? t.h - 1 - y : y), straight.at(x, y),
                      4);
      VezorerIrarAndroid* b = make_host(flipped);
      draw(b, 1);
      const Image mirrored[2] = {read_node(b->get_node("fineMatteStats")),
                                 read_node(b->get_node("fineMatteStatsBackdrop"))};
      int off = 0;
      for (int g = 0; g < 2; ++g)
        for (int y = 0; y < gh; ++y)
          for (int x = 0; x < gw; ++x)
            off += std::memcmp(grids[g].at(x, y),
                               mirrored[g].at(top_to_bottom ? x : gw - 1 - x, top_to_bottom ? gh - 1 - y : y), 4) != 0;
      EXPECT_EQ(off, 0);
    }
    hosts_.clear();
  }
}

TEST_F(FineMatte, APictureMirroredEitherWayGivesTheMirroredMatte) {
  for (const char* name : {"hair", "uneven", "nonpure", "vignette"}) {
    const matte::GroundTruth t = matte::make_case(name, 320, 240);
    const matte::KitResult straight = matte::key_with_kit(t.composite.data(), t.w, t.h, matte::KitMode::kFineMatte);
    ASSERT_FALSE(straight.rgba.empty());
    for (bool top_to_bottom : {false, true}) {
      SCOPED_TRACE(std::string(name) + (top_to_bottom ? ", top to bottom" : ", left to right"));
      auto mirror = [&](int x, int y) {
        return top_to_bottom ? static_cast<size_t>(t.h - 1 - y) * t.w + x
                             : static_cast<size_t>(y) * t.w + (t.w - 1 - x);
      };
      std::vector<uint8_t> flipped(t.composite.size());
      for (int y = 0; y < t.h; ++y)
        for (int x = 0; x < t.w; ++x)
          std::memcpy(&flipped[mirror(x, y) * 4], &t.composite[(static_cast<size_t>(y) * t.w + x) * 4], 4);
      const matte::KitResult m = matte::key_with_kit(flipped.data(), t.w, t.h, matte::KitMode::kFineMatte);
      ASSERT_FALSE(m.rgba.empty());
      int worst = 0;
      for (int y = 0; y < t.h; ++y)
        for (int x = 0; x < t.w; ++x)
          worst = std::max(worst, std::abs(straight.rgba[(static_cast<size_t>(y) * t.w + x) * 4 + 3] -
                                           m.rgba[mirror(x, y) * 4 + 3]));
      EXPECT_LE(worst, 2);
    }
  }
}
