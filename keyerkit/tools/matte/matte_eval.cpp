// matte_eval: the ground-truth set, the kit's two keying modes on it, and the scores.
//
//   matte_eval gen DIR [WxH]         writes every case: DIR/<case>.rgba (raw composite, rows top
//                                    down), DIR/<case>_composite.png, DIR/<case>_alpha.png and
//                                    DIR/cases.txt (name w h screen key-colour title)
//   matte_eval key DIR parts|fine    keys every case through the kit (texture mode, defaults
//                                    otherwise) into DIR/<mode>/<case>.rgba and its alpha into
//                                    DIR/<mode>/<case>_alpha.png (fine: the plates beside them)
//   matte_eval table DIR             scores DIR/parts, DIR/fine and the FFmpeg runs in
//                                    DIR/ffmpeg/<case>/<setting>.rgba (the best setting per case
//                                    by SAD, and the one setting best on the mean) and prints
//                                    one table
//   matte_eval breakdown DIR MODE    where MODE's SAD comes from (background, solid, fractional)
//   matte_eval split [WxH]           both modes on the tuning and the held-out part of the set:
//                                    the cases, and the clips (matte_clip.h) in texture mode and
//                                    after an empty first frame (surface mode's start): SAD,
//                                    Grad, late backdrop alpha, flicker
//   matte_eval h264 DIR [WxH [SITING]]  the cases through H.264 4:2:0 (needs ffmpeg; files in
//                                    DIR), converted back with bilinear and with luma-guided
//                                    chroma (SITING left, H.264's default, or center), keyed
//
// The cases are regenerated from cases.txt (the generator is deterministic), so only the
// keyers' outputs are read back from files.
#include <androidhost/gl_context.h>
#include <androidhost/log_capture.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <keyerkit/ChromaUpsample.h>

#include "matte_clip.h"
#include "matte_kit.h"
#include "matte_score.h"
#include "matte_set.h"
#include "png_write.h"

namespace {

// One line of cases.txt. The size matters most: it fixes how many bytes each raw file must hold
// and the size at which the truth is regenerated.
struct CaseInfo {
  std::string name;
  int w = 0, h = 0;
  std::string screen, key, title;
};

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  // Writing to a stream that failed to open sets its fail state, so the single test on return
  // covers open and write errors.
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

bool read_file(const std::string& path, size_t size, std::vector<uint8_t>* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  // The buffer gets its full size before reading. A file shorter than `size` returns false with
  // the rest left at zero; from a longer one only the first `size` bytes are taken.
  out->assign(size, 0);
  f.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(size));
  return static_cast<size_t>(f.gcount()) == size;
}

std::vector<CaseInfo> read_cases(const std::string& dir) {
  std::vector<CaseInfo> cases;
  // A missing cases.txt gives no lines and so an empty list, which cmd_key and cmd_table report as
  // an error.
  std::ifstream f(dir + "/cases.txt");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    CaseInfo c;
    // Five fields split at white space; a line with fewer, or with a size that is not a number, is
    // skipped. The title may hold spaces, so it comes last and takes the rest of the line.
    if (!(s >> c.name >> c.w >> c.h >> c.screen >> c.key)) continue;
    std::getline(s, c.title);
    // Drops the one space that separated the title from the key colour.
    if (!c.title.empty() && c.title[0] == ' ') c.title.erase(0, 1);
    cases.push_back(c);
  }
  return cases;
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list, so cmd_table also runs when a case has no
  // FFmpeg outputs.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  // readdir returns entries in no particular order; sorting keeps runs comparable.
  std::sort(names.begin(), names.end());
  return names;
}

