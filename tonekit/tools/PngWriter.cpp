/*
 * Draws solid shapes and bitmap text into an RGBA byte buffer, and passes such buffers to the PNG
 * encoder after a size check. Drawing funnels down to Raster::set(): text() turns glyph ink into
 * fill_rect() blocks, and fill_rect() and line() write their pixels through set(), which holds the
 * bounds check. Nothing is blended: a later draw replaces the four bytes of a pixel, alpha
 * included, so the order of calls decides what shows.
 */
#include "PngWriter.h"

#include "png_write.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace nk_hdrkit_tools {

// The sign checks come first because a negative size cast to size_t would become a huge number.
// Casting width makes the whole product size_t, so it is not computed in int. A buffer longer than
// needed is accepted.
bool write_png(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
  if (width <= 0 || height <= 0 || rgba.size() < static_cast<size_t>(width) * height * 4) return false;
  return nkdemo::write_png_rgba(path, rgba.data(), width, height);
}

Raster::Raster(int width, int height, Color bg) : w_(width), h_(height), px_(static_cast<size_t>(width) * height * 4) {
  for (size_t i = 0; i < px_.size(); i += 4) {
    px_[i] = bg.r;
    px_[i + 1] = bg.g;
    px_[i + 2] = bg.b;
    px_[i + 3] = bg.a;
  }
}

// Pixels outside the raster are dropped silently, so callers may draw over the edges. With a width
// of 10, pixel (3, 2) starts at byte (2 * 10 + 3) * 4 = 92.
void Raster::set(int x, int y, Color c) {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
  uint8_t* p = &px_[(static_cast<size_t>(y) * w_ + x) * 4];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = c.a;
}

// The corners may come in either order: x0 = 5, x1 = 2 fills columns 2 to 5. A rectangle wholly
// outside gives a lower bound above the upper one, and the loop does not run.
void Raster::fill_rect(int x0, int y0, int x1, int y1, Color c) {
  for (int y = std::max(0, std::min(y0, y1)); y <= std::min(h_ - 1, std::max(y0, y1)); ++y)
    for (int x = std::max(0, std::min(x0, x1)); x <= std::min(w_ - 1, std::max(x0, x1)); ++x) set(x, y, c);
}

void Raster::line(double x0, double y0, double x1, double y1, Color c, int thickness) {
  const double len = std::max(std::fabs(x1 - x0), std::fabs(y1 - y0));
  // Two samples per pixel of the longer axis move each coordinate by at most half a pixel, so
  // rounding leaves no gaps. The minimum of 1 keeps the division by steps valid when both ends
  // coincide.
  const int steps = std::max(1, static_cast<int>(std::ceil(len * 2)));
  // The brush is a square of thickness pixels a side; an even size puts its extra pixel right and
  // below. Thickness 3 gives -1..1, thickness 4 gives -1..2.
  const int r0 = -(thickness - 1) / 2, r1 = thickness / 2;
  for (int i = 0; i <= steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    const int x = static_cast<int>(std::lround(x0 + (x1 - x0) * t));
    const int y = static_cast<int>(std::lround(y0 + (y1 - y0) * t));
    for (int dy = r0; dy <= r1; ++dy)
      for (int dx = r0; dx <= r1; ++dx) set(x + dx, y + dy, c);
  }
}

namespace {

// 5x7 glyphs, one string of 7 rows of 5 columns each ('#' = ink).
const char* glyph(char ch) {
  // Letters have upper-case entries alone, so text() converts before the lookup. A space has no
  // entry and yields nullptr.
  switch (ch) {
    case 'A': return " ### #   ##   #######   ##   ##   #";
    case 'B': return "#### #   ##   ##### #   ##   ##### ";
    case 'C': return " ### #   ##    #    #    #   # ### ";
    case 'D': return "#### #   ##   ##   ##   ##   ##### ";
    case 'E': return "######    #    #### #    #    #####";
    case 'F': return "######    #    #### #    #    #    ";
    case 'G': return " ### #   ##    # ####   ##   # ####";
    case 'H': return "#   ##   ##   #######   ##   ##   #";
    case 'I': return " ###   #    #    #    #    #   ### ";
    case 'J': return "  ###   #    #    #    ##   # ###  ";
    case 'K': return "#   ##  # # #  ##   # #  #  # #   #";
    case 'L': return "#    #    #    #    #    #    #####";
    case 'M': return "#   ### ### # ##   ##   ##   ##   #";
    case 'N': return "#   ###  ## # ##  ###   ##   ##   #";
    case 'O': return " ### #   ##   ##   ##   ##   # ### ";
    case 'P': return "#### #   ##   ##### #    #    #    ";
    case 'Q': return " ### #   ##   ##   ## # ##  #  ## #";
    case 'R': return "#### #   ##   ##### # #  #  # #   #";
    case 'S': return " #####    #     ###     #    ##### ";
    case 'T': return "#####  #    #    #    #    #    #  ";
    case 'U': return "#   ##   ##   ##   ##   ##   # ### ";
    case 'V': return "#   ##   ##   ##   ##   # # #   #  ";
    case 'W': return "#   ##   ##   ## # ## # ## # # # # ";
    case 'X': return "#   ##   # # #   #   # # #   ##   #";
    case 'Y': return "#   ##   # # #   #    #    #    #  ";
    case 'Z': return "#####    #   #   #   #   #    #####";
    case '0': return " ### #   ##  ### # ###  ##   # ### ";
    case '1': return "  #   ##    #    #    #    #   ### ";
    case '2': return " ### #   #    #   #   #   #   #####";
    case '3': return " ### #   #    #  ##     ##   # ### ";
    case '4': return "   #   ##  # # #  #######   #    # ";
    case '5': return "######    ####     #    ##   # ### ";
    case '6': return "  ##  #   #    #### #   ##   # ### ";
    case '7': return "#####    #   #   #   #    #    #   ";
    case '8': return " ### #   ##   # ### #   ##   # ### ";
    case '9': return " ### #   ##   # ####    #   #  ##  ";
    case '.': return "                          ##   ##  ";
    case '-': return "                ###                ";
    case ':': return "      ##   ##        ##   ##       ";
    case '=': return "          #####     #####          ";
    case '/': return "    #   #   #   #   #   #    #     ";
    case '_': return "                              #####";
    default: return nullptr;
  }
}

}  // namespace

void Raster::text(int x, int y, const std::string& s, Color c, int scale) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char* g = glyph(static_cast<char>(std::toupper(static_cast<unsigned char>(s[i]))));
    // A character without a glyph still takes its cell, because positions come from i; this keeps
    // the drawn width in step with text_width().
    if (!g) continue;
    const int len = static_cast<int>(std::char_traits<char>::length(g));
    for (int k = 0; k < len && k < 35; ++k) {
      if (g[k] != '#') continue;
      // Index 7 is column 2 of row 1.
      const int gx = k % 5, gy = k / 5;
      // A cell is 6 columns wide, 5 of glyph and 1 of gap. The corners are inclusive, hence scale
      // - 1: at scale 2 the second character's first column covers x + 12 to x + 13.
      fill_rect(x + (static_cast<int>(i) * 6 + gx) * scale, y + gy * scale,
                x + (static_cast<int>(i) * 6 + gx) * scale + scale - 1, y + gy * scale + scale - 1, c);
    }
  }
}

}  // namespace nk_hdrkit_tools
