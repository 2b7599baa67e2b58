// Clips of the ground-truth set, for the situations where time matters: a fade from black, a
// scene cut between two estimate refreshes, a subject that fills the first frames, and a still
// shot with fresh sensor noise on every frame. Every frame is a GroundTruth; a frame without
// any backdrop has true alpha 255 everywhere, a black frame true alpha 0 everywhere (nothing to
// key, and not scored).
//
// The clips and the cases are split into a tuning part and a held-out part: settings of the
// mode may be chosen on the tuning part only; the held-out part is reported, never tuned on.
#ifndef KEYERKIT_TOOLS_MATTE_MATTE_CLIP_H
#define KEYERKIT_TOOLS_MATTE_MATTE_CLIP_H

#include <string>
#include <vector>

#include "matte_set.h"

namespace matte {

struct Clip {
  std::string name;   // e.g. "fade"
  std::string title;  // one line for tables
  std::vector<GroundTruth> frames;
  std::vector<bool> black;  // per frame: a black frame (not scored)
};

// The clips in table order: fade, cut, fill, still, still_blue.
const std::vector<std::string>& clip_names();
// Builds a clip of `frames` frames (at least 12); empty name for an unknown clip.
Clip make_clip(const std::string& name, int w, int h, int frames = 12);

// The held-out part: cases and clips that no setting of the mode is chosen on.
bool is_held_out(const std::string& case_or_clip);

struct ClipScores {
  double sad = 0, grad = 0;   // means over the scored frames
  double worst_backdrop = 0;  // largest mean backdrop alpha (codes) of a frame after the first
                              // frame showing backdrop
  int late_frames = 0;        // such frames with a mean backdrop alpha above 8 codes
  // Frame-to-frame alpha change in codes where the truth is the same in both frames: over the
  // backdrop (true alpha 0), the solid interior (true alpha 255 over 5 x 5) and fractional
  // pixels; means and maxima.
  double flicker_bg = 0, flicker_bg_max = 0, flicker_solid = 0, flicker_solid_max = 0, flicker_frac = 0,
         flicker_frac_max = 0;
};

// outputs: one keyed frame per clip frame, w * h * 4 straight alpha, rows from the top down.
ClipScores score_clip(const Clip& clip, const std::vector<std::vector<uint8_t>>& outputs);

}  // namespace matte

#endif
