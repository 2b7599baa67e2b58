/*
 * Draws a run's contact sheet as one PNG: input frames beside the output or, for an upscale run,
 * beside several ways of enlarging the same input. write_sheet chooses the layout by whether an
 * engine configuration is passed. For the upscale layout, upscale_columns opens three engines,
 * measures how well each method restores a shrunken input, and hands over one shot at a time
 * through a callback. The callback adds the panels, drops the pixels and keeps the figures, which
 * upscale_caption turns into text after the last shot. The PNG is written last, so a failing
 * engine leaves no new sheet.
 */
#include "sheet.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <kop_videoenhance/IVideoenhanceEngine.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "kits.h"
#include "nk_draw.h"

namespace nkvideo {

namespace {

// w is the row length of the source in pixels. Nothing is clamped: the caller must keep x0 + cw
// within w and y0 + ch within the source's height, or the copy reads outside the buffer.
std::vector<uint8_t> crop_rgba(const std::vector<uint8_t>& rgba, int w, int x0, int y0, int cw, int ch) {
  std::vector<uint8_t> out(static_cast<size_t>(cw) * ch * 4);
  for (int y = 0; y < ch; ++y)
    std::memcpy(out.data() + static_cast<size_t>(y) * cw * 4, rgba.data() + (static_cast<size_t>(y0 + y) * w + x0) * 4,
                static_cast<size_t>(cw) * 4);
  return out;
}

// The input scaled to w x h by one of libswscale's filters (SWS_BILINEAR, SWS_LANCZOS): what plain
// scaling gives, to set beside the kit's output.
std::vector<uint8_t> swscale_rgba(const std::vector<uint8_t>& rgba, int in_w, int in_h, int w, int h, int flags) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 0);
  SwsContext* sws =
      sws_getContext(in_w, in_h, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_RGBA, flags, nullptr, nullptr, nullptr);
  // Without a scaler the result is still w x h, filled with zeros (transparent black). Callers get
  // no error, but can read the full size.
  if (!sws) return out;
  const uint8_t* src[4] = {rgba.data(), nullptr, nullptr, nullptr};
  const int src_stride[4] = {in_w * 4, 0, 0, 0};
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dst_stride[4] = {w * 4, 0, 0, 0};
  sws_scale(sws, src, src_stride, 0, in_h, dst, dst_stride);
  sws_freeContext(sws);
  return out;
}

