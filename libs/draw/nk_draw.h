// nkdraw: the drawing module of the demo programs and tools (Cairo, DejaVu Sans through
// fontconfig). Two kinds of picture:
//
//   Figure: a plot with a title, axes with ticks and tick numbers, axis names with units, line and
//           scatter series, vertical and horizontal markers with labels, annotations, a legend and
//           a caption.
//   Sheet:  panels of images in a grid, each with a title, optionally over a checkerboard so that
//           transparency shows, with a sheet title and a caption.
//
// Both are descriptions: calls only record what to draw; render() draws the whole picture anew
// (anti-aliased, opaque white background) and write_png() writes it. A figure in a few lines:
//
//   nkdraw::Figure fig(1200, 500);
//   fig.title("Heading of a turning device");
//   fig.x_axis("time", "s", 0, 12);
//   fig.y_axis("heading", "°", 0, 360);
//   fig.line(t, deg, nkdraw::palette(0), "reference");
//   fig.hmarker(180, "south");
//   fig.legend();
//   fig.caption("mean |prediction − reference| 1.2°");
//   fig.write_png("heading.png");
//
// Text is UTF-8. Not linked into any kit library; the module is for tools only. Not thread-safe
// per object; separate objects may be used from separate threads.
#ifndef NK_TOOLS_DRAW_NK_DRAW_H
#define NK_TOOLS_DRAW_NK_DRAW_H

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace nkdraw {

// Straight (not premultiplied) colour, each channel 0..1.
struct Colour {
  double r = 0, g = 0, b = 0, a = 1;
  // From 8-bit channels, e.g. Colour::rgb8(30, 90, 220).
  static Colour rgb8(int r, int g, int b, int a = 255);
  // From 0xRRGGBB.
  static Colour hex(uint32_t rrggbb);
};

// Ten colours that stay apart from each other on white and for the common colour-vision
// deficiencies (Okabe–Ito order first, then darker companions); i wraps around.
Colour palette(int i);

// A finished picture: width * height * 4 bytes, RGBA with straight alpha, rows from the top down.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  bool empty() const { return rgba.empty(); }
};

// Pixel rectangle of a picture (x to the right, y downwards, origin at the top-left corner).
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

struct Point {
  double x = 0, y = 0;
};

// A tick: data value and the text shown at it.
struct Tick {
  double value = 0;
  std::string label;
};

enum class Scale { Linear, Log10 };
enum class Dash { Solid, Dashed, Dotted };
enum class LegendPlace { Auto, TopLeft, TopRight, BottomLeft, BottomRight, Below };

// Ticks inside [lo, hi] at the finest 1-2-5 step (…, 0.1, 0.2, 0.5, 1, 2, 5, 10, …) that gives at
// most max_count (at least 2) of them, labelled with as many decimals as the step needs and a real
// minus sign for negatives. A narrow range that no coarser step divides may get a single tick;
// lo == hi gives one. Empty when lo or hi is not finite or lo > hi.
std::vector<Tick> nice_ticks(double lo, double hi, int max_count);
// The label nice_ticks gives `value` on an axis whose ticks are `step` apart.
std::string tick_label(double value, double step);

// File behind the "DejaVu Sans" family as fontconfig resolves it (what Cairo's toy font API
// uses); empty when fontconfig finds nothing.
std::string font_file();

class Figure {
 public:
  // Picture size in pixels, each 64..16384 (other sizes make render() empty, write_png() fail).
  Figure(int width, int height);