int cmd_gen(const std::string& dir, int w, int h) {
  // The result is ignored because the folder may already exist. If it could not be created, the
  // first write_file below fails and reports it.
  mkdir(dir.c_str(), 0755);
  std::ofstream list(dir + "/cases.txt");
  std::vector<std::string> names = matte::case_names();
  names.insert(names.end(), matte::extended_case_names().begin(), matte::extended_case_names().end());
  for (const std::string& name : names) {
    const matte::GroundTruth t = matte::make_case(name, w, h);
    if (!write_file(dir + "/" + name + ".rgba", t.composite)) {
      std::fprintf(stderr, "matte_eval: cannot write %s/%s.rgba\n", dir.c_str(), name.c_str());
      return 1;
    }
    nkdemo::write_png_rgba(dir + "/" + name + "_composite.png", t.composite.data(), w, h);
    // Starting from 255 keeps the picture's own alpha opaque, so the matte shows as plain grey.
    std::vector<uint8_t> grey(static_cast<size_t>(w) * h * 4, 255);
    for (size_t i = 0; i < t.alpha.size(); ++i) grey[i * 4] = grey[i * 4 + 1] = grey[i * 4 + 2] = t.alpha[i];
    nkdemo::write_png_rgba(dir + "/" + name + "_alpha.png", grey.data(), w, h);
    char key[16];
    // Rounds each channel of the mean backdrop to two hex digits: (0.4, 177.6, 64) becomes
    // 0x00B240.
    std::snprintf(key, sizeof key, "0x%02X%02X%02X", static_cast<int>(std::lround(t.backdrop_mean[0])),
                  static_cast<int>(std::lround(t.backdrop_mean[1])), static_cast<int>(std::lround(t.backdrop_mean[2])));
    // The field order has to match what read_cases parses. A case is listed only after its raw
    // file has been written.
    list << name << ' ' << w << ' ' << h << ' ' << (t.screen == matte::Screen::kBlue ? "blue" : "green") << ' ' << key
         << ' ' << t.title << '\n';
  }
  return 0;
}

int cmd_key(const std::string& dir, const std::string& mode) {
  // The mode is checked before anything else because it also names the output folder.
  if (mode != "parts" && mode != "fine") {
    std::fprintf(stderr, "matte_eval: mode is parts or fine, not %s\n", mode.c_str());
    return 2;
  }
  const std::vector<CaseInfo> cases = read_cases(dir);
  if (cases.empty()) {
    std::fprintf(stderr, "matte_eval: no cases in %s (run gen first)\n", dir.c_str());
    return 1;
  }
  // Keying needs a current GL context. The surface can be tiny because the keyed pixels are read
  // from the returned result, not from this surface.
  androidhost::OffscreenContext ctx(16, 16);
  if (!ctx.ok() || !ctx.make_current()) {
    std::fprintf(stderr, "matte_eval: no EGL context\n");
    return 1;
  }
  const std::string out = dir + "/" + mode;
  mkdir(out.c_str(), 0755);
  // One failed case sets the exit status but does not stop the others.
  int rc = 0;
  for (const CaseInfo& c : cases) {
    std::vector<uint8_t> in;
    if (!read_file(dir + "/" + c.name + ".rgba", static_cast<size_t>(c.w) * c.h * 4, &in)) {
      std::fprintf(stderr, "matte_eval: cannot read %s.rgba\n", c.name.c_str());
      rc = 1;
      continue;
    }
    const matte::KitResult r =
        matte::key_with_kit(in.data(), c.w, c.h, mode == "fine" ? matte::KitMode::kFineMatte : matte::KitMode::kParts);
    // An empty result means that keying failed; it is tested first so that no empty file is
    // written.
    if (r.rgba.empty() || !write_file(out + "/" + c.name + ".rgba", r.rgba)) {
      std::fprintf(stderr, "matte_eval: keying %s failed\n", c.name.c_str());
      rc = 1;
      continue;
    }
    std::vector<uint8_t> grey(static_cast<size_t>(c.w) * c.h * 4, 255);
    for (size_t i = 0; i < grey.size() / 4; ++i) grey[i * 4] = grey[i * 4 + 1] = grey[i * 4 + 2] = r.rgba[i * 4 + 3];
    nkdemo::write_png_rgba(out + "/" + c.name + "_alpha.png", grey.data(), c.w, c.h);
    // Plates are drawn only if the estimate has a grid; this also keeps the cell lookup below from
    // indexing empty vectors.
    if (mode == "fine" && r.estimate.grid_w > 0) {
      // The two plates, enlarged to the picture (cells drawn as blocks, top row first).
      const int gw = r.estimate.grid_w, gh = r.estimate.grid_h;
      for (int p = 0; p < 2; ++p) {
        const std::vector<uint8_t>& plate = p == 0 ? r.estimate.plate : r.estimate.fg_plate;
        std::vector<uint8_t> big(static_cast<size_t>(c.w) * c.h * 4, 255);
        for (int y = 0; y < c.h; ++y)
          for (int x = 0; x < c.w; ++x) {
            // Scales a pixel to its cell and flips the rows, since plate row 0 lies at the bottom
            // of the picture. With 8 grid rows and height 320, y = 0 reads row 7 and y = 319 reads
            // row 0. The min() keeps the index inside the grid.
            const int cx = std::min(gw - 1, x * gw / c.w), cy = gh - 1 - std::min(gh - 1, y * gh / c.h);
            for (int k = 0; k < 3; ++k)
              big[(static_cast<size_t>(y) * c.w + x) * 4 + k] = plate[(static_cast<size_t>(cy) * gw + cx) * 4 + k];
          }
        nkdemo::write_png_rgba(out + "/" + c.name + (p == 0 ? "_backdrop_plate.png" : "_foreground_plate.png"),
                               big.data(), c.w, c.h);
      }
    }
    if (mode == "parts")
      std::printf("%-12s key %.3f %.3f %.3f  lift %.3f gain %.3f\n", c.name.c_str(), r.key.rgba[0], r.key.rgba[1],
                  r.key.rgba[2], r.lift_gain.lift, r.lift_gain.gain);
    else
      std::printf("%-12s backdrop %.3f %.3f %.3f  screen %d  noise %.4f  threshold %.3f  cells %d/%d\n", c.name.c_str(),
                  r.estimate.key[0], r.estimate.key[1], r.estimate.key[2], r.estimate.screen, r.estimate.noise,
                  r.estimate.threshold, r.estimate.backdrop_cells, r.estimate.grid_w * r.estimate.grid_h);
  }
  ctx.release_current();
  return rc;
}

