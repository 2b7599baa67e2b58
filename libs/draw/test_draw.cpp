// The drawing module: tick choice, layout, and what can be checked in the pixels without a
// picture to compare with (size, text where a title goes, a series following its data).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "nk_draw.h"

namespace {

using nkdraw::Colour;
using nkdraw::Figure;
using nkdraw::Image;
using nkdraw::Rect;
using nkdraw::Sheet;
using nkdraw::Tick;

const uint8_t* pixel(const Image& img, int x, int y) { return &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4]; }

// Pixels in r darker than `level` in every channel (text and axes are near-black).
int dark_pixels(const Image& img, const Rect& r, int level = 110) {
  int n = 0;
  for (int y = std::max(0, static_cast<int>(r.y)); y < std::min(img.height, static_cast<int>(r.y + r.h)); ++y)
    for (int x = std::max(0, static_cast<int>(r.x)); x < std::min(img.width, static_cast<int>(r.x + r.w)); ++x) {
      const uint8_t* p = pixel(img, x, y);
      if (p[0] < level && p[1] < level && p[2] < level) ++n;
    }
  return n;
}

bool is_red(const uint8_t* p) { return p[0] > 150 && p[1] < 110 && p[2] < 110; }

std::vector<std::string> labels(const std::vector<Tick>& t) {
  std::vector<std::string> out;
  out.reserve(t.size());
  for (const Tick& k : t) out.push_back(k.label);
  return out;
}

// Width and height from a PNG file's IHDR chunk (0 when it is not a PNG).
std::pair<int, int> png_size(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  unsigned char h[24] = {};
  f.read(reinterpret_cast<char*>(h), sizeof h);
  const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!f || std::memcmp(h, sig, 8) != 0 || std::memcmp(h + 12, "IHDR", 4) != 0) return {0, 0};
  auto be = [&](int o) { return (h[o] << 24) | (h[o + 1] << 16) | (h[o + 2] << 8) | h[o + 3]; };
  return {be(16), be(20)};
}

std::string temp_path(const char* name) {
  return ::testing::TempDir() + "nkdraw_" + std::to_string(getpid()) + "_" + name;
}

