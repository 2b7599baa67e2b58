/*
 * Draws line and scatter charts and sheets of picture panels with Cairo, as RGBA images or PNG
 * files. Chained setters store the content; geometry is worked out when a result is asked for. For
 * a chart, plan() settles ranges, ticks and boxes, and the layout, range, pixel and render calls
 * each run it afresh on the stored state, so they agree with one another. A sheet splits the work
 * between layout() and render() in the same way. Text is measured on a tiny separate context with
 * the font settings used for drawing. An empty image signals failure, which the PNG writers report
 * on stderr.
 */
#include "nk_draw.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace nkdraw {

namespace {

constexpr const char* kFamily = "DejaVu Sans";
constexpr int kMinSide = 64;
// Limits a figure's sides, a panel's sides and the finished sheet's sides alike.
constexpr int kMaxSide = 16384;
const char* const kMinus = "\xE2\x88\x92";  // U+2212 MINUS SIGN

// One functor with two overloads, so that both smart pointer types below can share it.
struct CairoDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoDeleter>;

// Cairo and fontconfig keep font caches for the life of the process; they are released at exit
// so that leak checkers see a clean end. Objects of this module hold no Cairo state between calls.
void release_caches_at_exit() {
  // Each measuring context and font_file() come through here, so the handler has to be registered
  // once per process. Cairo is reset first, as it uses fontconfig itself.
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit([] {
      cairo_debug_reset_static_data();
      FcFini();
    });
  });
}

// Size is in Cairo user units, which equal pixels wherever this code measures or draws text.
struct Font {
  double size = 13;
  bool bold = false;
};

// Measuring and drawing both select fonts through this function, so that a width found on the
// measuring context also holds on the picture. Any option changed here shifts every layout. Grey
// antialiasing avoids the coloured fringes of subpixel rendering.
void use_font(cairo_t* cr, const Font& f) {
  cairo_select_font_face(cr, kFamily, CAIRO_FONT_SLANT_NORMAL,
                         f.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, f.size);
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
  cairo_set_font_options(cr, o);
  cairo_font_options_destroy(o);
}

// Height of a line of text (ascent + descent) and its ascent.
struct LineMetrics {
  double ascent, height;
};

// Leaves the font selected on the context as a side effect; draw_text() and the rotated axis names
// show their text right after this call and rely on it.
LineMetrics line_metrics(cairo_t* cr, const Font& f) {
  use_font(cr, f);
  cairo_font_extents_t e;
  cairo_font_extents(cr, &e);
  return {e.ascent, e.ascent + e.descent};
}

// Returns the advance, not the inked width, so spaces at the ends count. Empty text gives 0 and
// leaves the context's font as it was.
double text_width(cairo_t* cr, const Font& f, const std::string& s) {
  if (s.empty()) return 0;
  use_font(cr, f);
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  return e.x_advance;
}

void set_colour(cairo_t* cr, const Colour& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Text with its box's top-left corner at (x, y).
void draw_text(cairo_t* cr, const Font& f, double x, double y, const std::string& s, const Colour& c) {
  if (s.empty()) return;
  const LineMetrics m = line_metrics(cr, f);
  set_colour(cr, c);
  cairo_move_to(cr, x, y + m.ascent);
  cairo_show_text(cr, s.c_str());
  // Showing text leaves a current point behind it; without clearing it, a following arc would be
  // joined to the text by a line.
  cairo_new_path(cr);
}

void set_dash(cairo_t* cr, Dash d, double width) {
  if (d == Dash::Solid) {
    cairo_set_dash(cr, nullptr, 0, 0);
  } else if (d == Dash::Dashed) {
    const double pattern[2] = {std::max(6.0, 3 * width), std::max(4.0, 2 * width)};
    cairo_set_dash(cr, pattern, 2, 0);
  } else {
    // Zero-length dashes draw nothing by themselves; the round cap set below turns each into a dot
    // as wide as the line. At width 2 the dots are 5 px apart, centre to centre.
    const double pattern[2] = {0.0, std::max(3.5, 2.5 * width)};
    cairo_set_dash(cr, pattern, 2, 0);
  }
  // Set for every style, so that a dotted line's round caps do not carry over to the next line.
  cairo_set_line_cap(cr, d == Dash::Dotted ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
}

// Word-wraps `text` ("\n" forces a break) to lines no wider than `width`.
std::vector<std::string> wrap(cairo_t* cr, const Font& f, const std::string& text, double width) {
  std::vector<std::string> out;
  size_t start = 0;
  // The comparison includes the end, so empty text still yields one empty line, and "a\n" yields
  // "a" and an empty line. Callers may count on at least one line.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    const std::string para = text.substr(start, nl - start);
    std::string line;
    size_t p = 0;
    while (p <= para.size()) {
      size_t sp = para.find(' ', p);
      if (sp == std::string::npos) sp = para.size();
      const std::string word = para.substr(p, sp - p);
      const std::string trial = line.empty() ? word : line + " " + word;
      // A word goes onto an empty line without a width test, so a single word wider than `width`
      // gets a line of its own and sticks out rather than being split. Spaces at the start of a
      // paragraph vanish for the same reason: the line is still empty when the first word arrives.
      if (!line.empty() && text_width(cr, f, trial) > width) {
        out.push_back(line);
        line = word;
      } else {
        line = trial;
      }
      p = sp + 1;
    }
    out.push_back(line);
    start = nl + 1;
  }
  return out;
}

// "Time" and "s" give "Time (s)". plan() tests the result for emptiness to decide whether the x, y
// and right-hand names need room.
std::string axis_title(const std::string& name, const std::string& unit) {
  if (unit.empty()) return name;
  if (name.empty()) return unit;
  return name + " (" + unit + ")";
}

bool finite(double v) { return std::isfinite(v); }

// A 1 x 1 context for measuring text before the picture exists.
CairoPtr measuring_context() {
  release_caches_at_exit();
  SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1));
  return CairoPtr(cairo_create(s.get()));  // the context keeps its own reference to the surface
}

// Copies a Cairo surface into straight-alpha RGBA bytes, so the result no longer depends on the
// surface. Cairo stores each pixel as a native-endian 32-bit word with colours multiplied by
// alpha.
Image image_of(cairo_surface_t* s) {
  // Drawing may still be pending until a flush, so this has to come before the pixels are read.
  cairo_surface_flush(s);
  Image img;
  img.width = cairo_image_surface_get_width(s);
  img.height = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  // The top byte of an RGB24 pixel is undefined, so alpha is set to 255 instead of being read.
  const bool opaque = cairo_image_surface_get_format(s) == CAIRO_FORMAT_RGB24;
  const unsigned char* data = cairo_image_surface_get_data(s);
  img.rgba.resize(static_cast<size_t>(img.width) * img.height * 4);
  for (int y = 0; y < img.height; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < img.width; ++x) {
      const uint32_t p = row[x];
      const unsigned a = opaque ? 255u : p >> 24;
      uint8_t* o = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
      const unsigned c[3] = {(p >> 16) & 255u, (p >> 8) & 255u, p & 255u};
      // Undoes the multiplication by alpha, rounded to nearest: a stored 64 at alpha 128 gives
      // (16320 + 64) / 128 = 128. Alpha 0 would divide by zero and has no colour to recover, so it
      // becomes black.
      for (int k = 0; k < 3; ++k) o[k] = static_cast<uint8_t>(a == 0 ? 0 : (c[k] * 255u + a / 2) / a);
      o[3] = static_cast<uint8_t>(a);
    }
  }
  return img;
}

// Stream callback for Cairo; the closure is the open FILE. A short write, as on a full disk,
// becomes a Cairo error status.
cairo_status_t write_to_file(void* closure, const unsigned char* data, unsigned int length) {
  return std::fwrite(data, 1, length, static_cast<FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                             : CAIRO_STATUS_WRITE_ERROR;
}

bool write_surface(cairo_surface_t* s, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "nkdraw: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  const cairo_status_t st = cairo_surface_write_to_png_stream(s, write_to_file, f);
  // Closed before either result is tested, so the handle is released on both paths, and a failed
  // final flush counts as a failed write.
  const bool closed = std::fclose(f) == 0;
  if (st != CAIRO_STATUS_SUCCESS || !closed) {
    std::fprintf(stderr, "nkdraw: cannot write %s: %s\n", path.c_str(),
                 st != CAIRO_STATUS_SUCCESS ? cairo_status_to_string(st) : std::strerror(errno));
    return false;
  }
  return true;
}

// Writes an opaque picture as an RGB PNG.
bool write_image(const Image& img, const std::string& path) {
  SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, img.width, img.height));
  // Direct pixel access has to sit between this flush and the mark_dirty call after the loop,
  // which tells Cairo to drop whatever it derived from the old contents.
  cairo_surface_flush(s.get());
  unsigned char* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  for (int y = 0; y < img.height; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* q = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
      // Red goes into bits 16 to 23, green and blue below it. The source alpha is dropped, which
      // loses nothing here, because the images passed in come from render() with alpha 255.
      row[x] = 0xFF000000u | (uint32_t{q[0]} << 16) | (uint32_t{q[1]} << 8) | q[2];
    }
  }
  cairo_surface_mark_dirty(s.get());
  return write_surface(s.get(), path);
}

