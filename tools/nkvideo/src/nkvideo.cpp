#include "nkvideo.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <androidhost/log_capture.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <tonekit/HdrRenderCommon.h>
#include "convert.h"
#include "gpu.h"
#include "kits.h"
#include "media_in.h"
#include "media_out.h"
#include "nk_draw.h"
#include "probe.h"

namespace nkvideo {

namespace {

constexpr const char* kUsage =
    "usage: nkvideo COMMAND IN [OUT] [options]\n"
    "\n"
    "  probe IN                 one JSON object per frame: size, format, colour tags, HDR SEI\n"
    "      [--display-nits N] [--sdr-display|--hdr-display]   display of the HDR Vivid curve shown\n"
    "  tonemap IN OUT           HDR to SDR through the HDR kit; H.264 BT.709\n"
    "      [--content auto|pq|hlg|vivid] [--display-nits N] [--sdr-display|--hdr-display]\n"
    "  key IN OUT               chroma key through the keying kit\n"
    "      [--key auto|RRGGBB] [--no-shrink] [--fine-matte] [--over RRGGBB|IMAGE]\n"
    "      OUT: .mov (ProRes 4444 with alpha), .webm (VP9 with alpha), NAME%04d.png;\n"
    "      with --over, H.264 in any container that takes it\n"
    "  upscale IN OUT           super-resolution through the SR kit and its engine\n"
    "      [--scale 2|4] [--config INI]\n"
    "\n"
    "every command: [--frames N] [--quiet] [--sheet PNG] [--verbose] (the kits' log lines, FFmpeg's warnings)\n"
    "H.264 output: [--crf N] (default 18) [--preset NAME] (default medium) [--lossless] (4:4:4, qp 0)\n"
    "any OUT may be a PNG (one picture) or a NAME%04d.png sequence\n";

std::atomic<bool> g_interrupted{false};
RunStats g_last_run;

extern "C" void on_signal(int) { g_interrupted.store(true); }

struct Failure {
  int status = 1;
  std::string message;
};

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string fmt_seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.2f s", s);
  return buf;
}

// ---- command line

struct Args {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;  // name, value ("" for flags)
};

// Options that take a value.
bool takes_value(const std::string& name) {
  static const char* kWithValue[] = {"--frames", "--sheet", "--display-nits", "--content", "--key",
                                     "--over",   "--scale", "--config",       "--crf",     "--preset"};
  for (const char* n : kWithValue)
    if (name == n) return true;
  return false;
}

bool parse_args(const std::vector<std::string>& in, Args* out, Failure* f) {
  for (size_t i = 0; i < in.size(); ++i) {
    const std::string& a = in[i];
    if (a.size() > 2 && a[0] == '-' && a[1] == '-') {
      std::string name = a, value;
      const size_t eq = a.find('=');
      if (eq != std::string::npos) {
        name = a.substr(0, eq);
        value = a.substr(eq + 1);
      } else if (takes_value(name)) {
        if (i + 1 >= in.size()) {
          *f = {2, name + " needs a value"};
          return false;
        }
        value = in[++i];
      }
      out->options.emplace_back(name, value);
    } else {
      out->positional.push_back(a);
    }
  }
  return true;
}

bool parse_long(const std::string& name, const std::string& v, long lo, long hi, long* out, Failure* f) {
  char* end = nullptr;
  errno = 0;
  const long x = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end != 0 || errno != 0 || x < lo || x > hi) {
    *f = {2, name + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + " (got \"" + v +
                 "\")"};
    return false;
  }
  *out = x;
  return true;
}

// RRGGBB or #RRGGBB.
bool parse_hex_colour(const std::string& v, unsigned* rgb) {
  std::string s = v;
  if (!s.empty() && s[0] == '#') s = s.substr(1);
  if (s.size() != 6) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  *rgb = static_cast<unsigned>(std::strtoul(s.c_str(), nullptr, 16));
  return true;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// ---- progress and summary

struct Timings {
  double decode = 0, upload = 0, kit = 0, readback = 0, encode = 0;
};

class Progress {
 public:
  Progress(const std::string& command, bool enabled) : command_(command), enabled_(enabled && isatty(2)) {}
  void update(long done, long total, double elapsed) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    shown_ = true;
    const double fps = elapsed > 0 ? done / elapsed : 0;
    char buf[160];
    if (total > 0) {
      const double left = fps > 0 ? std::max(0L, total - done) / fps : 0;
      std::snprintf(buf, sizeof(buf), "\rnkvideo %s: %ld/%ld frames, %.1f fps, %d:%02d left\033[K", command_.c_str(),
                    done, total, fps, static_cast<int>(left) / 60, static_cast<int>(left) % 60);
    } else {
      std::snprintf(buf, sizeof(buf), "\rnkvideo %s: %ld frames, %.1f fps\033[K", command_.c_str(), done, fps);
    }
    std::fputs(buf, stderr);
    std::fflush(stderr);
  }
  void clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  std::string command_;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point last_;
};