TEST(NiceTicks, OneTwoFiveSteps) {
  struct Case {
    double lo, hi;
    int max;
    std::vector<std::string> want;  // negative labels start with U+2212 MINUS SIGN
  } cases[] = {
      {0, 10, 6, {"0", "2", "4", "6", "8", "10"}},
      {0, 10, 11, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
      {0, 360, 8, {"0", "50", "100", "150", "200", "250", "300", "350"}},
      {0, 1, 6, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
      {-1, 1, 5, {"\u22121.0", "\u22120.5", "0.0", "0.5", "1.0"}},
      {0.013, 0.048, 4, {"0.02", "0.03", "0.04"}},
      {1200, 4800, 5, {"2000", "3000", "4000"}},
      {-30, -5, 3, {"\u221230", "\u221220", "\u221210"}},
      {3, 3, 5, {"3"}},
  };
  for (const Case& c : cases) {
    const std::vector<Tick> t = nkdraw::nice_ticks(c.lo, c.hi, c.max);
    EXPECT_EQ(labels(t), c.want) << c.lo << ".." << c.hi << " max " << c.max;
    EXPECT_LE(static_cast<int>(t.size()), c.max);
    for (size_t i = 1; i < t.size(); ++i) {
      const double step = t[i].value - t[i - 1].value;
      const double m = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
      EXPECT_TRUE(std::fabs(m - 1) < 1e-6 || std::fabs(m - 2) < 1e-6 || std::fabs(m - 5) < 1e-6) << step;
    }
  }
  EXPECT_TRUE(nkdraw::nice_ticks(NAN, 1, 5).empty());
  EXPECT_TRUE(nkdraw::nice_ticks(0, INFINITY, 5).empty());
  EXPECT_TRUE(nkdraw::nice_ticks(2, 1, 5).empty());
  EXPECT_EQ(nkdraw::tick_label(-1e-12, 0.1), "0.0");  // never "-0.0"
  EXPECT_EQ(nkdraw::tick_label(-0.0, 1), "0");
}

TEST(Font, DejaVuSansIsFound) {
  EXPECT_NE(nkdraw::font_file().find("DejaVuSans"), std::string::npos) << nkdraw::font_file();
}

// y = x² over 0..10 in red, with a title, axis names, a legend and a caption.
Figure parabola() {
  Figure fig(480, 360);
  std::vector<double> xs, ys;
  for (int i = 0; i <= 100; ++i) {
    xs.push_back(i / 10.0);
    ys.push_back(xs.back() * xs.back());
  }
  fig.title("A parabola")
      .x_axis("distance", "m", 0, 10)
      .y_axis("area", "m²", 0, 100)
      .line(xs, ys, Colour::rgb8(220, 20, 20), "x²", 2.0)
      .legend()
      .caption("caption line");
  return fig;
}

TEST(Figure, TitleTextAndSeriesFollowItsData) {
  const Figure fig = parabola();
  const Image img = fig.render();
  ASSERT_EQ(img.width, 480);
  ASSERT_EQ(img.height, 360);
  ASSERT_EQ(img.rgba.size(), 480u * 360u * 4u);
  const Figure::Layout L = fig.layout();

  // Title: text pixels inside its box, centred, and above the plot; nothing dark beside it.
  ASSERT_GT(L.title.w, 40);
  EXPECT_GT(dark_pixels(img, L.title), 60);
  EXPECT_LT(L.title.y + L.title.h, L.plot.y);
  EXPECT_NEAR(L.title.x + L.title.w / 2, 240, 1);
  EXPECT_EQ(dark_pixels(img, Rect{0, L.title.y, L.title.x - 2, L.title.h}), 0);
  // Caption below the plot, with text.
  EXPECT_GT(L.caption.y, L.plot.y + L.plot.h);
  EXPECT_GT(dark_pixels(img, L.caption), 20);
  // Tick labels under the x axis and left of the y axis, axis names beyond them.
  EXPECT_GT(dark_pixels(img, Rect{L.plot.x, L.plot.y + L.plot.h + 6, L.plot.w, 16}), 60);
  EXPECT_GT(dark_pixels(img, Rect{L.plot.x - 40, L.plot.y, 34, L.plot.h}), 60);

  // The curve hides the bottom-left and top-right corners, so the legend goes top left.
  EXPECT_LT(L.legend.x + L.legend.w, L.plot.x + L.plot.w / 2);
  EXPECT_LT(L.legend.y + L.legend.h, L.plot.y + L.plot.h / 2);
  EXPECT_GT(dark_pixels(img, L.legend), 10);  // its text

  // Every red pixel of a column lies near the curve at that column's x.
  const nkdraw::Point origin = fig.to_pixel(0, 0), far = fig.to_pixel(10, 100);
  EXPECT_NEAR(origin.x, L.plot.x, 1e-9);
  EXPECT_NEAR(origin.y, L.plot.y + L.plot.h, 1e-9);
  EXPECT_NEAR(far.x, L.plot.x + L.plot.w, 1e-9);
  EXPECT_NEAR(far.y, L.plot.y, 1e-9);
  int columns = 0;
  for (int px = static_cast<int>(L.legend.x + L.legend.w) + 2; px < L.plot.x + L.plot.w - 2; px += 7) {
    const double x = (px + 0.5 - L.plot.x) / L.plot.w * 10;
    const double slope = std::fabs(2 * x) * L.plot.h / 100 * 10 / L.plot.w;  // pixels per pixel
    const double want = fig.to_pixel(x, x * x).y;
    int n = 0;
    double lo = 1e9, hi = -1e9;
    for (int y = static_cast<int>(L.plot.y); y < L.plot.y + L.plot.h; ++y)
      if (is_red(pixel(img, px, y))) {
        ++n;
        lo = std::min(lo, y + 0.5);
        hi = std::max(hi, y + 0.5);
      }
    ASSERT_GT(n, 0) << "no red at column " << px;
    const double reach = 2.5 + slope * 1.5;  // half the line width, stretched by the slope
    EXPECT_GT(lo, want - reach) << px;
    EXPECT_LT(hi, want + reach) << px;
    ++columns;
  }
  EXPECT_GT(columns, 30);
  // No red outside the plot except in the legend's sample.
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (is_red(pixel(img, x, y))) {
        ASSERT_TRUE(L.plot.contains(x, y) || L.legend.contains(x, y)) << x << "," << y;
      }
}

TEST(Figure, RangesFromDataWidenToTicks) {
  Figure fig(400, 300);
  fig.x_axis("t", "s").y_axis("v", "V").scatter({0.3, 4, 9.2}, {-3, 20, 47}, nkdraw::palette(0), "points");
  double lo, hi;
  fig.x_range(&lo, &hi);
  EXPECT_DOUBLE_EQ(lo, 0);
  EXPECT_DOUBLE_EQ(hi, 10);
  fig.y_range(&lo, &hi);
  EXPECT_DOUBLE_EQ(lo, -10);
  EXPECT_DOUBLE_EQ(hi, 50);
  // In a short figure the y ticks are coarser, and the data's ends widen to them.
  Figure flat(600, 220);
  flat.y_axis("difference", "°").line({0, 1, 2}, {-13, 2, 6}, nkdraw::palette(0));
  const Figure::Layout F = flat.layout();
  flat.y_range(&lo, &hi);
  ASSERT_GE(F.y_ticks.size(), 2u);
  EXPECT_DOUBLE_EQ(F.y_ticks.front().value, lo);
  EXPECT_DOUBLE_EQ(F.y_ticks.back().value, hi);
  EXPECT_LE(lo, -13);
  EXPECT_GE(hi, 6);
  // A fixed end stays where it was given; a log axis widens to decades.
  Figure g(400, 300);
  g.x_axis("t", "s", 0)
      .y_axis("luminance", "cd/m²")
      .y_scale(nkdraw::Scale::Log10)
      .line({1, 2, 3}, {0.5, 20, 700}, nkdraw::palette(1));
  g.x_range(&lo, &hi);
  EXPECT_DOUBLE_EQ(lo, 0);
  EXPECT_DOUBLE_EQ(hi, 3);
  g.y_range(&lo, &hi);
  EXPECT_DOUBLE_EQ(lo, 0.1);
  EXPECT_DOUBLE_EQ(hi, 1000);
  const Figure::Layout L = g.layout();
  EXPECT_NEAR(g.to_pixel(1, 10).y, L.plot.y + L.plot.h * 0.5, 1e-6);  // log10(10) halfway
  EXPECT_FALSE(g.render().empty());
}

TEST(Figure, CustomTicksSecondAxisAndMarkersStayApart) {
  Figure fig(640, 420);
  fig.title("PQ code with luminance marks")
      .x_axis("input", "PQ code", 0, 1)
      .y_axis("output", "PQ code", 0, 1)
      .x_ticks({{0, "0"}, {0.5, "0.5"}, {1, "1"}})
      .x2_axis("luminance", "cd/m²", {{0.0, "0"}, {0.508, "100"}, {0.751, "1000"}, {1.0, "10000"}})
      .line({0, 1}, {0, 1}, nkdraw::palette(0), "identity");
  // Three thresholds close together and two levels: their labels must not cover each other.
  fig.vmarker(0.30, "TH1").vmarker(0.31, "TH2").vmarker(0.32, "TH3").vmarker(2.0, "off the axis");
  fig.hmarker(0.70, "display peak").hmarker(0.71, "mastering peak");
  fig.legend(nkdraw::LegendPlace::Below);
  const Image img = fig.render();
  const Figure::Layout L = fig.layout();
  ASSERT_EQ(L.marker_labels.size(), 6u);
  EXPECT_EQ(L.marker_labels[3].w, 0);  // outside the range: not drawn
  for (size_t i = 0; i < L.marker_labels.size(); ++i) {
    const Rect& a = L.marker_labels[i];
    if (a.w == 0) continue;
    EXPECT_TRUE(L.plot.contains(a.x, a.y) && L.plot.contains(a.x + a.w - 1, a.y + a.h - 1)) << i;
    for (size_t j = i + 1; j < L.marker_labels.size(); ++j) {
      const Rect& b = L.marker_labels[j];
      if (b.w == 0) continue;
      const bool overlap = a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
      EXPECT_FALSE(overlap) << i << " and " << j;
    }
  }
  // The second axis' labels sit above the plot; the legend in a row under the x axis.
  EXPECT_GT(dark_pixels(img, Rect{L.plot.x, L.plot.y - 22, L.plot.w, 20}), 40);
  EXPECT_GT(L.legend.y, L.plot.y + L.plot.h + 20);
  EXPECT_GT(dark_pixels(img, L.legend), 20);
}

TEST(Figure, BadSizeOrPathFails) {
  Figure tiny(10, 10);
  EXPECT_TRUE(tiny.render().empty());
  EXPECT_FALSE(tiny.write_png(temp_path("tiny.png")));
  EXPECT_FALSE(parabola().write_png("/nonexistent-folder/x.png"));
  const std::string path = temp_path("fig.png");
  ASSERT_TRUE(parabola().write_png(path));
  EXPECT_EQ(png_size(path), std::make_pair(480, 360));
  std::remove(path.c_str());
}

std::vector<uint8_t> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  std::vector<uint8_t> v(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < v.size(); i += 4) {
    v[i] = r;
    v[i + 1] = g;
    v[i + 2] = b;
    v[i + 3] = a;
  }
  return v;
}

TEST(Sheet, PanelsTitledAndPlacedWithCheckerboardUnderTransparency) {
  const int w = 64, h = 48;
  const std::vector<uint8_t> red = solid(w, h, 255, 0, 0, 255), clear = solid(w, h, 0, 0, 255, 0);
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 0);
  for (size_t i = 1; i < rgb.size(); i += 3) rgb[i] = 200;  // green
  // A 2 x 2 picture shown 8 times larger without smoothing: four blocks.
  const uint8_t quad[16] = {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255};
  nkdraw::PanelOptions big;
  big.scale = 8;
  big.smooth = false;

  Sheet sheet(2);
  sheet.title("Sheet title")
      .add_panel(red.data(), w, h, "input")
      .add_panel(clear.data(), w, h, "keyed", true)
      .add_panel_rgb(rgb.data(), w, h, "rgb")
      .add_panel(quad, 2, 2, "x8 nearest", big)
      .add_panel(clear.data(), w, h, "clear, no checkerboard")
      .caption("key colour and settings");
  const Sheet::Layout L = sheet.layout();
  const Image img = sheet.render();
  ASSERT_EQ(img.width, L.width);
  ASSERT_EQ(img.height, L.height);
  ASSERT_EQ(L.panels.size(), 5u);
  EXPECT_GT(dark_pixels(img, L.title), 60);
  EXPECT_GT(dark_pixels(img, L.caption), 40);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_GT(dark_pixels(img, L.titles[i]), 20) << i;
    EXPECT_LT(L.titles[i].y + L.titles[i].h, L.panels[i].y + 1) << i;
  }
  // Grid order: two per row.
  EXPECT_EQ(L.panels[0].y, L.panels[1].y);
  EXPECT_GT(L.panels[1].x, L.panels[0].x + w);
  EXPECT_GT(L.panels[2].y, L.panels[0].y + h);
  EXPECT_EQ(L.panels[3].w, 16);

  auto at = [&](size_t panel, int dx, int dy) {
    return pixel(img, static_cast<int>(L.panels[panel].x) + dx, static_cast<int>(L.panels[panel].y) + dy);
  };
  for (int dy = 0; dy < h; dy += 5)
    for (int dx = 0; dx < w; dx += 5) {
      const uint8_t* p = at(0, dx, dy);
      ASSERT_TRUE(p[0] == 255 && p[1] == 0 && p[2] == 0) << dx << "," << dy;
      const uint8_t* q = at(2, dx, dy);
      ASSERT_TRUE(q[0] == 0 && q[1] == 200 && q[2] == 0) << dx << "," << dy;
      const uint8_t* e = at(4, dx, dy);
      ASSERT_TRUE(e[0] == 255 && e[1] == 255 && e[2] == 255) << dx << "," << dy;
    }
  // The transparent panel shows exactly two greys, in squares.
  const uint8_t* a = at(1, 2, 2);
  const uint8_t* b = at(1, 12, 2);
  EXPECT_EQ(a[0], a[2]);
  EXPECT_EQ(b[0], b[2]);
  EXPECT_GT(std::abs(a[0] - b[0]), 40);
  EXPECT_EQ(at(1, 12, 12)[0], a[0]);
  // Nearest-neighbour blocks of the enlarged panel.
  EXPECT_EQ(at(3, 1, 1)[0], 255);
  EXPECT_EQ(at(3, 7, 7)[0], 255);
  EXPECT_EQ(at(3, 9, 1)[0], 0);
  EXPECT_EQ(at(3, 1, 9)[0], 0);
  EXPECT_EQ(at(3, 15, 15)[0], 255);

  const std::string path = temp_path("sheet.png");
  ASSERT_TRUE(sheet.write_png(path));
  EXPECT_EQ(png_size(path), std::make_pair(L.width, L.height));
  std::remove(path.c_str());
}