// Source surface of straight-alpha RGBA pixels (premultiplied as Cairo wants them).
SurfacePtr surface_of_rgba(const std::vector<uint8_t>& rgba, int w, int h) {
  SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  // A null result makes Sheet::render() return an empty image.
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_flush(s.get());
  unsigned char* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  for (int y = 0; y < h; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      const uint32_t a = p[3];
      // Multiplies with rounding to nearest: colour 200 at alpha 128 gives (25600 + 127) / 255 =
      // 100.
      auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
      row[x] = (a << 24) | (pm(p[0]) << 16) | (pm(p[1]) << 8) | pm(p[2]);
    }
  }
  cairo_surface_mark_dirty(s.get());
  return s;
}

// Strict comparisons, so rectangles that merely touch do not clash. An all-zero rectangle overlaps
// nothing that lies at non-negative coordinates.
bool rects_overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Colours, ticks, fonts

Colour Colour::rgb8(int r, int g, int b, int a) { return {r / 255.0, g / 255.0, b / 255.0, a / 255.0}; }

// Takes 0xRRGGBB: 0xD55E00 gives red 213, green 94, blue 0. Alpha is left to the default argument
// of rgb8().
Colour Colour::hex(uint32_t v) { return rgb8((v >> 16) & 255, (v >> 8) & 255, v & 255); }

// Indices wrap round in both directions: 10 gives entry 0 again, and -1 gives entry 9. The extra
// addition is needed because % keeps the sign of a negative operand.
Colour palette(int i) {
  static const uint32_t kColours[10] = {0x0072B2, 0xD55E00, 0x009E73, 0xCC79A7, 0xE69F00,
                                        0x56B4E9, 0x000000, 0x8C564B, 0x7F7F7F, 0xBCBD22};
  const int n = 10;
  return Colour::hex(kColours[((i % n) + n) % n]);
}

std::string tick_label(double value, double step) {
  if (!finite(value)) return "";
  int decimals = 0;
  // Gives just enough decimals for steps of 1, 2 or 5 times a power of ten: 0.05 has -log10 of
  // about 1.3, hence 2 decimals. The small tolerance keeps a step of 0.1 at 1 decimal if the
  // logarithm comes out a hair above 1.
  if (step > 0 && step < 1) decimals = static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  decimals = std::min(decimals, 12);
  char buf[64];
  const double mag = std::fabs(value);
  // Large values switch to three significant digits; this also bounds the length of the fixed
  // form, so it fits the buffer with its 12 decimals at most.
  if (mag >= 1e9)
    std::snprintf(buf, sizeof buf, "%.3g", mag);
  else
    std::snprintf(buf, sizeof buf, "%.*f", decimals, mag);
  // A value that rounds to zero is plain "0", never "-0".
  bool zero = true;
  for (const char* c = buf; *c; ++c)
    if (*c >= '1' && *c <= '9') zero = false;
  // The magnitude was formatted without a sign, so that the typographic minus can be put in front
  // instead of printf's hyphen.
  if (value < 0 && !zero) return std::string(kMinus) + buf;
  return buf;
}

// Finds the smallest step of 1, 2 or 5 times a power of ten that puts no more than max_count
// multiples into [lo, hi]. For 0 to 10 with 6 ticks, the search starts at step 1 (11 ticks, too
// many) and takes 2: 0, 2, 4, 6, 8, 10. Ticks lie inside the range and need not touch its ends.
// Non-finite or reversed limits give an empty list.
std::vector<Tick> nice_ticks(double lo, double hi, int max_count) {
  std::vector<Tick> out;
  if (!finite(lo) || !finite(hi) || lo > hi) return out;
  // Two is the least that keeps the division by max_count - 1 below valid.
  max_count = std::max(max_count, 2);
  // A range of zero width has no step, so its one value is labelled as it is.
  if (lo == hi) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", std::fabs(lo));
    out.push_back({lo, (lo < 0 ? std::string(kMinus) : std::string()) + buf});
    return out;
  }
  const double raw = (hi - lo) / (max_count - 1);
  double step = std::pow(10.0, std::floor(std::log10(raw)));
  const double mult[4] = {1, 2, 5, 10};
  const double base = step;
  // The step keeps growing until few enough multiples remain. That ends because max_count is at
  // least 2, and a step wider than the range leaves no more than that.
  for (int k = 0;; ++k) {
    step = base * mult[k % 4] * std::pow(10.0, k / 4);
    // The tolerance keeps a tick that falls on an end of the range: 0.3 / 0.1 comes out just under
    // 3 in doubles, and a plain floor would lose the last tick.
    const double first = std::ceil(lo / step - 1e-9), last = std::floor(hi / step + 1e-9);
    if (last - first + 1 <= max_count) break;
  }
  const double first = std::ceil(lo / step - 1e-9), last = std::floor(hi / step + 1e-9);
  // Each value is computed from its index rather than by adding up steps, so rounding errors do
  // not pile up along the axis.
  for (double i = first; i <= last; i += 1) {
    double v = i * step;
    // Also turns a negative zero, which ceil returns for a start such as -0.5, into plain zero.
    if (std::fabs(v) < step * 1e-9) v = 0;
    out.push_back({v, tick_label(v, step)});
  }
  return out;
}

namespace {

// Decade ticks (with 2 and 5 between them when few decades are shown) for a log axis.
std::vector<Tick> log_ticks(double lo, double hi, int max_count) {
  std::vector<Tick> out;
  // Written with negations so that NaN limits also give an empty list.
  if (!(lo > 0) || !(hi > lo)) return out;
  const int d0 = static_cast<int>(std::floor(std::log10(lo) + 1e-9));
  const int d1 = static_cast<int>(std::ceil(std::log10(hi) - 1e-9));
  const int decades = std::max(1, d1 - d0);
  // The range 1 to 100 spans 2 decades; with max_count 8 there is room for 1, 2, 5, 10, 20, 50 and
  // 100.
  const bool between = decades * 3 <= max_count;
  // Decades are thinned out when there are more than max_count: 12 decades with room for 5 ticks
  // give (12 + 4) / 5 = 3, so every third power of ten is kept, counted from d0.
  const int every = std::max(1, (decades + max_count - 1) / std::max(1, max_count));
  for (int d = d0; d <= d1; ++d) {
    for (double m : {1.0, 2.0, 5.0}) {
      if (m != 1.0 && !between) continue;
      if (m == 1.0 && (d - d0) % every != 0) continue;
      const double v = m * std::pow(10.0, d);
      // d0 and d1 are rounded outwards, so the outermost candidates can miss the range; for 3 to
      // 40 this drops 1, 2, 50 and 100.
      if (v < lo * (1 - 1e-9) || v > hi * (1 + 1e-9)) continue;
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", v);
      out.push_back({v, buf});
    }
  }
  return out;
}

}  // namespace

// Asks fontconfig which file serves the family that the drawing code names. Fontconfig answers
// with its nearest match, so the path may belong to another font if the family is not installed.
// Empty on failure.
std::string font_file() {
  release_caches_at_exit();
  std::string path;
  if (!FcInit()) return path;
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(kFamily));
  if (!pat) return path;
  // Both substitution steps have to run before the match; they apply the user's configuration and
  // fill in unset properties.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &res);
  if (match) {
    FcChar8* file = nullptr;
    // The string belongs to the match pattern, so it is copied into `path` before that pattern is
    // destroyed.
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
      path = reinterpret_cast<const char*>(file);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pat);
  return path;
}

// Makes an opaque picture of the alpha channel: alpha 128 becomes the pixel 128, 128, 128, 255.
// Null or empty input gives an empty vector.
std::vector<uint8_t> alpha_as_grey(const uint8_t* rgba, int w, int h) {
  std::vector<uint8_t> out;
  if (!rgba || w <= 0 || h <= 0) return out;
  out.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < out.size(); i += 4) {
    out[i] = out[i + 1] = out[i + 2] = rgba[i + 3];
    out[i + 3] = 255;
  }
  return out;
}

// Peak signal-to-noise ratio in dB over the three colour channels; alpha is ignored. A difference
// of 1 in every channel gives an error of 1 and about 48.1 dB, and identical pictures give
// infinity. Both buffers must hold w * h * 4 bytes.
double psnr_rgb(const uint8_t* a, const uint8_t* b, int w, int h) {
  double se = 0;
  const size_t n = static_cast<size_t>(w) * h * 4;
  for (size_t i = 0; i < n; i += 4)
    for (int c = 0; c < 3; ++c) {
      const double d = static_cast<double>(a[i + c]) - b[i + c];
      se += d * d;
    }
  const double mse = se / (3.0 * w * h);
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : INFINITY;
}

