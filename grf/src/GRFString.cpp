/*
 * Formats a float with six decimals: 0.5f gives "0.500000".
 */
#include <grf/GRFString.h>

#include <cstdio>

namespace GRF {

GRFString GRFString::number(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", static_cast<double>(v));
  return GRFString(buf);
}

}  // namespace GRF
