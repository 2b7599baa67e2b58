// demo_finematte OUT_FOLDER [WxH]: before/after sheets of the chroma-key kit's fine-matte mode
// on cases of its ground-truth set, keyed through VezorerIrarCommon in texture mode on an
// offscreen GL context, as an application would.
//
//   OUT_FOLDER/finematte_overview.png   every case: input, default mode, fine-matte mode
//   OUT_FOLDER/finematte_<case>.png     hair, veil, motion_blur, uneven, blue: input and both
//                                       modes over a checkerboard, the three alpha maps, and an
//                                       enlarged detail over a new background
#include <androidhost/gl_context.h>
#include <androidhost/log_capture.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "matte_clip.h"
#include "matte_kit.h"
#include "matte_score.h"
#include "matte_set.h"
#include "nk_draw.h"

namespace {

// One case of the set with what each mode made of it. main fills it in order, truth first, then
// the keyed pictures, then the scores that compare each picture with the truth; the sheet writers
// only read it.
struct Keyed {
  matte::GroundTruth truth;
  matte::KitResult parts, fine;
  matte::Scores parts_score, fine_score;
};

// The picture over a plain colour (straight alpha), opaque.
std::vector<uint8_t> over_colour(const std::vector<uint8_t>& rgba, int w, int h, const uint8_t bg[3]) {
  // Filling with 255 sets the alpha bytes for good, since the loop below writes only the three
  // colour channels.
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 255);
  for (size_t i = 0; i < out.size() / 4; ++i) {
    // The weights a and 1 - a sum to one, so the rounded mix stays within 0..255. For example,
    // colour 200 at alpha 128 over background 70 gives 100.4 + 34.9, stored as 135.
    const double a = rgba[i * 4 + 3] / 255.0;
    for (int k = 0; k < 3; ++k)
      out[i * 4 + k] = static_cast<uint8_t>(std::lround(rgba[i * 4 + k] * a + bg[k] * (1 - a)));
  }
  return out;
}

// Copies row by row, with w as the source's row length in pixels. Nothing is clipped here: the
// caller must pass a rectangle that lies wholly inside the picture, as detail_box does.
std::vector<uint8_t> crop(const std::vector<uint8_t>& rgba, int w, int x0, int y0, int cw, int ch) {
  std::vector<uint8_t> out(static_cast<size_t>(cw) * ch * 4);
  for (int y = 0; y < ch; ++y)
    std::copy_n(&rgba[(static_cast<size_t>(y0 + y) * w + x0) * 4], static_cast<size_t>(cw) * 4,
                &out[static_cast<size_t>(y) * cw * 4]);
  return out;
}

std::string scores_line(const char* mode, const matte::Scores& s) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s: SAD %.3f, Grad %.3f, MSE %.3f, spill %.2f, foreground error %.2f", mode, s.sad,
                s.grad, s.mse, s.spill, s.fg);
  return buf;
}

// Where the detail panels look: the case's finest structure.
void detail_box(const std::string& name, int w, int h, int* x, int* y, int* cw, int* ch) {
  *cw = w / 4;
  *ch = h / 4;
  // Fractions of the picture's size for the box's top left corner, so the view holds at any WxH.
  // At 480x320 the box is 120x80 and this default starts at (163, 25). Names not matched below,
  // such as uneven, keep it.
  double fx = 0.34, fy = 0.08;  // hair above the head's left side
  // The comma joins both assignments into one statement, so the condition guards fy as well as fx.
  if (name == "veil") fx = 0.55, fy = 0.5;
  if (name == "motion_blur") fx = 0.14, fy = 0.22;
  if (name == "blue") fx = 0.62, fy = 0.08;
  *x = std::min(w - *cw, static_cast<int>(fx * w));
  *y = std::min(h - *ch, static_cast<int>(fy * h));
}