// ---- contact sheet

struct SheetShot {
  long index = -1;
  std::vector<uint8_t> in_rgba, out_rgba;
};

bool write_sheet(const std::string& path, const std::string& title, const std::string& caption,
                 const std::vector<const SheetShot*>& shots, int in_w, int in_h, int out_w, int out_h, bool out_alpha,
                 std::string* error) {
  nkdraw::Sheet sheet(2);
  sheet.title(title);
  // Panels about 480 pixels wide, whatever the video size.
  nkdraw::PanelOptions in_opt, out_opt;
  in_opt.scale = std::min(8.0, std::max(0.05, 480.0 / in_w));
  out_opt.scale = std::min(8.0, std::max(0.05, 480.0 / out_w));
  in_opt.smooth = out_opt.smooth = true;
  out_opt.checkerboard = out_alpha;
  for (const SheetShot* shot : shots) {
    const SheetShot& s = *shot;
    const std::string n = "frame " + std::to_string(s.index);
    sheet.add_panel(s.in_rgba.data(), in_w, in_h, n + ": input", in_opt);
    sheet.add_panel(s.out_rgba.data(), out_w, out_h,
                    n + ": output (" + std::to_string(out_w) + "x" + std::to_string(out_h) + ")", out_opt);
  }
  sheet.caption(caption);
  if (!sheet.write_png(path)) {
    *error = path + ": cannot write the contact sheet";
    return false;
  }
  return true;
}

// ---- the kit commands

struct Common {
  std::string command, in, out, sheet;
  long frames = -1;
  bool quiet = false;
  bool verbose = false;
  bool lossless = false;
  long crf = 18;
  std::string preset = "medium";
};

// What a command decides once it has seen the first frame.
struct Setup {
  std::unique_ptr<KitStage> stage;
  std::vector<uint8_t> background;  // --over: RGBA at output size to composite the output over
  AVColorPrimaries primaries = AVCOL_PRI_BT709;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_BT709;
  std::string description;  // settings, for the sheet's caption
  std::string note;         // the one setting worth a word in the summary line
};
using SetupFn = std::function<bool(const DecodedFrame& first, Setup* setup, Failure* f)>;

