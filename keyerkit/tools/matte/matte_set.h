// A procedural ground-truth set for chroma keying: composites of a foreground over a lit
// green or blue backdrop, with the true alpha and the clean (spill-free) foreground colour.
//
// Every case is generated from its name and size alone (fixed seeds, no files), so tests,
// tools and the quality benchmark see the same pictures at any size. Geometry scales with
// the picture; hair widths are in pixels (0.35 to 1.4 px) at every size.
//
// Images are RGBA8 with rows from the top down. The composite is what a camera would have
// recorded: alpha * F' + (1 - alpha) * B plus sensor noise, where B is the lit backdrop and
// F' = F + s B the foreground with the backdrop light it reflects near its outline (spill, s up
// to 0.22); the truth keeps the clean F.
#ifndef KEYERKIT_TOOLS_MATTE_MATTE_SET_H
#define KEYERKIT_TOOLS_MATTE_MATTE_SET_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace matte {

enum class Screen { kGreen, kBlue };

struct GroundTruth {
  std::string name;   // e.g. "hair"
  std::string title;  // one line for tables and sheets
  int w = 0, h = 0;
  Screen screen = Screen::kGreen;
  std::vector<uint8_t> composite;  // w * h * 4, alpha 255
  std::vector<uint8_t> alpha;      // w * h, true alpha
  std::vector<uint8_t> fg;         // w * h * 4, clean foreground colour (alpha channel = true alpha)
  std::vector<uint8_t> backdrop;   // w * h * 4, the lit backdrop without noise
  // Mean composite colour over the pixels with true alpha 0 (what a person tuning a keyer would
  // pick as its key colour), 0..255.
  std::array<double, 3> backdrop_mean{};
};

// The set's cases in table order: hair, veil, motion_blur, defocus, spill, uneven, nonpure,
// blue, dark_patch.
const std::vector<std::string>& case_names();

// Cases beyond the table's: colours near the key hue (yellow-green, teal, cyan) and a
// translucent prop of a key-adjacent colour; an uneven screen with a vignette and an off-hue
// tint; a blue screen with light-blue props; dim light with fine dark hair. In that order:
// key_hues, vignette, blue_props, dim_hair.
const std::vector<std::string>& extended_case_names();

// Builds the case (of either list); w and h at least 48. Returns an empty name for an unknown case.
GroundTruth make_case(const std::string& name, int w, int h);

}  // namespace matte

#endif
