// CPU reference of the default keying chain over a whole image, quantised to
// 8 bits between passes as the GPU's RGBA8 targets are.
#ifndef KEYERKIT_TESTS_PIPELINE_REFERENCE_H
#define KEYERKIT_TESTS_PIPELINE_REFERENCE_H

#include "keyer_reference.h"

namespace keyer_ref {

inline Image quantise(int w, int h, const std::function<Vec4(int, int)>& f) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Vec4 c = f(x, y);
      for (int i = 0; i < 4; ++i) img.at(x, y)[i] = to_byte(c[i]);
    }
  return img;
}

// Step 1 of an image (video drawn opaque first); `margin` collects pixels whose
// suppression decision is within rounding, which the comparison skips.
inline Image key_image(const Image& in, const Step1Params& q, std::vector<uint8_t>* near_decision) {
  if (near_decision) near_decision->assign(static_cast<size_t>(in.w) * in.h, 0);
  return quantise(in.w, in.h, [&](int x, int y) {
    const Vec4 c = in.get(x, y);
    const Step1Result r = step1({c[0], c[1], c[2]}, q);
    if (near_decision && r.decision_margin < 1e-3) (*near_decision)[static_cast<size_t>(y) * in.w + x] = 1;
    return r.out;
  });
}

inline Image erode(const Image& in, bool vertical) {
  return quantise(in.w, in.h, [&](int x, int y) { return step2(in, x, y, 1.5, vertical); });
}

// Default chain: Step 1, then (with shrink) the two erosion passes.
inline Image keyed_chain(const Image& in, const Step1Params& q, bool shrink, std::vector<uint8_t>* near_decision) {
  Image k = key_image(in, q, near_decision);
  if (!shrink) return k;
  return erode(erode(k, false), true);
}

}  // namespace keyer_ref

#endif
