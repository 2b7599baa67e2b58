/*
 * Replaces the per-pixel tone curve and saturation formulas with a small interpolated table and
 * measures how far the two differ. make_vivid_tables samples the formulas on a warped axis;
 * vivid_tables_lookup and then vivid_saturation_factor_from_table read the result back.
 * vivid_tables_error sends both versions through the same colour operator and returns the largest
 * gap in 8-bit display codes. There is no shared state: the table, the curve and the saturation
 * settings are passed as arguments.
 */
#include <tonekit/VividTables.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace nk_hdrkit {

namespace {

// ST 2084 as the HDR Vivid operator rounds its constants (the shader's V_ constants, float).
constexpr double kVM1 = 0.159302f, kVC1 = 0.835938f, kVC2 = 18.851562f, kVC3 = 18.6875f, kVM2 = 78.84375f,
                 kVScale = 49.261084f;
// The axis value at kVividWarpX, where the sqrt part's slope equals the linear part's.
constexpr double kWarpU = 2 * kVividWarpX / (1 + kVividWarpX);

double clamp01(double v) { return std::min(std::max(v, 0.0), 1.0); }

}  // namespace

VividSaturation vivid_saturation(const CuvaTonemap& tm, float sat_B) {
  const CuvaHDRVividMetadata& md = tm.metadata();
  VividSaturation s;
  s.flag = static_cast<int>(md.color_saturation_mapping_flag);
  s.num = static_cast<int>(md.color_saturation_num);
  // A gain byte of 128 means 1.0. The second byte holds two values: its upper six bits, masked in
  // place, give C1 and its low two bits give C2. For example 0x82 gives C1 = 128 / 128 = 1.0 and
  // C2 = 2.
  s.C0 = static_cast<float>(md.color_saturation_gain[0]) / 128.0f;
  s.C1 = static_cast<float>(md.color_saturation_gain[1] & 0xFC) / 128.0f;
  s.C2 = static_cast<float>(md.color_saturation_gain[1] & 3);
  s.RML = static_cast<float>(tm.RML());
  s.TML = static_cast<float>(tm.TML());
  s.B = sat_B;
  return s;
}

// The square root gives dark inputs more of the axis, and so more table cells. Both parts have
// slope 1 / (1 + kVividWarpX) at the join, so neither value nor slope jumps there. 0 maps to 0 and
// 1 to 1. vivid_axis_inverse must stay its exact inverse, or the lookup reads cells sampled at
// other inputs.
float vivid_axis(float x0) {
  const float wx = static_cast<float>(kVividWarpX), wu = static_cast<float>(kWarpU);
  const float u = x0 <= wx ? wu * std::sqrt(x0 / wx) : wu + (x0 - wx) * ((1.0f - wu) / (1.0f - wx));
  return std::min(std::max(u, 0.0f), 1.0f);
}

double vivid_axis_inverse(double u) {
  if (u <= kWarpU) return kVividWarpX * (u / kWarpU) * (u / kWarpU);
  return kVividWarpX + (u - kWarpU) * ((1 - kVividWarpX) / (1 - kWarpU));
}

// Decodes the curve's output only as far as light to the power kVM1; the last root of a full
// decode is left out. vivid_operator_light scales its channels in this same domain, so the root is
// not needed.
double vivid_qout(const CuvaCurve& c, double x0) {
  const double x = clamp01(cuva_curve_value<double>(c, x0));
  const double p = std::pow(x, 1.0 / kVM2);
  return std::max(p - kVC1, 0.0) / (kVC2 - kVC3 * p);
}

// Raises the curve's output/input ratio to C0 and limits it to [0.8, 1]. An input of 0.5 mapped to
// 0.4 gives 0.8 for C0 = 1, about 0.894 for C0 = 0.5, and the floor of 0.8 for C0 = 2. x0 must be
// above 0 because it is the divisor.
double vivid_saturation_below_tml(const CuvaCurve& c, const VividSaturation& s, double x0) {
  if (s.flag == 0) return 1.0;
  const double r = cuva_curve_value<double>(c, x0) / x0;
  return r > 0.0 ? std::min(std::max(std::pow(r, static_cast<double>(s.C0)), 0.8), 1.0) : 0.8;
}

