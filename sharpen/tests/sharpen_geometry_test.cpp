// Geometry and levels of every filter: pixel centres onto pixel centres, flat colours and ramps
// unchanged, against references drawn at the output size.
#include <kop_videoenhance/IVideoenhanceEngine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace kop_videoenhance;

namespace {

const char* const kFilters[] = {"none", "linear", "bilinear", "box", "lanczos"};

struct EngineDeleter {
  void operator()(IVideoenhanceEngine* e) const { IVideoenhanceEngine::destroy(&e); }
};
using EnginePtr = std::unique_ptr<IVideoenhanceEngine, EngineDeleter>;

EnginePtr engine(const std::string& keys) {
  IVideoenhanceEngine::set_log(0, "", false);
  static int n = 0;
  const std::string path = ::testing::TempDir() + "sharpen_geometry_" + std::to_string(n++) + ".ini";
  std::ofstream(path) << "[superresolution]\n" << keys;
  EnginePtr e(IVideoenhanceEngine::create());
  EXPECT_EQ(e->init(path), VE_OK) << keys;
  std::remove(path.c_str());
  return e;
}

SuperresolutionResponse run(IVideoenhanceEngine* e, std::vector<uint8_t>& rgb, int w, int h) {
  VideoFrameRequest req{rgb.data(), w, h, VE_PIXFMT_RGB24, 0};
  SuperresolutionResponse out;
  EXPECT_EQ(e->process(&req, 0, &out), VE_OK);
  return out;
}

// Brightness profile of a bright vertical line of Gaussian section centred at `centre` over a dark
// ground, sampled at pixel centres of a picture `width` wide in which one input pixel is `scale`
// pixels (the line is drawn in input pixels).
double line_profile(double x_out, double centre_in, double scale) {
  const double x_in = (x_out + 0.5) / scale - 0.5;
  const double sigma = 1.6;
  return 30.0 + 200.0 * std::exp(-0.5 * (x_in - centre_in) * (x_in - centre_in) / (sigma * sigma));
}

// Centroid of (value - ground) of row `y` channel `c` over [x0, x1).
double centroid(const std::vector<uint8_t>& rgb, int w, int y, int c, int x0, int x1) {
  double m = 0, mx = 0;
  for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) {
    const double v = rgb[(static_cast<size_t>(y) * w + x) * 3 + c] - 30.0;
    m += v;
    mx += v * x;
  }
  return mx / m;
}