std::string last_kit_log_line(const androidhost::LogCapture& log) {
  const std::vector<androidhost::LogLine> lines = log.lines();
  if (lines.empty()) return "";
  std::string t = lines.back().text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

Common named(const char* command) {
  Common c;
  c.command = command;
  return c;
}

int fail(const Common& c, const Failure& f) {
  std::fprintf(stderr, "nkvideo %s: %s\n", c.command.c_str(), f.message.c_str());
  return f.status;
}

int run_kit(const Common& c, bool want_alpha, const SetupFn& setup_fn) {
  Failure f;
  if (same_file(c.in, c.out)) return fail(c, {1, c.out + ": would overwrite the input"});
  Encoding encoding;
  std::string err;
  if (!choose_encoding(c.out, want_alpha, &encoding, &err)) return fail(c, {2, err});

  const auto t_start = Clock::now();
  Timings tm;
  MediaReader reader;
  if (!reader.open(c.in, &err)) return fail(c, {1, err});
  if (encoding == Encoding::PngSingle && !reader.is_still_image() && c.frames != 1)
    return fail(c, {2, c.out + ": a single .png holds one picture; use a pattern such as out_%04d.png, or --frames 1"});

  DecodedFrame frame;
  auto t0 = Clock::now();
  if (!reader.next(&frame, &err)) return fail(c, {1, c.in + ": " + (err.empty() ? "no frames" : err)});
  tm.decode += seconds_since(t0);

  GpuSession gpu;  // declared first: the kit's host goes before the context
  Setup setup;
  if (!setup_fn(frame, &setup, &f)) return fail(c, f);
  KitStage& stage = *setup.stage;
  const int in_w = frame.frame->width, in_h = frame.frame->height;
  int out_w = 0, out_h = 0;
  stage.output_size(in_w, in_h, &out_w, &out_h);

  if (!gpu.init(&err)) return fail(c, {1, err});
  const int max_side = gpu.max_texture_size();
  if (std::max(out_w, out_h) > max_side || std::max(in_w, in_h) > max_side)
    return fail(c,
                {1, c.in + ": " + std::to_string(std::max(out_w, in_w)) + "x" + std::to_string(std::max(out_h, in_h)) +
                        " exceeds the GL texture limit of " + std::to_string(max_side)});
  const TextureFormat in_format = stage.input_format();
  const unsigned tex_in = gpu.create_texture(in_w, in_h, in_format);
  const unsigned tex_out = gpu.create_texture(out_w, out_h, TextureFormat::RGBA8);

  // The kits' log lines: shown with --verbose, otherwise kept to explain a failed call.
  androidhost::set_log_echo(c.verbose);
  androidhost::LogCapture log;
  if (!stage.start(tex_in, tex_out, in_w, in_h, &err)) {
    const std::string line = last_kit_log_line(log);
    return fail(c, {1, err + (line.empty() ? "" : " (" + line + ")")});
  }

  OutputSettings settings;
  settings.path = c.out;
  settings.encoding = encoding;
  settings.alpha = want_alpha;
  settings.width = out_w;
  settings.height = out_h;
  settings.frame_rate = reader.frame_rate();
  const bool have_pts = frame.pts != AV_NOPTS_VALUE;
  settings.time_base = have_pts ? reader.time_base() : av_inv_q(settings.frame_rate);
  settings.primaries = setup.primaries;
  settings.transfer = setup.transfer;
  settings.lossless = c.lossless;
  settings.crf = static_cast<int>(c.crf);
  settings.preset = c.preset;
  MediaWriter writer;
  if (!writer.open(settings, &err)) return fail(c, {1, err});

  const long estimate = reader.frame_count_estimate();
  const long total = c.frames > 0 ? (estimate > 0 ? std::min(estimate, c.frames) : c.frames) : estimate;
  // Contact sheet: the first frame, the middle one (exact when the frame count is known; otherwise
  // the last power-of-two index in the first half) and the last.
  SheetShot first_shot, mid_shot, pow_shot, prev_pow_shot, last_shot;
  const long mid_index = total > 0 ? (total - 1) / 2 : -1;

  Progress progress(c.command, !c.quiet);
  FrameToTexture to_texture;
  std::vector<uint8_t> texels, out_rgba, composite;
  const int64_t first_pts = frame.pts;
  int64_t last_out_pts = -1;
  long done = 0;
  bool have_frame = true;
  const auto t_loop = Clock::now();
  while (have_frame) {
    if (g_interrupted.load()) {
      progress.clear();
      return fail(c, {130, "interrupted; no output written"});
    }
    if (frame.frame->width != in_w || frame.frame->height != in_h) {
      progress.clear();
      return fail(
          c, {1, c.in + ": the picture size changes at frame " + std::to_string(frame.index) + " (" +
                     std::to_string(in_w) + "x" + std::to_string(in_h) + " to " + std::to_string(frame.frame->width) +
                     "x" + std::to_string(frame.frame->height) + "), which the tool does not support"});
    }
    t0 = Clock::now();
    if (!to_texture.convert(frame.frame, in_format, &texels, &err)) {
      progress.clear();
      return fail(c, {1, c.in + ": " + err});
    }
    gpu.upload(tex_in, in_w, in_h, in_format, texels.data());
    tm.upload += seconds_since(t0);

    t0 = Clock::now();
    log.clear();
    stage.before_frame(frame.sei);
    if (!stage.draw(&err)) {
      progress.clear();
      const std::string line = last_kit_log_line(log);
      return fail(c,
                  {1, "frame " + std::to_string(frame.index) + ": " + err + (line.empty() ? "" : " (" + line + ")")});
    }
    gpu.finish();
    tm.kit += seconds_since(t0);
    const std::string kit_gl_error = gpu.take_error();  // the kit's own; not ours to judge
    if (!kit_gl_error.empty() && c.verbose)
      std::fprintf(stderr, "nkvideo %s: frame %ld: the kit left %s\n", c.command.c_str(), frame.index,
                   kit_gl_error.c_str());

    t0 = Clock::now();
    gpu.read_rgba(tex_out, out_w, out_h, &out_rgba);
    const std::string gl_error = gpu.take_error();
    tm.readback += seconds_since(t0);
    if (!gl_error.empty()) {
      progress.clear();
      return fail(c, {1, "frame " + std::to_string(frame.index) + ": " + gl_error});
    }

    t0 = Clock::now();
    const uint8_t* result = out_rgba.data();
    if (!setup.background.empty()) {
      composite.resize(out_rgba.size());
      composite_over(out_rgba.data(), setup.background.data(), out_w, out_h, composite.data());
      result = composite.data();
    }
    int64_t pts;
    if (have_pts && frame.pts != AV_NOPTS_VALUE)
      pts = frame.pts - first_pts;
    else if (have_pts)
      pts = last_out_pts + std::max<int64_t>(1, av_rescale_q(1, av_inv_q(settings.frame_rate), settings.time_base));
    else
      pts = frame.index;
    last_out_pts = pts;
    if (!writer.write(result, pts, &err)) {
      progress.clear();
      return fail(c, {1, err});
    }
    tm.encode += seconds_since(t0);

    if (!c.sheet.empty()) {
      auto keep = [&](SheetShot& s) {
        s.index = frame.index;
        s.in_rgba = in_format == TextureFormat::RGB10A2 ? rgb10a2_to_rgba8(texels, in_w, in_h) : texels;
        s.out_rgba.assign(result, result + out_rgba.size());
      };
      if (frame.index == 0) keep(first_shot);
      if (frame.index == mid_index) keep(mid_shot);
      if (frame.index > 0 && (frame.index & (frame.index - 1)) == 0) {
        std::swap(prev_pow_shot, pow_shot);
        keep(pow_shot);
      }
      keep(last_shot);
    }

    ++done;
    progress.update(done, total, seconds_since(t_loop));
    if (c.frames > 0 && done >= c.frames) break;
    t0 = Clock::now();
    have_frame = reader.next(&frame, &err);
    tm.decode += seconds_since(t0);
    if (!have_frame && !err.empty()) {
      progress.clear();
      return fail(c, {1, c.in + ": frame " + std::to_string(done) + ": " + err});
    }
  }
  t0 = Clock::now();
  if (!writer.finish(&err)) {
    progress.clear();
    return fail(c, {1, err});
  }
  tm.encode += seconds_since(t0);
  progress.clear();

  if (!c.sheet.empty()) {
    const long last = last_shot.index;
    SheetShot* mid = &mid_shot;
    if (mid->index < 0 || mid->index >= last)
      mid = pow_shot.index >= 0 && pow_shot.index <= (last - 1) / 2 ? &pow_shot : &prev_pow_shot;
    std::vector<const SheetShot*> shots = {&first_shot};
    if (mid->index > 0 && mid->index < last) shots.push_back(mid);
    if (last > 0) shots.push_back(&last_shot);
    if (!write_sheet(c.sheet, "nkvideo " + c.command + ": " + c.in, setup.description, shots, in_w, in_h, out_w, out_h,
                     want_alpha, &err))
      return fail(c, {1, err});
  }

  const double total_s = seconds_since(t_start);
  g_last_run = RunStats{done, total_s, tm.decode, tm.upload, tm.kit, tm.readback, tm.encode};
  std::fprintf(
      stderr,
      "nkvideo %s: %ld frames in %.2f s (%.1f fps): decode %s, upload %s, kit %s, read-back %s, encode %s -> %s "
      "(%s, %dx%d%s)\n",
      c.command.c_str(), done, total_s, total_s > 0 ? done / total_s : 0.0, fmt_seconds(tm.decode).c_str(),
      fmt_seconds(tm.upload).c_str(), fmt_seconds(tm.kit).c_str(), fmt_seconds(tm.readback).c_str(),
      fmt_seconds(tm.encode).c_str(), c.out.c_str(), encoding_name(encoding), out_w, out_h,
      setup.note.empty() ? "" : ("; " + setup.note).c_str());
  if (ToneStage* tone = dynamic_cast<ToneStage*>(&stage)) {
    if (tone->drew_vivid_as_pq())
      std::fprintf(stderr, "nkvideo tonemap: note: no HDR Vivid metadata in the stream; frames were drawn as PQ\n");
  }
  return 0;
}

// Common options; false when `name` is not one of them.
bool take_common(const std::string& name, const std::string& value, Common* c, Failure* f, bool* ok) {
  *ok = true;
  if (name == "--frames") {
    *ok = parse_long(name, value, 1, 1L << 40, &c->frames, f);
  } else if (name == "--quiet") {
    c->quiet = true;
  } else if (name == "--sheet") {
    c->sheet = value;
  } else if (name == "--verbose") {
    c->verbose = true;
    av_log_set_level(AV_LOG_WARNING);
  } else if (name == "--lossless") {
    c->lossless = true;
  } else if (name == "--crf") {
    *ok = parse_long(name, value, 0, 51, &c->crf, f);
  } else if (name == "--preset") {
    static const char* kPresets[] = {"ultrafast", "superfast", "veryfast", "faster",   "fast",
                                     "medium",    "slow",      "slower",   "veryslow", "placebo"};
    *ok = std::find(std::begin(kPresets), std::end(kPresets), value) != std::end(kPresets);
    if (!*ok)
      *f = {2,
            "--preset takes an x264 preset: ultrafast, superfast, veryfast, faster, fast, medium, slow, slower, "
            "veryslow or placebo (got \"" +
                value + "\")"};
    c->preset = value;
  } else {
    return false;
  }
  return true;
}

// The display options of probe and tonemap: --display-nits N, --sdr-display, --hdr-display.
bool take_display(const std::string& name, const std::string& value, unsigned long* nits, bool* sdr, Failure* f,
                  bool* ok) {
  *ok = true;
  if (name == "--display-nits") {
    long n = 0;
    *ok = parse_long(name, value, 1, 10000, &n, f);
    if (*ok) *nits = static_cast<unsigned long>(n);
  } else if (name == "--sdr-display") {
    *sdr = true;
  } else if (name == "--hdr-display") {
    *sdr = false;
  } else {
    return false;
  }
  return true;
}

Failure unknown_option(const std::string& command, const std::string& name) {
  return {2, "unknown option " + name + " for " + command + " (see nkvideo --help)"};
}

bool positional(const Args& a, size_t want, Common* c, Failure* f) {
  if (a.positional.size() != want + 1) {
    *f = {2,
          c->command + " takes " + (want == 1 ? std::string("IN") : std::string("IN OUT")) + " (see nkvideo --help)"};
    return false;
  }
  c->in = a.positional[1];
  if (want == 2) c->out = a.positional[2];
  return true;
}

// ---- probe

int cmd_probe(const Args& a) {
  Common c = named("probe");
  Failure f;
  ProbeOptions o;
  for (const auto& [name, value] : a.options) {
    bool ok = true;
    if (take_common(name, value, &c, &f, &ok) || take_display(name, value, &o.display_nits, &o.sdr_display, &f, &ok)) {
      if (!ok) return fail(c, f);
    } else {
      return fail(c, unknown_option("probe", name));
    }
  }
  if (!positional(a, 1, &c, &f)) return fail(c, f);
  o.in = c.in;
  o.frames = c.frames;
  androidhost::set_log_echo(c.verbose);
  const auto t_start = Clock::now();
  MediaReader reader;
  std::string err;
  if (!reader.open(c.in, &err)) return fail(c, {1, err});
  ProbeKit kit(o);
  Progress progress("probe", !c.quiet);
  const long estimate = reader.frame_count_estimate();
  const long total = c.frames > 0 ? (estimate > 0 ? std::min(estimate, c.frames) : c.frames) : estimate;
  DecodedFrame frame;
  long done = 0;
  double decode = 0;
  for (;;) {
    if (g_interrupted.load()) {
      progress.clear();
      return fail(c, {130, "interrupted"});
    }
    if (c.frames > 0 && done >= c.frames) break;
    auto t0 = Clock::now();
    const bool got = reader.next(&frame, &err);
    decode += seconds_since(t0);
    if (!got) {
      if (!err.empty()) {
        progress.clear();
        return fail(c, {1, c.in + ": frame " + std::to_string(done) + ": " + err});
      }
      break;
    }
    const std::string line = kit.frame_json(frame);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    ++done;
    progress.update(done, total, seconds_since(t_start));
  }
  std::fflush(stdout);
  progress.clear();
  if (done == 0) return fail(c, {1, c.in + ": no frames"});
  const double total_s = seconds_since(t_start);
  g_last_run = RunStats{done, total_s, decode, 0, 0, 0, 0};
  std::fprintf(
      stderr,
      "nkvideo probe: %ld frames in %.2f s (%.1f fps): decode %s, upload 0.00 s, kit 0.00 s, read-back 0.00 s, "
      "encode 0.00 s%s\n",
      done, total_s, total_s > 0 ? done / total_s : 0.0, fmt_seconds(decode).c_str(),
      reader.reads_sei() ? "" : (" (" + reader.codec_name() + ": HDR SEI not read for this codec)").c_str());
  return 0;
}

// ---- tonemap

bool is_hdr_depth(const AVFrame* f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  return d && d->comp[0].depth > 8;
}

int cmd_tonemap(const Args& a) {
  Common c = named("tonemap");
  Failure f;
  ContentChoice content = ContentChoice::Auto;
  ToneSettings ts;
  for (const auto& [name, value] : a.options) {
    bool ok = true;
    if (take_common(name, value, &c, &f, &ok) ||
        take_display(name, value, &ts.display_nits, &ts.sdr_display, &f, &ok)) {
      if (!ok) return fail(c, f);
    } else if (name == "--content") {
      if (value == "auto")
        content = ContentChoice::Auto;
      else if (value == "pq")
        content = ContentChoice::PQ;
      else if (value == "hlg")
        content = ContentChoice::HLG;
      else if (value == "vivid")
        content = ContentChoice::Vivid;
      else
        return fail(c, {2, "--content takes auto, pq, hlg or vivid (got \"" + value + "\")"});
    } else {
      return fail(c, unknown_option("tonemap", name));
    }
  }
  if (!positional(a, 2, &c, &f)) return fail(c, f);
  return run_kit(c, false, [&](const DecodedFrame& first, Setup* s, Failure* fl) {
    const AVColorTransferCharacteristic trc = first.frame->color_trc;
    const bool vivid_seen = !first.sei.hdr_vivid.empty();
    std::string why;
    switch (content) {
      case ContentChoice::PQ:
        ts.content_type = nk_hdrkit::PQ;
        ts.pass_vivid = false;
        why = "PQ (--content pq; HDR Vivid metadata not used)";
        break;
      case ContentChoice::HLG:
        ts.content_type = nk_hdrkit::HLG;
        ts.pass_vivid = false;
        why = "HLG (--content hlg)";
        break;
      case ContentChoice::Vivid:
        ts.content_type = nk_hdrkit::HDR_VIVID;
        why = "HDR Vivid (--content vivid)";
        break;
      case ContentChoice::Auto:
        if (trc == AVCOL_TRC_ARIB_STD_B67) {
          // The kit's HDR Vivid curve works on PQ signals only.
          ts.content_type = nk_hdrkit::HLG;
          ts.pass_vivid = false;
          why = "HLG (transfer arib-std-b67)";
        } else if (trc == AVCOL_TRC_SMPTE2084 || vivid_seen) {
          ts.content_type = vivid_seen ? nk_hdrkit::HDR_VIVID : nk_hdrkit::PQ;
          why = vivid_seen ? "HDR Vivid (HDR Vivid metadata in frame 0)" : "PQ (transfer smpte2084)";
        } else {
          const char* name = av_color_transfer_name(trc);
          *fl = {1, c.in + ": transfer " + std::string(name ? name : "unknown") +
                        " is neither PQ nor HLG and frame 0 has no HDR Vivid metadata; use --content pq|hlg|vivid to "
                        "say what it is"};
          return false;
        }
        break;
    }
    ts.input = is_hdr_depth(first.frame) ? TextureFormat::RGB10A2 : TextureFormat::RGBA8;
    s->stage = std::make_unique<ToneStage>(ts);
    s->primaries = AVCOL_PRI_BT709;
    s->transfer = AVCOL_TRC_BT709;
    const unsigned long nits = ts.display_nits ? ts.display_nits : (ts.sdr_display ? 100 : 500);
    s->note = "content " + why;
    s->description = "content " + why + "; display " + std::to_string(nits) + " cd/m2 (" +
                     (ts.sdr_display ? "SDR" : "HDR") + " display for the HDR Vivid curve); input texture " +
                     (ts.input == TextureFormat::RGB10A2 ? "RGB10_A2" : "RGBA8") + " of the " +
                     describe(interpret_frame(first.frame)) + " R'G'B' codes; output BT.709";
    return true;
  });
}

// ---- key

// A background picture filling w x h: scaled to cover it and centred (the overflow cropped).
bool load_background(const std::string& path, int w, int h, std::vector<uint8_t>* out, std::string* error) {
  MediaReader r;
  if (!r.open(path, error)) return false;
  DecodedFrame f;
  if (!r.next(&f, error)) {
    if (error->empty()) *error = path + ": no picture";
    return false;
  }
  FrameToTexture conv;
  std::vector<uint8_t> rgba;
  if (!conv.convert(f.frame, TextureFormat::RGBA8, &rgba, error)) return false;
  const int sw = f.frame->width, sh = f.frame->height;
  const double scale = std::max(static_cast<double>(w) / sw, static_cast<double>(h) / sh);
  const int cw = std::max(1, std::min(sw, static_cast<int>(std::lround(w / scale))));
  const int ch = std::max(1, std::min(sh, static_cast<int>(std::lround(h / scale))));
  const int x0 = (sw - cw) / 2, y0 = (sh - ch) / 2;
  SwsContext* sws =
      sws_getContext(cw, ch, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!sws) {
    *error = path + ": cannot scale the background";
    return false;
  }
  out->assign(static_cast<size_t>(w) * h * 4, 255);
  const uint8_t* src[4] = {rgba.data() + (static_cast<size_t>(y0) * sw + x0) * 4, nullptr, nullptr, nullptr};
  const int src_stride[4] = {sw * 4, 0, 0, 0};
  uint8_t* dst[4] = {out->data(), nullptr, nullptr, nullptr};
  const int dst_stride[4] = {w * 4, 0, 0, 0};
  sws_scale(sws, src, src_stride, 0, ch, dst, dst_stride);
  sws_freeContext(sws);
  return true;
}

int cmd_key(const Args& a) {
  Common c = named("key");
  Failure f;
  KeySettings ks;
  std::string over;
  for (const auto& [name, value] : a.options) {
    bool ok = true;
    if (take_common(name, value, &c, &f, &ok)) {
      if (!ok) return fail(c, f);
    } else if (name == "--key") {
      if (value == "auto") {
        ks.auto_key = true;
      } else if (parse_hex_colour(value, &ks.key_rgb)) {
        ks.auto_key = false;
      } else {
        return fail(c, {2, "--key takes auto or a colour RRGGBB (got \"" + value + "\")"});
      }
    } else if (name == "--no-shrink") {
      ks.shrink = false;
    } else if (name == "--fine-matte") {
      ks.fine_matte = true;
    } else if (name == "--over") {
      over = value;
    } else {
      return fail(c, unknown_option("key", name));
    }
  }
  if (!positional(a, 2, &c, &f)) return fail(c, f);
  return run_kit(c, over.empty(), [&](const DecodedFrame& first, Setup* s, Failure* fl) {
    const int w = first.frame->width, h = first.frame->height;
    unsigned bg_rgb = 0;
    std::string err;
    std::string over_text;
    if (!over.empty()) {
      struct stat st;
      if (stat(over.c_str(), &st) != 0 && parse_hex_colour(over, &bg_rgb)) {
        s->background.resize(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < s->background.size(); i += 4) {
          s->background[i] = static_cast<uint8_t>(bg_rgb >> 16);
          s->background[i + 1] = static_cast<uint8_t>(bg_rgb >> 8);
          s->background[i + 2] = static_cast<uint8_t>(bg_rgb);
          s->background[i + 3] = 255;
        }
        over_text = "; over colour " + over;
      } else if (!load_background(over, w, h, &s->background, &err)) {
        *fl = {1, "--over: " + err};
        return false;
      } else {
        over_text = "; over " + over;
      }
    }
    s->stage = std::make_unique<KeyStage>(ks);
    if (first.frame->color_primaries != AVCOL_PRI_UNSPECIFIED) s->primaries = first.frame->color_primaries;
    if (first.frame->color_trc != AVCOL_TRC_UNSPECIFIED) s->transfer = first.frame->color_trc;
    char key[16];
    std::snprintf(key, sizeof(key), "%06X", ks.key_rgb & 0xFFFFFF);
    s->description = std::string("key ") + (ks.auto_key ? "auto (estimated on the first frames)" : key) +
                     (ks.shrink ? "; matte eroded" : "; matte not eroded") + (ks.fine_matte ? "; fine matte" : "") +
                     over_text + "; input " + describe(interpret_frame(first.frame));
    return true;
  });
}

// ---- upscale

int cmd_upscale(const Args& a) {
  Common c = named("upscale");
  Failure f;
  long scale = 0;
  std::string config;
  for (const auto& [name, value] : a.options) {
    bool ok = true;
    if (take_common(name, value, &c, &f, &ok)) {
      if (!ok) return fail(c, f);
    } else if (name == "--scale") {
      if (value != "2" && value != "4") return fail(c, {2, "--scale takes 2 or 4 (got \"" + value + "\")"});
      scale = value[0] - '0';
    } else if (name == "--config") {
      config = value;
    } else {
      return fail(c, unknown_option("upscale", name));
    }
  }
  if (!positional(a, 2, &c, &f)) return fail(c, f);
  UpscaleSettings us;
  std::string err;
  std::string temp_config;
  if (!config.empty()) {
    int config_scale = 0;
    if (!engine_config_scale(config, &config_scale, &err)) return fail(c, {1, err});
    if (scale && scale != config_scale)
      return fail(c, {2, "--scale " + std::to_string(scale) + " differs from the scale " +
                             std::to_string(config_scale) + " of " + config});
    us.scale = config_scale;
    us.config_path = config;
  } else {
    us.scale = scale ? static_cast<int>(scale) : 2;
    temp_config = write_engine_config(us.scale, &err);
    if (temp_config.empty()) return fail(c, {1, err});
    us.config_path = temp_config;
  }
  const int r = run_kit(c, false, [&](const DecodedFrame& first, Setup* s, Failure* fl) {
    const long ow = static_cast<long>(first.frame->width) * us.scale,
               oh = static_cast<long>(first.frame->height) * us.scale;
    if (ow > 8192 || oh > 8192) {
      *fl = {1, c.in + ": output " + std::to_string(ow) + "x" + std::to_string(oh) +
                    " exceeds the enhancement engine's limit of 8192 a side"};
      return false;
    }
    s->stage = std::make_unique<UpscaleStage>(us);
    if (first.frame->color_primaries != AVCOL_PRI_UNSPECIFIED) s->primaries = first.frame->color_primaries;
    if (first.frame->color_trc != AVCOL_TRC_UNSPECIFIED) s->transfer = first.frame->color_trc;
    s->description = "scale x" + std::to_string(us.scale) + "; engine configuration " +
                     (config.empty() ? std::string("built in (bilinear)") : config) + "; input " +
                     describe(interpret_frame(first.frame));
    return true;
  });
  if (!temp_config.empty()) unlink(temp_config.c_str());
  return r;
}

}  // namespace

RunStats last_run_stats() { return g_last_run; }

int nkvideo_main(const std::vector<std::string>& argv) {
  g_last_run = RunStats{};
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  g_interrupted.store(false);
  av_log_set_level(AV_LOG_ERROR);

  Args args;
  Failure f;
  if (!parse_args(argv, &args, &f)) {
    std::fprintf(stderr, "nkvideo: %s\n", f.message.c_str());
    return f.status;
  }
  for (const auto& o : args.options)
    if (o.first == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  if (args.positional.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string& cmd = args.positional[0];
  if (cmd == "probe") return cmd_probe(args);
  if (cmd == "tonemap") return cmd_tonemap(args);
  if (cmd == "key") return cmd_key(args);
  if (cmd == "upscale") return cmd_upscale(args);
  if (cmd == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fprintf(stderr, "nkvideo: unknown command \"%s\" (probe, tonemap, key, upscale; see nkvideo --help)\n",
               cmd.c_str());
  return 2;
}

int nkvideo_main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return nkvideo_main(args);
}

}  // namespace nkvideo