std::string size_text(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

using kop_videoenhance::IVideoenhanceEngine;

// An engine of the sheet's own, called as the kit's worker calls it.
class SheetEngine {
 public:
  // Declaring the copy constructor suppresses the implicit default one, hence this line. Copies
  // are ruled out because two owners would both destroy the same engine.
  SheetEngine() = default;
  SheetEngine(const SheetEngine&) = delete;
  SheetEngine& operator=(const SheetEngine&) = delete;
  ~SheetEngine() {
    if (engine_) {
      engine_->uninit();
      IVideoenhanceEngine::destroy(&engine_);
    }
  }

  // Must succeed before upscale, which uses engine_ unchecked. Call it once per object: a second
  // call would overwrite the pointer and lose the first engine.
  bool open(const std::string& config, std::string* error) {
    engine_ = IVideoenhanceEngine::create();
    if (!engine_) {
      *error = "the enhancement engine could not be created";
      return false;
    }
    const int r = engine_->init(config);
    if (r != 0) {
      IVideoenhanceEngine::destroy(&engine_);
      *error = config + ": the enhancement engine refused the configuration (engine error " + std::to_string(r) + ")";
      return false;
    }
    return true;
  }

  // rgba (w x h) upscaled by `scale` into *out (RGBA, opaque); false with the reason.
  bool upscale(const std::vector<uint8_t>& rgba, int w, int h, int scale, std::vector<uint8_t>* out,
               std::string* error) {
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<unsigned char> rgb(n * 3);
    // The engine is given packed RGB, so three of every four bytes are copied and the input's
    // alpha is dropped.
    for (size_t i = 0; i < n; ++i) std::memcpy(&rgb[i * 3], &rgba[i * 4], 3);
    kop_videoenhance::VideoFrameRequest req{rgb.data(), w, h, kop_videoenhance::VE_PIXFMT_RGB24, 0};
    kop_videoenhance::SuperresolutionResponse resp;
    const int r = engine_->process(&req, 0, &resp);
    // A result of another size fails even when the engine returns 0, because the panels and the
    // figures index it as w * scale by h * scale.
    if (r != 0 || resp.width != w * scale || resp.height != h * scale) {
      *error = "the enhancement engine did not upscale a sheet frame of " + size_text(w, h) + " (engine error " +
               std::to_string(r) + ")";
      return false;
    }
    const size_t m = static_cast<size_t>(resp.width) * resp.height;
    // Filling with 255 first sets the alpha; the loop then overwrites only the three colour bytes
    // of each pixel.
    out->assign(m * 4, 255);
    for (size_t i = 0; i < m; ++i) std::memcpy(&(*out)[i * 4], &resp.data[i * 3], 3);
    return true;
  }

 private:
  IVideoenhanceEngine* engine_ = nullptr;
};

// A temporary engine configuration: the tool's own (just the scale) plus `extra` lines.
class TempConfig {
 public:
  TempConfig(const TempConfig&) = delete;
  TempConfig& operator=(const TempConfig&) = delete;
  // An empty path() is the sign of failure, with the reason in *error. The object owns the file
  // and removes it when destroyed, so it has to live as long as the path is in use.
  TempConfig(int scale, const std::string& extra, std::string* error) : path_(write_engine_config(scale, error)) {
    if (path_.empty() || extra.empty()) return;
    FILE* f = std::fopen(path_.c_str(), "a");
    const bool ok = f && std::fputs(extra.c_str(), f) >= 0;
    // Buffered text may reach the disk only at fclose, so an error there counts as a failed write
    // too. Setting f to null merely records that; the handle is closed either way.
    if (f && std::fclose(f) != 0) f = nullptr;
    if (!ok || !f) {
      *error = path_ + ": cannot write the temporary engine configuration";
      unlink(path_.c_str());
      // The cleared path tells the caller of the failure and keeps the destructor from unlinking a
      // second time.
      path_.clear();
    }
  }
  ~TempConfig() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Infinite PSNR means no difference at all and is shown as a word. An edge of NAN means that the
// reference had no gradient to compare with, so the percentage is left out.
std::string figures_text(const UpscaleColumn& c) {
  char buf[64];
  if (std::isinf(c.psnr))
    std::snprintf(buf, sizeof buf, "identical");
  else if (std::isnan(c.edge))
    std::snprintf(buf, sizeof buf, "%.2f dB", c.psnr);
  else
    std::snprintf(buf, sizeof buf, "%.2f dB, %.0f %%", c.psnr, c.edge);
  return buf;
}

}  // namespace

// Each output value is the rounded mean of a scale x scale block: at scale 2, values 10, 11, 11,
// 11 sum to 43, and (43 + 2) / 4 = 11. Columns and rows beyond a whole multiple of scale are
// ignored, and scale must be at least 1.
std::vector<uint8_t> area_downscale(const std::vector<uint8_t>& rgba, int w, int h, int scale) {
  const int sw = w / scale, sh = h / scale, n = scale * scale;
  std::vector<uint8_t> out(static_cast<size_t>(sw) * sh * 4);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x)
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int j = 0; j < scale; ++j)
          for (int i = 0; i < scale; ++i) sum += rgba[(static_cast<size_t>(y * scale + j) * w + x * scale + i) * 4 + c];
        out[(static_cast<size_t>(y) * sw + x) * 4 + c] = static_cast<uint8_t>((sum + n / 2) / n);
      }
  return out;
}