// Averages the absolute brightness steps to the right and lower neighbours, a measure of detail. A
// grey ramp rising by 1 per column gives 1. The last row and column serve just as neighbours,
// which is why the divisor is (w - 1) * (h - 1), and pictures under 2 pixels a side give 0.
double mean_gradient(const uint8_t* rgba, int w, int h) {
  if (w < 2 || h < 2) return 0;
  auto luma = [](const uint8_t* px) { return 0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2]; };
  double sum = 0;
  for (int y = 0; y + 1 < h; ++y)
    for (int x = 0; x + 1 < w; ++x) {
      const uint8_t* q = rgba + (static_cast<size_t>(y) * w + x) * 4;
      const double c = luma(q);
      sum += std::fabs(luma(q + 4) - c) + std::fabs(luma(q + static_cast<size_t>(w) * 4) - c);
    }
  return sum / (static_cast<double>(w - 1) * (h - 1));
}

// ---------------------------------------------------------------------------------------------
// Figure

struct Figure::Plan {
  // Stays false when plan() gives up early. Fields settled by then keep their values, which
  // layout() and the range getters still hand out, while render() draws nothing.
  bool ok = false;
  Font tick, name, title, legend, caption, note;
  double tick_len = 5;
  double xlo = 0, xhi = 1, ylo = 0, yhi = 1;
  std::vector<Tick> xt, yt, x2t, y2t;
  Layout box;
  // For the two y names, which are drawn rotated, w is the line height and h the length of the
  // text.
  Rect x_name, y_name, x2_name, y2_name;
  std::vector<std::string> caption_lines;
  double caption_line_h = 0;
  struct Entry {
    // Points into the figure's series_, so a Plan must not outlive a change to that vector. Each
    // caller keeps its Plan within a single const call.
    const Series* s;
    double x, y;  // top-left of the entry (sample then text)
  };
  std::vector<Entry> entries;
  double entry_h = 0, sample_w = 0;
  // Maps a data value to a pixel column, by its logarithm on a log axis: on a range of 1 to 100,
  // the value 10 lands in the middle of the plot. Needs the final range and plot box, and v above
  // 0 on a log axis. Values outside the range land outside the plot.
  double px(double v, const Axis& a) const {
    const double f = a.scale == Scale::Log10 ? std::log10(v) : v;
    const double f0 = a.scale == Scale::Log10 ? std::log10(xlo) : xlo;
    const double f1 = a.scale == Scale::Log10 ? std::log10(xhi) : xhi;
    return box.plot.x + (f - f0) / (f1 - f0) * box.plot.w;
  }
  // Subtracts from the bottom edge because pixel rows grow downwards while values grow upwards.
  double py(double v, const Axis& a) const {
    const double f = a.scale == Scale::Log10 ? std::log10(v) : v;
    const double f0 = a.scale == Scale::Log10 ? std::log10(ylo) : ylo;
    const double f1 = a.scale == Scale::Log10 ? std::log10(yhi) : yhi;
    return box.plot.y + box.plot.h - (f - f0) / (f1 - f0) * box.plot.h;
  }
};

// The size is not checked here; plan() refuses one outside the limits, and render() then returns
// an empty image.
Figure::Figure(int width, int height) : width_(width), height_(height) {}

Figure& Figure::title(const std::string& text) {
  title_ = text;
  return *this;
}

// The limits are stored unchecked. resolve_range() treats a non-finite limit, or one not above 0
// on a log axis, as open and takes that end from the data.
Figure& Figure::x_axis(const std::string& name, const std::string& unit, double min, double max) {
  x_.name = name;
  x_.unit = unit;
  x_.min = min;
  x_.max = max;
  return *this;
}

Figure& Figure::y_axis(const std::string& name, const std::string& unit, double min, double max) {
  y_.name = name;
  y_.unit = unit;
  y_.min = min;
  y_.max = max;
  return *this;
}

Figure& Figure::x_scale(Scale s) {
  x_.scale = s;
  return *this;
}

Figure& Figure::y_scale(Scale s) {
  y_.scale = s;
  return *this;
}

// Replaces the automatic ticks. Ticks outside the range are dropped later and do not widen it, and
// an empty list leaves the axis without ticks.
Figure& Figure::x_ticks(const std::vector<Tick>& ticks) {
  x_.custom = true;
  x_.ticks = ticks;
  return *this;
}

Figure& Figure::y_ticks(const std::vector<Tick>& ticks) {
  y_.custom = true;
  y_.ticks = ticks;
  return *this;
}

// Tick values are positions on the primary x axis; just the labels speak the second unit. With x
// in Hz, a tick of value 1000 labelled "1 ms" is drawn above 1000 Hz.
Figure& Figure::x2_axis(const std::string& name, const std::string& unit, const std::vector<Tick>& ticks) {
  x_.second = true;
  x_.second_name = name;
  x_.second_unit = unit;
  x_.second_ticks = ticks;
  return *this;
}

// As with x2_axis(), the tick values are positions on the primary y axis.
Figure& Figure::y2_axis(const std::string& name, const std::string& unit, const std::vector<Tick>& ticks) {
  y_.second = true;
  y_.second_name = name;
  y_.second_unit = unit;
  y_.second_ticks = ticks;
  return *this;
}

Figure& Figure::grid(bool on) {
  grid_ = on;
  return *this;
}

Figure& Figure::line(const std::vector<double>& xs, const std::vector<double>& ys, Colour c, const std::string& label,
                     double width, Dash dash) {
  // If the lengths differ, the surplus of the longer vector is ignored. The values are copied, so
  // the caller's vectors may change afterwards.
  const size_t n = std::min(xs.size(), ys.size());
  Series s;
  s.xs.assign(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(n));
  s.ys.assign(ys.begin(), ys.begin() + static_cast<std::ptrdiff_t>(n));
  s.c = c;
  s.label = label;
  // Zero, negative and NaN widths all fail this test and become 1.
  s.width = width > 0 ? width : 1;
  s.dash = dash;
  series_.push_back(std::move(s));
  return *this;
}

// Stored like a line, with the dot radius in the width field; render() and the legend read it as a
// radius when `dots` is set.
Figure& Figure::scatter(const std::vector<double>& xs, const std::vector<double>& ys, Colour c,
                        const std::string& label, double radius) {
  line(xs, ys, c, label, radius > 0 ? radius : 1);
  series_.back().dots = true;
  return *this;
}

Figure& Figure::vmarker(double x, const std::string& label, Colour c, Dash dash) {
  markers_.push_back({true, x, label, c, dash});
  return *this;
}

Figure& Figure::hmarker(double y, const std::string& label, Colour c, Dash dash) {
  markers_.push_back({false, y, label, c, dash});
  return *this;
}

// Notes do not take part in the automatic range, unlike series and markers, and are clipped to the
// plot.
Figure& Figure::annotate(double x, double y, const std::string& text, Colour c) {
  notes_.push_back({x, y, text, c});
  return *this;
}

Figure& Figure::legend(LegendPlace where) {
  legend_ = true;
  legend_place_ = where;
  return *this;
}

// Each call starts a new paragraph below the earlier ones.
Figure& Figure::caption(const std::string& text) {
  caption_.push_back(text);
  return *this;
}

// A non-finite scale is ignored and leaves the earlier setting in place.
Figure& Figure::font_scale(double s) {
  if (finite(s)) font_scale_ = std::clamp(s, 0.5, 4.0);
  return *this;
}