// One line of the result table. `ok` stays false until scores are filled in, and print_row then
// shows dashes instead of zeros that would look like a perfect score.
struct Row {
  std::string mode, setting;
  matte::Scores s;
  bool ok = false;
};

void print_row(const std::string& name, const Row& r) {
  if (!r.ok) {
    std::printf("| %-11s | %-10s | %8s | %7s | %8s | %6s | %6s | %s\n", name.c_str(), r.mode.c_str(), "-", "-", "-",
                "-", "-", "missing");
    return;
  }
  std::printf("| %-11s | %-10s | %8.3f | %7.3f | %8.3f | %6.2f | %6.2f | %s\n", name.c_str(), r.mode.c_str(), r.s.sad,
              r.s.mse, r.s.grad, r.s.spill, r.s.fg, r.setting.c_str());
}

// Works in four passes: score every output file, find the FFmpeg setting that is best over all
// cases, print the rows and means, then decide the exit status. Nothing is keyed here, so the
// outputs of cmd_key and of the FFmpeg runs have to exist beforehand.
int cmd_table(const std::string& dir) {
  const std::vector<CaseInfo> cases = read_cases(dir);
  if (cases.empty()) {
    std::fprintf(stderr, "matte_eval: no cases in %s\n", dir.c_str());
    return 1;
  }
  // FFmpeg: every setting's scores per case, for the per-case best and the best-on-the-mean setting.
  std::map<std::string, std::map<std::string, matte::Scores>> ff;  // setting -> case -> scores
  // Each case gets exactly three rows in the order parts, fine-matte, ffmpeg. The means and the
  // final check address them by index 0, 1 and 2.
  std::vector<std::vector<Row>> rows(cases.size());
  for (size_t ci = 0; ci < cases.size(); ++ci) {
    const CaseInfo& c = cases[ci];
    // The truth is rebuilt at the size listed in cases.txt, so its pixels line up with those in
    // the output files.
    const matte::GroundTruth t = matte::make_case(c.name, c.w, c.h);
    const size_t size = static_cast<size_t>(c.w) * c.h * 4;
    for (const char* mode : {"parts", "fine"}) {
      Row r;
      r.mode = std::strcmp(mode, "parts") == 0 ? "parts" : "fine-matte";
      std::vector<uint8_t> px;
      // A missing or too short file leaves the row not ok, and the table goes on with the other
      // keyers.
      if (read_file(dir + "/" + mode + "/" + c.name + ".rgba", size, &px)) {
        r.s = matte::score(t, px.data());
        r.ok = true;
      }
      rows[ci].push_back(r);
    }
    const std::string fdir = dir + "/ffmpeg/" + c.name;
    for (const std::string& f : list_dir(fdir)) {
      // Requires at least one character in front of ".rgba". The name without the suffix is the
      // setting, and equal names under different cases are treated as the same setting.
      if (f.size() < 6 || f.substr(f.size() - 5) != ".rgba") continue;
      std::vector<uint8_t> px;
      if (read_file(fdir + "/" + f, size, &px)) ff[f.substr(0, f.size() - 5)][c.name] = matte::score(t, px.data());
    }
    Row best;
    best.mode = "ffmpeg";
    // The map keeps growing from case to case, so settings seen only in earlier cases turn up here
    // too and are skipped when they have no score for this one.
    for (auto& [setting, per_case] : ff) {
      auto it = per_case.find(c.name);
      if (it == per_case.end()) continue;
      const matte::Scores& s = it->second;
      // The first score found is taken as a start; after that lower SAD wins, and lower Grad
      // breaks a tie. On a full tie the setting that sorts first stays.
      if (!best.ok || s.sad < best.s.sad || (s.sad == best.s.sad && s.grad < best.s.grad)) {
        best.s = s;
        best.setting = setting;
        best.ok = true;
      }
    }
    rows[ci].push_back(best);
  }
  // The one FFmpeg setting with the lowest mean SAD over all cases.
  std::string overall;
  double overall_sad = 0;
  for (auto& [setting, per_case] : ff) {
    // Only settings scored on every case compete. A setting with a case missing would have a
    // smaller sum for that reason alone. With equal counts, the lowest sum is also the lowest
    // mean.
    if (per_case.size() != cases.size()) continue;
    double sad = 0;
    for (auto& e : per_case) sad += e.second.sad;
    if (overall.empty() || sad < overall_sad) {
      overall = setting;
      overall_sad = sad;
    }
  }

  std::printf("| case        | mode       |      SAD |     MSE |     Grad |  spill |     fg | setting\n");
  std::printf("|-------------|------------|----------|---------|----------|--------|--------|--------\n");
  for (size_t ci = 0; ci < cases.size(); ++ci)
    for (const Row& r : rows[ci]) print_row(cases[ci].name, r);
  std::vector<std::string> mean_modes = {"parts", "fine-matte", "ffmpeg"};
  for (size_t m = 0; m < 3; ++m) {
    Row mean;
    mean.mode = mean_modes[m];
    mean.ok = true;
    for (size_t ci = 0; ci < cases.size(); ++ci) {
      const Row& r = rows[ci][m];
      // One missing case makes the whole mean row print as missing, so a mean over part of the set
      // is not shown as if it were complete.
      mean.ok = mean.ok && r.ok;
      // Dividing each term builds the mean directly; the early return on an empty list rules out a
      // division by zero.
      mean.s.sad += r.s.sad / cases.size();
      mean.s.mse += r.s.mse / cases.size();
      mean.s.grad += r.s.grad / cases.size();
      mean.s.spill += r.s.spill / cases.size();
      mean.s.fg += r.s.fg / cases.size();
    }
    // The ffmpeg mean is built from each case's own best setting, so it mixes settings. The row
    // after it shows what a single setting reaches.
    mean.setting = m == 2 ? "best per case" : "";
    print_row("mean", mean);
  }
  if (!overall.empty()) {
    Row r;
    r.mode = "ffmpeg";
    r.ok = true;
    r.setting = overall + " (one setting for all)";
    for (const CaseInfo& c : cases) {
      // operator[] finds an existing entry here, because `overall` was chosen only among settings
      // that have a score for every case.
      const matte::Scores& s = ff[overall][c.name];
      r.s.sad += s.sad / cases.size();
      r.s.mse += s.mse / cases.size();
      r.s.grad += s.grad / cases.size();
      r.s.spill += s.spill / cases.size();
      r.s.fg += s.fg / cases.size();
    }
    print_row("mean", r);
  }
  // Exit status 3 when the fine-matte mode is not ahead where it must be (checked by the script).
  bool ahead = true;
  double fine_sad = 0, ff_sad = 0;
  for (size_t ci = 0; ci < cases.size(); ++ci) {
    const Row& p = rows[ci][0];
    const Row& f = rows[ci][1];
    // Written as negated "less than", so a tie or a NaN counts as not ahead, and so does a missing
    // row of either mode.
    if (!p.ok || !f.ok || !(f.s.sad < p.s.sad) || !(f.s.grad < p.s.grad)) ahead = false;
    fine_sad += f.s.sad;
    // A missing ffmpeg row adds 0 and makes the sum harder to beat. With no FFmpeg outputs at all
    // the sum is 0 and the comparison below cannot succeed.
    ff_sad += rows[ci][2].s.sad;
  }
  if (!(fine_sad < ff_sad)) ahead = false;
  std::printf("\nfine-matte ahead of parts on SAD and Grad in every case and of ffmpeg on mean SAD: %s\n",
              ahead ? "yes" : "NO");
  return ahead ? 0 : 3;
}

