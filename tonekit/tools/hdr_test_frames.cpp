// hdr_test_frames: the demo's HDR test picture as 16-bit R'G'B' frames for outside tools, and where
// its measured parts are.
//
//   hdr_test_frames WIDTH HEIGHT PREFIX
//
// writes PREFIX.pq.rgb48 (ST 2084 of the light) and PREFIX.hlg.rgb48 (the BT.2100 HLG OETF of the
// light over 1000 cd/m2, BT.2100's reference display), both BT.2020, rgb48le, rows from the top;
// PREFIX.shadows (one byte per pixel: 1 where the picture's BT.2020 luminance lies between 0.5 and
// 12 cd/m2 outside the black strip and the patches' gaps, the dark hills, lake and shore); and prints
// one line of JSON: the size, the 100 cd/m2 grey patch and the 1000 cd/m2 one (the content's peak) as
// x0, y0, x1, y1 boxes inside the patches.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HdrTestImage.h"

using namespace nk_hdrkit_tools;

namespace {

double hlg_oetf(double nits) {
  const double e = std::min(std::max(nits / 1000, 0.0), 1.0);
  const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
  return e <= 1.0 / 12 ? std::sqrt(3 * e) : a * std::log(12 * e - b) + c;
}

bool write_frame(const HdrTestImage& img, const std::string& path, double (*f)(double)) {
  std::vector<uint8_t> out(img.light.size() * 6);
  for (size_t i = 0; i < img.light.size(); ++i) {
    const double v[3] = {img.light[i].r, img.light[i].g, img.light[i].b};
    for (int c = 0; c < 3; ++c) {
      const long code = std::lround(std::min(std::max(f(v[c]), 0.0), 1.0) * 65535);
      out[i * 6 + c * 2] = static_cast<uint8_t>(code & 0xFF);
      out[i * 6 + c * 2 + 1] = static_cast<uint8_t>(code >> 8);
    }
  }
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) return false;
  const bool ok = std::fwrite(out.data(), 1, out.size(), fp) == out.size();
  return std::fclose(fp) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hdr_test_frames WIDTH HEIGHT PREFIX\n");
    return 2;
  }
  const int w = std::atoi(argv[1]), h = std::atoi(argv[2]);
  if (w < 192 || h < 108 || w % 2 || h % 2) {
    std::fprintf(stderr, "hdr_test_frames: the size must be even and at least 192x108\n");
    return 2;
  }
  const std::string prefix = argv[3];
  const HdrTestImage img = make_hdr_test_image(w, h, 1000);
  if (!write_frame(img, prefix + ".pq.rgb48", pq_of_nits) || !write_frame(img, prefix + ".hlg.rgb48", hlg_oetf)) {
    std::fprintf(stderr, "hdr_test_frames: cannot write %s.*.rgb48\n", prefix.c_str());
    return 1;
  }
  // The patches row: twelve patches across the width, the 100 cd/m2 grey second, 1000 cd/m2 fifth.
  int top = -1, bottom = -1;
  const int probe_x = w * 3 / 24;  // the middle of the second patch
  for (int y = img.ramp_bottom; y < h; ++y) {
    const Nits& n = img.light[static_cast<size_t>(y) * w + probe_x];
    const bool grey100 = n.r == 100 && n.g == 100 && n.b == 100;
    if (grey100 && top < 0) top = y;
    if (grey100) bottom = y + 1;
    if (!grey100 && top >= 0) break;
  }
  if (top < 0) {
    std::fprintf(stderr, "hdr_test_frames: no 100 cd/m2 patch found\n");
    return 1;
  }
  auto box = [&](int k) {
    const int x0 = w * k / 12, x1 = w * (k + 1) / 12;
    const int pad_x = (x1 - x0) / 4, pad_y = (bottom - top) / 4;
    return std::to_string(x0 + pad_x) + ", " + std::to_string(top + pad_y) + ", " + std::to_string(x1 - pad_x) + ", " +
           std::to_string(bottom - pad_y);
  };
  std::vector<uint8_t> shadows(img.light.size(), 0);
  long count = 0;
  for (int y = bottom; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Nits& n = img.light[static_cast<size_t>(y) * w + x];
      const double Y = 0.2627 * n.r + 0.678 * n.g + 0.0593 * n.b;
      if (Y >= 0.5 && Y <= 12) shadows[static_cast<size_t>(y) * w + x] = 1, ++count;
    }
  FILE* fp = std::fopen((prefix + ".shadows").c_str(), "wb");
  if (!fp || std::fwrite(shadows.data(), 1, shadows.size(), fp) != shadows.size() || std::fclose(fp) != 0) {
    std::fprintf(stderr, "hdr_test_frames: cannot write %s.shadows\n", prefix.c_str());
    return 1;
  }
  std::printf("{\"width\": %d, \"height\": %d, \"white100\": [%s], \"peak\": [%s], \"shadow_pixels\": %ld}\n", w, h,
              box(1).c_str(), box(4).c_str(), count);
  return 0;
}
