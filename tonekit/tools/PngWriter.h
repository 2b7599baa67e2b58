// PNG output for the tools and the demo (libpng), and a small RGBA raster with
// the drawing primitives the plots need.
#ifndef NK_HDRKIT_TOOLS_PNGWRITER_H
#define NK_HDRKIT_TOOLS_PNGWRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace nk_hdrkit_tools {

// rgba: width * height * 4 bytes, first row at the top. false when the file cannot be written.
bool write_png(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba);

struct Color {
  uint8_t r, g, b, a;
};

class Raster {
 public:
  Raster(int width, int height, Color background);
  int width() const { return w_; }
  int height() const { return h_; }
  const std::vector<uint8_t>& pixels() const { return px_; }
  void set(int x, int y, Color c);
  void fill_rect(int x0, int y0, int x1, int y1, Color c);  // inclusive corners, clipped
  void line(double x0, double y0, double x1, double y1, Color c, int thickness = 1);
  // 5x7 glyphs scaled by `scale`; upper-case letters, digits, '.', '-', ':', '=', '/', ' ' and '_'.
  void text(int x, int y, const std::string& s, Color c, int scale = 1);
  static int text_width(const std::string& s, int scale = 1) { return static_cast<int>(s.size()) * 6 * scale; }

 private:
  int w_, h_;
  std::vector<uint8_t> px_;
};

}  // namespace nk_hdrkit_tools

#endif
