// GRFSize: a width and a height in pixels, handed between threads as one value.
#ifndef GRF_GRFSIZE_H
#define GRF_GRFSIZE_H

namespace GRF {

struct GRFSize {
  int width = 0;
  int height = 0;
  bool positive() const { return width > 0 && height > 0; }
};

}  // namespace GRF

#endif
