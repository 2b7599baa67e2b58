// PNG plot of an HDR Vivid tone curve: input PQ code against output PQ code,
// the base curve dashed, each piece of the evaluated curve in its own colour,
// and the thresholds in force marked and labelled.
#ifndef NK_HDRKIT_TOOLS_CURVEPLOT_H
#define NK_HDRKIT_TOOLS_CURVEPLOT_H

#include <string>

#include "cuva/CuvaTonemap.h"

namespace nk_hdrkit_tools {

// Which piece of the curve serves x (step order of the evaluation).
enum class CurvePiece { Dark, Low1, Low2, High1, High2, Extension, Base };
CurvePiece curve_piece(const nk_hdrkit::CuvaCurve& c, double x);

bool write_curve_plot(const std::string& path, const nk_hdrkit::CuvaTonemap& tm, const std::string& title);

}  // namespace nk_hdrkit_tools

#endif