// Keeps values outside [0.8, 1], which vivid_tables_lookup limits later. Halfway between nodes of
// 1.1 and 0.96 the lookup then gets 1.03 and returns 1; nodes clamped early would give 0.98.
double vivid_saturation_ratio_power(const CuvaCurve& c, const VividSaturation& s, double x0) {
  if (s.flag == 0) return 1.0;
  const double r = cuva_curve_value<double>(c, x0) / x0;
  // Large enough to clamp to 1 and small enough to stay finite in float; 0.8 where the ratio is not positive.
  return r > 0.0 ? std::min(std::pow(r, static_cast<double>(s.C0)), 1e6) : 0.8;
}

// Below TML the ratio power applies; from TML to RML the factor falls from B by up to 0.4 * C1,
// and beyond RML it is flat. The second gain counts only for flag 1 with more than one gain. RML
// is tested first, so the ramp is reached only when RML > TML and its divisor cannot be 0.
double vivid_saturation_factor(const CuvaCurve& c, const VividSaturation& s, double x0) {
  if (s.flag == 0) return 1.0;
  const double sm = vivid_saturation_below_tml(c, s, x0);
  const double c1 = s.flag == 1 && s.num > 1 ? s.C1 : 0.0;
  if (c1 == 0.0) return sm;
  if (x0 >= s.RML) return std::max(s.B - 0.4 * c1, 0.0);
  if (x0 >= s.TML) {
    double t = (x0 - s.TML) / (static_cast<double>(s.RML) - s.TML);
    // Each pass squares t: C2 = 0 keeps the ramp linear, and C2 = 2 turns 0.5 into 0.0625.
    for (int i = 0; i < static_cast<int>(s.C2) && i < 3; ++i) t *= t;
    return std::max(s.B - 0.4 * c1 * t, 0.0);
  }
  return sm;
}

// Each cell stores both of its ends, so a lookup reads four neighbouring floats and nothing else.
// Inner nodes are therefore held twice, as the end of one cell and the start of the next.
VividTables make_vivid_tables(const CuvaTonemap& tm, float sat_B) {
  const CuvaCurve& c = tm.curve();
  const VividSaturation sat = vivid_saturation(tm, sat_B);
  const double black = std::pow(kVC1, kVM2);  // the least x0 the program passes
  VividTables t;
  double q0 = 0, sm0 = 0;
  for (int k = 0; k <= kVividCurveCells; ++k) {
    // Node 0 sits at x0 = 0, where the saturation ratio would divide by zero. Raising it to black,
    // the code that zero light encodes to, avoids that.
    const double x = std::max(vivid_axis_inverse(static_cast<double>(k) / kVividCurveCells), black);
    // sm unclamped: the program clamps after interpolating, so that the clamp's corners stay sharp.
    const double q = vivid_qout(c, x), sm = vivid_saturation_ratio_power(c, sat, x);
    if (k > 0) {
      float* cell = &t.curve[4 * (k - 1)];
      cell[0] = static_cast<float>(q0);
      cell[1] = static_cast<float>(sm0);
      cell[2] = static_cast<float>(q);
      cell[3] = static_cast<float>(sm);
    }
    q0 = q, sm0 = sm;
  }
  // A zero here becomes a zero fourth rolloff entry, which vivid_saturation_factor_from_table
  // takes to mean that there is no roll-off.
  const float c1 = sat.flag == 1 && sat.num > 1 ? sat.C1 : 0.0f;
  t.rolloff = {sat.TML, sat.RML, sat.B, 0.4f * c1};
  return t;
}

