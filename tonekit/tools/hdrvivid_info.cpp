// hdrvivid_info: prints an HDR Vivid metadata payload (given as hex, as a file of raw bytes, or
// made from a picture's statistics as an encoder would) and the tone curve computed from it,
// says whether the kit would use that curve, and can plot it.
//
//   hdrvivid_info [--sdr] [--nits N] [--mastering NITS] [--plot out.png]
//                 (--hex HEX | FILE | --make PEAK,AVERAGE,TARGET [--splines] [--gains G,...])
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CurvePlot.h"
#include "VividEncoder.h"
#include <tonekit/cuva/CuvaMetadata.h>
#include <tonekit/cuva/CuvaTonemap.h>

using namespace nk_hdrkit;

namespace {

// Returns the bad-usage status itself, so main can leave with "return usage();" from wherever the
// arguments turn out wrong.
int usage() {
  std::fprintf(stderr,
               "usage: hdrvivid_info [--sdr] [--nits N] [--mastering NITS] [--plot out.png]\n"
               "                     (--hex HEX | FILE | --make PEAK,AVERAGE,TARGET [--splines] [--gains G,...])\n"
               "  --sdr         compute the curve for an SDR display (default: HDR display)\n"
               "  --nits N      maximum display luminance in cd/m2 (0: 100 for SDR, 500 for HDR)\n"
               "  --mastering   mastering display peak in cd/m2 (default 1000)\n"
               "  --plot FILE   write a PNG plot of the curve\n"
               "  --make        write the payload an encoder would for content with that peak and average\n"
               "                maxRGB (cd/m2) and a display of TARGET cd/m2, and print its hex\n"
               "  --splines     with --make: a dark segment and a high segment as well\n"
               "  --gains       with --make: saturation gains as coded (0..255 each, up to 7)\n"
               "exit status: 0 the kit uses the curve, 1 it refuses the payload or its curve, 2 bad usage\n");
  return 2;
}

// "a,b,c" into numbers; false unless every item is a number.
bool parse_list(const std::string& s, std::vector<double>* out) {
  size_t i = 0;
  // The bound is <= so that an empty string or a trailing comma still yields one more, empty item,
  // which is refused: in "1,2," the last pass starts at i = 4, the length. After a proper last
  // item i becomes the length plus one and the loop ends.
  while (i <= s.size()) {
    // find returns npos when no comma is left; min turns that into the end of the string.
    const size_t j = std::min(s.find(',', i), s.size());
    const std::string item = s.substr(i, j - i);
    char* end = nullptr;
    const double v = std::strtod(item.c_str(), &end);
    // strtod stops at the first character it cannot use, so the item is a number only if it
    // stopped at the terminator: "10x" fails. The empty item needs its own test because there
    // strtod stops at the terminator as well. Items before a bad one have already been added to
    // out.
    if (item.empty() || *end != 0) return false;
    out->push_back(v);
    i = j + 1;
  }
  return true;
}

// Gathers the hex digits first and pairs them afterwards, dropping white space, commas, colons and
// 0x prefixes: "0x26, 00:04" becomes 260004 and then three bytes. Pairing ignores the separators,
// so a byte has to be written with both its digits.
bool parse_hex(const std::string& s, std::vector<uint8_t>* out) {
  std::string digits;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Tested before the digit check, or the 0 of a prefix would be stored as a digit and shift the
    // pairs after it.
    if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
      ++i;
      continue;
    }
    // The cast matters because isxdigit is undefined for negative values, which a plain char can
    // hold for non-ASCII input.
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      digits.push_back(c);
    } else if (!std::isspace(static_cast<unsigned char>(c)) && c != ',' && c != ':') {
      return false;
    }
  }
  if (digits.size() % 2) return false;
  // stoul cannot throw here: digits holds hex digits only, and the check above made their number
  // even.
  for (size_t i = 0; i < digits.size(); i += 2)
    out->push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return true;
}