bool write_case_sheet(const std::string& dir, const Keyed& k) {
  const matte::GroundTruth& t = k.truth;
  const int w = t.w, h = t.h;
  nkdraw::Sheet sheet(3);
  sheet.title("Fine-matte mode: " + t.title);
  sheet.add_panel(t.composite.data(), w, h, "input");
  sheet.add_panel(k.parts.rgba.data(), w, h, "default mode, over a checkerboard", true);
  sheet.add_panel(k.fine.rgba.data(), w, h, "fine-matte mode, over a checkerboard", true);
  // Serves twice: its alpha channel becomes the true alpha map, and its colours are laid over the
  // new background as the reference detail.
  std::vector<uint8_t> truth_rgba = t.fg;  // alpha channel = true alpha
  // The grey picture is a temporary that lives until the end of this statement, so its pointer is
  // valid only during the add_panel call.
  sheet.add_panel(nkdraw::alpha_as_grey(truth_rgba.data(), w, h).data(), w, h, "true alpha");
  sheet.add_panel(nkdraw::alpha_as_grey(k.parts.rgba.data(), w, h).data(), w, h, "default mode alpha");
  sheet.add_panel(nkdraw::alpha_as_grey(k.fine.rgba.data(), w, h).data(), w, h, "fine-matte alpha");
  int x, y, cw, ch;
  detail_box(t.name, w, h, &x, &y, &cw, &ch);
  const uint8_t bg[3] = {70, 60, 110};  // a new background that shows green fringes and lost detail
  nkdraw::PanelOptions zoom;
  // Enlarges the box back to about the full picture's width: 480 / 120 gives 4. main's minimum
  // size of 48 keeps cw at 12 or more, so the divisor is never zero.
  zoom.scale = static_cast<double>(w) / cw;
  zoom.smooth = false;
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t>& src = i == 0 ? truth_rgba : i == 1 ? k.parts.rgba : k.fine.rgba;
    const char* label = i == 0 ? "truth" : i == 1 ? "default mode" : "fine-matte mode";
    // The whole picture is composited before the cut, so crop still takes w as the row length and
    // x, y as full-picture coordinates.
    const std::vector<uint8_t> c = crop(over_colour(src, w, h, bg), w, x, y, cw, ch);
    char title[96];
    std::snprintf(title, sizeof title, "%s over a new background, x%.0f", label, zoom.scale);
    sheet.add_panel(c.data(), cw, ch, title, zoom);
  }
  const nk_vlkit::FineMatteEstimate& e = k.fine.estimate;
  char est[200];
  // Key colours are fractions of one, scaled here to the 0..255 range, so 0.2 prints as 51. Any
  // screen value other than 2 is printed as green.
  std::snprintf(est, sizeof est,
                "fine-matte estimate: backdrop (%.0f, %.0f, %.0f) over %d of %d cells, screen %s, noise %.4f, "
                "threshold %.3f; default mode: key (%.0f, %.0f, %.0f), lift %.3f, gain %.3f",
                e.key[0] * 255, e.key[1] * 255, e.key[2] * 255, e.backdrop_cells, e.grid_w * e.grid_h,
                e.screen == 2 ? "blue" : "green", e.noise, e.threshold, k.parts.key.rgba[0] * 255,
                k.parts.key.rgba[1] * 255, k.parts.key.rgba[2] * 255, k.parts.lift_gain.lift, k.parts.lift_gain.gain);
  sheet.caption(scores_line("default mode", k.parts_score) + "\n" + scores_line("fine-matte mode", k.fine_score) +
                "\n" + est);
  return sheet.write_png(dir + "/finematte_" + t.name + ".png");
}

