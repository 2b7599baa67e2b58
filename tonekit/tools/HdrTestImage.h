// The HDR test picture of the tone-mapping demo and of vivid_measure, made here: a grey ramp
// (uniform in PQ code from 0 to the peak) with tick marks at known luminances under it, a row of
// grey and colour patches, and a procedural sunset landscape (sky, sun, clouds, two mountain
// ranges, a lake with the sun's reflection, a shore). Light is in cd/m2 per BT.2020 channel and
// never exceeds the peak; the sun is at the peak.
#ifndef NK_HDRKIT_TOOLS_HDRTESTIMAGE_H
#define NK_HDRKIT_TOOLS_HDRTESTIMAGE_H

#include <cstdint>
#include <vector>

namespace nk_hdrkit_tools {

struct Nits {
  double r = 0, g = 0, b = 0;
};

struct HdrTestImage {
  int width = 0, height = 0;
  double peak_nits = 0;
  std::vector<Nits> light;  // width * height, rows from the top down
  // The ramp: rows [ramp_top, ramp_bottom), column x shows ramp_nits(x).
  int ramp_top = 0, ramp_bottom = 0;
  // Luminances marked under the ramp (one tick each, longer ones at powers of ten).
  std::vector<double> ramp_marks;
  double ramp_nits(int x) const;
  // Column of the ramp that shows `nits` (the nearest one).
  int ramp_column(double nits) const;
  // The largest maxRGB of the picture and the average maxRGB (cd/m2), and the average of the
  // maxRGB PQ codes (12-bit), the statistics an encoder writes.
  double max_maxrgb() const;
  double average_maxrgb() const;
  int average_maxrgb_pq() const;
};

// width at least 192, height at least 108.
HdrTestImage make_hdr_test_image(int width, int height, double peak_nits = 1000);

// 8-bit codes, RGBA with alpha 255, rows from the top down: ST 2084 of the absolute light, or the
// BT.2100 HLG OETF with 1000 cd/m2 as nominal peak.
std::vector<uint8_t> encode_pq_rgba(const HdrTestImage& img);
std::vector<uint8_t> encode_hlg_rgba(const HdrTestImage& img);

// ST 2084 of cd/m2 and back (double precision).
double pq_of_nits(double nits);
double nits_of_pq(double code);

}  // namespace nk_hdrkit_tools

#endif
