// The upscale sheet's columns: each round trip rebuilt here from the input (area means, the
// engine and libswscale called by the test), its PSNR and edge contrast recomputed from the
// pictures and found in the caption; the kit column named after the mode the run's
// configuration gives; the learned column apart from the default one.
#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <kop_videoenhance/IVideoenhanceEngine.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "clips.h"
#include "sheet.h"

namespace {

using Pixels = std::vector<uint8_t>;

// A photograph-like test frame: soft gradients, hard-edged discs and bars, a little noise;
// `shift` moves the content so that two shots differ.
Pixels test_frame(int w, int h, int shift) {
  Pixels p(static_cast<size_t>(w) * h * 4);
  std::mt19937 rng(7 + shift);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = x + shift, v = y;
      double r = 90 + 60 * std::sin(u * 0.21) + 40 * std::cos(v * 0.13);
      double g = 120 + 50 * std::sin((u + v) * 0.17);
      double b = 100 + 70 * std::cos(u * 0.05 - v * 0.31);
      const double dx = u - w * 0.4, dy = v - h * 0.5;
      if (dx * dx + dy * dy < h * h * 0.08) r = 235, g = 200, b = 40;  // a disc
      if (static_cast<int>(u) % 11 < 2) r = g = b = 20;                // thin dark bars
      const double c[3] = {r, g, b};
      for (int k = 0; k < 3; ++k)
        p[(static_cast<size_t>(y) * w + x) * 4 + k] =
            static_cast<uint8_t>(std::lround(std::clamp(c[k] + noise(rng), 0.0, 255.0)));
      p[(static_cast<size_t>(y) * w + x) * 4 + 3] = 255;
    }
  return p;
}

Pixels top_left(const Pixels& p, int w, int cw, int ch) {
  Pixels out;
  for (int y = 0; y < ch; ++y)
    out.insert(out.end(), p.begin() + static_cast<long>(y) * w * 4, p.begin() + (static_cast<long>(y) * w + cw) * 4);
  return out;
}

// The mean of each s x s block, rounded half up.
Pixels block_means(const Pixels& p, int w, int h, int s) {
  Pixels out;
  for (int y = 0; y + s <= h; y += s)
    for (int x = 0; x + s <= w; x += s)
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int j = 0; j < s; ++j)
          for (int i = 0; i < s; ++i) sum += p[(static_cast<size_t>(y + j) * w + x + i) * 4 + c];
        out.push_back(static_cast<uint8_t>((2 * sum + s * s) / (2 * s * s)));
      }
  return out;
}

Pixels sws(const Pixels& p, int w, int h, int ow, int oh, int flags) {
  Pixels out(static_cast<size_t>(ow) * oh * 4);
  SwsContext* c = sws_getContext(w, h, AV_PIX_FMT_RGBA, ow, oh, AV_PIX_FMT_RGBA, flags, nullptr, nullptr, nullptr);
  const uint8_t* src[4] = {p.data()};
  const int ss[4] = {w * 4};
  uint8_t* dst[4] = {out.data()};
  const int ds[4] = {ow * 4};
  sws_scale(c, src, ss, 0, h, dst, ds);
  sws_freeContext(c);
  return out;
}

std::string write_config(int scale, const std::string& extra) {
  char name[] = "/tmp/nkvideo-sheet-test-XXXXXX";
  const int fd = mkstemp(name);
  const std::string text = "[superresolution]\nscale = " + std::to_string(scale) + "\n" + extra;
  const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) close(fd);
  return ok ? name : "";
}

Pixels engine_upscale(const std::string& config, const Pixels& rgba, int w, int h) {
  using kop_videoenhance::IVideoenhanceEngine;
  IVideoenhanceEngine* e = IVideoenhanceEngine::create();
  Pixels out;
  if (e && e->init(config) == 0) {
    std::vector<unsigned char> rgb;
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i] + 3);
    kop_videoenhance::VideoFrameRequest req{rgb.data(), w, h, kop_videoenhance::VE_PIXFMT_RGB24, 0};
    kop_videoenhance::SuperresolutionResponse resp;
    if (e->process(&req, 0, &resp) == 0)
      for (size_t i = 0; i < resp.data.size(); i += 3) {
        out.insert(out.end(), &resp.data[i], &resp.data[i] + 3);
        out.push_back(255);
      }
    e->uninit();
  }
  IVideoenhanceEngine::destroy(&e);
  return out;
}