// Prints the fields as coded, before any scaling; the encoder's m of 24, for instance, is an
// exponent of 2.4. Parts whose enable flag is off are left out. print_curve shows the computed
// values for comparison.
void print_record(const CuvaHDRVividMetadata& m) {
  std::printf("system_start_code                %u\n", m.system_start_code);
  std::printf("minimum/average/variance/maximum_maxrgb_pq  %u %u %u %u\n", m.minimum_maxrgb_pq, m.average_maxrgb_pq,
              m.variance_maxrgb_pq, m.maximum_maxrgb_pq);
  std::printf("tone_mapping_enable_mode_flag    %u\n", m.tone_mapping_enable_mode_flag);
  if (m.tone_mapping_enable_mode_flag) {
    std::printf("tone_mapping_param_num           %u\n", m.tone_mapping_param_num);
    // Besides the coded count the index is held below 2, the number of sets this record is read
    // for; the segment loop below does the same.
    for (uint32_t i = 0; i < m.tone_mapping_param_num && i < 2; ++i) {
      // The target is shown as its 12-bit code and as a fraction of full scale: 2900 gives 2900 /
      // 4095 = 0.7082.
      std::printf("set %u: targeted_system_display_maximum_luminance_pq %u (%.4f)\n", i,
                  m.targeted_system_display_maximum_luminance_pq[i],
                  m.targeted_system_display_maximum_luminance_pq[i] / 4095.0);
      std::printf("  base_enable_flag %u", m.base_enable_flag[i]);
      if (m.base_enable_flag[i])
        std::printf("  p %u m %u a %u b %u n %u K1 %u K2 %u K3 %u delta_mode %u delta %u", m.base_param_m_p[i],
                    m.base_param_m_m[i], m.base_param_m_a[i], m.base_param_m_b[i], m.base_param_m_n[i],
                    m.base_param_k1[i], m.base_param_k2[i], m.base_param_k3[i], m.base_param_delta_enable_mode[i],
                    m.base_param_enable_delta[i]);
      std::printf("\n  three_spline_enable_flag %u\n", m.three_spline_enable_flag[i]);
      if (m.three_spline_enable_flag[i]) {
        for (uint32_t j = 0; j < m.three_spline_num[i] && j < 2; ++j)
          std::printf("  segment %u: mode %u enable_mb %u th %u delta1 %u delta2 %u strength %u\n", j,
                      m.three_spline_th_mode[i][j], m.three_spline_th_enable_mb[i][j], m.three_spline_th[i][j][0],
                      m.three_spline_th[i][j][1], m.three_spline_th[i][j][2], m.three_spline_strength[i][j]);
      }
    }
  }
  std::printf("color_saturation_mapping_flag    %u\n", m.color_saturation_mapping_flag);
  if (m.color_saturation_mapping_flag) {
    std::printf("color_saturation_num             %u\n  gains", m.color_saturation_num);
    for (uint32_t k = 0; k < m.color_saturation_num; ++k) std::printf(" %u", m.color_saturation_gain[k]);
    std::printf("\n");
  }
}

// Shows what do_tonemap computed, so tm must have been through it first. The coefficients of each
// cubic appear in the order md, mc, mb, ma.
void print_curve(const CuvaTonemap& tm) {
  const CuvaCurve& c = tm.curve();
  std::printf("\ncurve (PQ domain)\n");
  std::printf("  base   p %.6f m %.6f a %.6f b %.6f n %.6f K1 %.6f K2 %.6f K3 %.6f\n", c.m_p, c.m_m, c.m_a, c.m_b,
              c.m_n, c.K1, c.K2, c.K3);
  std::printf("  dark   curve_mintiao %d S1 %.6f offset %.6f\n", c.curve_mintiao, c.DARKcurble_S1, c.DARKcurble_offset);
  std::printf("  low    TH1 %.6f TH2 %.6f TH3 %.6f\n", c.TH1, c.TH2, c.TH3);
  std::printf("         cubic 1: %.6g %.6g %.6g %.6g   cubic 2: %.6g %.6g %.6g %.6g\n", c.md1, c.mc1, c.mb1, c.ma1,
              c.md2, c.mc2, c.mb2, c.ma2);
  std::printf("  high   curve_mintiao_high_area %d high_area_flag %d\n", c.curve_mintiao_high_area, c.high_area_flag);
  std::printf("         TH1_HIGH %.6f TH2_HIGH %.6f TH3_HIGH %.6f\n", c.TH1_HIGH, c.TH2_HIGH, c.TH3_HIGH);
  std::printf("         cubic 1: %.6g %.6g %.6g %.6g   cubic 2: %.6g %.6g %.6g %.6g\n", c.md1_high, c.mc1_high,
              c.mb1_high, c.ma1_high, c.md2_high, c.mc2_high, c.mb2_high, c.ma2_high);
  std::printf("  m_maxEtemp_store %.6f TML %.6f RML %.6f\n", tm.m_maxEtemp_store(), tm.TML(), tm.RML());
  std::printf("\n  x      curve(x)\n");
  // Eleven samples from 0 to 1. Counting in integers and dividing by 10.0 lands exactly on 1.0,
  // which adding up 0.1 would not ensure.
  for (int i = 0; i <= 10; ++i) std::printf("  %.2f   %.6f\n", i / 10.0, cuva_curve_value<double>(c, i / 10.0));
}

}  // namespace