namespace {

// Range of an axis: the given one, or the data's widened to the enclosing ticks.
void resolve_range(const Figure::Axis& a, const std::vector<double>& values, double* lo, double* hi) {
  const bool log = a.scale == Scale::Log10;
  auto usable = [log](double v) { return finite(v) && (!log || v > 0); };
  double l = a.min, h = a.max;
  // Two usable limits in rising order are taken as they stand; otherwise the open ends are filled
  // from the data below.
  if (!usable(l) || !usable(h) || !(l < h)) {
    double dl = INFINITY, dh = -INFINITY;
    for (double v : values)
      if (usable(v)) {
        dl = std::min(dl, v);
        dh = std::max(dh, v);
      }
    if (usable(a.min)) dl = a.min;
    if (usable(a.max)) dh = a.max;
    // With no usable value at all the ends are still infinite, so a default range keeps the axis
    // drawable.
    if (!finite(dl) || !finite(dh)) {
      dl = log ? 1 : 0;
      dh = log ? 10 : 1;
    }
    // A single value needs some width around it: 5 becomes 4.5 to 5.5, 0 becomes -1 to 1, and 10
    // on a log axis becomes 5 to 20.
    if (dl >= dh) {
      const double d = log ? 0 : (std::fabs(dl) > 0 ? std::fabs(dl) * 0.1 : 1);
      if (log) {
        dl /= 2;
        dh *= 2;
      } else {
        dl -= d;
        dh += d;
      }
    }
    if (log) {
      // Open log ends move out to whole decades: data from 3 to 400 gives 1 to 1000. The tolerance
      // keeps an exact 1000 from being pushed up to 10000.
      l = usable(a.min) ? dl : std::pow(10.0, std::floor(std::log10(dl) + 1e-9));
      h = usable(a.max) ? dh : std::pow(10.0, std::ceil(std::log10(dh) - 1e-9));
    } else {
      // Open linear ends move out to a multiple of the tick step: data from 0.3 to 9.7 gets step 2
      // and the range 0 to 10. Given ends stay where they are.
      const std::vector<Tick> t = nice_ticks(dl, dh, 8);
      const double step = t.size() >= 2 ? t[1].value - t[0].value : (dh - dl);
      l = usable(a.min) ? dl : std::floor(dl / step + 1e-9) * step;
      h = usable(a.max) ? dh : std::ceil(dh / step - 1e-9) * step;
    }
    if (!(l < h)) {
      l = dl;
      h = dh;
    }
  }
  *lo = l;
  *hi = h;
}

// Which ends of an axis come from the data.
void auto_ends(const Figure::Axis& a, bool* lo, bool* hi) {
  // Applies the same test for a usable limit as resolve_range(), so an end flagged here is one
  // that may still be moved.
  const bool log = a.scale == Scale::Log10;
  auto usable = [log](double v) { return finite(v) && (!log || v > 0); };
  const bool both = usable(a.min) && usable(a.max);
  *lo = !usable(a.min) || (both && !(a.min < a.max));
  *hi = !usable(a.max) || (both && !(a.min < a.max));
}

// Linear ticks chosen by `pick` over [*lo, *hi]; ends taken from the data are widened to the
// ticks' own step so that both ends carry a tick.
template <typename Pick>
std::vector<Tick> ticks_to_ends(const Figure::Axis& a, double* lo, double* hi, Pick pick) {
  std::vector<Tick> t = pick(*lo, *hi);
  bool wl, wh;
  auto_ends(a, &wl, &wh);
  if (a.scale != Scale::Linear || (!wl && !wh)) return t;
  // Widening can change the step that `pick` chooses, hence the repeated rounds. From 0 to 12 with
  // at most 4 ticks, the step is 5 and the end moves to 15; the next pick gives 0, 5, 10, 15, the
  // ends no longer move, and the loop stops.
  for (int round = 0; round < 3 && t.size() >= 2; ++round) {
    const double step = t[1].value - t[0].value;
    const double l = wl ? std::floor(*lo / step + 1e-9) * step : *lo;
    const double h = wh ? std::ceil(*hi / step - 1e-9) * step : *hi;
    if (l == *lo && h == *hi) break;
    *lo = l;
    *hi = h;
    t = pick(*lo, *hi);
  }
  return t;
}

std::vector<Tick> within(const std::vector<Tick>& t, double lo, double hi) {
  std::vector<Tick> out;
  // Scaled to the range, so a tick that should sit on an end survives rounding at any magnitude.
  const double eps = (hi - lo) * 1e-9;
  for (const Tick& k : t)
    if (finite(k.value) && k.value >= lo - eps && k.value <= hi + eps) out.push_back(k);
  return out;
}

}  // namespace