double psnr(const Pixels& a, const Pixels& b) {
  double se = 0;
  long n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    se += (a[i] - b[i]) * (a[i] - b[i]);
    ++n;
  }
  return 10 * std::log10(255.0 * 255.0 * n / se);
}

double gradient(const Pixels& p, int w, int h) {
  auto y = [&](int x, int r) {
    const uint8_t* q = &p[(static_cast<size_t>(r) * w + x) * 4];
    return 0.2126 * q[0] + 0.7152 * q[1] + 0.0722 * q[2];
  };
  double sum = 0;
  for (int r = 0; r + 1 < h; ++r)
    for (int x = 0; x + 1 < w; ++x) sum += std::fabs(y(x + 1, r) - y(x, r)) + std::fabs(y(x, r + 1) - y(x, r));
  return sum / ((w - 1.0) * (h - 1.0));
}

int largest_difference(const Pixels& a, const Pixels& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

struct Case {
  int w, h, scale;
  std::string run_extra;  // the run's configuration beyond its scale
  std::vector<std::string> names;
  bool green_screen = false;  // the pictures of the test clips (tests/clips.h) instead of test_frame
};

class UpscaleSheet : public testing::TestWithParam<Case> {};

TEST_P(UpscaleSheet, RoundTripsAndFiguresMatchAnIndependentComputation) {
  const Case& k = GetParam();
  const int s = k.scale, w = k.w, h = k.h, ow = w * s, oh = h * s;
  const std::string run_config = write_config(s, k.run_extra), plain_config = write_config(s, ""),
                    learned_config = write_config(s, "filter = learned\n");
  ASSERT_FALSE(run_config.empty() || plain_config.empty() || learned_config.empty());

  std::vector<nkvideo::SheetShot> shots(2);
  for (int i = 0; i < 2; ++i) {
    shots[i].index = 4 * i;
    shots[i].in_rgba = k.green_screen ? nkclips::green_screen_frame(w, h, 4 * i, 8) : test_frame(w, h, 9 * i);
  }
  std::vector<nkvideo::UpscaleShot> got;
  std::string err;
  ASSERT_TRUE(nkvideo::upscale_columns(
      {&shots[0], &shots[1]}, w, h, s, run_config, [&](nkvideo::UpscaleShot& u) { got.push_back(std::move(u)); }, &err))
      << err;
  const std::string caption = nkvideo::upscale_caption(got, s);
  ASSERT_EQ(got.size(), 2u);

  // The round trip takes the largest multiples of the scale, from twice the scale a side.
  const bool trip = w / s >= 2 && h / s >= 2;
  const int rw = trip ? w / s * s : 0, rh = trip ? h / s * s : 0;
  for (int i = 0; i < 2; ++i) {
    const nkvideo::UpscaleShot& u = got[i];
    const Pixels& in = shots[i].in_rgba;
    EXPECT_EQ(u.index, 4 * i);
    EXPECT_EQ(u.ref_w, rw);
    EXPECT_EQ(u.ref_h, rh);
    ASSERT_EQ(u.columns.size(), k.names.size());
    const Pixels ref = top_left(in, w, rw, rh);
    const Pixels small = block_means(ref, rw, rh, s);
    EXPECT_EQ(nkvideo::area_downscale(ref, rw, rh, s), small);
    const nkvideo::UpscaleColumn *plain = nullptr, *learned = nullptr;
    for (size_t c = 0; c < k.names.size(); ++c) {
      const nkvideo::UpscaleColumn& col = u.columns[c];
      SCOPED_TRACE("frame " + std::to_string(u.index) + ", column " + col.name);
      EXPECT_EQ(col.name, k.names[c]);
      EXPECT_EQ(col.kit, col.name.rfind("kit", 0) == 0);
      const std::string& n = col.name;
      const bool is_plain = n == "default" || n == "kit (default)", is_learned = n == "learned" || n == "kit (learned)";
      if (is_plain) plain = &col;
      if (is_learned) learned = &col;
      // The whole frame: each method on the input (the kit's is the shot's own output).
      Pixels up = col.kit          ? Pixels()
                  : is_plain       ? engine_upscale(plain_config, in, w, h)
                  : is_learned     ? engine_upscale(learned_config, in, w, h)
                  : n == "lanczos" ? sws(in, w, h, ow, oh, SWS_LANCZOS)
                                   : sws(in, w, h, ow, oh, SWS_BILINEAR);
      EXPECT_TRUE(col.up == up);
      if (!rw) {
        EXPECT_TRUE(col.round.empty());
        continue;
      }
      // The round trip: the kit column by the engine with the run's configuration.
      const Pixels round = col.kit    ? engine_upscale(run_config, small, rw / s, rh / s)
                           : is_plain ? engine_upscale(plain_config, small, rw / s, rh / s)
                           : is_learned
                               ? engine_upscale(learned_config, small, rw / s, rh / s)
                               : sws(small, rw / s, rh / s, rw, rh, n == "lanczos" ? SWS_LANCZOS : SWS_BILINEAR);
      ASSERT_EQ(col.round.size(), ref.size());
      EXPECT_TRUE(col.round == round);
      const double db = psnr(round, ref), edge = 100 * gradient(round, rw, rh) / gradient(ref, rw, rh);
      EXPECT_NEAR(col.psnr, db, 1e-9);
      EXPECT_NEAR(col.edge, edge, 1e-9);
      // A real upscaler on this picture: well above a broken one, below identity.
      EXPECT_GT(db, 15);
      EXPECT_LT(db, 60);
      char figures[96];
      std::snprintf(figures, sizeof figures, "%s %.2f dB, %.0f %%", n.c_str(), db, edge);
      const std::string line = "frame " + std::to_string(u.index) + ":";
      const size_t at = caption.find(line);
      ASSERT_NE(at, std::string::npos) << caption;
      EXPECT_NE(caption.substr(at, caption.find('\n', at) - at).find(figures), std::string::npos)
          << figures << " not in\n"
          << caption;
    }
    // The learned mode is not the default under another name (nor a code's rounding from it).
    ASSERT_TRUE(plain && learned);
    if (!plain->kit && !learned->kit) {
      EXPECT_GE(largest_difference(plain->up, learned->up), 3);
    }
    if (rw) {
      EXPECT_GE(largest_difference(plain->round, learned->round), 3);
      EXPECT_NE(plain->psnr, learned->psnr);
    }
  }
  if (rw) {
    EXPECT_NE(caption.find("round trip at 1:1: the input, area-downscaled x" + std::to_string(s) +
                           " and upscaled back, against the input"),
              std::string::npos)
        << caption;
  } else {
    EXPECT_NE(caption.find("No round trip"), std::string::npos) << caption;
  }
  for (const std::string& p : {run_config, plain_config, learned_config}) unlink(p.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, UpscaleSheet,
    testing::Values(
        // The tool's own configuration is the default: the kit column stands for it.
        Case{64, 48, 2, "", {"kit (default)", "learned", "lanczos", "bilinear"}},
        // The default's settings written out are the default too.
        Case{64, 48, 4, "filter = lanczos\nsharpen = 0.2\n", {"kit (default)", "learned", "lanczos", "bilinear"}},
        // A learned run at x4 on a size the scale does not divide: the round trip on the top-left 64 x 48.
        Case{66, 50, 4, "filter = learned\n", {"default", "kit (learned)", "lanczos", "bilinear"}},
        // Another configuration: a column of its own beside both modes.
        Case{64, 48, 2, "filter = bilinear\n", {"kit", "default", "learned", "lanczos", "bilinear"}},
        // The green-screen clip's frames: soft, yet the learned mode is its own.
        Case{96, 54, 2, "", {"kit (default)", "learned", "lanczos", "bilinear"}, true},
        // Too small for a round trip (under twice the scale a side): the columns without figures.
        Case{7, 5, 4, "", {"kit (default)", "learned", "lanczos", "bilinear"}}),
    [](const testing::TestParamInfo<Case>& info) {
      const Case& c = info.param;
      return std::to_string(info.index) + "_" + std::to_string(c.w) + "x" + std::to_string(c.h) + "_x" +
             std::to_string(c.scale) + "_" +
             (c.names[0] == "kit"       ? "other"
              : c.names[0] == "default" ? "learned"
                                        : "default");
    });

}  // namespace