// Lines at the left, centre and right of the input: each lies in the output where a picture drawn
// at the output size has it (the centroid of that reference), within 0.05 output pixels.
TEST(SharpenGeometry, PixelCentresMapOntoPixelCentresAtEveryScaleAndFilter) {
  const int w = 48, h = 6;
  const double centres[] = {5.3, 23.7, 42.4};
  std::vector<uint8_t> in(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double v = 30.0;
      for (double c : centres) v += line_profile(x, c, 1.0) - 30.0;
      for (int ch = 0; ch < 3; ++ch)
        in[(static_cast<size_t>(y) * w + x) * 3 + ch] = static_cast<uint8_t>(std::lround(v));
    }
  for (const char* filter : kFilters) {
    for (int scale = 2; scale <= 4; ++scale) {
      SCOPED_TRACE(std::string(filter) + " x" + std::to_string(scale));
      EnginePtr e = engine("scale = " + std::to_string(scale) + "\nfilter = " + filter + "\nsharpen = 0\n");
      SuperresolutionResponse out = run(e.get(), in, w, h);
      ASSERT_EQ(out.width, w * scale);
      const int ow = out.width;
      for (double c : centres) {
        // Reference at the output size, quantised like the engine's output.
        std::vector<uint8_t> ref(static_cast<size_t>(ow) * 3);
        for (int x = 0; x < ow; ++x) {
          double v = 30.0;
          for (double cc : centres) v += line_profile(x, cc, scale) - 30.0;
          for (int ch = 0; ch < 3; ++ch) ref[x * 3 + ch] = static_cast<uint8_t>(std::lround(v));
        }
        const double expected_x = (c + 0.5) * scale - 0.5;
        const int x0 = static_cast<int>(expected_x - 4.5 * scale), x1 = static_cast<int>(expected_x + 4.5 * scale) + 1;
        const double want = centroid(ref, ow, 0, 0, x0, x1);
        ASSERT_NEAR(want, expected_x, 0.05);  // the reference itself is centred
        for (int y : {0, out.height / 2, out.height - 1})
          for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(centroid(out.data, ow, y, ch, x0, x1), want, 0.05) << "line at " << c << ", row " << y;
      }
      // The same holds down the picture: a transposed input keeps its rows' line centred.
      std::vector<uint8_t> tin(static_cast<size_t>(w) * h * 3);
      for (int y = 0; y < w; ++y)
        for (int x = 0; x < h; ++x)
          for (int ch = 0; ch < 3; ++ch)
            tin[(static_cast<size_t>(y) * h + x) * 3 + ch] = in[(static_cast<size_t>(x) * w + y) * 3 + ch];
      SuperresolutionResponse tout = run(e.get(), tin, h, w);
      ASSERT_EQ(tout.height, w * scale);
      std::vector<uint8_t> column(static_cast<size_t>(tout.height) * 3);
      for (int y = 0; y < tout.height; ++y)
        for (int ch = 0; ch < 3; ++ch) column[y * 3 + ch] = tout.data[(static_cast<size_t>(y) * tout.width) * 3 + ch];
      for (double c : centres) {
        const double expected_y = (c + 0.5) * scale - 0.5;
        EXPECT_NEAR(centroid(column, tout.height, 0, 1, static_cast<int>(expected_y - 4.5 * scale),
                             static_cast<int>(expected_y + 4.5 * scale) + 1),
                    expected_y, 0.05)
            << "vertical line at " << c;
      }
    }
  }
}

// A flat colour is returned code for code and a ramp 0, 4, ..., 252 within one code of the ramp
// drawn at the output size, by every filter, with and without sharpening.
TEST(SharpenGeometry, FlatColoursAndRampsComeThroughEveryFilter) {
  const int w = 64, h = 5;
  std::vector<uint8_t> flat(static_cast<size_t>(w) * h * 3), ramp(flat.size());
  for (size_t i = 0; i < flat.size(); i += 3) {
    flat[i] = 128;
    flat[i + 1] = 64;
    flat[i + 2] = 200;
    const int x = static_cast<int>((i / 3) % w);
    ramp[i] = ramp[i + 1] = ramp[i + 2] = static_cast<uint8_t>(4 * x);
  }
  for (const char* filter : kFilters) {
    for (const char* sharpen :
         {"", "sharpen = 0\n", "sharpen = 2\nhalo_limit = on\n", "sharpen = 2\nhalo_limit = off\n"}) {
      for (int scale = 1; scale <= 4; ++scale) {
        SCOPED_TRACE(std::string(filter) + " x" + std::to_string(scale) + " " + sharpen);
        EnginePtr e = engine("scale = " + std::to_string(scale) + "\nfilter = " + filter + "\n" + sharpen);
        SuperresolutionResponse out = run(e.get(), flat, w, h);
        ASSERT_EQ(out.data.size(), flat.size() * scale * scale);
        for (size_t i = 0; i < out.data.size(); i += 3) {
          ASSERT_EQ(out.data[i], 128) << i / 3;
          ASSERT_EQ(out.data[i + 1], 64) << i / 3;
          ASSERT_EQ(out.data[i + 2], 200) << i / 3;
        }
        // Sharpening without its halo limit steepens the ramp's ends; the rest of the ramp holds.
        const bool free_ends = std::string(sharpen).find("off") != std::string::npos;
        out = run(e.get(), ramp, w, h);
        const int ow = w * scale;
        for (int y = 0; y < h * scale; ++y)
          for (int x = 0; x < ow; ++x) {
            const double centre = (x + 0.5) / scale - 0.5;
            // Point sampling repeats input pixels; the interpolating filters draw the ramp.
            const double ideal =
                std::string(filter) == "none" ? 4.0 * std::floor(centre + 0.5) : 4.0 * std::clamp(centre, 0.0, 63.0);
            if (free_ends && (centre < 2.0 || centre > 61.0)) continue;
            for (int ch = 0; ch < 3; ++ch)
              ASSERT_NEAR(out.data[(static_cast<size_t>(y) * ow + x) * 3 + ch], ideal, 1.0) << x << "," << y;
          }
      }
    }
  }
}