// Where a keyer's SAD comes from: background (true alpha 0), solid foreground (1) and the
// fractional pixels, with the mean signed error there (positive: too opaque).
int cmd_breakdown(const std::string& dir, const std::string& mode) {
  // The mode serves only as a folder name here, so any folder under DIR with <case>.rgba files can
  // be broken down. Cases without a readable file are left out of the list.
  const std::vector<CaseInfo> cases = read_cases(dir);
  std::printf("%-12s %9s %9s %9s %11s\n", "case", "SAD bg", "SAD fg", "SAD frac", "bias frac");
  for (const CaseInfo& c : cases) {
    const matte::GroundTruth t = matte::make_case(c.name, c.w, c.h);
    std::vector<uint8_t> px;
    if (!read_file(dir + "/" + mode + "/" + c.name + ".rgba", static_cast<size_t>(c.w) * c.h * 4, &px)) continue;
    double bg = 0, fg = 0, frac = 0, bias = 0;
    int nfrac = 0;
    for (size_t i = 0; i < t.alpha.size(); ++i) {
      // The bytes are subtracted as ints, so the sign survives: output 200 against truth 128 gives
      // +0.282, too opaque. The sums take the absolute value, while bias keeps the sign so that
      // errors in both directions cancel.
      const double d = (px[i * 4 + 3] - t.alpha[i]) / 255.0;
      if (t.alpha[i] == 0)
        bg += std::fabs(d);
      else if (t.alpha[i] == 255)
        fg += std::fabs(d);
      else {
        frac += std::fabs(d);
        bias += d;
        ++nfrac;
      }
    }
    // SAD is given in thousands of pixels, so 1000 completely wrong pixels print as 1.000. The
    // bias is a mean per fractional pixel and prints 0 if there are none.
    std::printf("%-12s %9.3f %9.3f %9.3f %11.4f\n", c.name.c_str(), bg / 1000, fg / 1000, frac / 1000,
                nfrac ? bias / nfrac : 0.0);
  }
  return 0;
}

