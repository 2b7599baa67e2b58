// libFuzzer target: HDR Vivid payloads through the pipeline's metadata path (parse, curve, check).
// Fails when a curve the pipeline publishes for the shader has a value in [0, 1] that is not finite
// (double or float), is one the curve check refuses, makes the shader's operator (its CPU reference)
// give a non-finite pixel, falls (clamped to [0, 1], on a 1/16384 grid) by more than the tolerance
// the check allows, or comes with a table for the specialised program that is not finite.
//
// Input: byte 0 chooses the display (bit 0: SDR display; bits 1..3: the luminance setting, from 0 to
// the brightest; bit 4: a mastering peak from static metadata), byte 1 splits the rest into two
// payloads given one after the other, so that the second meets the first one's record and curve.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <tonekit/HdrRenderCommon.h>
#include "ToneReference.h"

namespace {

void fail(const char* what, double x) {
  std::fprintf(stderr, "fuzz_vivid: %s at %.6f\n", what, x);
  std::abort();
}

void check(const nk_hdrkit::CuvaTonemap& tm, const nk_hdrkit::VividTables& tables) {
  if (!nk_hdrkit::vivid_tables_finite(tables)) fail("table of the specialised program not finite", 0);
  const nk_hdrkit::CuvaCurve& c = tm.curve();
  if (!nk_hdrkit::cuva_curve_fault(c).empty()) fail(nk_hdrkit::cuva_curve_fault(c).c_str(), 0);
  double top = -1;
  for (int i = 0; i <= 16384; ++i) {
    const double x = i / 16384.0;
    const double v = std::min(std::max(nk_hdrkit::cuva_curve_value<double>(c, x), 0.0), 1.0);
    top = std::max(top, v);
    if (top - v > nk_hdrkit::kCurveFallTolerance) fail("accepted curve falls", x);
  }
  for (int i = 0; i <= 4096; ++i) {
    const double x = i / 4096.0;
    if (!std::isfinite(nk_hdrkit::cuva_curve_value<double>(c, x))) fail("curve not finite (double)", x);
    if (!std::isfinite(nk_hdrkit::cuva_curve_value<float>(c, static_cast<float>(x))))
      fail("curve not finite (float)", x);
  }
  const nk_hdrkit_test::ToneUniforms u = nk_hdrkit_test::ToneUniforms::vivid(tm);
  for (float v : {u.m_maxEtemp_store, u.RML, u.TML, u.C0, u.C1, u.C2, u.display_scale})
    if (!std::isfinite(v)) fail("uniform not finite", v);
  const float codes[] = {0.0f, 0.02f, 0.25f, 0.5f, 0.6f, 0.75f, 0.9f, 1.0f};
  for (float r : codes)
    for (float g : {0.0f, 0.5f, 1.0f})
      for (float b : {0.1f, 0.8f}) {
        const nk_hdrkit_test::Rgb out = nk_hdrkit_test::ref::full_tone(u, {r, g, b});
        for (float o : out)
          if (!std::isfinite(o)) fail("pixel not finite", r);
      }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const unsigned long kNits[8] = {0, 1, 100, 203, 500, 1000, 10000, static_cast<unsigned long>(-1)};
  const bool sdr = data[0] & 1;
  nk_hdrkit::HdrRenderCommon pipeline(1);
  pipeline.set_max_display_luminance(kNits[(data[0] >> 1) & 7]);
  if (data[0] & 16) {
    std::vector<uint8_t> volume(24, 0);
    volume[17] = static_cast<uint8_t>(data[0] & 0xE0);  // 0.0001 cd/m2 units: 0 to about 1470 cd/m2
    pipeline.set_hdr_static_metadata(137, volume.data(), volume.size());
  }
  const size_t rest = size - 2;
  const size_t split = std::min<size_t>(data[1], rest);
  const std::vector<uint8_t> parts[2] = {std::vector<uint8_t>(data + 2, data + 2 + split),
                                         std::vector<uint8_t>(data + 2 + split, data + size)};
  for (const std::vector<uint8_t>& part : parts) {
    if (part.empty()) continue;
    std::vector<uint8_t> bytes = part;
    pipeline.set_vivid_metadata(bytes.data(), bytes.size(), sdr);
    nk_hdrkit::CuvaTonemap tm;
    nk_hdrkit::VividTables tables;
    if (pipeline.get_curve(&tm) && pipeline.get_vivid_tables(&tables)) check(tm, tables);
  }
  return 0;
}
