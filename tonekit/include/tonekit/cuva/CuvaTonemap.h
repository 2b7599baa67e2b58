// CuvaTonemap: computes the HDR Vivid tone curve (CuvaCurve) from one metadata
// record, the target display peak and the mastering peak. Runs on the caller's
// thread under the pipeline's metadata lock; the render thread reads the
// published parameters under the same lock.
//
// All arithmetic is double precision except where a value is rounded to float
// on purpose (marked "single precision" in the code).
//
// Degenerate spline segments (a threshold interval of zero width, T1 = T0,
// T2 = T1 or T2 = T0, or endpoint values/slopes that are not finite) are not
// built: the segment is skipped and the curve keeps what it had there (the
// base curve, or the default dark spline), so the published curve stays finite
// and continuous. Degenerate base curves are not repaired here: the pipeline
// checks every computed curve with cuva_curve_fault and refuses unsound ones.
#ifndef NK_HDRKIT_CUVATONEMAP_H
#define NK_HDRKIT_CUVATONEMAP_H

#include <tonekit/cuva/CuvaCurve.h>
#include <tonekit/cuva/CuvaMetadata.h>

#include <string>

namespace nk_hdrkit {

// Gain limit of the base curve against p: points (p, limit).
struct TPAPoint {
  double p;
  double gain;
};
extern const TPAPoint TPA[4];

// SMPTE ST 2084 with L normalised to 10000 cd/m2; both clamp their input to [0, 1].
double cuva_pq_encode(double L);  // rounded to single precision
double cuva_pq_decode(double E);

// Why a computed curve cannot be used, or an empty string when it can: a base curve that is flat
// or has a pole (p, m, a, n, K1 or K3 not above 0, or a denominator (K1 p - K2) x^n + K3 that is not
// positive on [0, 1]), a parameter that is not finite, or a value, in double or single precision,
// at a multiple of 1/1024 or at a threshold (and just above it) that is not finite or lies outside
// [-kCurveBelowSlack, 1 + kCurveAboveSlack]. The shader clamps curve values to [0, 1], which the
// slack keeps invisible: code 0.01 is about 0.002 cd/m2, and every code above 1 lies above the
// display peak, which the output shows as white anyway. Rounding, a spline's overshoot and a base
// curve scaled for a display brighter than its target thus stay usable; a curve far outside is a
// broken one.
// A curve that falls is refused too: a grey ramp would turn dark in its highlights. The fall is
// measured on the curve clamped to [0, 1] (what the shader draws), as the largest drop below the
// highest value reached at any lower code; kCurveFallTolerance is what the splines legitimately
// overshoot by before they settle onto the base curve (up to about 3e-3 on the encoder's and the
// hand-written test payloads; 3e-3 of code is about a tenth of an output step).
constexpr double kCurveBelowSlack = 0.01;
constexpr double kCurveAboveSlack = 1.0;
constexpr double kCurveFallTolerance = 0.005;
std::string cuva_curve_fault(const CuvaCurve& c);

// The largest fall of the clamped curve on [0, 1]: max over x < y of c(x) - c(y), exact up to the
// sampling of the base curve (increasing for the parameters cuva_curve_fault accepts): the pieces
// are evaluated at their ends, on both sides of every threshold, at their turning points and on a
// 1/4096 grid. *from and *to (optional) receive the two codes of the largest fall.
double cuva_curve_largest_fall(const CuvaCurve& c, double* from = nullptr, double* to = nullptr);

class CuvaTonemap {
 public:
  CuvaTonemap();

  // mastering_peak: mastering nits / 1023; display_nits 0 selects 100 (SDR display) or 500.
  // Publishes a new parameter set, whatever the metadata holds (see cuva_curve_fault).
  void do_tonemap(CuvaMetadata* metadata, double mastering_peak, bool sdr_display, unsigned long display_nits);
  int init_cuva_params(double display_nits, CuvaHDRVividMetadata record, double mastering_peak);  // 1

  void getCuvaBaseParameter(const CuvaHDRVividMetadata* md, double mastering_peak, double display_peak,
                            double display_min, CuvaCurve* curve, double* out_display_peak, double* out_source_peak);
  void cuva_hdr_get_3spline(const CuvaHDRVividMetadata* md, double display_peak, double source_peak, CuvaCurve* curve);
  // Default dark spline from avgE; 0, or -1 when it could not be built (curve left as it was).
  int low_area_spline(const CuvaHDRVividMetadata* md, double avgE, double display_peak, double source_peak,
                      CuvaCurve* curve);
  // Mode 0 segment; 0, or -1 for a degenerate segment (curve left as it was).
  int spline_area_spec(double T0, double T1, double T2, double S, double sigma, int delta_mode, CuvaCurve* curve);
  // Mode 1..3 segment; T0..T2 are updated when the segment is stretched. 0, or -1 for a degenerate one.
  int spline_higharea_spec(int mode, double* T0, double* T1, double* T2, double S, double sigma, double display_peak,
                           double sel_target, int delta_mode, CuvaCurve* curve);
  void getCuvaBaseParameterAdjust(CuvaCurve* curve);
  void AdjustCuvaParameter(double display_peak, double source_peak, CuvaCurve* curve);
  void curve_process() {}

  // Published set (the last computation).
  const CuvaCurve& curve() const { return curve_; }
  double m_maxEtemp_store() const { return m_maxEtemp_store_; }
  double TML() const { return TML_; }
  double RML() const { return RML_; }
  bool sdr_display() const { return sdr_display_; }
  // The display peak the set was computed for, cd/m2 (after the defaults for 0; up to 10000, the
  // brightest a PQ code can describe).
  double display_nits() const { return display_nits_; }
  const CuvaHDRVividMetadata& metadata() const { return metadata_; }

 private:
  CuvaHDRVividMetadata metadata_;
  bool sdr_display_ = false;
  CuvaCurve curve_;
  double m_maxEtemp_store_ = 0;
  double TML_ = 0;
  double RML_ = 0;
  double display_nits_ = 0;
};

}  // namespace nk_hdrkit

#endif
