// CuvaCurve: parameters of the HDR Vivid tone curve in the PQ domain, and its
// evaluation (plain C++, used on the CPU and as the reference of the shader).
//
// The curve maps the PQ code x of a pixel's largest component to a new code:
//   x <= TH1                  dark line DARKcurble_S1 * x + DARKcurble_offset   (curve_mintiao)
//   TH1 < x <= TH2            first low cubic, t = x - TH1
//   TH2 < x <= TH3            second low cubic, u = x - TH2
//   TH1_HIGH < x <= TH2_HIGH  first high cubic                                  (curve_mintiao_high_area)
//   TH2_HIGH < x <= TH3_HIGH  second high cubic
//   x > TH3_HIGH              straight continuation of the second high cubic, unless high_area_flag
//   elsewhere                 base curve F(x) = m_a * y^m_m + m_b,
//                             y = m_p x^m_n / ((K1 m_p - K2) x^m_n + K3)
#ifndef NK_HDRKIT_CUVACURVE_H
#define NK_HDRKIT_CUVACURVE_H

#include <cmath>

namespace nk_hdrkit {

struct CuvaCurve {
  double m_p, m_m, m_a, m_b, m_n, K1, K2, K3;
  int curve_mintiao;
  double TH1, TH2, TH3;
  double md1, mc1, mb1, ma1;  // t^3, t^2, t, 1 on (TH1, TH2]
  double md2, mc2, mb2, ma2;  // on (TH2, TH3]
  double DARKcurble_S1, DARKcurble_offset;
  int curve_mintiao_high_area;
  double TH1_HIGH, TH2_HIGH, TH3_HIGH;
  double md1_high, mc1_high, mb1_high, ma1_high;
  double md2_high, mc2_high, mb2_high, ma2_high;
  int high_area_flag;
  int gain_capped;
  double capped_gain;
};

// Base curve F at L in the arithmetic type T (double on the CPU, float for the shader reference).
template <typename T>
T cuva_base_curve(const CuvaCurve& c, T L) {
  const T p = T(c.m_p), n = T(c.m_n);
  const T ln = std::pow(L, n);
  const T y = p * ln / ((T(c.K1) * p - T(c.K2)) * ln + T(c.K3));
  return T(c.m_a) * std::pow(y, T(c.m_m)) + T(c.m_b);
}

// Slope F'(L) of the base curve.
template <typename T>
T cuva_base_curve_slope(const CuvaCurve& c, T L) {
  const T p = T(c.m_p), n = T(c.m_n), m = T(c.m_m);
  const T ln = std::pow(L, n);
  const T y = p * ln / ((T(c.K1) * p - T(c.K2)) * ln + T(c.K3));
  const T pl = p * ln;
  return T(c.m_a) * m * p * T(c.K3) * n * std::pow(L, n - T(1)) * std::pow(y, m + T(1)) / (pl * pl);
}

// The curve at PQ code x.
template <typename T>
T cuva_curve_value(const CuvaCurve& c, T x) {
  if (c.curve_mintiao == 1) {
    if (x <= T(c.TH1)) return T(c.DARKcurble_S1) * x + T(c.DARKcurble_offset);
    if (x <= T(c.TH2)) {
      const T t = x - T(c.TH1);
      return ((T(c.md1) * t + T(c.mc1)) * t + T(c.mb1)) * t + T(c.ma1);
    }
    if (x <= T(c.TH3)) {
      const T u = x - T(c.TH2);
      return ((T(c.md2) * u + T(c.mc2)) * u + T(c.mb2)) * u + T(c.ma2);
    }
  }
  if (c.curve_mintiao_high_area == 1) {
    if (x > T(c.TH1_HIGH) && x <= T(c.TH2_HIGH)) {
      const T t = x - T(c.TH1_HIGH);
      return ((T(c.md1_high) * t + T(c.mc1_high)) * t + T(c.mb1_high)) * t + T(c.ma1_high);
    }
    if (x > T(c.TH2_HIGH) && x <= T(c.TH3_HIGH)) {
      const T u = x - T(c.TH2_HIGH);
      return ((T(c.md2_high) * u + T(c.mc2_high)) * u + T(c.mb2_high)) * u + T(c.ma2_high);
    }
    if (x > T(c.TH3_HIGH) && c.high_area_flag == 0) {
      const T h = T(c.TH3_HIGH) - T(c.TH2_HIGH);
      const T slope = T(3) * T(c.md2_high) * h * h + T(2) * T(c.mc2_high) * h + T(c.mb2_high);
      const T end = ((T(c.md2_high) * h + T(c.mc2_high)) * h + T(c.mb2_high)) * h + T(c.ma2_high);
      return slope * (x - T(c.TH3_HIGH)) + end;
    }
  }
  return cuva_base_curve(c, x);
}

}  // namespace nk_hdrkit

#endif
