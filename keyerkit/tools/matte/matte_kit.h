// Keys a picture through the kit's texture-mode host, as an application would: input texture
// in, output texture out. Needs a GL ES 3 context current on the calling thread.
#ifndef KEYERKIT_TOOLS_MATTE_MATTE_KIT_H
#define KEYERKIT_TOOLS_MATTE_MATTE_KIT_H

#include <cstdint>
#include <vector>

#include <keyerkit/FineMatteEstimate.h>
#include <keyerkit/VezorerIrarCommon.h>

namespace matte {

enum class KitMode { kParts, kFineMatte };

struct KitResult {
  std::vector<uint8_t> rgba;  // w * h * 4, straight alpha, rows from the top down; empty on failure
  nk_vlkit::KeyColor key;     // the default keyer's key colour after the frames
  nk_vlkit::KeyLiftGain lift_gain;
  nk_vlkit::FineMatteEstimate estimate;  // the fine-matte mode's (invalid in the default mode)
};

// rgba: w * h * 4, rows from the top down. The host keeps its defaults (automatic key colour,
// shrink on) except for the mode; `frames` frames are drawn (the automatic estimates run on the
// first ones) and the last is returned.
KitResult key_with_kit(const uint8_t* rgba, int w, int h, KitMode mode, int frames = 3);

// Keys a clip frame by frame through one texture-mode host (the input texture's contents
// replaced before each frame) and returns every keyed frame (rows from the top down; empty on
// failure). empty_first: one black frame is keyed before the clip and dropped, as surface mode's
// first pass keys its still empty texture.
std::vector<std::vector<uint8_t>> key_clip_with_kit(const std::vector<const uint8_t*>& frames, int w, int h,
                                                    KitMode mode, bool empty_first = false);

}  // namespace matte

#endif