// Works in an order forced by what depends on what: ranges and the vertical stack first, then y
// ticks, which need the plot height, the side margins, which need the y labels, the x ticks, which
// need the plot width, and last the legend and marker labels, which need final pixel positions.
// Gives up with ok false when the size is out of bounds or less than 20 px is left for the plot in
// either direction.
Figure::Plan Figure::plan() const {
  Plan p;
  if (width_ < kMinSide || height_ < kMinSide || width_ > kMaxSide || height_ > kMaxSide) return p;
  CairoPtr cr = measuring_context();
  const double fs = font_scale_;
  p.tick = {12.5 * fs, false};
  p.name = {14 * fs, false};
  p.title = {18 * fs, true};
  p.legend = {13 * fs, false};
  p.caption = {13 * fs, false};
  p.note = {12.5 * fs, false};
  p.tick_len = 5 * fs;
  const double pad = 12 * fs, gap = 6 * fs;
  const LineMetrics tm = line_metrics(cr.get(), p.tick), nm = line_metrics(cr.get(), p.name),
                    ttl = line_metrics(cr.get(), p.title), cm = line_metrics(cr.get(), p.caption),
                    lm = line_metrics(cr.get(), p.legend);

  // Ranges from the data.
  std::vector<double> xs, ys;
  for (const Series& s : series_) {
    xs.insert(xs.end(), s.xs.begin(), s.xs.end());
    ys.insert(ys.end(), s.ys.begin(), s.ys.end());
  }
  // Markers count as data, so an open range stretches to include them.
  for (const Marker& m : markers_) (m.vertical ? xs : ys).push_back(m.at);
  resolve_range(x_, xs, &p.xlo, &p.xhi);
  resolve_range(y_, ys, &p.ylo, &p.yhi);

  // Vertical layout: title, top axis, plot, x ticks, x name, legend below, caption.
  double top = pad;
  if (!title_.empty()) {
    const double w = text_width(cr.get(), p.title, title_);
    p.box.title = {(width_ - w) / 2, top, w, ttl.height};
    top += ttl.height + gap * 1.5;
  }
  if (x_.second) {
    // The x position and width are filled in once the plot's place is known, as they are for the
    // other axis names.
    p.x2_name = {0, top, 0, nm.height};
    top += nm.height + gap + tm.height + 2 + p.tick_len;
  } else {
    top += tm.height / 2;  // room for the top y tick label
  }
  // The lower blocks are stacked upwards from the picture's edge, with `bottom` as the moving
  // limit: caption, legend, x name, tick labels. The plot gets what remains.
  double bottom = height_ - pad;
  const double text_w = width_ - 2 * pad;
  if (!caption_.empty()) {
    for (const std::string& c : caption_) {
      const std::vector<std::string> lines = wrap(cr.get(), p.caption, c, text_w);
      p.caption_lines.insert(p.caption_lines.end(), lines.begin(), lines.end());
    }
    p.caption_line_h = cm.height * 1.15;
    const double h = p.caption_line_h * static_cast<double>(p.caption_lines.size());
    bottom -= h;
    double cw = 0;
    for (const std::string& l : p.caption_lines) cw = std::max(cw, text_width(cr.get(), p.caption, l));
    p.box.caption = {pad, bottom, cw, h};
    bottom -= gap * 1.5;
  }
  p.entry_h = lm.height * 1.3;
  p.sample_w = 28 * fs;
  std::vector<const Series*> labelled;
  if (legend_)
    for (const Series& s : series_)
      if (!s.label.empty()) labelled.push_back(&s);
  const double entry_gap = 18 * fs;
  // render() repeats this gap between sample and text as 6 * fs, so the two have to change
  // together.
  auto entry_w = [&](const Series* s) { return p.sample_w + gap + text_width(cr.get(), p.legend, s->label); };
  double legend_rows_h = 0;
  std::vector<std::vector<const Series*>> rows;
  if (!labelled.empty() && legend_place_ == LegendPlace::Below) {
    double row_w = 0;
    rows.emplace_back();
    for (const Series* s : labelled) {
      const double w = entry_w(s);
      // Rows are filled greedily. An entry wider than the picture still gets a row, because an
      // empty row accepts it untested. The row count is needed now, since it sets how much height
      // the legend takes from the plot.
      if (!rows.back().empty() && row_w + entry_gap + w > text_w) {
        rows.emplace_back();
        row_w = 0;
      }
      row_w += (rows.back().empty() ? 0 : entry_gap) + w;
      rows.back().push_back(s);
    }
    legend_rows_h = p.entry_h * static_cast<double>(rows.size()) + gap;
    bottom -= legend_rows_h + gap;
  }
  const bool x_named = !axis_title(x_.name, x_.unit).empty();
  if (x_named) {
    bottom -= nm.height;
    p.x_name = {0, bottom, 0, nm.height};
    bottom -= gap;
  }
  bottom -= tm.height + p.tick_len + 3 * fs;
  const double plot_top = top, plot_bottom = bottom;
  if (plot_bottom - plot_top < 20) return p;

  // Ticks of y, then the left margin they need.
  const Axis& X = x_;
  const Axis& Y = y_;
  const double plot_h = plot_bottom - plot_top;
  // Allows one tick per 2.2 label heights: 330 px of plot with 15 px labels gives 330 / 33 + 1 =
  // 11. Two is the floor.
  const int y_count = std::max(2, static_cast<int>(plot_h / (tm.height * 2.2)) + 1);
  // Automatic linear ticks may still widen ylo and yhi here, so nothing may be placed by y value
  // before this point.
  if (Y.custom)
    p.yt = within(Y.ticks, p.ylo, p.yhi);
  else if (Y.scale == Scale::Log10)
    p.yt = log_ticks(p.ylo, p.yhi, y_count);
  else
    p.yt = ticks_to_ends(Y, &p.ylo, &p.yhi, [&](double lo, double hi) { return nice_ticks(lo, hi, y_count); });
  double ytw = 0;
  for (const Tick& t : p.yt) ytw = std::max(ytw, text_width(cr.get(), p.tick, t.label));
  double left = pad;
  if (!axis_title(Y.name, Y.unit).empty()) {
    // A width above zero marks the name as present; its y and h are set below, when the plot box
    // is known.
    p.y_name = {left, 0, nm.height, 0};
    left += nm.height + gap;
  }
  left += ytw + 3 * fs + p.tick_len;
  double right = width_ - pad;
  if (Y.second) {
    p.y2t = within(Y.second_ticks, p.ylo, p.yhi);
    double w2 = 0;
    for (const Tick& t : p.y2t) w2 = std::max(w2, text_width(cr.get(), p.tick, t.label));
    const bool named = !axis_title(Y.second_name, Y.second_unit).empty();
    if (named) {
      p.y2_name = {right - nm.height, 0, nm.height, 0};
      right -= nm.height + gap;
    }
    right -= w2 + 3 * fs + p.tick_len;
  }

  // Ticks of x: as many as fit side by side with room between their labels.
  auto fits = [&](const std::vector<Tick>& t, double l, double r) {
    if (t.size() < 2) return true;
    std::vector<double> pos;
    for (const Tick& k : t) {
      const double f = X.scale == Scale::Log10 ? std::log10(k.value) : k.value;
      const double f0 = X.scale == Scale::Log10 ? std::log10(p.xlo) : p.xlo;
      const double f1 = X.scale == Scale::Log10 ? std::log10(p.xhi) : p.xhi;
      pos.push_back(l + (f - f0) / (f1 - f0) * (r - l));
    }
    for (size_t i = 1; i < t.size(); ++i) {
      const double need =
          (text_width(cr.get(), p.tick, t[i - 1].label) + text_width(cr.get(), p.tick, t[i].label)) / 2 + 10 * fs;
      if (pos[i] - pos[i - 1] < need) return false;
    }
    return true;
  };
  if (right - left < 20) return p;
  if (X.custom) {
    p.xt = within(X.ticks, p.xlo, p.xhi);
  } else {
    auto pick = [&](double lo, double hi) {
      std::vector<Tick> t;
      // Starts at one tick per 60 px, so 600 px at font scale 1 begins with 11, and lowers the
      // count until the labels fit. The result for a count of 2 is kept even if its labels
      // collide.
      for (int count = std::max(2, static_cast<int>((right - left) / (60 * fs)) + 1); count >= 2; --count) {
        const double keep_lo = p.xlo, keep_hi = p.xhi;
        p.xlo = lo;  // `fits` places the labels over the range being tried
        p.xhi = hi;
        t = X.scale == Scale::Log10 ? log_ticks(lo, hi, count) : nice_ticks(lo, hi, count);
        const bool ok = fits(t, left, right);
        // Restored at once because ticks_to_ends() holds pointers to these two fields and compares
        // and updates them between picks.
        p.xlo = keep_lo;
        p.xhi = keep_hi;
        if (ok) break;
      }
      return t;
    };
    p.xt = ticks_to_ends(X, &p.xlo, &p.xhi, pick);
  }
  if (X.second) p.x2t = within(X.second_ticks, p.xlo, p.xhi);
  // Labels of ticks near the right end hang over the plot's edge by half their width: keep them
  // inside the picture.
  double overhang = 0;
  for (const std::vector<Tick>* ticks : {&p.xt, &p.x2t})
    for (const Tick& t : *ticks) {
      const double f = X.scale == Scale::Log10 ? std::log10(t.value) : t.value;
      const double f0 = X.scale == Scale::Log10 ? std::log10(p.xlo) : p.xlo;
      const double f1 = X.scale == Scale::Log10 ? std::log10(p.xhi) : p.xhi;
      const double pos = left + (f - f0) / (f1 - f0) * (right - left);
      // The limit lies half a pad inside the picture. In an 800 px wide figure with pad 12 it is
      // 794, so a 40 px label centred at 790 reaches 810 and takes 16 px off the plot's right
      // side.
      overhang = std::max(overhang, pos + text_width(cr.get(), p.tick, t.label) / 2 - (width_ - pad / 2));
    }
  right -= overhang;
  if (right - left < 20) return p;
  // From here on px() and py() give valid positions, so the ranges and this box must not change
  // any more.
  p.box.plot = {left, plot_top, right - left, plot_bottom - plot_top};
  const Rect& plot = p.box.plot;
  if (x_named) {
    const double w = text_width(cr.get(), p.name, axis_title(X.name, X.unit));
    p.x_name.x = plot.x + (plot.w - w) / 2;
    p.x_name.w = w;
  }
  if (p.y_name.w > 0) {
    const double w = text_width(cr.get(), p.name, axis_title(Y.name, Y.unit));
    p.y_name.y = plot.y + (plot.h - w) / 2;
    p.y_name.h = w;
  }
  if (p.y2_name.w > 0) {
    const double w = text_width(cr.get(), p.name, axis_title(Y.second_name, Y.second_unit));
    p.y2_name.y = plot.y + (plot.h - w) / 2;
    p.y2_name.h = w;
  }
  if (X.second) {
    const double w = text_width(cr.get(), p.name, axis_title(X.second_name, X.second_unit));
    p.x2_name.x = plot.x + (plot.w - w) / 2;
    p.x2_name.w = w;
  }

  // Legend.
  if (!labelled.empty()) {
    if (legend_place_ == LegendPlace::Below) {
      // Retraces downwards from the plot the same heights that were subtracted from `bottom`
      // above; a change to one has to be made in the other.
      double y = plot_bottom + tm.height + p.tick_len + 3 * fs + (x_named ? gap + nm.height : 0) + gap * 1.5;
      double max_w = 0;
      for (const auto& row : rows) {
        double w = 0;
        for (const Series* s : row) w += (w > 0 ? entry_gap : 0) + entry_w(s);
        max_w = std::max(max_w, w);
      }
      // Centred under the plot, but kept from starting left of the page margin. All rows share
      // this left edge.
      const double x0 = std::max(pad, plot.x + (plot.w - max_w) / 2);
      for (const auto& row : rows) {
        double x = x0;
        for (const Series* s : row) {
          p.entries.push_back({s, x, y});
          x += entry_w(s) + entry_gap;
        }
        y += p.entry_h;
      }
      p.box.legend = {x0 - gap, plot_bottom + tm.height + p.tick_len + (x_named ? gap + nm.height : 0) + gap * 1.5,
                      max_w + 2 * gap, p.entry_h * static_cast<double>(rows.size())};
    } else {
      double w = 0;
      for (const Series* s : labelled) w = std::max(w, entry_w(s));
      const double lw = w + 2 * gap, lh = p.entry_h * static_cast<double>(labelled.size()) + gap;
      const double inset = 8 * fs;
      // The order matters: the switch below and the automatic choice both address the corners by
      // index.
      const Rect corners[4] = {{plot.x + plot.w - inset - lw, plot.y + inset, lw, lh},
                               {plot.x + inset, plot.y + inset, lw, lh},
                               {plot.x + plot.w - inset - lw, plot.y + plot.h - inset - lh, lw, lh},
                               {plot.x + inset, plot.y + plot.h - inset - lh, lw, lh}};
      int pick = 0;
      switch (legend_place_) {
        case LegendPlace::TopRight:
          pick = 0;
          break;
        case LegendPlace::TopLeft:
          pick = 1;
          break;
        case LegendPlace::BottomRight:
          pick = 2;
          break;
        case LegendPlace::BottomLeft:
          pick = 3;
          break;
        default: {
          // The corner that hides the fewest points of the drawn curves (segments sampled).
          long covered[4] = {0, 0, 0, 0};
          for (const Series& s : series_) {
            for (size_t i = 0; i < s.xs.size(); ++i) {
              if (!finite(s.xs[i]) || !finite(s.ys[i])) continue;
              const double x1 = p.px(s.xs[i], X), y1 = p.py(s.ys[i], Y);
              int steps = 1;
              double x0 = x1, y0 = y1;
              // A segment is sampled between its two ends; dots, a first point and a point after a
              // gap have x0 equal to x1 and count once.
              if (!s.dots && i > 0 && finite(s.xs[i - 1]) && finite(s.ys[i - 1])) {
                x0 = p.px(s.xs[i - 1], X);
                y0 = p.py(s.ys[i - 1], Y);
                // One sample per 4 px, so a 100 px segment gets 25, capped at 200 to bound the
                // work. Counting from k = 1 leaves out the start, which the previous segment
                // already counted.
                steps = std::clamp(static_cast<int>(std::hypot(x1 - x0, y1 - y0) / 4), 1, 200);
              }
              for (int k = 1; k <= steps; ++k) {
                const double t = static_cast<double>(k) / steps;
                const double qx = x0 + (x1 - x0) * t, qy = y0 + (y1 - y0) * t;
                for (int c = 0; c < 4; ++c)
                  if (corners[c].contains(qx, qy)) ++covered[c];
              }
            }
          }
          // The strict comparison lets the earlier corner win a tie, so the legend goes to the top
          // right if no corner covers anything.
          for (int c = 1; c < 4; ++c)
            if (covered[c] < covered[pick]) pick = c;
        }
      }
      p.box.legend = corners[pick];
      for (size_t i = 0; i < labelled.size(); ++i)
        p.entries.push_back(
            {labelled[i], p.box.legend.x + gap, p.box.legend.y + gap / 2 + p.entry_h * static_cast<double>(i)});
    }
  }

  // Marker labels: the first free place of a few candidates beside each line.
  std::vector<Rect> taken;
  // The legend is entered first, so that marker labels keep clear of it.
  if (p.box.legend.w > 0) taken.push_back(p.box.legend);
  const LineMetrics mm = line_metrics(cr.get(), p.note);
  for (const Marker& m : markers_) {
    Rect r;
    const Axis& a = m.vertical ? X : Y;
    const double lo = m.vertical ? p.xlo : p.ylo, hi = m.vertical ? p.xhi : p.yhi;
    const bool in = finite(m.at) && m.at >= lo && m.at <= hi && (a.scale == Scale::Linear || m.at > 0);
    if (in && !m.label.empty()) {
      const double w = text_width(cr.get(), p.note, m.label) + 6 * fs, h = mm.height + 2 * fs;
      std::vector<Rect> cands;
      if (m.vertical) {
        const double x = p.px(m.at, X);
        // Candidates run from the top down, and on each row the right side of the line is tried
        // before the left.
        for (int row = 0; row * h < plot.h - h; ++row) {
          const double y = plot.y + 3 * fs + row * h;
          cands.push_back({x + 3 * fs, y, w, h});
          cands.push_back({x - 3 * fs - w, y, w, h});
        }
      } else {
        const double y = p.py(m.at, Y);
        for (int col = 0; col * w < plot.w - w; ++col) {
          // Candidates run from the right edge leftwards, and at each place the spot above the
          // line is tried before the one below.
          const double x = plot.x + plot.w - 3 * fs - w - col * (w + 4 * fs);
          cands.push_back({x, y - h - 1, w, h});
          cands.push_back({x, y + 1, w, h});
        }
      }
      r = Rect{};
      for (const Rect& c : cands) {
        // A candidate that sticks out of the plot on any side is passed over.
        if (c.x < plot.x || c.x + c.w > plot.x + plot.w || c.y < plot.y || c.y + c.h > plot.y + plot.h) continue;
        bool clash = false;
        for (const Rect& t : taken) clash = clash || rects_overlap(c, t);
        if (!clash) {
          r = c;
          break;
        }
      }
      // A zero width means no free place was found. The first candidate is then used despite the
      // overlap, so the label still appears.
      if (r.w == 0 && !cands.empty()) r = cands.front();
      taken.push_back(r);
    }
    // Pushed for every marker, even with an empty rectangle, because render() pairs labels with
    // markers by index.
    p.box.marker_labels.push_back(r);
  }
  p.ok = true;
  return p;
}

