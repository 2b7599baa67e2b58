// Plot of HDR Vivid tone curves (nkdraw): input PQ code against output PQ code, with cd/m2 on the
// top and right axes; one series per computed curve, the thresholds in force marked on each
// curve and labelled, the display peak each curve was made for, and the content's peak.
#ifndef NK_HDRKIT_TOOLS_CURVEPLOT_H
#define NK_HDRKIT_TOOLS_CURVEPLOT_H

#include <string>
#include <vector>

#include <tonekit/cuva/CuvaTonemap.h>

namespace nk_hdrkit_tools {

// Which piece of the curve serves x (step order of the evaluation).
enum class CurvePiece { Dark, Low1, Low2, High1, High2, Extension, Base };
CurvePiece curve_piece(const nk_hdrkit::CuvaCurve& c, double x);

struct CurveSeries {
  const nk_hdrkit::CuvaTonemap* tm;
  std::string label;  // legend entry, e.g. "100 cd/m² display"
};

// One series: the curve with its base curve dashed beneath. Several: the curves only. Threshold
// labels carry the series number when there are several. false when the file cannot be written.
bool write_curve_plot(const std::string& path, const std::vector<CurveSeries>& series, const std::string& title,
                      const std::string& caption = "");

}  // namespace nk_hdrkit_tools

#endif
