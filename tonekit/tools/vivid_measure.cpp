// vivid_measure: how HDR Vivid pictures come out per display setting. The test picture (peak
// 1000 cd/m2 by default) gets, for each display, the payload an encoder would write for it
// (make_vivid_payload with the picture's statistics, the curve ending at the display) and is
// tone-mapped on the GPU; printed per display: mean output luma, pixels clipped, and where the
// grey ramp reaches white, for the kit as it draws and for the operator without the display scale
// (output light 1.0 = 203 cd/m2 whatever the display).
//
//   vivid_measure [--peak NITS] [--size WxH] [DISPLAY_NITS ...]   (default displays 100 203 300 500 1000)
//
// Displays up to 203 cd/m2 are measured as SDR displays, brighter ones as HDR displays.
#include <androidhost/gl_context.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tonekit/HdrRenderCommon.h>
#include "HdrTestImage.h"
#include "ToneRender.h"
#include "VividEncoder.h"

using namespace nk_hdrkit;
using namespace nk_hdrkit_tools;

namespace {

int usage() {
  std::fprintf(stderr, "usage: vivid_measure [--peak NITS] [--size WxH] [DISPLAY_NITS ...]\n");
  return 2;
}

std::string white_at(const ToneStats& s) {
  char buf[64];
  if (s.ramp_white_nits < 0)
    std::snprintf(buf, sizeof(buf), "never (peak code %d)", s.ramp_peak_code);
  else
    std::snprintf(buf, sizeof(buf), "%.0f cd/m2", s.ramp_white_nits);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  double peak = 1000;
  int w = 480, h = 270;
  std::vector<unsigned long> displays;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--peak" && i + 1 < argc) {
      peak = std::strtod(argv[++i], nullptr);
    } else if (a == "--size" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2) return usage();
    } else if (!a.empty() && a[0] != '-') {
      displays.push_back(std::strtoul(a.c_str(), nullptr, 10));
    } else {
      return usage();
    }
  }
  if (!(peak > 0) || w < 192 || h < 108) return usage();
  if (displays.empty()) displays = {100, 203, 300, 500, 1000};

  androidhost::OffscreenContext ctx(16, 16);
  if (!ctx.ok() || !ctx.make_current()) {
    std::fprintf(stderr, "vivid_measure: no GL ES 3 context\n");
    return 1;
  }
  const HdrTestImage img = make_hdr_test_image(w, h, peak);
  const std::vector<uint8_t> pq = encode_pq_rgba(img);
  std::printf("test picture %dx%d, max maxRGB %.0f cd/m2, average maxRGB %.1f cd/m2 (PQ code %d)\n\n", img.width,
              img.height, img.max_maxrgb(), img.average_maxrgb(), img.average_maxrgb_pq());
  std::printf(
      "| Display setting | without display scale: mean Y | clipped | ramp white at "
      "| with display scale: mean Y | clipped | ramp white at |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (unsigned long nits : displays) {
    VividEncoderParams e;
    e.peak_nits = img.max_maxrgb();
    e.average_pq = img.average_maxrgb_pq();
    e.target_nits = static_cast<double>(nits);
    std::vector<uint8_t> payload = make_vivid_payload(e);
    HdrRenderCommon pipeline(1);
    pipeline.set_max_display_luminance(nits);
    pipeline.set_vivid_metadata(payload.data(), payload.size(), nits <= 203);
    if (pipeline.tone_path() != HDR_VIVID) {
      std::fprintf(stderr, "vivid_measure: the payload for %lu cd/m2 was not taken\n", nits);
      return 1;
    }
    const ToneStats before = tone_stats(img, tone_map_rgba(pipeline, pq, img.width, img.height, true));
    const ToneStats after = tone_stats(img, tone_map_rgba(pipeline, pq, img.width, img.height));
    std::printf("| %lu cd/m2%s | %.3f | %.1f %% | %s | %.3f | %.1f %% | %s |\n", nits, nits <= 203 ? " (SDR)" : "",
                before.mean_y, before.clipped_percent, white_at(before).c_str(), after.mean_y, after.clipped_percent,
                white_at(after).c_str());
  }
  HdrRenderCommon hable(2);
  hable.set_content_type(PQ);
  const ToneStats s = tone_stats(img, tone_map_rgba(hable, pq, img.width, img.height));
  std::printf("\nPQ + Hable for comparison: mean Y %.3f, clipped %.1f %%, ramp white at %s\n", s.mean_y,
              s.clipped_percent, white_at(s).c_str());
  return 0;
}
