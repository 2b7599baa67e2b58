// demo_tonekit: one HDR test picture (a PQ ramp with cd/m2 ticks, grey and colour patches, a
// procedural sunset; peak 1000 cd/m2, made here) tone-mapped on the GPU by the kit's shader:
//   hdrvivid_sheet.png   PQ + Hable next to HDR Vivid for 100, 203 and 500 cd/m2 displays, each with
//                        the payload an encoder writes for that display (make_vivid_payload)
//   hdrvivid_curve.png   the three HDR Vivid curves
//   pq_hlg_sheet.png     the picture as PQ and as HLG codes, then Hable and the BT.2390 mode
//   hdrvivid_payloads.txt  the three payloads in hex
//
//   demo_tonekit [output directory]   (default: tonekit_demo)
#include <androidhost/gl_context.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CurvePlot.h"
#include <tonekit/HdrRenderCommon.h>
#include "HdrTestImage.h"
#include "ToneRender.h"
#include "VividEncoder.h"
#include "nk_draw.h"

using namespace nk_hdrkit;
using namespace nk_hdrkit_tools;

namespace {

// Each picture here has this size, and white_code indexes the output bytes with kW, so the test
// image, the tone_map_rgba calls and the panels have to use the same pair.
constexpr int kW = 480, kH = 270;

// One display of the comparison. nits is both the encoder's target and the pipeline's display
// peak; sdr goes to the pipeline only, since the encoder decides its own side from the target's PQ
// code: 100 cd/m2 gives about 0.508, within its 0.509 split, while 203 gives about 0.581 and gets
// the p of the other side.
struct Display {
  unsigned long nits;
  bool sdr;
  const char* name;
};

// Turns the numbers of one picture into a caption line. A negative ramp_white_nits means no ramp
// column came out white, so the brightest code reached is given in place of a luminance.
std::string stats_text(const ToneStats& s) {
  char buf[160];
  if (s.ramp_white_nits < 0)
    std::snprintf(buf, sizeof(buf), "mean luma %.3f, %.1f %% clipped, ramp never white (peak code %d)", s.mean_y,
                  s.clipped_percent, s.ramp_peak_code);
  else
    std::snprintf(buf, sizeof(buf), "mean luma %.3f, %.1f %% clipped, ramp white from %.0f cd/m²", s.mean_y,
                  s.clipped_percent, s.ramp_white_nits);
  return buf;
}

// Two lowercase digits per byte with no separators, a form that hdrvivid_info takes after --hex.
// The buffer holds the two digits and the terminating zero.
std::string hex(const std::vector<uint8_t>& b) {
  std::string s;
  char d[3];
  for (uint8_t v : b) {
    std::snprintf(d, sizeof(d), "%02x", v);
    s += d;
  }
  return s;
}

// Hands ok back unchanged so that main can collect it with &=, which, unlike &&, still evaluates
// the next write after an earlier one failed.
bool report(bool ok, const std::string& path) {
  std::printf("%s %s\n", ok ? "wrote" : "FAILED to write", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "tonekit_demo";
  // The result is not looked at because the directory may already exist. mkdir makes only the last
  // part of the path, so a missing parent shows up later as failed writes.
  mkdir(dir.c_str(), 0755);
  // tone_map_rgba needs a current GL ES 3 context, so this comes before the first picture is
  // drawn, and ctx stays in scope until main returns.
  androidhost::OffscreenContext ctx(16, 16);
  if (!ctx.ok() || !ctx.make_current()) {
    std::fprintf(stderr, "demo_tonekit: no GL ES 3 context\n");
    return 1;
  }
  const HdrTestImage img = make_hdr_test_image(kW, kH, 1000);
  // Both encodings come from the same light, which lets tone_stats measure PQ and HLG results
  // against the one img.
  const std::vector<uint8_t> pq = encode_pq_rgba(img), hlg = encode_hlg_rgba(img);
  bool ok = true;

  // PQ + Hable, then HDR Vivid per display.
  nkdraw::Sheet sheet(2);
  sheet.title("One HDR picture (PQ, peak 1000 cd/m²) on SDR displays");
  HdrRenderCommon hable(1);
  // Kept for the whole run: the second sheet shows this picture again and its caption measures it
  // again.
  const std::vector<uint8_t> hable_out = tone_map_rgba(hable, pq, kW, kH);
  sheet.add_panel(hable_out.data(), kW, kH, "PQ + Hable (same for every display)");
  std::vector<std::string> lines = {"PQ + Hable: " + stats_text(tone_stats(img, hable_out))};

  const Display displays[] = {{100, true, "100 cd/m² display (the SDR default)"},
                              {203, true, "203 cd/m² display"},
                              {500, false, "500 cd/m² display (the HDR default)"}};
  // series keeps plain pointers to these curves until the plot is written. Holding them through
  // unique_ptr means a growing vector moves the owners but not the CuvaTonemap objects, so the
  // pointers stay valid.
  std::vector<std::unique_ptr<CuvaTonemap>> curves;
  std::vector<CurveSeries> series;
  std::string payload_lines;
  for (const Display& d : displays) {
    VividEncoderParams e;
    e.peak_nits = img.max_maxrgb();
    // The measured average code takes precedence over average_nits, whose default of 100 is then
    // unused. variance_pq stays negative, so the encoder estimates it as a quarter of peak code
    // minus average code.
    e.average_pq = img.average_maxrgb_pq();
    e.target_nits = static_cast<double>(d.nits);
    std::vector<uint8_t> payload = make_vivid_payload(e);
    payload_lines += std::to_string(d.nits) + " cd/m2 " + (d.sdr ? "SDR" : "HDR") + " display: " + hex(payload) + "\n";
    // A new pipeline for each display, so the curve of the display before it cannot carry over
    // into this one.
    HdrRenderCommon pipeline(2);
    pipeline.set_max_display_luminance(d.nits);
    pipeline.set_vivid_metadata(payload.data(), payload.size(), d.sdr);
    curves.push_back(std::make_unique<CuvaTonemap>());
    // Without this check a payload that was not taken would leave a panel labelled HDR Vivid but
    // drawn by another path. get_curve also fills the curve that the plot needs. Stopping here
    // comes before the first output file is written.
    if (pipeline.tone_path() != HDR_VIVID || !pipeline.get_curve(curves.back().get())) {
      std::fprintf(stderr, "demo_tonekit: the payload for %lu cd/m2 was not taken\n", d.nits);
      return 1;
    }
    series.push_back({curves.back().get(), d.name});
    const std::vector<uint8_t> out = tone_map_rgba(pipeline, pq, kW, kH);
    sheet.add_panel(out.data(), kW, kH, std::string("HDR Vivid, ") + d.name);
    lines.push_back(std::string("HDR Vivid, ") + std::to_string(d.nits) +
                    " cd/m²: " + stats_text(tone_stats(img, out)));
  }
  std::string caption;
  for (const std::string& l : lines) caption += l + "\n";
  caption +=
      "Top: grey ramp, uniform in PQ code from 0 to 1000 cd/m², with ticks under it at 0.1, 1, 10, 100, 203, 500 and "
      "1000 cd/m² (long at powers of ten). Then greys of 20, 100, 203, 500 and 1000 cd/m², BT.2020 red, green, "
      "blue, cyan, magenta, yellow and a skin tone. Each HDR Vivid payload is the one an encoder writes for that "
      "display: the picture's statistics and a base curve taking its peak to the display's.";
  sheet.caption(caption);
  ok &= report(sheet.write_png(dir + "/hdrvivid_sheet.png"), dir + "/hdrvivid_sheet.png");
  ok &= report(write_curve_plot(dir + "/hdrvivid_curve.png", series, "HDR Vivid curves of the demo payloads",
                                "Content peak 1000 cd/m². Each curve is computed for the display it was made for; "
                                "the kit shows its display peak as white."),
               dir + "/hdrvivid_curve.png");

  // PQ and HLG: the codes, the default Hable operator and the BT.2390 mode, row by row.
  nkdraw::Sheet paths(3);
  paths.title("PQ and HLG input: Hable (the default) and the BT.2390 mode");
  HdrRenderCommon hlg_pipeline(3);
  hlg_pipeline.set_content_type(HLG);
  // Two 16-bit values, high byte first: 0x03E8 is 1000 and 0x0190 is 400. Only the PQ pipeline
  // below is given them.
  uint8_t light_level[4] = {0x03, 0xE8, 0x01, 0x90};  // MaxCLL 1000, MaxFALL 400 cd/m2
  HdrRenderCommon pq_bt2390(4), hlg_bt2390(5);
  pq_bt2390.set_hdr_static_metadata(kSeiContentLightLevel, light_level, sizeof(light_level));
  pq_bt2390.set_tone_mapping(TONE_MAPPING_BT2390);
  hlg_bt2390.set_content_type(HLG);
  hlg_bt2390.set_tone_mapping(TONE_MAPPING_BT2390);
  const std::vector<uint8_t> pq_mode = tone_map_rgba(pq_bt2390, pq, kW, kH);
  const std::vector<uint8_t> hlg_hable = tone_map_rgba(hlg_pipeline, hlg, kW, kH);
  const std::vector<uint8_t> hlg_mode = tone_map_rgba(hlg_bt2390, hlg, kW, kH);
  // The order of these calls sets the layout: three PQ panels for the first row, then their three
  // HLG counterparts.
  paths.add_panel(pq.data(), kW, kH, "PQ codes as stored");
  paths.add_panel(hable_out.data(), kW, kH, "PQ + Hable");
  paths.add_panel(pq_mode.data(), kW, kH, "PQ + BT.2390 (MaxCLL 1000 cd/m²)");
  paths.add_panel(hlg.data(), kW, kH, "HLG codes as stored (1000 cd/m² nominal peak)");
  paths.add_panel(hlg_hable.data(), kW, kH, "HLG + Hable");
  paths.add_panel(hlg_mode.data(), kW, kH, "HLG + BT.2100 OOTF + BT.2390");
  // Reads the green byte at the ramp's middle row, in the column that holds 100 cd/m2. With four
  // bytes per pixel, row 20 and column 100 would give (20 * 480 + 100) * 4 + 1 = 38801. This
  // relies on tone_map_rgba returning the rows in the order they were given.
  auto white_code = [&](const std::vector<uint8_t>& out) {
    const int row = (img.ramp_top + img.ramp_bottom) / 2;
    return static_cast<int>(out[(static_cast<size_t>(row) * kW + img.ramp_column(100)) * 4 + 1]);
  };
  std::string path_caption;
  // Pointers avoid copying pictures of 480 * 270 * 4 = 518400 bytes each; the vectors they point
  // to live until main ends.
  const std::pair<const char*, const std::vector<uint8_t>*> outs[] = {{"PQ + Hable", &hable_out},
                                                                      {"PQ + BT.2390", &pq_mode},
                                                                      {"HLG + Hable", &hlg_hable},
                                                                      {"HLG + BT.2390", &hlg_mode}};
  for (const auto& o : outs)
    path_caption += std::string(o.first) + ": 100 cd/m² at code " + std::to_string(white_code(*o.second)) + ", " +
                    stats_text(tone_stats(img, *o.second)) + "\n";
  path_caption +=
      "Hable normalises the light to 10000 cd/m² whatever the content: a 1000 cd/m² picture comes out dark and its "
      "peak grey. The BT.2390 mode (HDRKit.setToneMapping(TONE_MAPPING_BT2390), nkvideo --tone-mapping bt2390) maps "
      "the stream's peak (MaxCLL, else the mastering display, else 1000 cd/m²) onto the display with the BT.2390 "
      "EETF on the luminance in PQ, 203 cd/m² reference white at the SDR display's peak (BT.2408), HLG through the "
      "BT.2100 OOTF first, out-of-gamut colours desaturated towards grey instead of clipped per channel.";
  paths.caption(path_caption);
  ok &= report(paths.write_png(dir + "/pq_hlg_sheet.png"), dir + "/pq_hlg_sheet.png");

  const std::string txt = dir + "/hdrvivid_payloads.txt";
  std::FILE* f = std::fopen(txt.c_str(), "w");
  // The chain stops at a null f, so fputs is not called on it. The result of fclose counts too,
  // because buffered text may reach the disk only at that point.
  ok &= report(f && std::fputs(payload_lines.c_str(), f) >= 0 && std::fclose(f) == 0, txt);
  return ok ? 0 : 1;
}
