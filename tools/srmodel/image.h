// Pictures for training: JPEG decoding, luma, area downscaling and a centred lanczos3 upscale.
// Plain loops in a fixed order with basic operations only, so the bits match on every machine.
#ifndef SRMODEL_IMAGE_H_
#define SRMODEL_IMAGE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace srmodel {

struct Plane {
  int w = 0, h = 0;
  std::vector<float> v;
  float at(int x, int y) const { return v[static_cast<size_t>(y) * w + x]; }
};

// Decodes a JPEG to packed RGB (integer IDCT); false with a message on stderr on failure.
bool LoadJpegRgb(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgb);
// (0.299 R + 0.587 G + 0.114 B) / 255.
Plane Luma(const uint8_t* rgb, int w, int h);
// The mean of each s x s block; the picture is cropped to multiples of s first.
Plane AreaDown(const Plane& p, int s);
// x s, output pixel centres on input pixel centres, 6 taps per axis, edge samples repeated.
Plane Lanczos3Up(const Plane& p, int s);
// The lanczos3 weights of the s output phases: taps[phase * 6 + k] for input offset k - 2 from
// floor((j + 0.5) / s - 0.5), normalised to sum 1.
std::vector<double> Lanczos3Phases(int s);

}  // namespace srmodel

#endif