// The halo limit bounds the rim sharpening leaves beside a soft edge: none with a margin of 0, at
// most the margin's share of the local range otherwise; without the limit the rim is larger.
TEST(SharpenGeometry, HaloLimitBoundsTheRim) {
  const int w = 24, h = 3;
  std::vector<uint8_t> in(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int v = x < 10 ? 50 : x > 12 ? 200 : 50 + (x - 9) * 150 / 4;  // 50 .. 200 over four pixels
      for (int c = 0; c < 3; ++c) in[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(v);
    }
  struct Case {
    const char* keys;
    int lo, hi;       // the output stays within [lo, hi]
    bool overshoots;  // and leaves [50, 200]
  } cases[] = {
      {"halo_limit = on\nhalo_margin = 0\n", 50, 200, false},
      {"halo_limit = on\nhalo_margin = 0.25\n", 50 - 38, 200 + 38, true},
      {"halo_limit = off\n", 0, 255, true},
  };
  int rim[3] = {0, 0, 0};  // per case: how far the output leaves [50, 200]
  for (int i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.keys);
    EnginePtr e = engine(std::string("scale = 2\nfilter = bilinear\nsharpen = 2\n") + c.keys);
    SuperresolutionResponse out = run(e.get(), in, w, h);
    const auto [mn, mx] = std::minmax_element(out.data.begin(), out.data.end());
    EXPECT_GE(*mn, c.lo);
    EXPECT_LE(*mx, c.hi);
    EXPECT_EQ(*mn < 50 || *mx > 200, c.overshoots) << static_cast<int>(*mn) << " .. " << static_cast<int>(*mx);
    rim[i] = std::max(50 - *mn, *mx - 200);
  }
  EXPECT_GT(rim[2], rim[1]);
  for (const char* bad : {"halo_limit = yes\n", "halo_margin = 1.5\n", "halo_margin = -0.1\n", "filter = lanczos4\n"}) {
    EnginePtr e(IVideoenhanceEngine::create());
    const std::string path = ::testing::TempDir() + "sharpen_geometry_bad.ini";
    std::ofstream(path) << "[superresolution]\n" << bad;
    EXPECT_EQ(e->init(path), VE_ERR_CONFIG_RANGE) << bad;
  }
}

