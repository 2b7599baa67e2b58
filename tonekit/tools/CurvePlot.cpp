#include "CurvePlot.h"

#include <cstdio>
#include <vector>

#include "PngWriter.h"

namespace nk_hdrkit_tools {

using nk_hdrkit::CuvaCurve;

CurvePiece curve_piece(const CuvaCurve& c, double x) {
  if (c.curve_mintiao == 1) {
    if (x <= c.TH1) return CurvePiece::Dark;
    if (x <= c.TH2) return CurvePiece::Low1;
    if (x <= c.TH3) return CurvePiece::Low2;
  }
  if (c.curve_mintiao_high_area == 1) {
    if (x > c.TH1_HIGH && x <= c.TH2_HIGH) return CurvePiece::High1;
    if (x > c.TH2_HIGH && x <= c.TH3_HIGH) return CurvePiece::High2;
    if (x > c.TH3_HIGH && c.high_area_flag == 0) return CurvePiece::Extension;
  }
  return CurvePiece::Base;
}

bool write_curve_plot(const std::string& path, const nk_hdrkit::CuvaTonemap& tm, const std::string& title) {
  const int W = 720, H = 640, L = 70, R = 20, T = 50, B = 90;
  const int pw = W - L - R, ph = H - T - B;
  Raster img(W, H, Color{255, 255, 255, 255});
  auto X = [&](double v) { return L + v * pw; };
  auto Y = [&](double v) { return T + (1.0 - v) * ph; };
  const Color grid{225, 225, 225, 255}, axis{40, 40, 40, 255}, base{150, 150, 150, 255};
  const Color piece_color[] = {{0, 120, 0, 255},    {0, 90, 220, 255},  {120, 0, 200, 255}, {230, 120, 0, 255},
                               {210, 0, 60, 255},   {140, 80, 20, 255}, {20, 20, 20, 255}};
  const char* piece_name[] = {"DARK", "LOW 1", "LOW 2", "HIGH 1", "HIGH 2", "EXT", "BASE"};

  for (int i = 0; i <= 10; ++i) {
    img.line(X(i / 10.0), Y(0), X(i / 10.0), Y(1), grid);
    img.line(X(0), Y(i / 10.0), X(1), Y(i / 10.0), grid);
  }
  // Identity for reference, dotted.
  for (int i = 0; i < 100; i += 2) img.line(X(i / 100.0), Y(i / 100.0), X((i + 1) / 100.0), Y((i + 1) / 100.0), grid, 1);
  img.line(X(0), Y(0), X(1), Y(0), axis, 2);
  img.line(X(0), Y(0), X(0), Y(1), axis, 2);
  for (int i = 0; i <= 10; i += 2) {
    char buf[8];
    std::snprintf(buf, sizeof(buf), "%.1f", i / 10.0);
    img.text(static_cast<int>(X(i / 10.0)) - 9, static_cast<int>(Y(0)) + 8, buf, axis);
    img.text(L - 30, static_cast<int>(Y(i / 10.0)) - 3, buf, axis);
  }
  img.text(L + pw / 2 - 40, H - B + 26, "INPUT PQ", axis, 2);
  img.text(6, T - 30, "OUTPUT PQ", axis, 2);
  img.text(L + 150, 8, title, axis, 2);

  const CuvaCurve& c = tm.curve();
  // Thresholds in force.
  struct Mark {
    double x;
    const char* name;
  };
  std::vector<Mark> marks;
  if (c.curve_mintiao) marks.insert(marks.end(), {{c.TH1, "TH1"}, {c.TH2, "TH2"}, {c.TH3, "TH3"}});
  if (c.curve_mintiao_high_area)
    marks.insert(marks.end(), {{c.TH1_HIGH, "TH1H"}, {c.TH2_HIGH, "TH2H"}, {c.TH3_HIGH, "TH3H"}});
  for (size_t i = 0; i < marks.size(); ++i) {
    const Mark& m = marks[i];
    if (m.x < 0 || m.x > 1) continue;
    for (int k = 0; k < ph; k += 8) img.line(X(m.x), T + k, X(m.x), T + k + 4, Color{255, 150, 150, 255});
    img.text(static_cast<int>(X(m.x)) - 10, T + 4 + static_cast<int>(i % 3) * 10 + (i >= 3 ? 34 : 0), m.name,
             Color{200, 0, 0, 255});
  }
  // Display peak (TML) and mastering peak (RML).
  for (int k = 0; k < pw; k += 10) img.line(L + k, Y(tm.TML()), L + k + 5, Y(tm.TML()), Color{150, 150, 255, 255});
  img.text(W - R - 70, static_cast<int>(Y(tm.TML())) - 10, "DISPLAY", Color{80, 80, 220, 255});

  // Base curve, dashed.
  const int N = 1400;
  for (int i = 0; i < N; i += 2) {
    const double a = static_cast<double>(i) / N, b = static_cast<double>(i + 1) / N;
    const double ya = nk_hdrkit::cuva_base_curve<double>(c, a), yb = nk_hdrkit::cuva_base_curve<double>(c, b);
    if (ya >= -0.05 && ya <= 1.05 && yb >= -0.05 && yb <= 1.05) img.line(X(a), Y(ya), X(b), Y(yb), base, 1);
  }
  // The evaluated curve, coloured by piece.
  for (int i = 0; i < N; ++i) {
    const double a = static_cast<double>(i) / N, b = static_cast<double>(i + 1) / N;
    const double ya = nk_hdrkit::cuva_curve_value<double>(c, a), yb = nk_hdrkit::cuva_curve_value<double>(c, b);
    if (ya < -0.05 || ya > 1.05 || yb < -0.05 || yb > 1.05) continue;
    img.line(X(a), Y(ya), X(b), Y(yb), piece_color[static_cast<int>(curve_piece(c, b))], 3);
  }
  // Legend.
  int lx = L;
  for (int k = 0; k < 7; ++k) {
    img.fill_rect(lx, H - 34, lx + 14, H - 26, piece_color[k]);
    img.text(lx + 18, H - 34, piece_name[k], axis);
    lx += 26 + Raster::text_width(piece_name[k]) + 6;
  }
  img.line(lx, H - 30, lx + 14, H - 30, base);
  img.text(lx + 18, H - 34, "BASE CURVE", axis);
  return write_png(path, W, H, img.pixels());
}

}  // namespace nk_hdrkit_tools
