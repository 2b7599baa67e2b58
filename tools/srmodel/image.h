// Pictures for training: JPEG decoding, luma and area downscaling.
// Plain loops in a fixed order with basic operations only, so the bits match on every machine.
#ifndef SRMODEL_IMAGE_H_
#define SRMODEL_IMAGE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace srmodel {

// w x h pixels of c interleaved channels.
struct Plane {
  int w = 0, h = 0, c = 1;
  std::vector<float> v;
  float at(int x, int y) const { return v[static_cast<size_t>(y) * w + x]; }
  float at(int x, int y, int ch) const { return v[(static_cast<size_t>(y) * w + x) * c + ch]; }
};

// Decodes a JPEG to packed RGB (integer IDCT); false with a message on stderr on failure.
bool LoadJpegRgb(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgb);
// (0.299 R + 0.587 G + 0.114 B) / 255.
Plane Luma(const uint8_t* rgb, int w, int h);
// The mean of each s x s block; the picture is cropped to multiples of s first.
Plane AreaDown(const Plane& p, int s);
}  // namespace srmodel

#endif
