// The tools' way through the tone-mapping shader: one picture drawn with a pipeline's uniforms and
// the program specialised for its path (what the hosts draw), and the numbers that tell a viewer
// how a tone-mapped test picture came out.
#ifndef NK_HDRKIT_TOOLS_TONERENDER_H
#define NK_HDRKIT_TOOLS_TONERENDER_H

#include <cstdint>
#include <vector>

#include <tonekit/HdrRenderCommon.h>
#include "HdrTestImage.h"

namespace nk_hdrkit_tools {

// Tone-maps rgba (w * h * 4 codes; rows come back in the order given) on the GPU with the uniforms
// that `pipeline` uploads for its content type. Needs a current GL ES 3 context. unscaled: the
// HDR Vivid path without the display scale (its output light 1.0 is 203 cd/m2 whatever the
// display), to compare with how the formulas stood before it. vivid_exact: the HDR Vivid program with
// the formulas instead of its tables (HdrRenderCommon::rgb_2d_fragment_program). Empty on a GL failure.
std::vector<uint8_t> tone_map_rgba(nk_hdrkit::HdrRenderCommon& pipeline, const std::vector<uint8_t>& rgba, int w, int h,
                                   bool unscaled = false, bool vivid_exact = false);
// The same from a w x h texture of the current context (any colour format; sampled as it is set up).
std::vector<uint8_t> tone_map_texture(nk_hdrkit::HdrRenderCommon& pipeline, unsigned int in_tex, int w, int h,
                                      bool unscaled = false, bool vivid_exact = false);

struct ToneStats {
  double mean_y = 0;            // mean BT.709 luma of the output codes, 0..1
  double clipped_percent = 0;   // pixels with a channel at 255
  double ramp_white_nits = -1;  // input luminance of the first ramp column drawn white; -1: none
  int ramp_peak_code = 0;       // the ramp's brightest output code (green)
};
ToneStats tone_stats(const HdrTestImage& img, const std::vector<uint8_t>& out);

}  // namespace nk_hdrkit_tools

#endif
