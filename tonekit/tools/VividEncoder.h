// HDR Vivid payloads as an encoder writes them, from a picture's statistics and the display the
// curve is made for: one call gives the T.35 payload bytes that the kit's "nativeSetVividMetadata"
// (or HdrRenderCommon::set_vivid_metadata) takes.
//
//   nk_hdrkit_tools::VividEncoderParams e;
//   e.peak_nits = 1000;      // the brightest maxRGB of the scene
//   e.average_nits = 40;     // its average maxRGB
//   e.target_nits = 500;     // the display the curve is made for
//   std::vector<uint8_t> payload = nk_hdrkit_tools::make_vivid_payload(e);
//
// What is written: the statistics as 12-bit ST 2084 codes; one parameter set per target (two when
// second_target_nits is given) with the base curve on: m = 2.4, n = 1, K1 = K2 = K3 = 1, b = 0,
// p chosen from the average and the peak as the decoder chooses its own default, and a such that
// the curve takes the content's peak to the target's peak (to the content's own peak when the
// content is darker than the target: no expansion); delta mode 0 with strength 0, so a display
// other than the target scales the curve to its own peak. Optionally a mode 0 dark segment and a
// mode 1 segment that bends the curve into the target's peak at the content's peak, and the
// saturation gains as given.
//
// Plain C++ with no dependency beyond the standard library (VividPayload.h for the bits), for
// tests, tools and the demo.
#ifndef NK_HDRKIT_TOOLS_VIVIDENCODER_H
#define NK_HDRKIT_TOOLS_VIVIDENCODER_H

#include <cstdint>
#include <vector>

#include "VividPayload.h"

namespace nk_hdrkit_tools {

struct VividEncoderParams {
  // The content, in cd/m2 of maxRGB (the largest of R, G, B per pixel). peak_nits must be above 0
  // (at most 10000 is used).
  double peak_nits = 1000;
  double average_nits = 100;  // used when average_pq < 0; at most peak_nits
  double min_nits = 0;
  // The same statistics as 12-bit ST 2084 codes, as a picture analyser measures them (the average
  // of the codes is not the code of the average light). Negative: taken from the cd/m2 above
  // (average), or estimated as a quarter of peak code minus average code (variance).
  int average_pq = -1;
  int variance_pq = -1;
  // The display the curve is made for, cd/m2 (above 0; at most 10000 is used), and optionally a
  // second one for another class of display (0: none), e.g. 100 next to 1000.
  double target_nits = 500;
  double second_target_nits = 0;
  bool low_spline = false;   // a mode 0 segment: straight dark range with slope 1, then into the curve
  bool high_spline = false;  // a mode 1 segment ending at the content's peak
  // Saturation gains as coded (0 to 7 of them; gain[0] / 128 is C0, gain[1] carries C1 and C2);
  // empty: no saturation mapping.
  std::vector<uint8_t> saturation_gains;
};

// 12-bit ST 2084 code (0..4095) of a luminance in cd/m2 (clamped to 0..10000).
uint32_t vivid_pq_code(double nits);

// The payload's fields, for callers that change something before building; false (and *out left
// alone) when the parameters are unusable: peak or target not above 0, or not finite.
bool vivid_encoder_payload(const VividEncoderParams& params, VividPayload* out);

// The payload bytes (country code 0x26 first); empty when the parameters are unusable.
std::vector<uint8_t> make_vivid_payload(const VividEncoderParams& params);

}  // namespace nk_hdrkit_tools

#endif