// Runs a full plan and adds its ticks to the box. If the plan gives up early, the plot rectangle
// has not been set.
Figure::Layout Figure::layout() const {
  const Plan p = plan();
  Layout L = p.box;
  L.x_ticks = p.xt;
  L.y_ticks = p.yt;
  return L;
}

// Each call plans the whole figure again, including text measurement, so converting many points
// this way is slow. The result is not clamped to the plot.
Point Figure::to_pixel(double x, double y) const {
  const Plan p = plan();
  return {p.px(x, x_), p.py(y, y_)};
}

// Reports the range actually drawn, after open ends were widened to ticks, rather than the limits
// passed to x_axis().
void Figure::x_range(double* lo, double* hi) const {
  const Plan p = plan();
  *lo = p.xlo;
  *hi = p.xhi;
}

void Figure::y_range(double* lo, double* hi) const {
  const Plan p = plan();
  *lo = p.ylo;
  *hi = p.yhi;
}

namespace {

// A line across the plot at pixel position v, snapped so that 1-pixel lines stay crisp.
double crisp(double v) { return std::floor(v) + 0.5; }

}  // namespace

// Paints from back to front, each layer covering those before it: grid, markers, curves, notes,
// marker labels, frame with ticks, names and title, legend, caption. Returns an empty image if the
// plan or the surface fails.
Image Figure::render() const {
  const Plan p = plan();
  if (!p.ok) return {};
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
  CairoPtr owner(cairo_create(surface.get()));
  cairo_t* cr = owner.get();
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);
  // A new RGB24 surface is black, so the paper has to be painted first.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  const Rect& plot = p.box.plot;
  const Colour ink = Colour::rgb8(34, 34, 34), frame = Colour::rgb8(68, 68, 68), grid = Colour::rgb8(226, 226, 226);
  const double fs = font_scale_;
  const LineMetrics tm = line_metrics(cr, p.tick);

  // Grid.
  cairo_set_line_width(cr, 1);
  if (grid_) {
    set_colour(cr, grid);
    for (const Tick& t : p.xt) {
      const double x = crisp(p.px(t.value, x_));
      cairo_move_to(cr, x, plot.y);
      cairo_line_to(cr, x, plot.y + plot.h);
    }
    for (const Tick& t : p.yt) {
      const double y = crisp(p.py(t.value, y_));
      cairo_move_to(cr, plot.x, y);
      cairo_line_to(cr, plot.x + plot.w, y);
    }
    cairo_stroke(cr);
  }

  // Series, markers and notes, clipped to the plot.
  cairo_save(cr);
  // With fixed limits a curve can leave the range; the clip cuts it at the plot's edge instead of
  // letting it run over labels. The restore after the notes lifts the clip.
  cairo_rectangle(cr, plot.x, plot.y, plot.w, plot.h);
  cairo_clip(cr);
  for (const Marker& m : markers_) {
    const Axis& a = m.vertical ? x_ : y_;
    if (!finite(m.at) || (a.scale == Scale::Log10 && m.at <= 0)) continue;
    set_colour(cr, m.c);
    cairo_set_line_width(cr, 1.2 * fs);
    set_dash(cr, m.dash, 1.2 * fs);
    if (m.vertical) {
      const double x = crisp(p.px(m.at, x_));
      cairo_move_to(cr, x, plot.y);
      cairo_line_to(cr, x, plot.y + plot.h);
    } else {
      const double y = crisp(p.py(m.at, y_));
      cairo_move_to(cr, plot.x, y);
      cairo_line_to(cr, plot.x + plot.w, y);
    }
    cairo_stroke(cr);
  }
  // Clears the dash pattern and cap left by the last marker.
  set_dash(cr, Dash::Solid, 1);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // Both coordinates have to be placeable; zero or a negative value has no position on a log axis.
  auto usable = [&](double x, double y) {
    return finite(x) && finite(y) && (x_.scale == Scale::Linear || x > 0) && (y_.scale == Scale::Linear || y > 0);
  };
  for (const Series& s : series_) {
    set_colour(cr, s.c);
    if (s.dots) {
      for (size_t i = 0; i < s.xs.size(); ++i) {
        if (!usable(s.xs[i], s.ys[i])) continue;
        // Without a new sub-path, each arc would be joined to the previous dot by a straight line.
        cairo_new_sub_path(cr);
        cairo_arc(cr, p.px(s.xs[i], x_), p.py(s.ys[i], y_), s.width, 0, 2 * M_PI);
      }
      // All dots are filled as one path, so overlapping dots of a translucent colour do not darken
      // one another.
      cairo_fill(cr);
      continue;
    }
    cairo_set_line_width(cr, s.width);
    set_dash(cr, s.dash, s.width);
    bool pen = false;
    for (size_t i = 0; i < s.xs.size(); ++i) {
      if (!usable(s.xs[i], s.ys[i])) {
        // Lifts the pen, so an unusable point leaves a gap rather than a line bridging it.
        pen = false;
        continue;
      }
      const double x = p.px(s.xs[i], x_), y = p.py(s.ys[i], y_);
      if (pen)
        cairo_line_to(cr, x, y);
      else
        cairo_move_to(cr, x, y);
      pen = true;
    }
    cairo_stroke(cr);
  }
  set_dash(cr, Dash::Solid, 1);
  for (const Note& n : notes_) {
    if (!usable(n.x, n.y)) continue;
    const LineMetrics nm = line_metrics(cr, p.note);
    draw_text(cr, p.note, p.px(n.x, x_) + 3 * fs, p.py(n.y, y_) - nm.height - 2 * fs, n.text, n.c);
  }
  cairo_restore(cr);

  // Marker labels on a light backing so that they stay legible over curves.
  for (size_t i = 0; i < markers_.size(); ++i) {
    const Rect& r = p.box.marker_labels[i];
    if (r.w <= 0) continue;
    cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
    Colour c = markers_[i].c;
    // The line may be translucent, but its label is drawn opaque for legibility.
    c.a = 1;
    draw_text(cr, p.note, r.x + 3 * fs, r.y + 1 * fs, markers_[i].label, c);
  }

  // Frame, ticks and tick labels.
  set_colour(cr, frame);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, crisp(plot.x), crisp(plot.y), std::round(plot.w), std::round(plot.h));
  cairo_stroke(cr);
  // Ticks start from the snapped frame edges rather than the raw plot box, so that they meet the
  // frame without a gap.
  const double px_bottom = crisp(plot.y) + std::round(plot.h);
  const double px_left = crisp(plot.x);
  const double px_right = crisp(plot.x) + std::round(plot.w);
  for (const Tick& t : p.xt) {
    const double x = crisp(p.px(t.value, x_));
    set_colour(cr, frame);
    cairo_move_to(cr, x, px_bottom);
    cairo_line_to(cr, x, px_bottom + p.tick_len);
    cairo_stroke(cr);
    const double w = text_width(cr, p.tick, t.label);
    draw_text(cr, p.tick, x - w / 2, px_bottom + p.tick_len + 2 * fs, t.label, ink);
  }
  for (const Tick& t : p.yt) {
    const double y = crisp(p.py(t.value, y_));
    set_colour(cr, frame);
    cairo_move_to(cr, px_left, y);
    cairo_line_to(cr, px_left - p.tick_len, y);
    cairo_stroke(cr);
    const double w = text_width(cr, p.tick, t.label);
    // Subtracting the label's own width aligns all y labels on the right, next to their ticks.
    draw_text(cr, p.tick, px_left - p.tick_len - 3 * fs - w, y - tm.height / 2, t.label, ink);
  }
  for (const Tick& t : p.x2t) {
    const double x = crisp(p.px(t.value, x_));
    set_colour(cr, frame);
    cairo_move_to(cr, x, crisp(plot.y));
    cairo_line_to(cr, x, crisp(plot.y) - p.tick_len);
    cairo_stroke(cr);
    const double w = text_width(cr, p.tick, t.label);
    draw_text(cr, p.tick, x - w / 2, plot.y - p.tick_len - 2 * fs - tm.height, t.label, ink);
  }
  for (const Tick& t : p.y2t) {
    const double y = crisp(p.py(t.value, y_));
    set_colour(cr, frame);
    cairo_move_to(cr, px_right, y);
    cairo_line_to(cr, px_right + p.tick_len, y);
    cairo_stroke(cr);
    draw_text(cr, p.tick, px_right + p.tick_len + 3 * fs, y - tm.height / 2, t.label, ink);
  }

  // Axis names, title.
  draw_text(cr, p.name, p.x_name.x, p.x_name.y, axis_title(x_.name, x_.unit), ink);
  if (x_.second) draw_text(cr, p.name, p.x2_name.x, p.x2_name.y, axis_title(x_.second_name, x_.second_unit), ink);
  auto vertical_text = [&](const Rect& r, const std::string& s, double angle) {
    if (s.empty() || r.h <= 0) return;
    const LineMetrics nm = line_metrics(cr, p.name);
    cairo_save(cr);
    // A negative angle makes the text read upwards, so it starts at the box's bottom with its
    // baseline one ascent from the left edge. A positive angle reads downwards from the top, with
    // the baseline one ascent from the right edge.
    if (angle < 0) {
      cairo_translate(cr, r.x + nm.ascent, r.y + r.h);
    } else {
      cairo_translate(cr, r.x + r.w - nm.ascent, r.y);
    }
    cairo_rotate(cr, angle);
    set_colour(cr, ink);
    cairo_move_to(cr, 0, 0);
    cairo_show_text(cr, s.c_str());
    cairo_new_path(cr);
    cairo_restore(cr);
  };
  vertical_text(p.y_name, axis_title(y_.name, y_.unit), -M_PI / 2);
  if (y_.second) vertical_text(p.y2_name, axis_title(y_.second_name, y_.second_unit), M_PI / 2);
  draw_text(cr, p.title, p.box.title.x, p.box.title.y, title_, ink);

  // Legend.
  if (!p.entries.empty()) {
    // A legend inside the plot may lie over curves and gets a backing and outline; one below the
    // plot stands on blank paper.
    if (legend_place_ != LegendPlace::Below) {
      const Rect& r = p.box.legend;
      cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
      cairo_rectangle(cr, r.x, r.y, r.w, r.h);
      cairo_fill_preserve(cr);
      set_colour(cr, Colour::rgb8(190, 190, 190));
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    }
    const LineMetrics lm = line_metrics(cr, p.legend);
    for (const Plan::Entry& e : p.entries) {
      const double cy = e.y + p.entry_h / 2;
      set_colour(cr, e.s->c);
      if (e.s->dots) {
        // The sample has a minimum size, so that the colour of very small dots or thin lines can
        // still be told in the legend.
        cairo_arc(cr, e.x + p.sample_w / 2, cy, std::max(3.0 * fs, e.s->width), 0, 2 * M_PI);
        cairo_fill(cr);
      } else {
        cairo_set_line_width(cr, std::max(2.0 * fs, e.s->width));
        set_dash(cr, e.s->dash, std::max(2.0 * fs, e.s->width));
        cairo_move_to(cr, e.x, cy);
        cairo_line_to(cr, e.x + p.sample_w, cy);
        cairo_stroke(cr);
        set_dash(cr, Dash::Solid, 1);
      }
      draw_text(cr, p.legend, e.x + p.sample_w + 6 * fs, cy - lm.height / 2, e.s->label, ink);
    }
  }

  // Caption.
  for (size_t i = 0; i < p.caption_lines.size(); ++i)
    draw_text(cr, p.caption, p.box.caption.x, p.box.caption.y + p.caption_line_h * static_cast<double>(i),
              p.caption_lines[i], ink);
  return image_of(surface.get());
}