// Both parts of the set (cases and clips), keyed in-process with both modes, without files.
int cmd_split(int w, int h) {
  // One context serves both modes and all cases and clips; it has to be current before the first
  // keying call.
  androidhost::OffscreenContext ctx(16, 16);
  if (!ctx.ok() || !ctx.make_current()) {
    std::fprintf(stderr, "matte_eval: no EGL context\n");
    return 1;
  }
  for (const char* mode_name : {"parts", "fine"}) {
    const matte::KitMode mode =
        std::strcmp(mode_name, "fine") == 0 ? matte::KitMode::kFineMatte : matte::KitMode::kParts;
    std::printf("== %s, cases %dx%d\n%-12s %-8s %8s %8s %8s %8s\n", mode_name, w, h, "case", "part", "SAD", "Grad",
                "spill", "fg");
    // First index: 0 for tuning, 1 for held-out. Second index: SAD, Grad, spill, fg, in the order
    // of v below.
    double sum[2][4] = {};
    int count[2] = {};
    std::vector<std::string> names = matte::case_names();
    names.insert(names.end(), matte::extended_case_names().begin(), matte::extended_case_names().end());
    for (const std::string& name : names) {
      const matte::GroundTruth t = matte::make_case(name, w, h);
      const matte::KitResult r = matte::key_with_kit(t.composite.data(), w, h, mode);
      // A keying failure ends the command at once, so the mean rows of a mode appear only after
      // all its cases were scored.
      if (r.rgba.empty()) return 1;
      const matte::Scores sc = matte::score(t, r.rgba.data());
      const int part = matte::is_held_out(name) ? 1 : 0;
      std::printf("%-12s %-8s %8.3f %8.3f %8.2f %8.2f\n", name.c_str(), part ? "held-out" : "tuning", sc.sad, sc.grad,
                  sc.spill, sc.fg);
      const double v[4] = {sc.sad, sc.grad, sc.spill, sc.fg};
      for (int k = 0; k < 4; ++k) sum[part][k] += v[k];
      ++count[part];
    }
    // The division relies on each part holding at least one case.
    for (int part = 0; part < 2; ++part)
      std::printf("%-12s %-8s %8.3f %8.3f %8.2f %8.2f\n", "mean", part ? "held-out" : "tuning",
                  sum[part][0] / count[part], sum[part][1] / count[part], sum[part][2] / count[part],
                  sum[part][3] / count[part]);
    std::printf("%-11s %-8s %-8s %7s %7s %8s %5s %8s %6s %8s %6s %8s %6s\n", "clip", "part", "start", "SAD", "Grad",
                "late bg", "late", "flk bg", "max", "flk sol", "max", "flk frac", "max");
    for (const std::string& name : matte::clip_names()) {
      const matte::Clip clip = matte::make_clip(name, w, h);
      // These are pointers into the clip's own frames, not copies, so `clip` must stay alive and
      // unchanged until keying is done.
      std::vector<const uint8_t*> frames;
      for (const matte::GroundTruth& f : clip.frames) frames.push_back(f.composite.data());
      // Each clip is keyed twice, without and with an empty frame ahead of it, which shows how
      // much the start costs. score_clip needs one output per clip frame in both runs.
      for (bool empty_first : {false, true}) {
        const auto outs = matte::key_clip_with_kit(frames, w, h, mode, empty_first);
        if (outs.empty()) return 1;
        const matte::ClipScores cs = matte::score_clip(clip, outs);
        std::printf("%-11s %-8s %-8s %7.3f %7.3f %8.2f %5d %8.4f %6.0f %8.4f %6.0f %8.3f %6.0f\n", name.c_str(),
                    matte::is_held_out(name) ? "held-out" : "tuning", empty_first ? "empty" : "texture", cs.sad,
                    cs.grad, cs.worst_backdrop, cs.late_frames, cs.flicker_bg, cs.flicker_bg_max, cs.flicker_solid,
                    cs.flicker_solid_max, cs.flicker_frac, cs.flicker_frac_max);
      }
    }
  }
  return 0;
}

