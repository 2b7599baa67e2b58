// VividTables: the lookup table with which the specialised HDR Vivid program replaces the
// per-pixel evaluation of the curve and of the saturation factor below TML. Plain C++ (CPU only):
// the pipeline builds it per payload and uploads it as a uniform array; tests compare it with the
// exact functions here.
//
// The table holds the operator's per-pixel values that depend on x0 alone (the largest code of the
// pixel over the peak code), at kVividCurveCells + 1 nodes, interpolated linearly:
//   qout(x0) = the decode intermediate of the clamped curve value, (light / 10000 cd/m2)^m1
//   sm(x0)   = the saturation factor below TML before its limit: (curve / x0)^C0 (1 without saturation
//              mapping); the lookup limits the interpolated value to [0.8, 1], so that the corners
//              where the limit takes over are drawn where the formulas have them, not cut by a cell
// The nodes are uniform in the axis u = vivid_axis(x0): sqrt of x0 below kVividWarpX (where the
// curve's light rises steeply from black), linear above, with the slopes matched. The saturation
// roll-off from TML on (a power of a linear function, steep near RML, and a jump at TML) is evaluated
// by the program itself from `rolloff`, as vivid_saturation_factor_from_table does.
//
// Uniform budget of the program: kVividCurveCells + 1 vec4 and three floats, within the 224
// fragment uniform vectors every ES 3.0 implementation has.
#ifndef NK_HDRKIT_VIVIDTABLES_H
#define NK_HDRKIT_VIVIDTABLES_H

#include <array>

#include <tonekit/cuva/CuvaTonemap.h>

namespace nk_hdrkit {

constexpr int kVividCurveCells = 192;
// The sqrt part of the axis: x0 in [0, kVividWarpX], kVividWarpX = 1 / kVividWarpDivisor.
constexpr int kVividWarpDivisor = 10;
constexpr double kVividWarpX = 1.0 / kVividWarpDivisor;

// The saturation uniforms the exact program reads, as it reads them (float).
struct VividSaturation {
  int flag = 0;  // color_saturation_mapping_flag
  int num = 0;   // color_saturation_num
  float C0 = 0, C1 = 0, C2 = 0;
  float RML = 0, TML = 0;
  float B = 0.8f;  // sat_B
};
VividSaturation vivid_saturation(const CuvaTonemap& tm, float sat_B);

struct VividTables {
  // Per cell: qout and sm at the cell's start node, then at its end node (one vec4 each).
  std::array<float, 4 * kVividCurveCells> curve{};
  // The roll-off: TML, RML, sat_B, 0.4 C1 (0 when saturation_modify has none).
  std::array<float, 4> rolloff{};
};

// The table's axis (float, as the program computes it) and its inverse.
float vivid_axis(float x0);
double vivid_axis_inverse(double u);

// The exact values (double precision; x0 at least the code of no light): what the table samples,
// and the saturation factor of the exact program (saturation_modify).
double vivid_qout(const CuvaCurve& c, double x0);
double vivid_saturation_below_tml(const CuvaCurve& c, const VividSaturation& s, double x0);
double vivid_saturation_factor(const CuvaCurve& c, const VividSaturation& s, double x0);
// What the table stores for sm: (curve / x0)^C0 before its limit to [0.8, 1] (capped at 1e6; 0.8 where
// the ratio is not positive, 1 without saturation mapping).
double vivid_saturation_ratio_power(const CuvaCurve& c, const VividSaturation& s, double x0);

VividTables make_vivid_tables(const CuvaTonemap& tm, float sat_B);
// Interpolated as the program does: qout and sm (limited to [0.8, 1]) at x0.
void vivid_tables_lookup(const VividTables& t, float x0, float* qout, float* sm);
// The saturation factor at x0 from the table's sm, as the program completes it (float); C2 as uploaded.
float vivid_saturation_factor_from_table(const VividTables& t, float C2, float x0, float sm);
// False when a value of the tables is not finite.
bool vivid_tables_finite(const VividTables& t);

// Whether the table may stand in for the formulas for one curve: the largest difference, in output
// steps (1/255 of the display code, every channel at every code, dark ones included), between the
// operator drawn with the table and with the exact functions (double precision, the display scale
// applied), over greys, primaries, secondaries and two mixtures whose largest code x0 lies on a check
// grid: the nodes, three points inside every cell, both sides of every threshold of the curve, of TML
// and of RML, the kinks of the curve's clamp and of the saturation limit, and both sides of every
// point where a channel of either side crosses 0 (where the encode's slope is unbounded): some 8000
// pixels per payload, a few milliseconds. The pipeline draws with the table only when this is at most
// kVividTableMaxSteps, which leaves the GPU's single precision room within one step; otherwise the
// formulas draw (jumps of the curve, spline ends that do not meet, very steep pieces).
constexpr double kVividTableMaxSteps = 0.75;
double vivid_tables_error(const CuvaTonemap& tm, const VividTables& t, float sat_B, double display_scale,
                          double* worst_x0 = nullptr);
// The operator (HDR Vivid path of the program, BT.709 conversion and 2.2 encode) in double precision on
// the PQ codes e of a pixel, given qout and the saturation factor sf of its x0: codes 0..255, not rounded.
void vivid_operator_codes(const double e[3], double qout, double sf, double display_scale, double out[3]);
// The same before the clamp and the encode: BT.709 light, 1.0 = the display peak.
void vivid_operator_light(const double e[3], double qout, double sf, double display_scale, double o[3]);

// The operator's ST 2084 decode of a code (light, 1.0 = 203 cd/m2), double precision.
double vivid_decode(double code);

}  // namespace nk_hdrkit

#endif
