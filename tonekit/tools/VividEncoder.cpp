#include "VividEncoder.h"

#include <algorithm>
#include <cmath>

namespace nk_hdrkit_tools {

namespace {

// SMPTE ST 2084 of a luminance normalised to 10000 cd/m2.
double pq_encode(double L) {
  const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
               c3 = 2392.0 / 4096 * 32;
  const double lm = std::pow(std::min(std::max(L, 0.0), 1.0), m1);
  return std::pow((c1 + c2 * lm) / (1 + c3 * lm), m2);
}

uint32_t code(double v, uint32_t max) {
  return static_cast<uint32_t>(std::lround(std::min(std::max(v, 0.0), static_cast<double>(max))));
}

constexpr double kSide = 0.509;  // the decoder's split between sets for SDR and HDR displays

// p of the base curve as the decoder picks its default for these statistics (average avg, content peak
// peak, both normalised PQ codes) and a display on the SDR side or not.
double choose_p(double avg, double peak, bool sdr) {
  double p;
  if (avg > 0.6)
    p = 3.5;
  else if (sdr && avg > 0.1)
    p = 6 - 2.5 * (avg - 0.1) / 0.5;
  else if (!sdr && avg > 0.3)
    p = 4 - 0.5 * (avg - 0.3) / 0.3;
  else
    p = sdr ? 6 : 4;
  if (sdr) {
    p += peak > 0.75 ? 0.6 : peak > 0.67 ? 0.3 + 0.3 * (peak - 0.67) / 0.08 : 0.3;
  } else if (peak > 0.9) {
    p += 0.6;
  } else if (peak > 0.75) {
    p += 0.6 * (peak - 0.75) / 0.15;
  }
  // The decoder clamps p to [3, 7.5] whenever the display differs from the target.
  return std::min(std::max(p, 3.0), 7.5);
}

VividSet make_set(double target_nits, uint32_t avg_code, uint32_t max_code, const VividEncoderParams& e) {
  const double target = pq_encode(target_nits / 10000);
  const double maxE = max_code / 4095.0, avgE = avg_code / 4095.0;
  const bool sdr = target <= kSide;
  VividSet s;
  s.target_pq = code(target * 4095, 4095);
  s.base_enable = true;

  // The curve as the decoder evaluates the coded values: F(L) = a (p L / ((p - 1) L + 1))^2.4.
  const uint32_t p_code = code(choose_p(avgE, std::max(maxE, target), sdr) * 16383 / 10, 16383);
  const double p = 10.0 * p_code / 16383;
  const double G = std::pow(p * maxE / ((p - 1) * maxE + 1), 2.4);
  const double end = std::min(target, maxE);  // no expansion of content darker than the target
  const uint32_t a_code = code(G > 0 ? end / G * 1023 : 1023, 1023);
  s.base = VividBase{p_code, 24, std::max<uint32_t>(a_code, 1), 0, 10, 1, 1, 1, 0, 0};

  // Dark segment at the decoder's default thresholds: slope 1 (mb 63 << 2) below T0, offset 0.
  double low_end = 0;
  if (e.low_spline) {
    double T0 = 0;
    if (!sdr) T0 = avgE > 0.6 ? 0.1 : avgE > 0.3 ? 0.25 - 0.15 * (avgE - 0.3) / 0.3 : 0.25;
    s.segments.push_back(VividSegment{0, 63u << 2, code(T0 * 4095, 4095), 614, 307, 128});
    low_end = T0 + 0.225;
  }
  // High segment from a little below the target's peak into it at the content's peak.
  if (e.high_spline && maxE > target + 0.02) {
    const double T0 = std::max({target - 0.15, maxE - 0.49, low_end + 0.01});
    if (T0 < maxE - 0.02) {
      const uint32_t half = code((maxE - T0) / 2 * 4092, 1023);
      s.segments.push_back(VividSegment{1, 0, code(T0 * 4095, 4095), half, half, 128});
    }
  }
  s.spline_enable = !s.segments.empty();
  return s;
}

}  // namespace

uint32_t vivid_pq_code(double nits) { return code(pq_encode(nits / 10000) * 4095, 4095); }

bool vivid_encoder_payload(const VividEncoderParams& e, VividPayload* out) {
  if (!(e.peak_nits > 0) || !(e.target_nits > 0) || !std::isfinite(e.peak_nits) || !std::isfinite(e.target_nits))
    return false;
  const double peak = std::min(e.peak_nits, 10000.0);
  VividPayload p;
  p.max_pq = vivid_pq_code(peak);
  p.min_pq = std::min(vivid_pq_code(std::isfinite(e.min_nits) ? e.min_nits : 0), p.max_pq);
  p.avg_pq = e.average_pq >= 0 ? std::min<uint32_t>(static_cast<uint32_t>(e.average_pq), 4095)
                               : vivid_pq_code(std::isfinite(e.average_nits) ? std::min(e.average_nits, peak) : 0);
  p.var_pq = e.variance_pq >= 0 ? std::min<uint32_t>(static_cast<uint32_t>(e.variance_pq), 4095)
                                : (p.max_pq > p.avg_pq ? (p.max_pq - p.avg_pq) / 4 : 0);
  p.tone_mapping = true;
  p.sets.push_back(make_set(std::min(e.target_nits, 10000.0), p.avg_pq, p.max_pq, e));
  if (e.second_target_nits > 0 && std::isfinite(e.second_target_nits))
    p.sets.push_back(make_set(std::min(e.second_target_nits, 10000.0), p.avg_pq, p.max_pq, e));
  const size_t gains = std::min<size_t>(e.saturation_gains.size(), 7);
  p.saturation = gains > 0;
  p.gains.assign(e.saturation_gains.begin(), e.saturation_gains.begin() + static_cast<long>(gains));
  *out = p;
  return true;
}

std::vector<uint8_t> make_vivid_payload(const VividEncoderParams& e) {
  VividPayload p;
  if (!vivid_encoder_payload(e, &p)) return {};
  return p.build();
}

}  // namespace nk_hdrkit_tools