bool write_overview(const std::string& dir, const std::vector<Keyed>& all) {
  nkdraw::Sheet sheet(3);
  sheet.title("Chroma-key kit: default mode and fine-matte mode on the ground-truth set");
  nkdraw::PanelOptions half;
  half.scale = 0.5;
  nkdraw::PanelOptions half_board = half;
  // Copied from half first, so the keyed panels keep the same scale as the input beside them.
  half_board.checkerboard = true;
  std::string caption = "SAD / Grad, default mode -> fine-matte mode (held out: a case no setting was chosen on):";
  for (const Keyed& k : all) {
    const matte::GroundTruth& t = k.truth;
    sheet.add_panel(t.composite.data(), t.w, t.h, t.name + ": input", half);
    sheet.add_panel(k.parts.rgba.data(), t.w, t.h, "default mode", half_board);
    sheet.add_panel(k.fine.rgba.data(), t.w, t.h, "fine-matte mode", half_board);
    char line[160];
    // The leading newline puts each case on its own line below the caption's heading.
    std::snprintf(line, sizeof line, "\n%s%s: %.2f / %.2f -> %.3f / %.3f", t.name.c_str(),
                  matte::is_held_out(t.name) ? " (held out)" : "", k.parts_score.sad, k.parts_score.grad,
                  k.fine_score.sad, k.fine_score.grad);
    caption += line;
  }
  sheet.caption(caption);
  return sheet.write_png(dir + "/finematte_overview.png");
}

}  // namespace

// Returns 2 for bad arguments, 1 when the context, the keying or a sheet fails, and 0 when every
// sheet was written.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_FOLDER [WxH]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  int w = 480, h = 320;
  // Both numbers must parse, so "640" alone is refused. The lower limit keeps the quarter-size
  // detail box from vanishing; the upper one holds an RGBA picture to 64 MiB.
  if (argc >= 3 && (std::sscanf(argv[2], "%dx%d", &w, &h) != 2 || w < 48 || h < 48 || w > 4096 || h > 4096)) {
    std::fprintf(stderr, "demo_finematte: size is WxH, each 48..4096, not %s\n", argv[2]);
    return 2;
  }
  // The result is ignored because the call also fails when the folder already exists. Only the
  // last part of the path is created.
  mkdir(dir.c_str(), 0755);
  androidhost::set_log_echo(false);
  androidhost::OffscreenContext ctx(16, 16);
  // The context must be current on this thread before any keying, because GL calls act on the
  // current context.
  if (!ctx.ok() || !ctx.make_current()) {
    std::fprintf(stderr, "demo_finematte: no EGL context\n");
    return 1;
  }
  std::vector<Keyed> all;
  for (const std::string& name : matte::case_names()) {
    Keyed k;
    k.truth = matte::make_case(name, w, h);
    // Both modes get the same composite at the same size, so their scores can be compared
    // directly.
    k.parts = matte::key_with_kit(k.truth.composite.data(), w, h, matte::KitMode::kParts);
    k.fine = matte::key_with_kit(k.truth.composite.data(), w, h, matte::KitMode::kFineMatte);
    // An empty picture marks a failed keying. It is caught before scoring, which takes a bare
    // pointer to the pixels, and ends the run before any sheet is written.
    if (k.parts.rgba.empty() || k.fine.rgba.empty()) {
      std::fprintf(stderr, "demo_finematte: keying %s failed\n", name.c_str());
      return 1;
    }
    k.parts_score = matte::score(k.truth, k.parts.rgba.data());
    k.fine_score = matte::score(k.truth, k.fine.rgba.data());
    // Moved to avoid copying the pixel buffers; k must not be read after this.
    all.push_back(std::move(k));
  }
  bool ok = write_overview(dir, all);
  // Five cases get their own sheet, the others appear only in the overview. The write stands left
  // of the &&, so it runs even after an earlier failure, while ok stays false once any sheet has
  // failed.
  for (const Keyed& k : all)
    if (k.truth.name == "hair" || k.truth.name == "veil" || k.truth.name == "motion_blur" || k.truth.name == "uneven" ||
        k.truth.name == "blue")
      ok = write_case_sheet(dir, k) && ok;
  ctx.release_current();
  if (!ok) return 1;
  std::printf("demo_finematte: sheets in %s\n", dir.c_str());
  return 0;
}
