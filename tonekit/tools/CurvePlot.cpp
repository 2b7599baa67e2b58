#include "CurvePlot.h"

#include <cmath>
#include <cstdio>

#include "nk_draw.h"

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

namespace {

// cd/m² with three significant digits at most (a 12-bit code's 1001 reads as 1000).
std::string nits_label(double nits) {
  char buf[32];
  if (nits >= 1000)
    std::snprintf(buf, sizeof(buf), "%.0f",
                  std::round(nits / std::pow(10, std::floor(std::log10(nits)) - 2)) *
                      std::pow(10, std::floor(std::log10(nits)) - 2));
  else
    std::snprintf(buf, sizeof(buf), nits < 1 ? "%.1f" : "%.0f", nits);
  return buf;
}

// Places threshold labels (in data units) so that they do not cover each other or the plot's
// edges: beside their point, below right first, then above right, below left and above left, and
// then further down.
class LabelPlacer {
 public:
  // The left end and baseline of the label of point (x, y); false when no place is free.
  bool place(double x, double y, size_t chars, double* lx, double* base) {
    const double w = 0.0085 * static_cast<double>(chars), h = 0.028, gap = 0.01;
    for (int down = 0; down < 6; ++down) {
      const double below = y - gap - h * down, above = y + gap + h;
      const double cand[4][2] = {{x + gap, below}, {x + gap, above}, {x - gap - w, below}, {x - gap - w, above}};
      for (const auto& c : cand) {
        if (c[0] < 0.01 || c[0] + w > 0.99 || c[1] - h < 0.01 || c[1] > 0.99 || overlaps(c[0], c[1], w, h)) continue;
        boxes_.push_back({c[0], c[1], w, h});
        *lx = c[0];
        *base = c[1] - h + 0.006;
        return true;
      }
    }
    return false;
  }

 private:
  struct Box {
    double x, top, w, h;
  };
  bool overlaps(double x, double top, double w, double h) const {
    for (const Box& b : boxes_)
      if (x < b.x + b.w && b.x < x + w && top > b.top - b.h && b.top > top - h) return true;
    return false;
  }
  std::vector<Box> boxes_;
};

// cd/m² ticks at their PQ codes, for the second axes.
std::vector<nkdraw::Tick> nits_ticks() {
  std::vector<nkdraw::Tick> t;
  for (double n : {0.1, 1.0, 10.0, 100.0, 1000.0, 10000.0})
    t.push_back({nk_hdrkit::cuva_pq_encode(n / 10000), nits_label(n)});
  return t;
}

}  // namespace

bool write_curve_plot(const std::string& path, const std::vector<CurveSeries>& series, const std::string& title,
                      const std::string& caption) {
  if (series.empty()) return false;
  nkdraw::Figure fig(1000, 820);
  fig.title(title);
  fig.x_axis("input", "PQ code", 0, 1);
  fig.y_axis("output", "PQ code", 0, 1);
  fig.x2_axis("input", "cd/m²", nits_ticks());
  fig.y2_axis("output", "cd/m²", nits_ticks());
  const int N = 1024;
  std::vector<double> xs(N + 1);
  for (int i = 0; i <= N; ++i) xs[i] = static_cast<double>(i) / N;
  fig.line({0, 1}, {0, 1}, nkdraw::Colour::rgb8(170, 170, 170), "identity", 1.2, nkdraw::Dash::Dotted);

  const bool single = series.size() == 1;
  LabelPlacer placer;
  for (size_t s = 0; s < series.size(); ++s) {
    const nk_hdrkit::CuvaTonemap& tm = *series[s].tm;
    const CuvaCurve& c = tm.curve();
    const nkdraw::Colour colour = nkdraw::palette(static_cast<int>(s));
    // Points outside the plot break the line rather than drawing along its edge.
    auto values = [&](auto f) {
      std::vector<double> ys(N + 1);
      for (int i = 0; i <= N; ++i) {
        const double y = f(xs[i]);
        ys[i] = std::isfinite(y) && y >= -0.02 && y <= 1.02 ? y : NAN;
      }
      return ys;
    };
    if (single)
      fig.line(xs, values([&](double x) { return nk_hdrkit::cuva_base_curve<double>(c, x); }),
               nkdraw::Colour::rgb8(120, 120, 120), "base curve", 1.5, nkdraw::Dash::Dashed);
    fig.line(xs, values([&](double x) { return nk_hdrkit::cuva_curve_value<double>(c, x); }), colour, series[s].label,
             2.5);
    char peak[64];
    std::snprintf(peak, sizeof(peak), "display peak %s cd/m²", nits_label(tm.display_nits()).c_str());
    fig.hmarker(tm.TML(), peak, colour, nkdraw::Dash::Dotted);

    // Thresholds in force: a dot on the curve and its name.
    struct Mark {
      double x;
      const char* name;
    };
    std::vector<Mark> marks;
    if (c.curve_mintiao) marks.insert(marks.end(), {{c.TH1, "TH1"}, {c.TH2, "TH2"}, {c.TH3, "TH3"}});
    if (c.curve_mintiao_high_area)
      marks.insert(marks.end(), {{c.TH1_HIGH, "TH1 high"}, {c.TH2_HIGH, "TH2 high"}, {c.TH3_HIGH, "TH3 high"}});
    std::vector<double> mx, my;
    for (const Mark& m : marks) {
      if (!(m.x > 0 && m.x <= 1)) continue;  // a threshold at 0 has no range below it
      const double y = nk_hdrkit::cuva_curve_value<double>(c, m.x);
      if (!(y >= 0 && y <= 1)) continue;
      mx.push_back(m.x);
      my.push_back(y);
      std::string name = m.name;
      if (!single) name += " (" + std::to_string(s + 1) + ")";
      double lx, base;
      if (placer.place(m.x, y, name.size(), &lx, &base)) fig.annotate(lx, base, name, colour);
    }
    fig.scatter(mx, my, colour, "", 4.0);
  }
  const nk_hdrkit::CuvaHDRVividMetadata& md = series[0].tm->metadata();
  if (md.maximum_maxrgb_pq > 0) {
    const double peak = md.maximum_maxrgb_pq / 4095.0;
    fig.vmarker(peak, "content peak " + nits_label(nk_hdrkit::cuva_pq_decode(peak) * 10000) + " cd/m²",
                nkdraw::Colour::rgb8(90, 90, 90));
  }
  fig.legend(nkdraw::LegendPlace::TopLeft);
  if (!caption.empty()) fig.caption(caption);
  return fig.write_png(path);
}

}  // namespace nk_hdrkit_tools
