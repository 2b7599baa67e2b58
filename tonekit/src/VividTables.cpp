#include <tonekit/VividTables.h>

#include <algorithm>
#include <cmath>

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
  s.C0 = static_cast<float>(md.color_saturation_gain[0]) / 128.0f;
  s.C1 = static_cast<float>(md.color_saturation_gain[1] & 0xFC) / 128.0f;
  s.C2 = static_cast<float>(md.color_saturation_gain[1] & 3);
  s.RML = static_cast<float>(tm.RML());
  s.TML = static_cast<float>(tm.TML());
  s.B = sat_B;
  return s;
}

float vivid_axis(float x0) {
  const float wx = static_cast<float>(kVividWarpX), wu = static_cast<float>(kWarpU);
  const float u = x0 <= wx ? wu * std::sqrt(x0 / wx) : wu + (x0 - wx) * ((1.0f - wu) / (1.0f - wx));
  return std::min(std::max(u, 0.0f), 1.0f);
}

double vivid_axis_inverse(double u) {
  if (u <= kWarpU) return kVividWarpX * (u / kWarpU) * (u / kWarpU);
  return kVividWarpX + (u - kWarpU) * ((1 - kVividWarpX) / (1 - kWarpU));
}

double vivid_qout(const CuvaCurve& c, double x0) {
  const double x = clamp01(cuva_curve_value<double>(c, x0));
  const double p = std::pow(x, 1.0 / kVM2);
  return std::max(p - kVC1, 0.0) / (kVC2 - kVC3 * p);
}

double vivid_saturation_below_tml(const CuvaCurve& c, const VividSaturation& s, double x0) {
  if (s.flag == 0) return 1.0;
  const double r = cuva_curve_value<double>(c, x0) / x0;
  return r > 0.0 ? std::min(std::max(std::pow(r, static_cast<double>(s.C0)), 0.8), 1.0) : 0.8;
}

double vivid_saturation_factor(const CuvaCurve& c, const VividSaturation& s, double x0) {
  if (s.flag == 0) return 1.0;
  const double sm = vivid_saturation_below_tml(c, s, x0);
  const double c1 = s.flag == 1 && s.num > 1 ? s.C1 : 0.0;
  if (c1 == 0.0) return sm;
  if (x0 >= s.RML) return std::max(s.B - 0.4 * c1, 0.0);
  if (x0 >= s.TML) {
    double t = (x0 - s.TML) / (static_cast<double>(s.RML) - s.TML);
    for (int i = 0; i < static_cast<int>(s.C2) && i < 3; ++i) t *= t;
    return std::max(s.B - 0.4 * c1 * t, 0.0);
  }
  return sm;
}

VividTables make_vivid_tables(const CuvaTonemap& tm, float sat_B) {
  const CuvaCurve& c = tm.curve();
  const VividSaturation sat = vivid_saturation(tm, sat_B);
  const double black = std::pow(kVC1, kVM2);  // the least x0 the program passes
  VividTables t;
  double q0 = 0, sm0 = 0;
  for (int k = 0; k <= kVividCurveCells; ++k) {
    const double x = std::max(vivid_axis_inverse(static_cast<double>(k) / kVividCurveCells), black);
    const double q = vivid_qout(c, x), sm = vivid_saturation_below_tml(c, sat, x);
    if (k > 0) {
      float* cell = &t.curve[4 * (k - 1)];
      cell[0] = static_cast<float>(q0);
      cell[1] = static_cast<float>(sm0);
      cell[2] = static_cast<float>(q);
      cell[3] = static_cast<float>(sm);
    }
    q0 = q, sm0 = sm;
  }
  const float c1 = sat.flag == 1 && sat.num > 1 ? sat.C1 : 0.0f;
  t.rolloff = {sat.TML, sat.RML, sat.B, 0.4f * c1};
  return t;
}

void vivid_tables_lookup(const VividTables& t, float x0, float* qout, float* sm) {
  const float f = vivid_axis(x0) * kVividCurveCells;
  const int k = std::min(static_cast<int>(f), kVividCurveCells - 1);
  const float w = f - static_cast<float>(k);
  const float* cell = &t.curve[4 * k];
  *qout = cell[0] + (cell[2] - cell[0]) * w;
  *sm = cell[1] + (cell[3] - cell[1]) * w;
}

float vivid_saturation_factor_from_table(const VividTables& t, float C2, float x0, float sm) {
  const float tml = t.rolloff[0], rml = t.rolloff[1], b = t.rolloff[2], k = t.rolloff[3];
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

double vivid_decode(double code) {
  const double p = std::pow(clamp01(code), 1.0 / kVM2);
  return std::pow(std::max(p - kVC1, 0.0) / (kVC2 - kVC3 * p), 1.0 / kVM1) * kVScale;
}

}  // namespace nk_hdrkit