void vivid_tables_lookup(const VividTables& t, float x0, float* qout, float* sm) {
  const float f = vivid_axis(x0) * kVividCurveCells;
  // At x0 = 1 the axis gives exactly kVividCurveCells, one past the last cell. The limit keeps k
  // on the last cell, and w = 1 then picks its right end.
  const int k = std::min(static_cast<int>(f), kVividCurveCells - 1);
  const float w = f - static_cast<float>(k);
  const float* cell = &t.curve[4 * k];
  *qout = cell[0] + (cell[2] - cell[0]) * w;
  *sm = std::min(std::max(cell[1] + (cell[3] - cell[1]) * w, 0.8f), 1.0f);
}

// Must follow the same cases as vivid_saturation_factor, with sm taken from vivid_tables_lookup.
// The three C2 tests replace its loop: C2 = 3 passes all of them and gives r to the eighth power.
float vivid_saturation_factor_from_table(const VividTables& t, float C2, float x0, float sm) {
  const float tml = t.rolloff[0], rml = t.rolloff[1], b = t.rolloff[2], k = t.rolloff[3];
  // Both limits are tested so that, if rml were below tml, an x0 between them would still reach
  // the flat part. Past the next line x0 lies in [tml, rml), so rml - tml is positive.
  if (k == 0.0f || (x0 < tml && x0 < rml)) return sm;
  if (x0 >= rml) return std::max(b - k, 0.0f);
  float r = (x0 - tml) / (rml - tml);
  if (C2 >= 1.0f) r *= r;
  if (C2 >= 2.0f) r *= r;
  if (C2 >= 3.0f) r *= r;
  return std::max(b - k * r, 0.0f);
}

bool vivid_tables_finite(const VividTables& t) {
  auto finite = [](float f) { return std::isfinite(f); };
  return std::all_of(t.curve.begin(), t.curve.end(), finite) && std::all_of(t.rolloff.begin(), t.rolloff.end(), finite);
}

// Decodes the coded RGB in e, scales the channels so that the largest becomes qout, and re-encodes
// them. It then scales chroma by sf while leaving luma alone, and converts to linear BT.709. The
// common factor keeps the ratios between channels. The output is not clamped: channels may be
// negative or above 1, and vivid_tables_error relies on those signs.
void vivid_operator_light(const double e[3], double qout, double sf, double display_scale, double o[3]) {
  // ST 2084 of the input decode (exact constants).
  constexpr double m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
  double q[3], v[3], qmax = 0;
  for (int i = 0; i < 3; ++i) {
    const double p = std::pow(clamp01(e[i]), 1.0 / m2);
    q[i] = std::max(p - c1, 0.0) / (c2 - c3 * p);
    qmax = std::max(qmax, q[i]);
  }
  for (int i = 0; i < 3; ++i) {
    // For black input qmax is 0, and the factor 1 avoids dividing by it.
    const double g = (qmax > 0 ? qout / qmax : 1.0) * q[i];
    v[i] = std::pow((kVC1 + kVC2 * g) / (1 + kVC3 * g), kVM2);
  }
  const double Y = 0.2627 * v[0] + 0.678 * v[1] + 0.0593 * v[2];
  const double U = std::min(std::max((-0.1396 * v[0] - 0.3604 * v[1] + 0.5 * v[2]) * sf, -0.875), 0.875);
  const double V = std::min(std::max((0.5 * v[0] - 0.4598 * v[1] - 0.0402 * v[2]) * sf, -0.875), 0.875);
  const double back[3] = {Y + 1.4746 * V, Y - 0.1645 * U - 0.5713 * V, Y + 1.8814 * U - 0.0001 * V};
  double t[3];
  for (int i = 0; i < 3; ++i) t[i] = vivid_decode(clamp01(back[i])) * display_scale;
  // BT.2020 to BT.709, then the 2.2 display encode.
  o[0] = 1.6605 * t[0] - 0.5876 * t[1] - 0.0728 * t[2];
  o[1] = -0.1246 * t[0] + 1.1329 * t[1] - 0.0083 * t[2];
  o[2] = -0.0182 * t[0] - 0.1006 * t[1] + 1.1187 * t[2];
}

