/*
 * Turns simulated headings into training samples. Each trajectory integrates a changing turn rate,
 * reads the angle twice with separate noise, and passes the rounded pair through its own
 * HistoryWindow. Once the window is full, its first ten rows become the input and the reference
 * just added becomes the target; that reference sits in row 14, outside what the model sees.
 */
#include "trajectories.h"

#include <cmath>
#include <cstring>

namespace yawmodel {

bool HistoryWindow::add(int heading_tenths, int reference_tenths, std::array<float, kSteps * kFeatures>* x) {
  const float a = value(heading_tenths), b = value(reference_tenths);
  if (size_ > 0) {
    const float last = rows_[size_ - 1][0];
    // The limit is 100/3600 on the scaled values, with no wrap-around, so a step from 3599 to 0
    // also restarts the window.
    if (std::fabs(a - last) > 0.027777778 || std::fabs(b - last) > 0.027777778) size_ = 0;
  }
  if (size_ < 12) {
    rows_[size_][0] = a;
    rows_[size_][1] = rows_[size_][2] = 0.0f;
    rows_[size_ + 1][0] = b;
    rows_[size_ + 1][1] = rows_[size_ + 1][2] = 0.0f;
    size_ += 2;
    return false;
  }
  // Six pairs fill rows 0 to 11. The seventh shifts by two and lands in rows 13 and 14, so rows 10
  // to 12 take what rows 12 to 14 held: zeros in a new window.
  const int shift = size_ == 14 ? 1 : 2;
  std::memmove(rows_[0], rows_[shift], sizeof(float) * 3 * (15 - shift));
  rows_[13][0] = a;
  rows_[13][1] = rows_[13][2] = 0.0f;
  rows_[14][0] = b;
  rows_[14][1] = rows_[14][2] = 0.0f;
  size_ = 15;
  std::memcpy(x->data(), rows_[0], sizeof(float) * kSteps * kFeatures);
  return true;
}

namespace {

int Wrap(double tenths) {
  // The remainder keeps the sign, hence the correction below: -0.6 rounds to -1 and becomes 3599,
  // while 3599.7 rounds to 3600 and becomes 0.
  long v = static_cast<long>(std::floor(tenths + 0.5)) % 3600;
  if (v < 0) v += 3600;
  return static_cast<int>(v);
}

}  // namespace

void MakeSamples(Rng& rng, int trajectories, std::vector<Sample>* out) {
  for (int j = 0; j < trajectories; ++j) {
    HistoryWindow window;
    const int length = 30 + rng.below(50);
    double theta = rng.uniform(0.0, 3600.0);
    double omega = rng.uniform(-40.0, 40.0);  // tenths of a degree per packet
    double target = omega;
    int left = 0, ramp = 1;
    const double heading_noise = rng.uniform(0.5, 4.0);
    const double reference_noise = rng.uniform(0.2, 1.5);
    for (int k = 0; k < length; ++k) {
      if (left == 0) {
        left = 4 + rng.below(22);
        switch (rng.below(4)) {
          case 0:  // steady turn
            target = omega;
            ramp = 1;
            break;
          case 1:  // acceleration to a new rate
            target = rng.uniform(-70.0, 70.0);
            ramp = left;
            break;
          case 2:  // reversal
            target = -omega;
            ramp = 2 + rng.below(3);
            break;
          default:  // holding still
            target = rng.uniform(-3.0, 3.0);
            ramp = 1 + rng.below(4);
        }
      }
      if (ramp > 0) {
        // Dividing by the steps left gives equal increments: from 10 to 40 with ramp 3, omega goes
        // 20, 30, 40.
        omega += (target - omega) / ramp;
        --ramp;
      }
      --left;
      theta += omega;
      const int reference = Wrap(theta + reference_noise * rng.normal());
      const int heading = Wrap(theta + heading_noise * rng.normal());
      Sample s;
      if (window.add(heading, reference, &s.x)) {
        s.target = HistoryWindow::value(reference);
        s.target_tenths = reference;
        out->push_back(s);
      }
    }
  }
}

}  // namespace yawmodel
