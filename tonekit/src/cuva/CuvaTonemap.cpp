/*
 * Builds an HDR Vivid tone curve, in PQ codes from 0 to 1, out of a metadata record and the
 * display and mastering peaks. do_tonemap calls init_cuva_params, which first lets
 * getCuvaBaseParameter choose the base curve and then lets cuva_hdr_get_3spline fit spline pieces
 * for the low and high areas. That order matters, because the splines take values and slopes from
 * the base curve. cuva_curve_fault and cuva_curve_largest_fall are separate checks on a finished
 * curve.
 */
#include <tonekit/cuva/CuvaTonemap.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace nk_hdrkit {

// Pairs of p and the largest gain allowed there. getCuvaBaseParameterAdjust interpolates between
// neighbours, so p must stay ascending, and its search is written for exactly four entries.
const TPAPoint TPA[4] = {{2.5, 0.99}, {3.5, 0.879}, {4.5, 0.777}, {7.5, 0.54}};

namespace {

// SMPTE ST 2084 constants.
constexpr double kM1 = 0.1593017578125;
constexpr double kM2 = 78.84375;
constexpr double kC1 = 0.8359375;
constexpr double kC2 = 18.8515625;
constexpr double kC3 = 18.6875;
constexpr double kSideThreshold = 0.509;  // splits parameter sets made for SDR and HDR displays

double single(double v) { return static_cast<double>(static_cast<float>(v)); }

bool above_side(double v) { return v > kSideThreshold; }

// Delta modes that keep the curve from being clipped to the diagonal.
bool keeps_overshoot(int dm) { return dm == 2 || dm == 3 || dm == 6; }

// The base curve before its power and gain. With K1 = K2 = K3 = 1 and n = 1 it maps 0 to 0 and 1
// to 1 for any positive p; for p = 4, L = 0.5 gives 2 / 2.5 = 0.8.
double base_y(const CuvaCurve& c, double L) {
  const double ln = std::pow(L, c.m_n);
  return c.m_p * ln / ((c.K1 * c.m_p - c.K2) * ln + c.K3);
}

bool finite_all(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// Two cubics on (T0, T1] and (T1, T2] through y0, y1, y2 with slope s0 at T0, s2 at T2 and equal first and
// second derivatives at T1. coeff: alpha3, alpha2, alpha1, alpha0, beta3, beta2, beta1, beta0.
// false for a zero-width interval or non-finite input or output.
bool two_piece_spline(double T0, double T1, double T2, double y0, double y1, double y2, double s0, double s2,
                      double coeff[8]) {
  const double h1 = T1 - T0;
  const double h2 = T2 - T1;
  // Written as negated comparisons so that a NaN width is refused too.
  if (!(h1 > 0.0) || !(h2 > 0.0) || !finite_all({T0, T1, T2, y0, y1, y2, s0, s2})) return false;
  // k is the slope at T1, the value that makes both second derivatives agree there. For widths of
  // 1, values 0, 1, 2 and end slopes of 1 it is 4 / 4 = 1, and the result is a straight line.
  const double k = -(3 * y0 * h2 * h2 + 3 * y1 * h1 * h1 - 3 * y2 * h1 * h1 - 3 * y1 * h2 * h2 + s2 * h1 * h1 * h2 +
                     s0 * h1 * h2 * h2) /
                   (2 * h2 * (h1 * h1 + h1 * h2));
  const double a3 = (h1 * s0 + h1 * k + 2 * y0 - 2 * y1) / (h1 * h1 * h1);
  const double a2 = (3 * y1 - 2 * s0 * h1 - 3 * y0 - h1 * k) / (h1 * h1);
  const double b2 = a2 + 3 * a3 * h1;
  const double b3 = -(y2 - y1 - h2 * s2 + a2 * h2 * h2 + 3 * a3 * h1 * h2 * h2) / (2 * h2 * h2 * h2);
  const double out[8] = {a3, a2, s0, y0, b3, b2, k, y1};
  for (double v : out)
    if (!std::isfinite(v)) return false;
  // The caller's array is written only after all eight values have passed, so a failed fit leaves
  // it unchanged.
  std::memcpy(coeff, out, sizeof(out));
  return true;
}

// The order must match two_piece_spline: cubic, square, slope and value for the first piece, then
// the same for the second. Each piece counts t from its own left end.
void store_low(CuvaCurve* c, const double k[8]) {
  c->md1 = k[0];
  c->mc1 = k[1];
  c->mb1 = k[2];
  c->ma1 = k[3];
  c->md2 = k[4];
  c->mc2 = k[5];
  c->mb2 = k[6];
  c->ma2 = k[7];
}

void store_high(CuvaCurve* c, const double k[8]) {
  c->md1_high = k[0];
  c->mc1_high = k[1];
  c->mb1_high = k[2];
  c->ma1_high = k[3];
  c->md2_high = k[4];
  c->mc2_high = k[5];
  c->mb2_high = k[6];
  c->ma2_high = k[7];
}

}  // namespace

// L is light as a fraction of 10000 nits, so 100 nits is 0.01 and encodes to about 0.508. The
// result is rounded to single precision.
double cuva_pq_encode(double L) {
  L = std::min(std::max(L, 0.0), 1.0);
  const double lm = std::pow(L, kM1);
  return single(std::pow((kC2 * lm + kC1) / (1.0 + kC3 * lm), kM2));
}

// Codes below the one that zero light encodes to would give a negative base, so max() makes them
// 0.
double cuva_pq_decode(double E) {
  E = std::min(std::max(E, 0.0), 1.0);
  const double e = std::pow(E, 1.0 / kM2);
  return std::pow(std::max(0.0, e - kC1) / (kC2 - kC3 * e), 1.0 / kM1);
}

// Returns the first fault found, or an empty string. The steps build on each other: finite
// parameters first, then the base curve's limits, then samples of the whole curve, and last a
// search for falls.
std::string cuva_curve_fault(const CuvaCurve& c) {
  char why[128];
  struct Named {
    const char* name;
    double value;
  };
  // The order matters: the positivity test below picks entries 0, 1, 2, 4, 5 and 7, which are p,
  // m, a, n, K1 and K3. A new name among the first eight would change what is tested.
  const Named params[] = {{"p", c.m_p},
                          {"m", c.m_m},
                          {"a", c.m_a},
                          {"b", c.m_b},
                          {"n", c.m_n},
                          {"K1", c.K1},
                          {"K2", c.K2},
                          {"K3", c.K3},
                          {"TH1", c.TH1},
                          {"TH2", c.TH2},
                          {"TH3", c.TH3},
                          {"md1", c.md1},
                          {"mc1", c.mc1},
                          {"mb1", c.mb1},
                          {"ma1", c.ma1},
                          {"md2", c.md2},
                          {"mc2", c.mc2},
                          {"mb2", c.mb2},
                          {"ma2", c.ma2},
                          {"DARKcurble_S1", c.DARKcurble_S1},
                          {"DARKcurble_offset", c.DARKcurble_offset},
                          {"TH1_HIGH", c.TH1_HIGH},
                          {"TH2_HIGH", c.TH2_HIGH},
                          {"TH3_HIGH", c.TH3_HIGH},
                          {"md1_high", c.md1_high},
                          {"mc1_high", c.mc1_high},
                          {"mb1_high", c.mb1_high},
                          {"ma1_high", c.ma1_high},
                          {"md2_high", c.md2_high},
                          {"mc2_high", c.mc2_high},
                          {"mb2_high", c.mb2_high},
                          {"ma2_high", c.ma2_high}};
  for (const Named& v : params) {
    if (!std::isfinite(v.value)) {
      std::snprintf(why, sizeof(why), "%s is not finite", v.name);
      return why;
    }
  }
  // The base curve is a * y^m + b with y = p x^n / ((K1 p - K2) x^n + K3): flat when p, m, a or n is 0,
  // 0 / 0 at black when K3 is 0, and with K1 = 0 no longer the saturating curve the parameters describe.
  for (const Named& v : {params[0], params[1], params[2], params[4], params[5], params[7]}) {
    if (!(v.value > 0)) {
      std::snprintf(why, sizeof(why), "base curve %s = %g", v.name, v.value);
      return why;
    }
  }
  // The denominator is linear in x^n in [0, 1]: positive there when it is at both ends.
  if (!(c.K1 * c.m_p - c.K2 + c.K3 > 0)) {
    std::snprintf(why, sizeof(why), "base curve has a pole in [0, 1] (K1 p - K2 + K3 = %g)",
                  c.K1 * c.m_p - c.K2 + c.K3);
    return why;
  }
  // Between the samples the pieces are cubics or the pole-free base curve, which cannot turn
  // non-finite; 1/1024 apart keeps the check to some 20 microseconds.
  std::vector<double> xs;
  xs.reserve(1025 + 12);
  for (int i = 0; i <= 1024; ++i) xs.push_back(i / 1024.0);
  // The curve switches formula at these limits, so each is sampled together with the next float
  // above it, where the following piece takes over.
  for (double t : {c.TH1, c.TH2, c.TH3, c.TH1_HIGH, c.TH2_HIGH, c.TH3_HIGH}) {
    if (t >= 0 && t <= 1) {
      xs.push_back(t);
      xs.push_back(std::min(1.0, static_cast<double>(std::nextafter(static_cast<float>(t), 2.0f))));  // just above
    }
  }
  // Each sample is evaluated in double and in float, since the float version can overflow or round
  // differently.
  for (double x : xs) {
    const double v = cuva_curve_value<double>(c, x);
    const double vf = cuva_curve_value<float>(c, static_cast<float>(x));
    if (!std::isfinite(v) || !std::isfinite(vf)) {
      std::snprintf(why, sizeof(why), "curve is not finite at %.4f", x);
      return why;
    }
    for (double y : {v, vf}) {
      if (y < -kCurveBelowSlack || y > 1 + kCurveAboveSlack) {
        std::snprintf(why, sizeof(why), "curve leaves [0, 1] at %.4f (%.6g)", x, y);
        return why;
      }
    }
  }
  double from = 0, to = 0;
  const double fall = cuva_curve_largest_fall(c, &from, &to);
  if (fall > kCurveFallTolerance) {
    std::snprintf(why, sizeof(why), "curve falls by %.4f between %.4f and %.4f (%.4f to %.4f)", fall, from, to,
                  std::min(std::max(cuva_curve_value<double>(c, from), 0.0), 1.0),
                  std::min(std::max(cuva_curve_value<double>(c, to), 0.0), 1.0));
    return why;
  }
  return std::string();
}

// Keeps the highest value so far and returns the deepest drop below it, so the two points need not
// be neighbours. For values 0.2, 0.5, 0.4, 0.6, 0.45 the answer is 0.15, from 0.6 to 0.45. Values
// are clamped to [0, 1] first, so a fall outside that range does not count. from and to may be
// null, and are written only when a fall exists.
double cuva_curve_largest_fall(const CuvaCurve& c, double* from, double* to) {
  std::vector<double> xs;
  xs.reserve(4097 + 40);
  for (int i = 0; i <= 4096; ++i) xs.push_back(i / 4096.0);
  // Takes the doubles on both sides too, so that a jump between two pieces shows up as a fall.
  auto edge = [&xs](double t) {
    if (!(t >= 0 && t <= 1)) return;
    xs.push_back(t);
    xs.push_back(std::nextafter(t, 0.0));
    xs.push_back(std::nextafter(t, 2.0));
  };
  // Turning points of d t^3 + c t^2 + b t + a on (lo, lo + h]: the roots of 3d t^2 + 2c t + b.
  auto turning = [&xs](double lo, double h, double d, double cc, double b) {
    const double A = 3 * d, B = 2 * cc;
    double roots[2];
    int n = 0;
    // Without a cubic term the derivative is a straight line with at most one root, and the
    // quadratic formula would divide by nearly 0.
    if (std::fabs(A) < 1e-300) {
      if (B != 0) roots[n++] = -b / B;
    } else {
      const double disc = B * B - 4 * A * b;
      if (disc >= 0) {
        const double s = std::sqrt(disc);
        roots[n++] = (-B - s) / (2 * A);
        roots[n++] = (-B + s) / (2 * A);
      }
    }
    // Roots are measured from the start of the piece; those outside it belong to a part of the
    // cubic that is not used.
    for (int i = 0; i < n; ++i)
      if (roots[i] > 0 && roots[i] < h) {
        const double x = lo + roots[i];
        if (x >= 0 && x <= 1) xs.push_back(x);
      }
  };
  for (double t : {c.TH1, c.TH2, c.TH3, c.TH1_HIGH, c.TH2_HIGH, c.TH3_HIGH}) edge(t);
  // The coefficients mean something only when their spline was fitted, so each pair is guarded by
  // its flag.
  if (c.curve_mintiao == 1) {
    turning(c.TH1, c.TH2 - c.TH1, c.md1, c.mc1, c.mb1);
    turning(c.TH2, c.TH3 - c.TH2, c.md2, c.mc2, c.mb2);
  }
  if (c.curve_mintiao_high_area == 1) {
    turning(c.TH1_HIGH, c.TH2_HIGH - c.TH1_HIGH, c.md1_high, c.mc1_high, c.mb1_high);
    turning(c.TH2_HIGH, c.TH3_HIGH - c.TH2_HIGH, c.md2_high, c.mc2_high, c.mb2_high);
  }
  std::sort(xs.begin(), xs.end());
  double top = -1, top_at = 0, fall = 0;
  for (double x : xs) {
    const double v = std::min(std::max(cuva_curve_value<double>(c, x), 0.0), 1.0);
    if (v > top) {
      top = v;
      top_at = x;
    } else if (top - v > fall) {
      fall = top - v;
      if (from) *from = top_at;
      if (to) *to = x;
    }
  }
  return fall;
}

// These values only fill the curve until do_tonemap replaces it. n, K1, K2 and K3 are still 0, and
// cuva_curve_fault would report such a curve.
CuvaTonemap::CuvaTonemap() {
  std::memset(&metadata_, 0, sizeof(metadata_));
  std::memset(&curve_, 0, sizeof(curve_));
  curve_.m_p = 4.0;
  curve_.m_m = 2.4;
  curve_.m_a = 1.0;
  curve_.m_b = 0;
  curve_.DARKcurble_S1 = 1.0;
}

void CuvaTonemap::do_tonemap(CuvaMetadata* metadata, double mastering_peak, bool sdr_display,
                             unsigned long display_nits) {
  sdr_display_ = sdr_display;
  // 0 means no peak was given. The defaults fall on different sides of kSideThreshold: 100 nits
  // encodes to about 0.508, just under 0.509, and 500 nits to about 0.677.
  if (display_nits == 0) display_nits = sdr_display ? 100 : 500;
  CuvaHDRVividMetadata record;
  if (metadata) {
    record = metadata->get_hdrvivid_metadata();
  } else {
    // A zeroed record has no parameter set or spline enabled, so the curve then comes from the two
    // peaks and the built-in rules alone.
    std::memset(&record, 0, sizeof(record));
  }
  init_cuva_params(static_cast<double>(display_nits), record, mastering_peak);
}

int CuvaTonemap::init_cuva_params(double display_nits, CuvaHDRVividMetadata record, double mastering_peak) {
  metadata_ = record;
  display_nits_ = std::min(display_nits, 10000.0);
  // Built from zero on every call so that no spline flag or threshold of the previous curve
  // survives. curve_ is replaced only once both steps are done.
  CuvaCurve work;
  std::memset(&work, 0, sizeof(work));
  const double display_peak_in = cuva_pq_encode(display_nits / 10000.0);
  const double display_min = 0;
  double display_peak = display_peak_in;
  double source_peak = 0;
  getCuvaBaseParameter(&metadata_, mastering_peak, display_peak_in, display_min, &work, &display_peak, &source_peak);
  cuva_hdr_get_3spline(&metadata_, display_peak, source_peak, &work);

  curve_ = work;
  curve_.curve_mintiao = work.curve_mintiao ? 1 : 0;
  curve_.curve_mintiao_high_area = work.curve_mintiao_high_area ? 1 : 0;
  m_maxEtemp_store_ = display_peak;
  TML_ = display_peak;
  // RML is never below TML, so the range between them, which vivid_saturation passes on for the
  // roll-off, cannot be negative.
  RML_ = std::max(mastering_peak, display_peak);
  return 1;
}

// First derives a default curve from the record's brightness figures, then replaces it with the
// metadata's own parameter set if one was made for this side of the threshold. The peaks are PQ
// codes, not nits.
void CuvaTonemap::getCuvaBaseParameter(const CuvaHDRVividMetadata* md, double mastering_peak, double display_peak,
                                       double display_min, CuvaCurve* c, double* out_display_peak,
                                       double* out_source_peak) {
  const double max = md->maximum_maxrgb_pq / 4095.0;
  const double avg = md->average_maxrgb_pq / 4095.0;
  const double var = md->variance_maxrgb_pq / 4095.0;

  c->m_m = 2.4;
  c->m_n = 1;
  c->m_b = 0;
  c->K1 = c->K2 = c->K3 = 1;

  double p;
  // A brighter average gives a smaller p. The ramps meet the fixed values at both ends: for SDR it
  // runs from 6 at 0.1 down to 3.5 at 0.6, and an average of 0.35 gives 4.75.
  if (avg > 0.6) {
    p = 3.5;
  } else if (sdr_display_ && 0.1 < avg) {
    p = 6 - 2.5 * (avg - 0.1) / 0.5;
  } else if (!sdr_display_ && 0.3 < avg) {
    p = 4 - 0.5 * (avg - 0.3) / 0.3;
  } else {
    p = sdr_display_ ? 6 : 4;
  }

  // Mixes a raised average with the maximum: average 0.4, variance 0.2 and maximum 0.8 give 0.8 *
  // 0.5 + 0.16 = 0.56.
  double source_peak = 0.8 * (avg + var / 2) + 0.2 * max;
  // The mastering peak caps the estimate, and the floor of 0.5081 is tried only when it did not.
  // The last step lifts the result to the display peak, so the source is never treated as darker
  // than the display.
  if (mastering_peak < source_peak) {
    source_peak = mastering_peak;
  } else if (source_peak < 0.5081) {
    source_peak = 0.5081;
  }
  if (source_peak < display_peak) source_peak = display_peak;

  // Adds up to 0.6 to p for bright sources, without jumps between the ranges. On SDR a source peak
  // of 0.71 is halfway up the ramp and adds 0.3 + 0.15 = 0.45.
  if (sdr_display_) {
    if (source_peak > 0.75)
      p += 0.6;
    else if (source_peak > 0.67)
      p += 0.3 + 0.3 * (source_peak - 0.67) / (0.75 - 0.67);
    else
      p += 0.3;
  } else {
    if (source_peak > 0.9)
      p += 0.6;
    else if (source_peak > 0.75)
      p += 0.6 * (source_peak - 0.75) / (0.9 - 0.75);
  }
  c->m_p = p;

  auto G = [&](double L) { return std::pow(p * L / ((p - 1) * L + 1), c->m_m); };
  // Picks the gain that makes the source peak land on the display peak. With a source peak of 1, G
  // is 1 and the gain equals the display peak.
  c->m_a = (display_peak - display_min) / (G(source_peak) - G(0));
  c->m_b = 0;

  for (int i = 0; i < 2; ++i) {
    const double target =
        static_cast<double>(static_cast<float>(md->targeted_system_display_maximum_luminance_pq[i]) / 4095.0f);
    // A set made for the other side of the threshold is skipped. If neither set fits, the default
    // curve above stays.
    if (md->base_enable_flag[i] == 0 || above_side(target) != above_side(display_peak)) continue;
    const double Ld = single(cuva_pq_decode(display_peak) * 10000.0);
    const double Lt = single(cuva_pq_decode(target) * 10000.0);
    // The distance grows with the square root of the difference in nits: 900 against 500 gives
    // sqrt(4) = 2.
    const double dL = std::sqrt(std::fabs(Ld - Lt) / 100.0);

    // Saved before being overwritten, because modes 1 and 5 blend back towards them. In the second
    // round after mode 3 or 7 they are the first set's values, not the defaults.
    const double rp = c->m_p, rm = c->m_m, rn = c->m_n, rk1 = c->K1, rk2 = c->K2, rk3 = c->K3;
    // Fixed-point fields: the full 14-bit code gives p = 10, and the full 10-bit code gives b =
    // 1023 / 4092 = 0.25. K3 code 2 is not a number but selects the content's maximum.
    c->m_p = 10.0 * md->base_param_m_p[i] / 16383.0;
    c->m_m = md->base_param_m_m[i] / 10.0;
    c->m_a = md->base_param_m_a[i] / 1023.0;
    c->m_b = md->base_param_m_b[i] / 4092.0;
    c->m_n = md->base_param_m_n[i] / 10.0;
    c->K1 = md->base_param_k1[i];
    c->K2 = md->base_param_k2[i];
    c->K3 = md->base_param_k3[i] == 2 ? max : md->base_param_k3[i];

    // The set was made for exactly this peak, so it is used without any correction.
    if (std::fabs(target - display_peak) < 1e-9) break;

    const unsigned mode = md->base_param_delta_enable_mode[i];
    const double delta_code = md->base_param_enable_delta[i] / 127.0;
    if (mode == 0 || mode == 2 || mode == 4 || mode == 6) {
      const double delta = (mode == 2 || mode == 6) ? -delta_code : delta_code;
      // Modes 0 and 4 raise p and modes 2 and 6 lower it, more so the further the display is from
      // the target. The gain then follows the ratio of the peaks: 0.6 made for a target of 0.6
      // becomes 0.66 on a display at 0.66.
      c->m_p = std::min(std::max(c->m_p + dL * delta, 3.0), 7.5);
      // A target of 0 would scale a to infinity; the loaded gain is kept then.
      if (target > 0) c->m_a = c->m_a * (display_peak - display_min) / target;
      break;
    }
    if (mode == 1 || mode == 5) {
      // w = 0 keeps the metadata's set and w = 1 returns to the saved values. A distance of 2 with
      // code 32 gives 2 * 32 / 127, or about 0.5.
      const double w = std::min(std::fabs(dL * delta_code), 1.0);
      c->m_p = (1 - w) * c->m_p + w * rp;
      c->m_m = (1 - w) * c->m_m + w * rm;
      c->m_n = (1 - w) * c->m_n + w * rn;
      c->K1 = (1 - w) * c->K1 + w * rk1;
      c->K2 = (1 - w) * c->K2 + w * rk2;
      c->K3 = (1 - w) * c->K3 + w * rk3;
      // The blend has changed the curve's shape, so the gain is solved again to bring the source
      // peak to the display peak.
      const double den = std::pow(base_y(*c, source_peak), c->m_m) - std::pow(base_y(*c, 0.0), c->m_m);
      const double a = (display_peak - display_min) / den;
      if (std::isfinite(a)) c->m_a = a;  // a flat blended curve keeps the loaded gain
      break;
    }
    // Modes 3 and 7: keep the loaded values and look at the next set.
  }
  *out_display_peak = display_peak;
  *out_source_peak = source_peak;
}

// Caps the gain by a limit that falls as p grows: p = 4 lies halfway between 3.5 and 4.5, so the
// limit is 0.828. Capping also clears the offset and sets gain_capped, which AdjustCuvaParameter
// tests first. The callers pass a copy, so the cap does not reach the real curve.
void CuvaTonemap::getCuvaBaseParameterAdjust(CuvaCurve* c) {
  const double p = c->m_p;
  double limit;
  if (p <= TPA[0].p) {
    limit = TPA[0].gain;
  } else if (p > TPA[3].p) {
    limit = TPA[3].gain;
  } else {
    int k = 1;
    while (k < 3 && !(p <= TPA[k].p)) ++k;
    limit = (TPA[k].gain * (p - TPA[k - 1].p) + TPA[k - 1].gain * (TPA[k].p - p)) / (TPA[k].p - TPA[k - 1].p);
  }
  if (limit < c->m_a) {
    c->capped_gain = c->m_a = limit;
    c->gain_capped = 1;
    c->m_b = 0;
  } else {
    c->gain_capped = 0;
  }
}

// Makes up for a capped gain by lifting the dark segment. It needs getCuvaBaseParameterAdjust to
// have run, and the thresholds, slope and curve_mintiao to be set. With L = 0.8, a display peak of
// 0.72 and y = 0.8, w is 0.1 / 0.2 = 0.5: a slope of 0.9 becomes 0.95 and TH1 = 0.1 moves to 0.45.
void CuvaTonemap::AdjustCuvaParameter(double display_peak, double source_peak, CuvaCurve* c) {
  if (!c->gain_capped || c->m_m < 2.35 || c->m_m > 2.45 || c->m_n < 0.95 || c->m_n > 1.05) return;
  const double L = std::max(display_peak, source_peak);
  const double ln = std::pow(L, c->m_n);
  const double den = (c->m_p * c->K1 - c->K2) * ln + c->K3;
  const double v = den == 0 ? c->m_p * ln : c->m_p * ln / den;
  const double y = (c->capped_gain * std::pow(v, c->m_m) + c->m_b) / L;
  // y >= 1 means the capped curve already reaches the display peak: no lift (avoids 0 / 0).
  const double w = y < 1 ? std::max(0.0, display_peak / L - y) / (1 - y) : 0.0;
  if (c->curve_mintiao) {
    c->DARKcurble_S1 += (1 - c->DARKcurble_S1) * w;
    // Only TH1 moves towards L; the other two keep their distance from it. All three are computed
    // before any is stored, since the distances come from the old values.
    const double th1 = c->TH1 + (L - c->TH1) * w;
    const double th2 = th1 + (c->TH2 - c->TH1);
    const double th3 = th2 + (c->TH3 - c->TH2);
    c->TH1 = th1;
    c->TH2 = th2;
    c->TH3 = th3;
    c->m_b = c->m_b * (1 - w);
  }
}

// Fits the default dark spline when the metadata supplies none. The average picks the start TH1
// and the slope S1: on HDR an average of 0.45 gives r = 0.5, TH1 = 0.175 and S1 = 0.98. On SDR TH1
// starts at 0. If the fit fails, the curve is left unchanged and -1 is returned.
int CuvaTonemap::low_area_spline(const CuvaHDRVividMetadata* md, double avgE, double display_peak, double source_peak,
                                 CuvaCurve* c) {
  const bool sdr = sdr_display_;
  double TH1 = 0, S1 = 1.0;
  if (avgE > 0.6) {
    if (sdr) {
      S1 = 0.9;
    } else {
      TH1 = 0.1;
      S1 = 0.96;
    }
  } else if (avgE > 0.3) {
    const double r = (avgE - 0.3) / 0.3;
    if (sdr) {
      S1 = 1 - (1 - 0.9) * r;
    } else {
      TH1 = 0.25 - 0.15 * r;
      S1 = 1 - (1 - 0.96) * r;
    }
  } else {
    TH1 = sdr ? 0 : 0.25;
    S1 = 1.0;
  }
  if (sdr) TH1 = 0;
  double TH2 = TH1 + 0.15;
  double TH3 = TH2 + (TH2 - TH1) / 2;

  if (md->base_param_delta_enable_mode[0] <= 2 && md->base_enable_flag[0] == 1) {
    // A trial run on a copy: only TH1 and the slope are taken back, while the capped gain is
    // dropped with the copy. The other two limits are then laid out again from the new TH1.
    CuvaCurve copy = *c;
    copy.TH1 = TH1;
    copy.TH2 = TH2;
    copy.TH3 = TH3;
    copy.DARKcurble_S1 = S1;
    copy.curve_mintiao = 1;
    getCuvaBaseParameterAdjust(&copy);
    AdjustCuvaParameter(display_peak, source_peak, &copy);
    TH1 = copy.TH1;
    S1 = copy.DARKcurble_S1;
    TH2 = TH1 + 0.15;
    TH3 = TH2 + (TH2 - TH1) / 2;
  }

  const double y1 = S1 * TH1 + c->DARKcurble_offset;
  const double y3 = cuva_base_curve(*c, TH3);
  const double s3 = cuva_base_curve_slope(*c, TH3);
  double y2 = cuva_base_curve(*c, TH2);
  // On HDR the middle point is put on the straight line between the two end points; on SDR it
  // stays on the base curve.
  if (!sdr && TH3 != TH1) y2 = TH2 * (y3 - y1) / (TH3 - TH1) + (TH3 * y1 - y3 * TH1) / (TH3 - TH1);

  double k[8];
  if (!two_piece_spline(TH1, TH2, TH3, y1, y2, y3, S1, s3, k)) return -1;
  store_low(c, k);
  c->TH1 = TH1;
  c->TH2 = TH2;
  c->TH3 = TH3;
  c->DARKcurble_S1 = S1;
  c->curve_mintiao = 1;
  return 0;
}

// Fits the dark spline from the metadata's own thresholds, with sigma from -1 to 1 bending its
// middle. All changes are made on the copy w, including the shifted offset, so a failure leaves
// the curve as it was.
int CuvaTonemap::spline_area_spec(double T0, double T1, double T2, double S, double sigma, int dm, CuvaCurve* c) {
  if (!(T1 > T0) || !(T2 > T1)) return -1;
  CuvaCurve w = *c;
  const double y0 = S * T0 + w.DARKcurble_offset;
  double y2 = cuva_base_curve(w, T2);
  // When the base curve is above the diagonal at T2, the whole base curve is lowered by the excess
  // through its offset, so that spline and base still meet there.
  if (y2 > T2 && !keeps_overshoot(dm)) {
    w.m_b -= (y2 - T2);
    y2 = T2;
  }
  // Starts from the straight line between the ends and moves by half their height difference times
  // sigma. Thresholds 0, 0.1, 0.2 with values 0 and 0.2 and sigma = -0.5 give 0.1 - 0.05 = 0.05.
  double y1 = y0 + (y2 - y0) * (T1 - T0) / (T2 - T0) + (y2 - y0) * sigma / 2;
  if (y1 > T1 && !keeps_overshoot(dm)) y1 = T1;
  double k[8];
  if (!two_piece_spline(T0, T1, T2, y0, y1, y2, S, cuva_base_curve_slope(w, T2), k)) return -1;
  store_low(&w, k);
  w.DARKcurble_S1 = S;
  w.curve_mintiao = 1;
  *c = w;
  return 0;
}

// Fits the bright spline, starting on the base curve with its value and slope. Mode 3 also ends on
// the base curve; the others end at the display peak, or at the set's target when dm is 3. The
// thresholds may be moved, and are handed back only on success.
int CuvaTonemap::spline_higharea_spec(int M, double* pT0, double* pT1, double* pT2, double S, double sigma,
                                      double display_peak, double sel_target, int dm, CuvaCurve* c) {
  double T0 = *pT0, T1 = *pT1, T2 = *pT2;
  const double y0 = cuva_base_curve(*c, T0);
  const double s0 = cuva_base_curve_slope(*c, T0);
  double y2;
  if (M == 3)
    y2 = cuva_base_curve(*c, T2);
  else
    y2 = dm == 3 ? sel_target : display_peak;
  const bool stretch = (M == 1 || M == 2) && !keeps_overshoot(dm);
  // An end left of y2 would put the curve above the diagonal, so T2 moves out to y2 and T1 to the
  // middle. T0 = 0.5, T2 = 0.6 and y2 = 0.7 become 0.5, 0.6, 0.7.
  if (stretch && T2 < y2) {
    T2 = y2;
    T1 = T0 + (y2 - T0) / 2;
  }
  if (!(T1 > T0) || !(T2 > T1)) return -1;
  double y1 = y0 + (y2 - y0) * (T1 - T0) / (T2 - T0) + (y2 - y0) * sigma / 2;
  if (stretch && y1 > T1) y1 = T1;
  double s2;
  if (M == 2 || M == 3) {
    s2 = cuva_base_curve_slope(*c, T2);
    if (M == 2) s2 -= S;
  } else {
    const double chord = (y2 - y0) / (T2 - T0);
    const double hi = std::max(s0, (y2 - y0) / (T2 - T1));
    const double lo = std::max(s0, 0.1 * chord);
    // sigma = 0 gives the slope of the straight line between the ends, 1 gives hi and -1 gives lo.
    // With a chord of 0.5, hi = 0.9 and sigma = 0.5 the result is 0.7.
    s2 = sigma >= 0 ? hi * sigma + chord * (1 - sigma) : lo * (-sigma) + chord * (1 + sigma);
    s2 = std::min(s2, 1.0);
  }
  // Here the spline ends on the diagonal, so it takes the diagonal's slope and overrides the
  // choice above.
  if (stretch && std::fabs(T2 - y2) < 1e-9) s2 = 1;
  double k[8];
  if (!two_piece_spline(T0, T1, T2, y0, y1, y2, s0, s2, k)) return -1;
  store_high(c, k);
  c->curve_mintiao_high_area = 1;
  *pT0 = T0;
  *pT1 = T1;
  *pT2 = T2;
  return 0;
}

// Uses the first spline set made for this side of the threshold. Mode 0 entries shape the dark
// part and the other modes the bright part. Without a mode 0 entry the default dark spline is
// fitted first, because bright entries are checked against its end, TH3.
void CuvaTonemap::cuva_hdr_get_3spline(const CuvaHDRVividMetadata* md, double display_peak, double source_peak,
                                       CuvaCurve* c) {
  const double avgE = md->average_maxrgb_pq / 4095.0;
  const int dm0 = static_cast<int>(md->base_param_delta_enable_mode[0]);
  const bool base0 = md->base_enable_flag[0] == 1;

  int sel = -1;
  double sel_target = 0;
  for (int i = 0; i < 2; ++i) {
    const double target = md->targeted_system_display_maximum_luminance_pq[i] / 4095.0;
    if (md->three_spline_enable_flag[i] != 0 && above_side(target) == above_side(display_peak)) {
      sel = i;
      sel_target = target;
      break;
    }
  }
  const int num = sel >= 0 ? static_cast<int>(std::min<uint32_t>(md->three_spline_num[sel], 2)) : 0;
  bool has_mode0 = false;
  for (int j = 0; j < num; ++j)
    if (md->three_spline_th_mode[sel][j] == 0) has_mode0 = true;
  if (!has_mode0) {
    c->DARKcurble_offset = 0;
    low_area_spline(md, avgE, display_peak, source_peak, c);
  }
  for (int j = 0; j < num; ++j) {
    const int mode = static_cast<int>(md->three_spline_th_mode[sel][j]);
    // Maps the strength byte to the range -1 to 1: 0 gives -1 and 255 gives 1.
    const double sigma = 2.0 * md->three_spline_strength[sel][j] / 255.0 - 1;
    const uint32_t mb = md->three_spline_th_enable_mb[sel][j];
    double S;
    if (mode == 0) {
      // One byte holds two values: the upper six bits are the slope, up to 1, and the low two bits
      // an offset of up to 0.1. For example 0xFD gives a slope of 1 and an offset of about 0.033.
      S = (mb >> 2) / 63.0;
      c->DARKcurble_offset = (mb & 3) * 0.1 / 3;
    } else {
      S = static_cast<double>(static_cast<float>(mb * 1.1) / 255.0f);  // single precision
    }
    // Only the first threshold is a position; the other two are widths added to it, each at most
    // 1023 / 4092 = 0.25.
    double T0 = md->three_spline_th[sel][j][0] / 4095.0;
    double T1 = T0 + md->three_spline_th[sel][j][1] / 4092.0;
    double T2 = T1 + md->three_spline_th[sel][j][2] / 4092.0;
    if (mode == 0) {
      CuvaCurve copy = *c;
      if (dm0 <= 2 && base0) {
        getCuvaBaseParameterAdjust(&copy);
        copy.TH1 = T0;
        copy.TH2 = T1;
        copy.TH3 = T2;
        copy.DARKcurble_S1 = S;
        copy.curve_mintiao = 1;
        AdjustCuvaParameter(display_peak, source_peak, &copy);
        T0 = copy.TH1;
        T1 = copy.TH2;
        T2 = copy.TH3;
        S = copy.DARKcurble_S1;
      }
      // Besides the thresholds and slope, only the offset comes back from the copy; the capped
      // gain does not. A capped copy has offset 0.
      c->m_b = copy.m_b;
      if (spline_area_spec(T0, T1, T2, S, sigma, dm0, c) == 0) {
        c->TH1 = T0;
        c->TH2 = T1;
        c->TH3 = T2;
      }
    } else {
      if (c->curve_mintiao == 1) {
        // The bright part may not overlap the dark one. An entry that ends inside the dark part is
        // dropped, and one that only starts there is shortened: with TH3 = 0.4, T0 = 0.3 and T2 =
        // 0.6 become T0 = 0.4 and T1 = 0.5.
        if (T2 <= c->TH3) continue;
        if (T0 < c->TH3) {
          T0 = c->TH3;
          T1 = (T0 + T2) / 2;
        }
      }
      // The limits are stored only after a successful fit, so they match the coefficients saved
      // with them.
      if (spline_higharea_spec(mode, &T0, &T1, &T2, S, sigma, display_peak, sel_target, dm0, c) == 0) {
        c->TH1_HIGH = T0;
        c->TH2_HIGH = T1;
        c->TH3_HIGH = T2;
        if (mode == 3) c->high_area_flag = 1;
      }
    }
  }
}

}  // namespace nk_hdrkit