  Figure& title(const std::string& text);
  // Axis name and unit, shown as "name (unit)" (just the name when unit is empty). With min and
  // max omitted (NaN) the range is taken from the data and widened to the enclosing ticks.
  Figure& x_axis(const std::string& name, const std::string& unit,
                 double min = std::numeric_limits<double>::quiet_NaN(),
                 double max = std::numeric_limits<double>::quiet_NaN());
  Figure& y_axis(const std::string& name, const std::string& unit,
                 double min = std::numeric_limits<double>::quiet_NaN(),
                 double max = std::numeric_limits<double>::quiet_NaN());
  // Log10 needs a positive range; values <= 0 are left out of series.
  Figure& x_scale(Scale s);
  Figure& y_scale(Scale s);
  // Ticks at chosen values with chosen labels instead of the automatic 1-2-5 ticks.
  Figure& x_ticks(const std::vector<Tick>& ticks);
  Figure& y_ticks(const std::vector<Tick>& ticks);
  // A second labelled axis on the top (x2) or right (y2) over the same data range, e.g. PQ code
  // below and cd/m² above. Its ticks have no grid lines.
  Figure& x2_axis(const std::string& name, const std::string& unit, const std::vector<Tick>& ticks);
  Figure& y2_axis(const std::string& name, const std::string& unit, const std::vector<Tick>& ticks);
  Figure& grid(bool on);  // light grid lines at the primary ticks; on by default

  // A polyline through (xs[i], ys[i]); a NaN in either breaks the line. An empty label keeps the
  // series out of the legend. width in pixels. xs and ys of different lengths use the shorter.
  Figure& line(const std::vector<double>& xs, const std::vector<double>& ys, Colour c, const std::string& label = "",
               double width = 2.0, Dash dash = Dash::Solid);
  // Filled dots of `radius` pixels at (xs[i], ys[i]); NaN points are skipped.
  Figure& scatter(const std::vector<double>& xs, const std::vector<double>& ys, Colour c, const std::string& label = "",
                  double radius = 2.5);
  // A vertical line at data x (horizontal at data y) across the plot with its label beside it;
  // labels that would overlap are moved apart. Markers outside the range are not drawn.
  Figure& vmarker(double x, const std::string& label, Colour c = Colour::rgb8(90, 90, 90), Dash dash = Dash::Dashed);
  Figure& hmarker(double y, const std::string& label, Colour c = Colour::rgb8(90, 90, 90), Dash dash = Dash::Dashed);
  // Text with its left end at data point (x, y), lifted a few pixels.
  Figure& annotate(double x, double y, const std::string& text, Colour c = Colour::rgb8(40, 40, 40));
  // Shows the legend of the labelled series. Auto picks the inside corner that covers
  // the fewest data points; Below puts it in a row under the x axis.
  Figure& legend(LegendPlace where = LegendPlace::Auto);
  // Text under the plot, wrapped to the picture width; "\n" starts a new line. Calls add lines.
  Figure& caption(const std::string& text);
  // Multiplies every font size (default 1; 0.5..4).
  Figure& font_scale(double s);

  // Where the parts go in the picture, as render() will draw them.
  struct Layout {
    Rect title;                          // box of the title text (empty without a title)
    Rect plot;                           // the data area inside the axes
    Rect legend;                         // empty without a legend
    Rect caption;                        // empty without a caption
    std::vector<Rect> marker_labels;     // per marker in the order added; empty rect: not drawn
    std::vector<Tick> x_ticks, y_ticks;  // the primary axes' ticks as drawn
  };
  Layout layout() const;
  // Pixel position of data point (x, y) in the picture (may lie outside the plot).
  Point to_pixel(double x, double y) const;
  // The x and y range in force (given, or taken from the data).
  void x_range(double* lo, double* hi) const;
  void y_range(double* lo, double* hi) const;

  Image render() const;
  // Writes the picture as an 8-bit RGB PNG (opaque). Returns false, with a message on stderr
  // naming the path and the reason, when the size is invalid or the file cannot be written.
  bool write_png(const std::string& path) const;