// Works in two passes: the first runs the three engines on every shot, because the kit column's
// name and place depend on all of them; the second builds the columns and calls `each` once per
// shot, in order. A false return can come after some shots have been delivered.
bool upscale_columns(const std::vector<const SheetShot*>& shots, int in_w, int in_h, int scale,
                     const std::string& run_config, const std::function<void(UpscaleShot&)>& each, std::string* error) {
  // The engines' log lines stay out of the tool's output: the run has shown its own.
  IVideoenhanceEngine::set_log(0, "", false);
  // Both configurations are declared before the engines, so they are destroyed after them and the
  // files exist for as long as an engine does.
  TempConfig default_config(scale, "", error);
  if (default_config.path().empty()) return false;
  TempConfig learned_config(scale, "filter = learned\n", error);
  if (learned_config.path().empty()) return false;
  SheetEngine run, plain, learned;
  if (!run.open(run_config, error) || !plain.open(default_config.path(), error) ||
      !learned.open(learned_config.path(), error))
    return false;

  // The reference is the input's top left part, cut to a multiple of scale: 1000 x 500 at scale 3
  // gives 999 x 498. If either side would shrink below 2 pixels, ref_w is 0, which stands for "no
  // round trip" everywhere below.
  const int ref_w = in_w / scale >= 2 && in_h / scale >= 2 ? in_w / scale * scale : 0;
  const int ref_h = ref_w ? in_h / scale * scale : 0;
  const int out_w = in_w * scale, out_h = in_h * scale;
  // Per shot: the round trips of the three engine modes (or, without a round trip, their
  // outputs of the input), from which the kit column's identity is decided.
  struct Trips {
    std::vector<uint8_t> ref, small, run, plain, learned;
  };
  std::vector<Trips> trips(shots.size());
  bool kit_default = true, kit_learned = true;
  for (size_t k = 0; k < shots.size(); ++k) {
    Trips& t = trips[k];
    if (ref_w) {
      t.ref = crop_rgba(shots[k]->in_rgba, in_w, 0, 0, ref_w, ref_h);
      t.small = area_downscale(t.ref, ref_w, ref_h, scale);
    } else {
      // With no round trip the input itself goes through the engines, so there are still outputs
      // to compare.
      t.small = shots[k]->in_rgba;
    }
    const int sw = ref_w ? ref_w / scale : in_w, sh = ref_w ? ref_h / scale : in_h;
    if (!run.upscale(t.small, sw, sh, scale, &t.run, error) ||
        !plain.upscale(t.small, sw, sh, scale, &t.plain, error) ||
        !learned.upscale(t.small, sw, sh, scale, &t.learned, error))
      return false;
    // The comparison is byte for byte, and one differing shot clears the flag for good.
    kit_default = kit_default && t.run == t.plain;
    kit_learned = kit_learned && !kit_default && t.run == t.learned;
  }

  for (size_t k = 0; k < shots.size(); ++k) {
    const SheetShot& s = *shots[k];
    Trips& t = trips[k];
    UpscaleShot shot;
    shot.index = s.index;
    shot.ref_w = ref_w;
    shot.ref_h = ref_h;
    // Full-size outputs are made here, in the second pass, so that they are held for one shot at a
    // time. The round trip is already computed and is moved out of t, so each one can be used only
    // once.
    auto engine_column = [&](const std::string& name, SheetEngine* engine, std::vector<uint8_t>* round) -> bool {
      UpscaleColumn c;
      c.name = name;
      if (!engine->upscale(s.in_rgba, in_w, in_h, scale, &c.up, error)) return false;
      if (ref_w) c.round = std::move(*round);
      shot.columns.push_back(std::move(c));
      return true;
    };
    UpscaleColumn kit;
    kit.name = kit_default ? "kit (default)" : kit_learned ? "kit (learned)" : "kit";
    // `up` stays empty for this column: its picture is the shot's own out_rgba, which write_sheet
    // selects by this flag.
    kit.kit = true;
    if (ref_w) kit.round = t.run;
    // A mode that the kit already matches gets no second column: the order is kit (default),
    // learned; or default, kit (learned); or kit, default, learned. The flags are final by now, so
    // every shot has the same columns, as the sheet's fixed width needs.
    if (kit_learned) {
      if (!engine_column("default", &plain, &t.plain)) return false;
      shot.columns.push_back(std::move(kit));
    } else {
      shot.columns.push_back(std::move(kit));
      if (!kit_default && !engine_column("default", &plain, &t.plain)) return false;
      if (!engine_column("learned", &learned, &t.learned)) return false;
    }
    for (const auto& [name, flags] :
         {std::pair<const char*, int>{"lanczos", SWS_LANCZOS}, {"bilinear", SWS_BILINEAR}}) {
      UpscaleColumn c;
      c.name = name;
      c.up = swscale_rgba(s.in_rgba, in_w, in_h, out_w, out_h, flags);
      // libswscale enlarges the same shrunken frame as the engines did, so all the figures share
      // one reference.
      if (ref_w) c.round = swscale_rgba(t.small, ref_w / scale, ref_h / scale, ref_w, ref_h, flags);
      shot.columns.push_back(std::move(c));
    }
    if (ref_w) {
      // With a reference gradient of 4 and a round trip gradient of 3 the edge figure is 75 %. A
      // flat reference has gradient 0, and NAN takes the place of the division.
      const double g_ref = nkdraw::mean_gradient(t.ref.data(), ref_w, ref_h);
      for (UpscaleColumn& c : shot.columns) {
        c.psnr = nkdraw::psnr_rgb(c.round.data(), t.ref.data(), ref_w, ref_h);
        c.edge = g_ref > 0 ? 100 * nkdraw::mean_gradient(c.round.data(), ref_w, ref_h) / g_ref : NAN;
      }
    }
    // The callback may empty or move from the shot, which is not used again after this call.
    each(shot);
  }
  return true;
}