// Gives codes on the 0 to 255 scale without rounding. The clamp comes before the power because a
// negative base with this exponent would give NaN.
void vivid_operator_codes(const double e[3], double qout, double sf, double display_scale, double out[3]) {
  double o[3];
  vivid_operator_light(e, qout, sf, display_scale, o);
  for (int i = 0; i < 3; ++i) out[i] = 255 * std::pow(clamp01(o[i]), 1 / 2.2);
}

// Samples a grid first, adds the corners of the curve and of the clamps, and then adds points
// where a channel changes sign, since a plain grid could step over the worst spot. worst_x0 may be
// null, and is written only when a difference above 0 is found.
double vivid_tables_error(const CuvaTonemap& tm, const VividTables& t, float sat_B, double display_scale,
                          double* worst_x0) {
  const CuvaCurve& c = tm.curve();
  const VividSaturation sat = vivid_saturation(tm, sat_B);
  const float black = static_cast<float>(std::pow(kVC1, kVM2));
  std::vector<float> xs;
  constexpr int kPerCell = 4;
  xs.reserve(kVividCurveCells * kPerCell + 1 + 24);
  for (int i = 0; i <= kVividCurveCells * kPerCell; ++i)
    xs.push_back(static_cast<float>(vivid_axis_inverse(static_cast<double>(i) / (kVividCurveCells * kPerCell))));
  // Adds the float on either side as well, because the curve changes formula at these limits. The
  // negated test also drops NaN.
  auto edge = [&xs](double b) {
    if (!(b >= 0 && b <= 1)) return;
    const float f = static_cast<float>(b);
    for (float x : {std::nextafter(f, 0.0f), f, std::nextafter(f, 2.0f)}) xs.push_back(x);
  };
  for (double b : {c.TH1, c.TH2, c.TH3, c.TH1_HIGH, c.TH2_HIGH, c.TH3_HIGH}) edge(b);
  edge(sat.TML);
  edge(sat.RML);
  // Kinks inside a cell, where the table's straight line cuts a corner: the curve's clamp to [0, 1]
  // and the saturation factor's to [0.8, 1]. Found between grid points by bisection.
  std::sort(xs.begin(), xs.end());
  auto kinks = [&](double x) {
    const double v = cuva_curve_value<double>(c, x);
    const double r = sat.flag != 0 && x > 0 && v > 0 ? std::pow(v / x, static_cast<double>(sat.C0)) : 0.9;
    return std::array<double, 4>{v, v - 1, r - 0.8, r - 1};
  };
  // The size is fixed here because edge() appends to xs inside the loop. The new points land
  // behind the grid and are merged by the later sort.
  const size_t grid = xs.size();
  std::array<double, 4> prev = kinks(std::max<double>(xs[0], black));
  for (size_t i = 1; i < grid; ++i) {
    const std::array<double, 4> cur = kinks(std::max<double>(xs[i], black));
    for (int j = 0; j < 4; ++j) {
      if ((prev[j] < 0) == (cur[j] < 0)) continue;
      double lo = xs[i - 1], hi = xs[i];
      // Forty halvings shrink the bracket about 10^12 times.
      for (int it = 0; it < 40; ++it) {
        const double mid = 0.5 * (lo + hi);
        ((kinks(mid)[j] < 0) == (prev[j] < 0) ? lo : hi) = mid;
      }
      edge(lo);
      edge(hi);
    }
    prev = cur;
  }
  // The largest channel of every test colour is x, so the single curve sample taken at x is the
  // right one for all nine.
  constexpr int kColours = 9;
  auto colours = [](double x, double(*out)[3]) {
    const double c[kColours][3] = {{x, x, x}, {x, 0, 0}, {0, x, 0},         {0, 0, x},        {x, x, 0},
                                   {0, x, x}, {x, 0, x}, {x, x / 2, x / 4}, {x / 3, x / 2, x}};
    std::copy(&c[0][0], &c[0][0] + 3 * kColours, &out[0][0]);
  };
  // The BT.709 light of colour j at x0 (j < 0: of every colour, o[3 k + channel]), through the table
  // (side 0) or the formulas (side 1).
  auto light = [&](float x0f, int j, int side, double o[3]) {
    const float xf = std::min(std::max(x0f, black), 1.0f);
    const double x = xf;
    double q, sf;
    if (side == 0) {
      float q_table, sm_table;
      vivid_tables_lookup(t, xf, &q_table, &sm_table);
      q = q_table;
      sf = vivid_saturation_factor_from_table(t, sat.C2, xf, sm_table);
    } else {
      q = vivid_qout(c, x);
      sf = vivid_saturation_factor(c, sat, x);
    }
    double e[kColours][3];
    colours(x, e);
    if (j >= 0) {
      vivid_operator_light(e[j], q, sf, display_scale, o);
      return;
    }
    for (int k = 0; k < kColours; ++k) vivid_operator_light(e[k], q, sf, display_scale, o + 3 * k);
  };
  using Light = std::array<std::array<double, 3>, 2 * kColours>;
  // Entries 0 to kColours - 1 hold the table's results and the next kColours those of the
  // formulas, so measure() compares j with kColours + j.
  auto light_all = [&](float x0f, Light* l) {
    light(x0f, -1, 0, (*l)[0].data());
    light(x0f, -1, 1, (*l)[kColours].data());
  };
  double worst = 0;
  auto measure = [&](float x0f, const Light& l) {
    for (int j = 0; j < kColours; ++j)
      for (int i = 0; i < 3; ++i) {
        const double a = 255 * std::pow(clamp01(l[j][i]), 1 / 2.2);
        const double b = 255 * std::pow(clamp01(l[kColours + j][i]), 1 / 2.2);
        if (std::fabs(a - b) > worst) {
          worst = std::fabs(a - b);
          if (worst_x0) *worst_x0 = std::min(std::max(x0f, black), 1.0f);
        }
      }
  };
  // Where a channel of either side crosses 0, the 2.2 encode's slope is unbounded: the other side's
  // code there is the largest difference nearby. Found between grid points by bisection.
  std::sort(xs.begin(), xs.end());
  const size_t points = xs.size();
  Light prev_light, cur_light;
  light_all(xs[0], &prev_light);
  measure(xs[0], prev_light);
  for (size_t i = 1; i < points; ++i) {
    light_all(xs[i], &cur_light);
    measure(xs[i], cur_light);
    for (int j = 0; j < 2 * kColours; ++j)
      for (int ch = 0; ch < 3; ++ch) {
        const bool below = prev_light[j][ch] < 0;
        if (below == (cur_light[j][ch] < 0)) continue;
        float lo = xs[i - 1], hi = xs[i];
        // Stops early once lo and hi are neighbouring floats, as no midpoint is left between them.
        for (int it = 0; it < 30 && std::nextafter(lo, 2.0f) < hi; ++it) {
          const float mid = 0.5f * (lo + hi);
          double m[3];
          // Splits the combined index into colour and side: j = 11 is colour 2 through the
          // formulas.
          light(mid, j % kColours, j / kColours, m);
          ((m[ch] < 0) == below ? lo : hi) = mid;
        }
        xs.push_back(lo);
        xs.push_back(hi);
      }
    prev_light = cur_light;
  }
  // Measures the crossings found above, which were appended after the sorted points.
  for (size_t i = points; i < xs.size(); ++i) {
    Light l;
    light_all(xs[i], &l);
    measure(xs[i], l);
  }
  return worst;
}

// Code 1 decodes to about kVScale, not to 1. Codes below kVC1 to the power kVM2 would give a
// negative numerator, so max() turns them into 0.
double vivid_decode(double code) {
  const double p = std::pow(clamp01(code), 1.0 / kVM2);
  return std::pow(std::max(p - kVC1, 0.0) / (kVC2 - kVC3 * p), 1.0 / kVM1) * kVScale;
}

}  // namespace nk_hdrkit