bool Figure::write_png(const std::string& path) const {
  const Image img = render();
  // Nothing has been opened yet at this point, so an existing file at the path is left alone.
  if (img.empty()) {
    std::fprintf(stderr,
                 "nkdraw: cannot write %s: figure size %dx%d is outside %d..%d or leaves no room for the plot\n",
                 path.c_str(), width_, height_, kMinSide, kMaxSide);
    return false;
  }
  return write_image(img, path);
}

// ---------------------------------------------------------------------------------------------
// Sheet

Sheet::Sheet(int columns) : columns_(std::max(1, columns)) {}

Sheet& Sheet::title(const std::string& text) {
  title_ = text;
  return *this;
}

Sheet& Sheet::add_panel(const uint8_t* rgba, int w, int h, const std::string& title, bool checkerboard) {
  PanelOptions o;
  o.checkerboard = checkerboard;
  return add_panel(rgba, w, h, title, o);
}

Sheet& Sheet::add_panel(const uint8_t* rgba, int w, int h, const std::string& title, const PanelOptions& opt) {
  if (!rgba || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
    // Bad input does not interrupt the call chain. The first error is kept; it makes layout() and
    // render() come back empty, and write_png() prints it.
    if (error_.empty()) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "panel \"%s\" has %s (%dx%d)", title.c_str(),
                    rgba ? "an invalid size" : "no pixels", w, h);
      error_ = buf;
    }
    return *this;
  }
  Panel p;
  p.w = w;
  p.h = h;
  // The pixels are copied, so the caller may free or reuse the buffer after the call.
  p.rgba.assign(rgba, rgba + static_cast<size_t>(w) * h * 4);
  p.title = title;
  p.opt = opt;
  if (!finite(p.opt.scale)) p.opt.scale = 1;
  p.opt.scale = std::clamp(p.opt.scale, 0.05, 16.0);
  panels_.push_back(std::move(p));
  return *this;
}

Sheet& Sheet::add_panel_rgb(const uint8_t* rgb, int w, int h, const std::string& title, const PanelOptions& opt) {
  // Checked here before the buffer is sized and read; passing a null pointer on lets the main
  // overload record the error in one place.
  if (!rgb || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return add_panel(nullptr, w, h, title, opt);
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0, j = 0; i < rgba.size(); i += 4, j += 3) {
    rgba[i] = rgb[j];
    rgba[i + 1] = rgb[j + 1];
    rgba[i + 2] = rgb[j + 2];
    rgba[i + 3] = 255;
  }
  return add_panel(rgba.data(), w, h, title, opt);
}

Sheet& Sheet::add_panel(const Image& img, const std::string& title, const PanelOptions& opt) {
  // A buffer that does not match its stated size would be read past its end, so it is recorded as
  // an error instead.
  if (img.rgba.size() != static_cast<size_t>(img.width) * img.height * 4 || img.empty())
    return add_panel(nullptr, img.width, img.height, title, opt);
  return add_panel(img.rgba.data(), img.width, img.height, title, opt);
}