// The set's cases as H.264 4:2:0 (FFmpeg's libx264, BT.709 limited range, CRF 18), decoded and
// converted back with bilinear chroma and with the kit's luma-guided chroma, then keyed.
int cmd_h264(const std::string& dir, int w, int h, const std::string& siting) {
  mkdir(dir.c_str(), 0755);
  androidhost::OffscreenContext ctx(16, 16);
  if (!ctx.ok() || !ctx.make_current()) {
    std::fprintf(stderr, "matte_eval: no EGL context\n");
    return 1;
  }
  nk_vlkit::Yuv420Format format;
  // Any text other than "center" selects left siting.
  format.siting = siting == "center" ? nk_vlkit::ChromaSiting::kCenter : nk_vlkit::ChromaSiting::kLeft;
  std::printf("== fine matte, cases %dx%d as H.264 4:2:0 (chroma siting %s)\n%-12s %-8s %9s %9s %9s %9s %9s %9s\n", w,
              h, siting.c_str(), "case", "part", "SAD 444", "Grad 444", "SAD bilin", "Grad bil", "SAD guid",
              "Grad gui");
  std::vector<std::string> names = matte::case_names();
  names.insert(names.end(), matte::extended_case_names().begin(), matte::extended_case_names().end());
  // Six columns per part: SAD and Grad for the untouched picture, for bilinear chroma and for
  // guided chroma.
  double sum[2][6] = {};
  int count[2] = {};
  // Chroma planes have half the size rounded up, so an odd width of 321 still gets 161 samples per
  // row.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (const std::string& name : names) {
    const matte::GroundTruth t = matte::make_case(name, w, h);
    const std::string raw = dir + "/" + name + ".rgba", yuv = dir + "/" + name + ".yuv";
    if (!write_file(raw, t.composite)) return 1;
    char cmd[2048];
    // The first run converts RGBA to BT.709 limited range 4:2:0 and encodes it; the second decodes
    // the result to raw planes. The scale filter does the conversion, while -colorspace only
    // labels the stream. -nostdin keeps ffmpeg off the terminal's input, and && skips decoding if
    // encoding failed.
    std::snprintf(cmd, sizeof cmd,
                  "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgba -s %dx%d -i %s -vf "
                  "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p -c:v libx264 -crf 18 -colorspace bt709 "
                  "%s/%s.mp4 && ffmpeg -nostdin -v error -y -i %s/%s.mp4 -f rawvideo -pix_fmt yuv420p %s",
                  w, h, raw.c_str(), dir.c_str(), name.c_str(), dir.c_str(), name.c_str(), yuv.c_str());
    if (std::system(cmd) != 0) {
      std::fprintf(stderr, "matte_eval: ffmpeg failed on %s\n", name.c_str());
      return 1;
    }
    std::vector<uint8_t> planes;
    // One full-size luma plane plus two chroma planes: at 320x240 that is 76800 + 2 * 19200 =
    // 115200 bytes. A shorter file ends the command.
    if (!read_file(yuv, static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch, &planes)) return 1;
    // The planes follow one another without padding, in the order Y, Cb, Cr.
    const uint8_t* py = planes.data();
    const uint8_t* pb = py + static_cast<size_t>(w) * h;
    const uint8_t* pr = pb + static_cast<size_t>(cw) * ch;
    double v[6];
    // Mode 0 keys the original picture as the reference, mode 1 the bilinear conversion, mode 2
    // the luma-guided one. Everything else is equal, so differences between the columns come from
    // the codec and the chroma conversion.
    for (int mode = 0; mode < 3; ++mode) {
      // The copy is the reference input for mode 0; for the other modes it provides a buffer of
      // the right size that the conversion fills.
      std::vector<uint8_t> rgba = t.composite;
      if (mode > 0)
        nk_vlkit::yuv420_to_rgba(py, w, pb, cw, pr, cw, w, h, format, mode == 1 ? 0.0f : nk_vlkit::kChromaLumaSigma,
                                 rgba.data());
      const matte::KitResult r = matte::key_with_kit(rgba.data(), w, h, matte::KitMode::kFineMatte);
      if (r.rgba.empty()) return 1;
      const matte::Scores sc = matte::score(t, r.rgba.data());
      v[mode * 2] = sc.sad;
      v[mode * 2 + 1] = sc.grad;
    }
    const int part = matte::is_held_out(name) ? 1 : 0;
    std::printf("%-12s %-8s %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f\n", name.c_str(), part ? "held-out" : "tuning", v[0],
                v[1], v[2], v[3], v[4], v[5]);
    for (int k = 0; k < 6; ++k) sum[part][k] += v[k];
    ++count[part];
  }
  // The ratios divide by the SAD of the untouched picture: 1.2 would mean 20 percent more error
  // after the codec. The sums can be used directly, since the count cancels out.
  for (int part = 0; part < 2; ++part) {
    const double* m = sum[part];
    const double n = count[part];
    std::printf("%-12s %-8s %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f   SAD ratio bilinear %.3f, guided %.3f\n", "mean",
                part ? "held-out" : "tuning", m[0] / n, m[1] / n, m[2] / n, m[3] / n, m[4] / n, m[5] / n, m[2] / m[0],
                m[4] / m[0]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  androidhost::set_log_echo(false);
  // Each command checks its own minimum argument count; a known command with too few arguments
  // falls through to the usage text and status 2.
  if (argc >= 3 && std::strcmp(argv[1], "gen") == 0) {
    int w = 480, h = 320;
    // Without a size argument the defaults stay. "640x" yields only one number and is rejected.
    if (argc >= 4 && std::sscanf(argv[3], "%dx%d", &w, &h) != 2) {
      std::fprintf(stderr, "matte_eval: size is WxH, not %s\n", argv[3]);
      return 2;
    }
    if (w < 48 || h < 48 || w > 4096 || h > 4096) {
      std::fprintf(stderr, "matte_eval: size %dx%d out of range (48..4096)\n", w, h);
      return 2;
    }
    return cmd_gen(argv[2], w, h);
  }
  if (argc >= 2 && std::strcmp(argv[1], "split") == 0) {
    int w = 320, h = 240;
    // sscanf stands first in the condition, so the range tests see the parsed numbers and not the
    // defaults.
    if (argc >= 3 && (std::sscanf(argv[2], "%dx%d", &w, &h) != 2 || w < 48 || h < 48 || w > 4096 || h > 4096)) {
      std::fprintf(stderr, "matte_eval: size is WxH (48..4096), not %s\n", argv[2]);
      return 2;
    }
    return cmd_split(w, h);
  }
  if (argc >= 3 && std::strcmp(argv[1], "h264") == 0) {
    int w = 320, h = 240;
    if (argc >= 4 && (std::sscanf(argv[3], "%dx%d", &w, &h) != 2 || w < 48 || h < 48 || w > 4096 || h > 4096)) {
      std::fprintf(stderr, "matte_eval: size is WxH (48..4096), not %s\n", argv[3]);
      return 2;
    }
    return cmd_h264(argv[2], w, h, argc >= 5 ? argv[4] : "left");
  }
  if (argc >= 4 && std::strcmp(argv[1], "key") == 0) return cmd_key(argv[2], argv[3]);
  // The status of cmd_table is passed on unchanged, so a caller can tell 3 (not ahead) from 1 (no
  // cases).
  if (argc >= 3 && std::strcmp(argv[1], "table") == 0) return cmd_table(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "breakdown") == 0) return cmd_breakdown(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: %s gen DIR [WxH] | key DIR parts|fine | table DIR | breakdown DIR parts|fine | split [WxH] | "
               "h264 DIR [WxH [left|center]]\n"
               "(the quality benchmark keyerkit/tools/matte/quality_bench runs all steps and FFmpeg)\n",
               argv[0]);
  return 2;
}