// Reads the options, gets payload bytes from one of three sources, then parses them, computes the
// curve and asks whether the curve has a fault. Status 2 stands for input that could not be used,
// 1 for a payload or curve that was refused.
int main(int argc, char** argv) {
  bool sdr = false, splines = false;
  unsigned long nits = 0;
  double mastering = 1000;
  // An empty string means the option was not given. If several sources are named, --make wins over
  // --hex, and --hex over the file.
  std::string plot, hex, file, make, gains;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i past the option's value, so the loop does not read it as an argument of its own;
    // null when the option comes last.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--sdr") {
      sdr = true;
    } else if (a == "--splines") {
      splines = true;
    } else if (a == "--nits" || a == "--mastering" || a == "--plot" || a == "--hex" || a == "--make" ||
               a == "--gains") {
      const char* v = next();
      if (!v) return usage();
      // Text that is not a number gives 0, which selects the default display luminance.
      if (a == "--nits") nits = std::strtoul(v, nullptr, 10);
      if (a == "--mastering") mastering = std::strtod(v, nullptr);
      if (a == "--plot") plot = v;
      if (a == "--hex") hex = v;
      if (a == "--make") make = v;
      if (a == "--gains") gains = v;
    } else if (file.empty() && a[0] != '-') {
      // Only one file name is accepted: a second one finds file already set and ends in usage().
      file = a;
    } else {  // -h, --help, or anything unknown
      return usage();
    }
  }
  std::vector<uint8_t> payload;
  if (!make.empty()) {
    std::vector<double> v, g;
    if (!parse_list(make, &v) || v.size() != 3 || (!gains.empty() && !parse_list(gains, &g))) return usage();
    nk_hdrkit_tools::VividEncoderParams e;
    e.peak_nits = v[0];
    e.average_nits = v[1];
    e.target_nits = v[2];
    // Asking for both segments does not ensure both: the encoder adds the high one only if the
    // peak lies more than 0.02 above the target in PQ. A peak of 1000 (about 0.752) with a target
    // of 500 (about 0.677) qualifies; equal values do not.
    e.low_spline = e.high_spline = splines;
    // Clamped before the cast because converting an out-of-range double to uint8_t is undefined.
    // 300 becomes 255, -5 becomes 0, and 12.7 is cut to 12. The encoder uses the first seven
    // gains.
    for (double x : g) e.saturation_gains.push_back(static_cast<uint8_t>(std::min(std::max(x, 0.0), 255.0)));
    payload = nk_hdrkit_tools::make_vivid_payload(e);
    if (payload.empty()) {
      std::fprintf(stderr, "hdrvivid_info: --make needs a peak and a target above 0\n");
      return 2;
    }
    std::printf("made for content peak %g cd/m2, average %g cd/m2, target display %g cd/m2\npayload hex ", v[0], v[1],
                v[2]);
    for (uint8_t b : payload) std::printf("%02x", b);
    std::printf("\n");
  } else if (!hex.empty()) {
    if (!parse_hex(hex, &payload)) {
      std::fprintf(stderr, "hdrvivid_info: not a hex string\n");
      return 2;
    }
  } else if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "hdrvivid_info: cannot read %s\n", file.c_str());
      return 2;
    }
    // istreambuf_iterator delivers the raw bytes; formatted reading would skip those that look
    // like white space.
    payload.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    return usage();
  }

  CuvaMetadata md;
  // A nonzero result means the payload was rejected, so there is no record or curve to print.
  if (md.parse_metadata_from_sei(payload.data(), payload.size()) != 0) {
    std::fprintf(stderr, "hdrvivid_info: payload rejected (%zu bytes)\n", payload.size());
    return 1;
  }
  std::printf("HDR Vivid payload, %zu bytes\n", payload.size());
  // Printed before the curve is judged, so the fields can be read even when the curve is refused.
  print_record(md.get_hdrvivid_metadata());
  CuvaTonemap tm;
  // The mastering peak goes in divided by 1023, the default 1000 as about 0.9775. nits may still
  // be 0 here, which is why the next line prints display_nits() from tm.
  tm.do_tonemap(&md, mastering / 1023, sdr, nits);
  std::printf("\ndisplay %s, %.0f cd/m2, mastering %.0f cd/m2\n", sdr ? "SDR" : "HDR", tm.display_nits(), mastering);
  print_curve(tm);
  // An empty text means the curve has no fault; otherwise it holds the reason, which is printed
  // and decides the exit status.
  const std::string fault = cuva_curve_fault(tm.curve());
  if (fault.empty())
    std::printf("\nthe kit uses this curve\n");
  else
    std::printf("\nthe kit refuses this curve: %s; the previous curve (if any) stays in force\n", fault.c_str());
  // Done for a refused curve as well, so its shape can be looked at. A plot that cannot be written
  // ends with status 1 whatever the verdict.
  if (!plot.empty()) {
    if (!nk_hdrkit_tools::write_curve_plot(plot, {{&tm, "curve"}}, "HDR Vivid curve")) {
      std::fprintf(stderr, "hdrvivid_info: cannot write %s\n", plot.c_str());
      return 1;
    }
    std::printf("\nplot written to %s\n", plot.c_str());
  }
  return fault.empty() ? 0 : 1;
}