// Recognises the columns by their exact names, so a name changed in upscale_columns must be
// changed here too. Only the first shot's columns are looked at for the legend, since all the
// shots share them.
std::string upscale_caption(const std::vector<UpscaleShot>& shots, int scale) {
  if (shots.empty()) return "";
  const std::string x = "x" + std::to_string(scale);
  std::string text = "Columns: the kit's output of this run";
  for (const UpscaleColumn& c : shots[0].columns) {
    if (c.name == "kit (default)") text += " (the engine's default filter: lanczos3 with a halo-limited sharpening)";
    if (c.name == "kit (learned)") text += " (the engine's learned mode)";
    if (c.name == "kit") text += " (its engine configuration, neither the default nor the learned mode)";
  }
  bool other_default = false, other_learned = false;
  for (const UpscaleColumn& c : shots[0].columns) {
    other_default = other_default || c.name == "default";
    other_learned = other_learned || c.name == "learned";
  }
  if (other_default) text += "; default: the engine's default filter (lanczos3 with a halo-limited sharpening)";
  if (other_learned) text += "; learned: the engine's learned mode (filter = learned)";
  text += std::string(other_default && other_learned ? ", both" : "") +
          " run by the engine on these frames only; lanczos and bilinear: libswscale.\n";
  const UpscaleShot& first = shots[0];
  // Without a reference the columns carry no measured figures, so the caption ends here.
  if (!first.ref_w) {
    text += "No round trip: the input is smaller than twice the scale.";
    return text;
  }
  text += "Rows per frame: whole frames; the middle at 1:1 (the input's pixels each shown " + size_text(scale, scale) +
          "); round trip at 1:1: the input, area-downscaled " + x + " and upscaled back, against the input (" +
          size_text(first.ref_w, first.ref_h) + (first.ref_w % scale || first.ref_h % scale ? "" : "") +
          "), the engine called directly as the kit calls it.\n"
          "Round trip PSNR (RGB) and edge contrast (mean luma gradient, the input = 100 %):";
  for (const UpscaleShot& s : shots) {
    text += "\nframe " + std::to_string(s.index) + ":";
    for (size_t i = 0; i < s.columns.size(); ++i)
      text += (i ? "; " : " ") + s.columns[i].name + " " + figures_text(s.columns[i]);
  }
  return text;
}

