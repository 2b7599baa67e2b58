// Synthetic heading trajectories, fed through the predictor's history window exactly as the
// heading library fills it, to give (model input, newest reference) pairs.
#ifndef YAWMODEL_TRAJECTORIES_H_
#define YAWMODEL_TRAJECTORIES_H_

#include <vector>

#include "det_math.h"
#include "gru.h"

namespace yawmodel {

// The predictor's window: 15 rows (value, 0, 0), pairs (heading, reference) per packet, a gap
// of more than 100 tenths against the previous newest row empties it, a full window shifts by
// two rows; the model sees rows 0 to 9.
class HistoryWindow {
 public:
  // Adds one packet's pair; true (and the model's ten rows in *x) when the model would run.
  bool add(int heading_tenths, int reference_tenths, std::array<float, kSteps * kFeatures>* x);

  static float value(int tenths) { return static_cast<float>(tenths / 3600.0); }

 private:
  float rows_[15][3] = {};
  int size_ = 0;
};

// Appends the samples of `trajectories` random trajectories to *out.
void MakeSamples(Rng& rng, int trajectories, std::vector<Sample>* out);

}  // namespace yawmodel

#endif