  // What render() draws from (internal).
  struct Axis {
    std::string name, unit;
    double min = std::numeric_limits<double>::quiet_NaN();
    double max = std::numeric_limits<double>::quiet_NaN();
    Scale scale = Scale::Linear;
    std::vector<Tick> ticks;  // custom ticks, used when `custom`
    bool custom = false;
    bool second = false;  // second axis (top or right) shown
    std::string second_name, second_unit;
    std::vector<Tick> second_ticks;
  };
  struct Series {
    std::vector<double> xs, ys;
    Colour c;
    std::string label;
    double width = 2;  // line width, or dot radius when `dots`
    Dash dash = Dash::Solid;
    bool dots = false;
  };
  struct Marker {
    bool vertical = true;
    double at = 0;
    std::string label;
    Colour c;
    Dash dash = Dash::Dashed;
  };
  struct Note {
    double x = 0, y = 0;
    std::string text;
    Colour c;
  };
  struct Plan;

 private:
  Plan plan() const;

  int width_, height_;
  std::string title_;
  Axis x_, y_;
  bool grid_ = true;
  std::vector<Series> series_;
  std::vector<Marker> markers_;
  std::vector<Note> notes_;
  std::vector<std::string> caption_;
  bool legend_ = false;
  LegendPlace legend_place_ = LegendPlace::Auto;
  double font_scale_ = 1;
};

// How a panel is shown.
struct PanelOptions {
  bool checkerboard = false;  // grey checkerboard under the panel so that transparency shows
  double scale = 1.0;         // display size relative to the image (0.05..16)
  bool smooth = true;         // bilinear when scaled; false: nearest neighbour (shows pixels)
};

class Sheet {
 public:
  // Panels flow left to right in rows of `columns` (at least 1).
  explicit Sheet(int columns);

  Sheet& title(const std::string& text);
  // rgba: w * h * 4 bytes with straight alpha, rows from the top down; copied. Without a
  // checkerboard, transparent pixels show the sheet's white. A row whose panels all have empty
  // titles keeps no room for titles (for stacking rendered figures).
  Sheet& add_panel(const uint8_t* rgba, int w, int h, const std::string& title, bool checkerboard = false);
  Sheet& add_panel(const uint8_t* rgba, int w, int h, const std::string& title, const PanelOptions& opt);
  // rgb: w * h * 3 bytes, rows from the top down; copied.
  Sheet& add_panel_rgb(const uint8_t* rgb, int w, int h, const std::string& title,
                       const PanelOptions& opt = PanelOptions());
  Sheet& add_panel(const Image& img, const std::string& title, const PanelOptions& opt = PanelOptions());
  // As Figure::caption.
  Sheet& caption(const std::string& text);
  Sheet& font_scale(double s);

  struct Layout {
    int width = 0, height = 0;  // picture size
    Rect title;                 // empty without a title
    std::vector<Rect> panels;   // each panel's image as drawn (scaled), in the order added
    std::vector<Rect> titles;   // each panel's title text box
    Rect caption;               // empty without a caption
  };
  Layout layout() const;

  // Empty (and write_png fails) without panels, with a bad panel (null pixels, size 0 or above
  // 16384) or when the sheet would exceed 16384 pixels a side.
  Image render() const;
  bool write_png(const std::string& path) const;

 private:
  struct Panel {
    int w, h;
    std::vector<uint8_t> rgba;
    std::string title;
    PanelOptions opt;
  };
  int columns_;
  std::string title_;
  std::vector<std::string> caption_;
  std::vector<Panel> panels_;
  std::string error_;
  double font_scale_ = 1;
};

// The alpha channel of an RGBA picture as an opaque grey RGBA picture (white = opaque).
std::vector<uint8_t> alpha_as_grey(const uint8_t* rgba, int w, int h);

// Figures for the captions of upscaled pictures, on RGBA pictures of w x h (alpha ignored).
// PSNR of the RGB channels of a against b, in dB (infinite for equal pictures).
double psnr_rgb(const uint8_t* a, const uint8_t* b, int w, int h);
// Mean of |dY/dx| + |dY/dy| (forward differences, BT.709 luma in code values) over the picture:
// how much edge contrast it has; an upscaler's edge contrast is its output's mean gradient as a
// share of the reference's. 0 for a picture narrower or lower than 2 pixels.
double mean_gradient(const uint8_t* rgba, int w, int h);

}  // namespace nkdraw

#endif
