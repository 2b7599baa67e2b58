#include "run_loop.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include <androidhost/log_capture.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "convert.h"
#include "gpu.h"
#include "media_out.h"
#include "nk_draw.h"

namespace nkvideo {

namespace {

std::atomic<bool> g_interrupted{false};
RunStats g_last_run;

extern "C" void on_signal(int) { g_interrupted.store(true); }

std::string fmt_seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.2f s", s);
  return buf;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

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

std::string last_kit_log_line(const androidhost::LogCapture& log) {
  const std::vector<androidhost::LogLine> lines = log.lines();
  if (lines.empty()) return "";
  std::string t = lines.back().text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

}  // namespace

int fail(const std::string& command, const Failure& f) {
  std::fprintf(stderr, "nkvideo %s: %s\n", command.c_str(), f.message.c_str());
  return f.status;
}

void catch_interrupts() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  g_interrupted.store(false);
}

bool interrupted() { return g_interrupted.load(); }

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string summary_head(const std::string& command, long frames, double seconds, const Timings& t) {
  g_last_run = RunStats{frames, seconds, t.decode, t.upload, t.kit, t.readback, t.encode};
  char buf[96];
  std::snprintf(buf, sizeof(buf), "%.2f s (%.1f fps)", seconds, seconds > 0 ? frames / seconds : 0.0);
  return "nkvideo " + command + ": " + std::to_string(frames) + " frames in " + buf + ": decode " +
         fmt_seconds(t.decode) + ", upload " + fmt_seconds(t.upload) + ", kit " + fmt_seconds(t.kit) + ", read-back " +
         fmt_seconds(t.readback) + ", encode " + fmt_seconds(t.encode);
}

void reset_last_run() { g_last_run = RunStats{}; }

RunStats last_run_stats() { return g_last_run; }

long frames_to_do(const CommonOptions& c, long estimate) {
  return c.frames > 0 ? (estimate > 0 ? std::min(estimate, c.frames) : c.frames) : estimate;
}

Progress::Progress(const std::string& command, bool enabled) : command_(command), enabled_(enabled && isatty(2)) {}

void Progress::update(long done, long total, double elapsed) {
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

void Progress::clear() {
  if (shown_) std::fputs("\r\033[K", stderr);
  shown_ = false;
}

int run_kit(const CommonOptions& c, KitCommand& command) {
  Failure f;
  const bool want_alpha = command.wants_alpha();
  if (c.verbose) av_log_set_level(AV_LOG_WARNING);
  if (same_file(c.in, c.out)) return fail(c.command, {1, c.out + ": would overwrite the input"});
  Encoding encoding;
  std::string err;
  if (!choose_encoding(c.out, want_alpha, &encoding, &err)) return fail(c.command, {2, err});

  const auto t_start = Clock::now();
  Timings tm;
  MediaReader reader;
  if (!reader.open(c.in, &err)) return fail(c.command, {1, err});
  if (encoding == Encoding::PngSingle && !reader.is_still_image() && c.frames != 1)
    return fail(c.command,
                {2, c.out + ": a single .png holds one picture; use a pattern such as out_%04d.png, or --frames 1"});

  DecodedFrame frame;
  auto t0 = Clock::now();
  if (!reader.next(&frame, &err)) return fail(c.command, {1, c.in + ": " + (err.empty() ? "no frames" : err)});
  tm.decode += seconds_since(t0);

  GpuSession gpu;  // declared first: the kit's host goes before the context
  Setup setup;
  if (!command.setup(frame, &setup, &f)) return fail(c.command, f);
  KitStage& stage = *setup.stage;
  const int in_w = frame.frame->width, in_h = frame.frame->height;
  int out_w = 0, out_h = 0;
  stage.output_size(in_w, in_h, &out_w, &out_h);

  if (!gpu.init(&err)) return fail(c.command, {1, err});
  const int max_side = gpu.max_texture_size();
  if (std::max(out_w, out_h) > max_side || std::max(in_w, in_h) > max_side)
    return fail(c.command,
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
    return fail(c.command, {1, err + (line.empty() ? "" : " (" + line + ")")});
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
  if (!writer.open(settings, &err)) return fail(c.command, {1, err});

  const long estimate = reader.frame_count_estimate();
  const long total = frames_to_do(c, estimate);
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
    if (interrupted()) {
      progress.clear();
      return fail(c.command, {130, "interrupted; no output written"});
    }
    if (frame.frame->width != in_w || frame.frame->height != in_h) {
      progress.clear();
      return fail(c.command, {1, c.in + ": the picture size changes at frame " + std::to_string(frame.index) + " (" +
                                     std::to_string(in_w) + "x" + std::to_string(in_h) + " to " +
                                     std::to_string(frame.frame->width) + "x" + std::to_string(frame.frame->height) +
                                     "), which the tool does not support"});
    }
    t0 = Clock::now();
    if (!to_texture.convert(frame.frame, in_format, &texels, &err)) {
      progress.clear();
      return fail(c.command, {1, c.in + ": " + err});
    }
    gpu.upload(tex_in, in_w, in_h, in_format, texels.data());
    tm.upload += seconds_since(t0);

    t0 = Clock::now();
    log.clear();
    stage.before_frame(frame.sei);
    if (!stage.draw(&err)) {
      progress.clear();
      const std::string line = last_kit_log_line(log);
      return fail(c.command,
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
      return fail(c.command, {1, "frame " + std::to_string(frame.index) + ": " + gl_error});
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
      return fail(c.command, {1, err});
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
      return fail(c.command, {1, c.in + ": frame " + std::to_string(done) + ": " + err});
    }
  }
  t0 = Clock::now();
  if (!writer.finish(&err)) {
    progress.clear();
    return fail(c.command, {1, err});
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
      return fail(c.command, {1, err});
  }

  const std::string head = summary_head(c.command, done, seconds_since(t_start), tm);
  std::fprintf(stderr, "%s -> %s (%s, %dx%d%s)\n", head.c_str(), c.out.c_str(), encoding_name(encoding), out_w, out_h,
               setup.note.empty() ? "" : ("; " + setup.note).c_str());
  const std::string note = command.closing_note();
  if (!note.empty()) std::fprintf(stderr, "nkvideo %s: note: %s\n", c.command.c_str(), note.c_str());
  return 0;
}

}  // namespace nkvideo