// in_w and out_w must be positive, as both are divided by. Each shot's buffers must hold in_w x
// in_h and out_w x out_h RGBA pixels.
bool write_sheet(const std::string& path, const std::string& title, const std::string& caption,
                 const std::vector<const SheetShot*>& shots, int in_w, int in_h, int out_w, int out_h, bool out_alpha,
                 const std::string& engine_config, std::string* error) {
  const bool detail = !engine_config.empty();
  // Two columns suit the plain layout, which adds input and output in turn; the upscale layout
  // replaces this sheet once it knows its number of methods.
  nkdraw::Sheet sheet(2);
  sheet.title(title);
  // Whole frames about 480 pixels wide (320 beside more panels), whatever the video size.
  const double width = detail ? 320.0 : 480.0;
  nkdraw::PanelOptions in_opt, out_opt;
  // A 1920 pixel wide input at width 480 is shown at 0.25; a 20 pixel one would need 24 and is
  // held at 8.
  in_opt.scale = std::min(8.0, std::max(0.05, width / in_w));
  out_opt.scale = std::min(8.0, std::max(0.05, width / out_w));
  in_opt.smooth = out_opt.smooth = true;
  out_opt.checkerboard = out_alpha;
  if (!detail) {
    for (const SheetShot* shot : shots) {
      const std::string n = "frame " + std::to_string(shot->index);
      sheet.add_panel(shot->in_rgba.data(), in_w, in_h, n + ": input", in_opt);
      sheet.add_panel(shot->out_rgba.data(), out_w, out_h, n + ": output (" + size_text(out_w, out_h) + ")", out_opt);
    }
    sheet.caption(caption);
    if (!sheet.write_png(path)) {
      *error = path + ": cannot write the contact sheet";
      return false;
    }
    return true;
  }

  // The upscale sheet: per shot a row of whole frames, one of the middle at 1:1 and one of the
  // round trip's middle at 1:1. The whole frames go in at their display size (area averaged), so
  // that the sheet keeps no frame at full output size.
  const int scale = std::max(1, out_w / std::max(1, in_w));
  // The outputs as large as the input's panel (the same picture, scale times the pixels).
  const int pw = std::max(1, static_cast<int>(std::lround(in_w * in_opt.scale))),
            ph = std::max(1, static_cast<int>(std::lround(in_h * in_opt.scale)));
  nkdraw::PanelOptions whole, enlarged;
  // Used only when the panel is at least as wide as the output: a 40 pixel input at scale 2 has pw
  // = 320 and out_w = 80, so the factor is 4.
  enlarged.scale = static_cast<double>(pw) / out_w;
  // The detail: the middle of the frame, at most 320 x 180 output pixels, shown at 1:1 (the
  // input's pixels each shown scale x scale, unsmoothed).
  const int dw = std::min(in_w, std::max(8, 320 / scale)), dh = std::min(in_h, std::max(8, 180 / scale));
  // For 1920 x 1080 at scale 2 the detail is 160 x 90 at (880, 495), which is 320 x 180 at (1760,
  // 990) in the output.
  const int dx = (in_w - dw) / 2, dy = (in_h - dh) / 2;
  nkdraw::PanelOptions zoom, one;
  zoom.scale = scale;
  zoom.smooth = false;
  one.scale = 1;
  one.smooth = false;
  std::vector<UpscaleShot> figures;
  // Pairs each callback with its shot, relying on upscale_columns to deliver them one by one in
  // the order of `shots`.
  size_t k = 0;
  const bool ok = upscale_columns(
      shots, in_w, in_h, scale, engine_config,
      [&](UpscaleShot& u) {
        const SheetShot& s = *shots[k++];
        // The number of methods is known only when the first shot arrives. The new sheet replaces
        // the one made above, title included, so the title is set again. Each row below adds one
        // input panel and one per method, matching this width.
        if (figures.empty()) {  // the input and a column per method
          sheet = nkdraw::Sheet(1 + static_cast<int>(u.columns.size()));
          sheet.title(title);
        }
        const std::string n = "frame " + std::to_string(s.index);
        sheet.add_panel(s.in_rgba.data(), in_w, in_h, n + ": input", in_opt);
        for (const UpscaleColumn& c : u.columns) {
          const std::vector<uint8_t>& up = c.kit ? s.out_rgba : c.up;
          const std::string t = n + ": " + c.name + ", " + size_text(out_w, out_h);
          if (pw >= out_w) {  // a small video: enlarged as the input
            sheet.add_panel(up.data(), out_w, out_h, t, enlarged);
            continue;
          }
          const std::vector<uint8_t> shown = swscale_rgba(up, out_w, out_h, pw, ph, SWS_AREA);
          sheet.add_panel(shown.data(), pw, ph, t, whole);
        }
        const std::vector<uint8_t> in_detail = crop_rgba(s.in_rgba, in_w, dx, dy, dw, dh);
        sheet.add_panel(in_detail.data(), dw, dh,
                        "input detail " + size_text(dw, dh) + " at (" + std::to_string(dx) + ", " + std::to_string(dy) +
                            "), each pixel " + size_text(scale, scale),
                        zoom);
        for (const UpscaleColumn& c : u.columns) {
          // Input coordinates times scale pick the same part of the picture as the input detail.
          const std::vector<uint8_t> d =
              crop_rgba(c.kit ? s.out_rgba : c.up, out_w, dx * scale, dy * scale, dw * scale, dh * scale);
          sheet.add_panel(d.data(), dw * scale, dh * scale, c.name + ", 1:1", one);
        }
        if (u.ref_w) {
          // The round trip's middle, at most 320 x 180, at 1:1.
          const int rw = std::min(u.ref_w, 320), rh = std::min(u.ref_h, 180);
          const int rx = (u.ref_w - rw) / 2, ry = (u.ref_h - rh) / 2;
          // The reference starts at the input's top left corner, so rx and ry hold in the input as
          // well, with in_w as the row length; the round trips use ref_w instead.
          const std::vector<uint8_t> ref = crop_rgba(s.in_rgba, in_w, rx, ry, rw, rh);
          sheet.add_panel(
              ref.data(), rw, rh,
              "reference: input " + size_text(rw, rh) + " at (" + std::to_string(rx) + ", " + std::to_string(ry) + ")",
              one);
          for (const UpscaleColumn& c : u.columns) {
            const std::vector<uint8_t> d = crop_rgba(c.round, u.ref_w, rx, ry, rw, rh);
            sheet.add_panel(d.data(), rw, rh, c.name + " round trip: " + figures_text(c), one);
          }
        }
        // Only names and figures are needed for the caption. Assigning new vectors gives the
        // memory back, where clear() would keep it allocated.
        for (UpscaleColumn& c : u.columns) {
          c.up = std::vector<uint8_t>();
          c.round = std::vector<uint8_t>();
        }
        // This also makes `figures` non-empty, which keeps later shots from starting the sheet
        // again.
        figures.push_back(std::move(u));
      },
      error);
  if (!ok) return false;
  sheet.caption(caption);
  sheet.caption(upscale_caption(figures, scale));
  if (!sheet.write_png(path)) {
    *error = path + ": cannot write the contact sheet";
    return false;
  }
  return true;
}

}  // namespace nkvideo