Sheet& Sheet::caption(const std::string& text) {
  caption_.push_back(text);
  return *this;
}

Sheet& Sheet::font_scale(double s) {
  if (finite(s)) font_scale_ = std::clamp(s, 0.5, 4.0);
  return *this;
}

namespace {

struct SheetFonts {
  Font title, panel, caption;
};

// Shared by layout() and render(), so that text is drawn in the sizes it was measured in.
SheetFonts sheet_fonts(double fs) { return {{18 * fs, true}, {14 * fs, false}, {13 * fs, false}}; }

}  // namespace

// Places panels row by row in a grid whose columns are as wide as their widest picture or title
// and whose rows are as tall as their tallest picture. A default layout with width 0 means there
// is nothing to draw: no panels, a recorded error, or a sheet above the size limit.
Sheet::Layout Sheet::layout() const {
  Layout L;
  if (panels_.empty() || !error_.empty()) return L;
  CairoPtr owner = measuring_context();
  cairo_t* cr = owner.get();
  const double fs = font_scale_;
  const SheetFonts f = sheet_fonts(fs);
  const double pad = 14 * fs, gap = 16 * fs, title_gap = 5 * fs;
  const LineMetrics pm = line_metrics(cr, f.panel), tm = line_metrics(cr, f.title), cm = line_metrics(cr, f.caption);
  const size_t n = panels_.size();
  // Fewer panels than columns shrink the grid, so no empty columns are reserved. Five panels in
  // two columns give (5 + 1) / 2 = 3 rows.
  const size_t cols = std::min(n, static_cast<size_t>(columns_));
  const size_t rows = (n + cols - 1) / cols;
  std::vector<double> col_w(cols, 0), row_h(rows, 0), dw(n), dh(n), tw(n);
  for (size_t i = 0; i < n; ++i) {
    const Panel& p = panels_[i];
    // Rounded to whole pixels; render() derives the drawing scale from this size, so a 101 px
    // panel at scale 0.5 is drawn 51 px wide.
    dw[i] = std::round(p.w * p.opt.scale);
    dh[i] = std::round(p.h * p.opt.scale);
    tw[i] = text_width(cr, f.panel, p.title);
    col_w[i % cols] = std::max({col_w[i % cols], dw[i], tw[i]});
    row_h[i / cols] = std::max(row_h[i / cols], dh[i]);
  }
  double grid_w = 0;
  for (double w : col_w) grid_w += w;
  grid_w += gap * static_cast<double>(cols - 1);
  const double title_w = text_width(cr, f.title, title_);
  // The floor of 240 * fs leaves a caption a usable line length under very small panels.
  const double width = std::ceil(std::max({grid_w, title_w, 240.0 * fs}) + 2 * pad);
  double y = pad;
  if (!title_.empty()) {
    L.title = {(width - title_w) / 2, y, title_w, tm.height};
    y += tm.height + gap * 0.75;
  }
  const double x0 = (width - grid_w) / 2;
  for (size_t r = 0; r < rows; ++r) {
    // A row whose panels are all untitled keeps no room for titles.
    double title_h = 0;
    for (size_t c = 0; c < cols && r * cols + c < n; ++c)
      if (!panels_[r * cols + c].title.empty()) title_h = pm.height + title_gap;
    double x = x0;
    for (size_t c = 0; c < cols && r * cols + c < n; ++c) {
      const size_t i = r * cols + c;
      // Added for untitled panels too, so that titles, panels and panels_ share one index.
      L.titles.push_back({std::round(x + (col_w[c] - tw[i]) / 2), y, tw[i], tw[i] > 0 ? pm.height : 0});
      // Whole-pixel positions keep a panel shown at scale 1 from being blurred by resampling.
      L.panels.push_back({std::round(x + (col_w[c] - dw[i]) / 2), std::round(y + title_h), dw[i], dh[i]});
      x += col_w[c] + gap;
    }
    y += title_h + row_h[r] + gap;
  }
  // Takes back the gap added after the last row.
  y -= gap;
  std::vector<std::string> lines;
  for (const std::string& c : caption_) {
    const std::vector<std::string> l = wrap(cr, f.caption, c, width - 2 * pad);
    lines.insert(lines.end(), l.begin(), l.end());
  }
  if (!lines.empty()) {
    y += gap * 0.75;
    double cw = 0;
    for (const std::string& l : lines) cw = std::max(cw, text_width(cr, f.caption, l));
    const double h = cm.height * 1.15 * static_cast<double>(lines.size());
    L.caption = {pad, y, cw, h};
    y += h;
  }
  L.width = static_cast<int>(width);
  // Two untitled 200 x 100 panels side by side at font scale 1, without title or caption, give 14
  // + 200 + 16 + 200 + 14 = 444 by 14 + 100 + 14 = 128.
  L.height = static_cast<int>(std::ceil(y + pad));
  if (L.width > kMaxSide || L.height > kMaxSide) return Layout{};
  return L;
}

Image Sheet::render() const {
  const Layout L = layout();
  if (L.width == 0) return {};
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, L.width, L.height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
  CairoPtr owner(cairo_create(surface.get()));
  cairo_t* cr = owner.get();
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  const double fs = font_scale_;
  const SheetFonts f = sheet_fonts(fs);
  const Colour ink = Colour::rgb8(34, 34, 34);
  draw_text(cr, f.title, L.title.x, L.title.y, title_, ink);
  for (size_t i = 0; i < panels_.size(); ++i) {
    const Panel& p = panels_[i];
    const Rect& r = L.panels[i];
    draw_text(cr, f.panel, L.titles[i].x, L.titles[i].y, p.title, ink);
    // Painted before the panel, so it shows through wherever the picture is transparent.
    if (p.opt.checkerboard) {
      const double sq = 10;
      cairo_save(cr);
      cairo_rectangle(cr, r.x, r.y, r.w, r.h);
      // Squares at the right and lower edges may be cut short when the panel's size is not a
      // multiple of 10.
      cairo_clip(cr);
      cairo_set_source_rgb(cr, 0.92, 0.92, 0.92);
      cairo_paint(cr);
      cairo_set_source_rgb(cr, 0.72, 0.72, 0.72);
      for (int yy = 0; yy * sq < r.h; ++yy)
        for (int xx = 0; xx * sq < r.w; ++xx)
          if ((xx + yy) % 2) cairo_rectangle(cr, r.x + xx * sq, r.y + yy * sq, sq, sq);
      cairo_fill(cr);
      cairo_restore(cr);
    }
    SurfacePtr src = surface_of_rgba(p.rgba, p.w, p.h);
    if (!src) return {};
    cairo_save(cr);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_clip(cr);
    // Moving comes before scaling; the other way round, the panel's offset would be scaled too.
    cairo_translate(cr, r.x, r.y);
    cairo_scale(cr, r.w / p.w, r.h / p.h);
    cairo_set_source_surface(cr, src.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), p.opt.smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
    // Without padding, smoothing would blend the border pixels with the transparency outside the
    // picture and fade the edges. The padded colour extends without limit, so the clip above is
    // what keeps it off the rest of the sheet.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
    // A thin frame just outside the panel.
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, r.x - 0.5, r.y - 0.5, r.w + 1, r.h + 1);
    cairo_stroke(cr);
  }
  if (L.caption.h > 0) {
    CairoPtr m = measuring_context();
    std::vector<std::string> lines;
    for (const std::string& c : caption_) {
      // Wraps the caption a second time, since the layout keeps just its box. The width, with 14 *
      // fs as the margin, must equal the one in layout(), or the lines would break differently and
      // not fit the room reserved.
      const std::vector<std::string> l = wrap(m.get(), f.caption, c, L.width - 2 * 14 * fs);
      lines.insert(lines.end(), l.begin(), l.end());
    }
    // The factor 1.15 has to match the line spacing that layout() used for the caption's height.
    const double lh = line_metrics(cr, f.caption).height * 1.15;
    for (size_t i = 0; i < lines.size(); ++i)
      draw_text(cr, f.caption, L.caption.x, L.caption.y + lh * static_cast<double>(i), lines[i], ink);
  }
  return image_of(surface.get());
}

bool Sheet::write_png(const std::string& path) const {
  // Tested before rendering because render() returns just an empty image and would lose the
  // reason.
  if (!error_.empty()) {
    std::fprintf(stderr, "nkdraw: cannot write %s: %s\n", path.c_str(), error_.c_str());
    return false;
  }
  const Image img = render();
  if (img.empty()) {
    std::fprintf(stderr, "nkdraw: cannot write %s: %s\n", path.c_str(),
                 panels_.empty() ? "the sheet has no panels" : "the sheet would exceed 16384 pixels a side");
    return false;
  }
  return write_image(img, path);
}

}  // namespace nkdraw