TEST(Sheet, BadPanelsFail) {
  EXPECT_FALSE(Sheet(2).write_png(temp_path("empty.png")));
  Sheet bad(1);
  bad.add_panel(nullptr, 10, 10, "no pixels");
  EXPECT_TRUE(bad.render().empty());
  EXPECT_FALSE(bad.write_png(temp_path("bad.png")));
  Image wrong;
  wrong.width = 4;
  wrong.height = 4;
  wrong.rgba.resize(10);
  Sheet short_image(1);
  short_image.add_panel(wrong, "short");
  EXPECT_TRUE(short_image.render().empty());
}

TEST(AlphaAsGrey, ShowsAlphaOpaque) {
  const uint8_t in[8] = {10, 20, 30, 0, 40, 50, 60, 200};
  const std::vector<uint8_t> out = nkdraw::alpha_as_grey(in, 2, 1);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 255, 200, 200, 200, 255}));
  EXPECT_TRUE(nkdraw::alpha_as_grey(nullptr, 2, 1).empty());
}

// PSNR over the RGB channels only, and the mean luma gradient over forward differences.
TEST(PictureFigures, PsnrAndMeanGradient) {
  const int w = 4, h = 3;
  std::vector<uint8_t> a(w * h * 4), b;
  for (int i = 0; i < w * h; ++i) {
    a[i * 4] = a[i * 4 + 1] = a[i * 4 + 2] = static_cast<uint8_t>(40 * (i % w));  // grey ramp, 40 a step
    a[i * 4 + 3] = 255;
  }
  EXPECT_TRUE(std::isinf(nkdraw::psnr_rgb(a.data(), a.data(), w, h)));
  b = a;
  b[5] += 6;                                          // one channel of one pixel: MSE 36 / 36 = 1
  for (size_t i = 3; i < b.size(); i += 4) b[i] = 0;  // alpha is not compared
  EXPECT_NEAR(nkdraw::psnr_rgb(a.data(), b.data(), w, h), 10 * std::log10(255.0 * 255.0), 1e-9);
  // Grey: luma = code. Each of the (w - 1) x (h - 1) pixels has 40 across and 0 down.
  EXPECT_NEAR(nkdraw::mean_gradient(a.data(), w, h), 40.0, 1e-9);
  // A red column at x = 1 (luma 0.2126 x the code): a step of 21.26 beside two of the three
  // pixels of each row.
  std::vector<uint8_t> red(w * h * 4, 0);
  for (int y = 0; y < h; ++y) red[(static_cast<size_t>(y) * w + 1) * 4] = 100;
  EXPECT_NEAR(nkdraw::mean_gradient(red.data(), w, h), 2 * 21.26 / 3, 1e-9);
  EXPECT_EQ(nkdraw::mean_gradient(a.data(), 1, h), 0.0);
}

}  // namespace