// A CPU reference in doubles: the input sharpened as documented (3x3 binomial blur, clamped to the
// 3x3 range widened by the margin with the halo limit; margin < 0: no limit), then lanczos3 or linear weights
// normalised per output pixel, along x then y, with centred geometry and repeated edges.
std::vector<uint8_t> reference_upscale(const std::vector<uint8_t>& in, int w, int h, int s, bool lanczos, double amount,
                                       double margin) {
  auto at = [&](const std::vector<double>& p, int pw, int ph, int x, int y, int c) {
    return p[(static_cast<size_t>(std::clamp(y, 0, ph - 1)) * pw + std::clamp(x, 0, pw - 1)) * 3 + c];
  };
  std::vector<double> src(in.begin(), in.end()), sharp(src.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        double blur = 0, lo = 255, hi = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const double v = at(src, w, h, x + dx, y + dy, c);
            blur += v * (dx ? 1 : 2) * (dy ? 1 : 2) / 16.0;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
          }
        const double v0 = at(src, w, h, x, y, c);
        double v = v0 + amount * (v0 - blur);
        // The engine takes the margin in 1/256 steps and whole codes.
        const double m = std::floor((hi - lo) * std::lround(margin * 256) / 256.0);
        if (margin >= 0) v = std::clamp(v, lo - m, hi + m);
        sharp[(static_cast<size_t>(y) * w + x) * 3 + c] = std::clamp(v, 0.0, 255.0);
      }
  auto kernel = [&](double t) {
    t = std::fabs(t);
    if (!lanczos) return std::max(0.0, 1.0 - t);
    if (t >= 3) return 0.0;
    if (t < 1e-9) return 1.0;
    const double a = M_PI * t;
    return 3 * std::sin(a) * std::sin(a / 3) / (a * a);
  };
  // Resamples along x (rows of pw pixels) into ow = pw * s.
  auto along_x = [&](const std::vector<double>& p, int pw, int ph) {
    std::vector<double> o(static_cast<size_t>(pw) * s * ph * 3);
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw * s; ++x) {
        const double centre = (x + 0.5) / s - 0.5;
        for (int c = 0; c < 3; ++c) {
          double sum = 0, wsum = 0;
          for (int i = static_cast<int>(std::floor(centre)) - 3; i <= static_cast<int>(std::floor(centre)) + 4; ++i) {
            const double k = kernel(i - centre);
            sum += k * at(p, pw, ph, i, y, c);
            wsum += k;
          }
          o[(static_cast<size_t>(y) * pw * s + x) * 3 + c] = sum / wsum;
        }
      }
    return o;
  };
  auto transpose = [](const std::vector<double>& p, int pw, int ph) {
    std::vector<double> o(p.size());
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x)
        for (int c = 0; c < 3; ++c)
          o[(static_cast<size_t>(x) * ph + y) * 3 + c] = p[(static_cast<size_t>(y) * pw + x) * 3 + c];
    return o;
  };
  const std::vector<double> rows = along_x(sharp, w, h);
  const std::vector<double> cols = along_x(transpose(rows, w * s, h), h, w * s);
  const std::vector<double> full = transpose(cols, h * s, w * s);
  std::vector<uint8_t> out(full.size());
  for (size_t i = 0; i < full.size(); ++i) out[i] = static_cast<uint8_t>(std::lround(std::clamp(full[i], 0.0, 255.0)));
  return out;
}

// Pictures large enough to be split over the machine's threads, against the CPU reference.
TEST(SharpenGeometry, LargePicturesMatchTheReference) {
  const int w = 330, h = 250;
  std::vector<uint8_t> in(static_cast<size_t>(w) * h * 3);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        // Smooth shapes, hard edges and some noise.
        const double v = 128 + 90 * std::sin(x * 0.11 + c) * std::cos(y * 0.07) + ((x / 17 + y / 13) % 2 ? 30 : -30) +
                         static_cast<int>((seed >> 24) % 21) - 10;
        in[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
      }
  struct Case {
    const char* keys;
    int scale;
    bool lanczos;
    double amount;
    double margin;
  } cases[] = {
      {"", 2, true, 0.2, 0.1},
      {"filter = lanczos\nsharpen = 1.5\nhalo_limit = off\n", 3, true, 1.5, -1},
      {"filter = bilinear\nsharpen = 0.7\nhalo_limit = on\n", 4, false, 0.7, 0},
      {"filter = lanczos\nsharpen = 2\nhalo_margin = 0.5\n", 2, true, 2, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    EnginePtr e = engine("scale = " + std::to_string(c.scale) + "\n" + c.keys);
    SuperresolutionResponse out = run(e.get(), in, w, h);
    const std::vector<uint8_t> ref = reference_upscale(in, w, h, c.scale, c.lanczos, c.amount, c.margin);
    ASSERT_EQ(out.data.size(), ref.size());
    int worst = 0;
    size_t where = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      const int d = std::abs(out.data[i] - ref[i]);
      if (d > worst) {
        worst = d;
        where = i;
      }
    }
    EXPECT_LE(worst, 1) << "pixel " << (where / 3) % (w * c.scale) << "," << (where / 3) / (w * c.scale);
  }
}

}  // namespace
