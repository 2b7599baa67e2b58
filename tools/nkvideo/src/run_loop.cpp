#include "run_loop.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include <androidhost/log_capture.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "convert.h"
#include "gpu.h"
#include "media_out.h"
#include "nk_draw.h"
#include "pipeline.h"
#include "sheet.h"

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

namespace {

// What goes from one stage of run_kit to the next.
struct DecodedItem {
  AVFrame* frame = nullptr;  // a reference of the decoder's frame, owned by the item
  long index = 0;
  int64_t pts = AV_NOPTS_VALUE;
  AccessUnitSei sei;
};
struct TexelItem {
  long index = 0;
  int64_t pts = AV_NOPTS_VALUE;
  AccessUnitSei sei;
  std::vector<uint8_t> texels;
  long turn = 0;  // its place in the order the GL stage hands frames on
};
struct DrawnItem {
  long index = 0;
  int64_t pts = AV_NOPTS_VALUE;
  std::vector<uint8_t> rgba, texels;  // texels only for a contact sheet
};
struct EncodeItem {
  AVFrame* frame = nullptr;
  int64_t pts = 0;
};

// The first failure of any stage; every queue is aborted with it, so that the other stages stop.
class StopSignal {
 public:
  void fail(const Failure& f) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failed_) return;
      failed_ = true;
      failure_ = f;
    }
    stopped_.store(true);
    for (const auto& a : aborts_) a();
  }
  // After a queue call gave up: the failure is Ctrl-C when that is why.
  void gave_up() {
    if (interrupted()) fail({130, "interrupted; no output written"});
  }
  bool stopped() const { return stopped_.load() || interrupted(); }
  bool failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }
  Failure failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }
  void on_abort(std::function<void()> a) { aborts_.push_back(std::move(a)); }

 private:
  std::mutex mutex_;
  bool failed_ = false;
  Failure failure_;
  std::atomic<bool> stopped_{false};
  std::vector<std::function<void()>> aborts_;
};

const char* media_type_name(AVMediaType t) {
  const char* n = av_get_media_type_string(t);
  return n ? n : "unknown";
}

std::string stream_label(const AVStream* st) {
  return "#" + std::to_string(st->index) + " " + media_type_name(st->codecpar->codec_type) + " (" +
         avcodec_get_name(st->codecpar->codec_id) + ")";
}

// Stream side data of the video stream that the output keeps: the display matrix (rotation),
// stereo and spherical layout always; the HDR mastering display and light levels only when the
// output keeps the input's transfer.
std::vector<std::pair<int, std::vector<uint8_t>>> kept_side_data(const AVStream* st, bool same_transfer) {
  std::vector<std::pair<int, std::vector<uint8_t>>> out;
  for (int i = 0; i < st->nb_side_data; ++i) {
    const AVPacketSideData& sd = st->side_data[i];
    const bool keep =
        sd.type == AV_PKT_DATA_DISPLAYMATRIX || sd.type == AV_PKT_DATA_STEREO3D || sd.type == AV_PKT_DATA_SPHERICAL ||
        (same_transfer &&
         (sd.type == AV_PKT_DATA_MASTERING_DISPLAY_METADATA || sd.type == AV_PKT_DATA_CONTENT_LIGHT_LEVEL));
    if (keep) out.emplace_back(sd.type, std::vector<uint8_t>(sd.data, sd.data + sd.size));
  }
  return out;
}

// How many GL contexts draw the frames: one for a kit that carries state from frame to frame;
// otherwise NKVIDEO_GL_CONTEXTS when set (1 to 8), else one per five cores, at most three; never
// more than the `frames` asked for (below 1: no bound), since a context without a frame only costs start-up.
int gl_contexts_wanted(const KitStage& stage, long frames) {
  if (!stage.another()) return 1;
  const char* env = std::getenv("NKVIDEO_GL_CONTEXTS");
  int n = env && *env ? std::max(1, std::min(8, std::atoi(env)))
                      : std::max(1, std::min(3, static_cast<int>(std::thread::hardware_concurrency()) / 5));
  if (frames > 0 && frames < n) n = static_cast<int>(frames);
  return n;
}

}  // namespace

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
  // The input is opened, its first frame decoded (a frame-threaded decoder fills its threads
  // first), the command set up for it and the encoder started (x264 sets up its threads) on
  // another thread while this thread, the GL one, makes its context; the encoder goes on opening
  // while the kit starts and draws its first frames.
  MediaReader reader;
  const bool png = encoding == Encoding::PngSequence || encoding == Encoding::PngSingle;
  const AVFormatContext* in_format_ctx = nullptr;
  std::vector<const AVStream*> to_copy, left;
  std::vector<const AVStream*> refused;  // audio or subtitles the output cannot take
  // Packets of the streams to copy go from the reading thread to the writing one, which drops
  // those of streams the container refuses; the muxer interleaves them.
  std::mutex copy_mutex;
  std::deque<AVPacket*> copy_packets;
  struct FreePackets {
    std::deque<AVPacket*>* packets;
    ~FreePackets() {
      for (AVPacket* p : *packets) av_packet_free(&p);
    }
  } free_packets{&copy_packets};

  GpuSession gpu;  // declared first: the kit's host goes before the context
  DecodedFrame frame;
  Failure input_failure;  // of the input, before the first frame
  bool input_ok = false, setup_ok = false;
  double first_decode = 0;
  Setup setup;
  int in_w = 0, in_h = 0, out_w = 0, out_h = 0;
  OutputSettings settings;
  bool have_pts = false;
  MediaWriter writer;
  bool writer_ok = false;
  std::string writer_err;
  std::thread writer_open;
  struct JoinOnReturn {
    std::thread* t;
    ~JoinOnReturn() {
      if (t->joinable()) t->join();
    }
  } join_writer_open{&writer_open};
  std::thread first_decode_thread([&] {
    if (!reader.open(c.in, &err, static_cast<int>(c.stream))) {
      input_failure = {1, err};
      return;
    }
    if (encoding == Encoding::PngSingle && !reader.is_still_image() && c.frames != 1) {
      input_failure = {2,
                       c.out + ": a single .png holds one picture; use a pattern such as out_%04d.png, or --frames 1"};
      return;
    }
    if (c.stream < 0 && reader.video_streams() > 1)
      std::fprintf(stderr,
                   "nkvideo %s: note: %s has %d video streams; reading the first (#%d); --stream N reads another\n",
                   c.command.c_str(), c.in.c_str(), reader.video_streams(), reader.stream_index());

    // Audio and subtitles go into the output as they are; everything else is left.
    in_format_ctx = reader.format();
    for (unsigned i = 0; i < in_format_ctx->nb_streams; ++i) {
      const AVStream* st = in_format_ctx->streams[i];
      if (static_cast<int>(i) == reader.stream_index()) continue;
      const AVMediaType t = st->codecpar->codec_type;
      if ((t == AVMEDIA_TYPE_AUDIO || t == AVMEDIA_TYPE_SUBTITLE) && !c.no_audio && !png)
        to_copy.push_back(st);
      else
        left.push_back(st);
    }
    if (png && !c.no_audio)
      for (const AVStream* st : left)
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO || st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
          refused.push_back(st);
    // Set up before the first frame: a frame-threaded decoder reads several packets ahead.
    std::vector<int> copy_indices;
    for (const AVStream* st : to_copy) copy_indices.push_back(st->index);
    if (!copy_indices.empty())
      reader.copy_streams(copy_indices, [&](AVPacket* p) {
        std::lock_guard<std::mutex> lock(copy_mutex);
        copy_packets.push_back(p);
      });

    const auto t = Clock::now();
    const bool got_first = reader.next(&frame, &err);
    first_decode = seconds_since(t);
    if (!got_first) {
      input_failure = {1, c.in + ": " + (err.empty() ? "no frames" : err)};
      return;
    }
    input_ok = true;
    setup_ok = command.setup(frame, &setup, &f);
    if (!setup_ok) return;
    in_w = frame.frame->width;
    in_h = frame.frame->height;
    setup.stage->output_size(in_w, in_h, &out_w, &out_h);
    settings.path = c.out;
    settings.encoding = encoding;
    settings.alpha = want_alpha;
    settings.width = out_w;
    settings.height = out_h;
    settings.frame_rate = reader.frame_rate();
    have_pts = frame.pts != AV_NOPTS_VALUE;
    settings.time_base = have_pts ? reader.time_base() : av_inv_q(settings.frame_rate);
    settings.primaries = setup.primaries;
    settings.transfer = setup.transfer;
    settings.lossless = c.lossless;
    settings.crf = static_cast<int>(c.crf);
    settings.preset = c.preset;
    if (!png) settings.side_data = kept_side_data(reader.stream(), setup.transfer == reader.codecpar()->color_trc);
    settings.copy = to_copy;
    writer_open = std::thread([&] { writer_ok = writer.open(settings, &writer_err); });
  });
  std::string gpu_err;
  const bool gpu_ok = gpu.init(&gpu_err);
  first_decode_thread.join();
  tm.decode += first_decode;
  if (!input_ok) return fail(c.command, input_failure);
  if (!gpu_ok) return fail(c.command, {1, gpu_err});
  if (!setup_ok) return fail(c.command, f);
  KitStage& stage = *setup.stage;

  // Decoding and conversion start at once; the GL context, the kit and the encoder meanwhile.
  const TextureFormat in_format = stage.input_format();
  const long estimate = reader.frame_count_estimate();
  const long total = frames_to_do(c, estimate);
  // Contact sheet: the first frame, the middle one (exact when the frame count is known; otherwise
  // the last power-of-two index in the first half) and the last.
  SheetShot first_shot, mid_shot, pow_shot, prev_pow_shot, last_shot;
  const long mid_index = total > 0 ? (total - 1) / 2 : -1;
  const bool sheet = !c.sheet.empty();

  // The stages, each on its own thread but the GL one (this thread), with a few frames between
  // them: decode -> convert -> upload, kit and read-back -> composite and convert -> encode.
  StopSignal stop;
  auto give_up = [&stop] { return stop.stopped(); };
  BoundedQueue<DecodedItem> decoded(3, give_up);
  BoundedQueue<TexelItem> uploads(2, give_up);
  BoundedQueue<DrawnItem> drawn(3, give_up);
  BoundedQueue<EncodeItem> encodes(3, give_up);
  stop.on_abort([&] { decoded.abort(); });
  stop.on_abort([&] { uploads.abort(); });
  stop.on_abort([&] { drawn.abort(); });
  stop.on_abort([&] { encodes.abort(); });
  // Several GL contexts, each with its own instance of the kit, drawing frames in turn, when the
  // kit's output of a frame does not depend on earlier frames (KitStage::another). A dispatcher
  // hands the frames out (all to the first instance once the kit starts carrying state); each
  // instance gets the settings of the SEI of the frames the others draw before its own, in
  // stream order, and the drawn frames go on in order.
  struct Lane {
    std::unique_ptr<KitStage> own;  // the extra instances; the first is `stage`
    KitStage* stage = nullptr;
    explicit Lane(std::function<bool()> give_up) : in(1, std::move(give_up)) {}
    BoundedQueue<TexelItem> in;
    std::atomic<long> next_log_turn{0};
    double upload = 0, kit = 0, readback = 0;
  };
  struct SeiEntry {
    long turn;
    AccessUnitSei sei;
  };
  std::vector<std::unique_ptr<Lane>> lanes;
  std::mutex sei_log_mutex;
  std::deque<SeiEntry> sei_log;
  InOrder lane_order(give_up);
  const int lane_count = gl_contexts_wanted(stage, c.frames);
  for (int k = 0; k < lane_count; ++k) {
    auto lane = std::make_unique<Lane>(give_up);
    if (k == 0) {
      lane->stage = &stage;
    } else {
      lane->own = stage.another();
      lane->stage = lane->own.get();
    }
    lanes.push_back(std::move(lane));
  }
  if (c.verbose && lanes.size() > 1)
    std::fprintf(stderr, "nkvideo %s: %zu GL contexts, each with its own kit instance, draw the frames in turn\n",
                 c.command.c_str(), lanes.size());
  for (auto& lane : lanes) {
    Lane* l = lane.get();
    stop.on_abort([l] { l->in.abort(); });
  }
  BufferPool texel_pool, rgba_pool;
  const size_t in_bytes = static_cast<size_t>(in_w) * in_h * 4, out_bytes = static_cast<size_t>(out_w) * out_h * 4;

  Progress progress(c.command, !c.quiet);
  std::atomic<long> done{0};
  long decoded_count = 0;
  const int64_t first_pts = frame.pts;
  const auto t_loop = Clock::now();

  std::thread decode_thread([&] {
    DecodedItem item{av_frame_clone(frame.frame), frame.index, frame.pts, std::move(frame.sei)};
    std::string e;
    for (;;) {
      if (!item.frame) {
        stop.fail({1, "out of memory"});
        break;
      }
      if (!decoded.push(std::move(item))) {
        av_frame_free(&item.frame);
        stop.gave_up();
        break;
      }
      ++decoded_count;
      if (c.frames > 0 && decoded_count >= c.frames) break;
      auto t = Clock::now();
      DecodedFrame next;
      const bool got = reader.next(&next, &e);
      tm.decode += seconds_since(t);
      if (!got) {
        if (!e.empty()) stop.fail({1, c.in + ": frame " + std::to_string(decoded_count) + ": " + e});
        break;
      }
      if (next.frame->width != in_w || next.frame->height != in_h) {
        stop.fail({1, c.in + ": the picture size changes at frame " + std::to_string(next.index) + " (" +
                          std::to_string(in_w) + "x" + std::to_string(in_h) + " to " +
                          std::to_string(next.frame->width) + "x" + std::to_string(next.frame->height) +
                          "), which the tool does not support"});
        break;
      }
      item = DecodedItem{av_frame_clone(next.frame), next.index, next.pts, std::move(next.sei)};
    }
    decoded.close();
  });

  // The two conversions run on a few workers each, the results handed on in frame order.
  const int workers = std::max(1, std::min(3, static_cast<int>(std::thread::hardware_concurrency()) / 4));
  std::vector<double> convert_seconds(static_cast<size_t>(workers), 0.0), make_seconds(convert_seconds);
  InOrder convert_order(give_up), make_order(give_up);
  std::atomic<int> converters_left{workers}, makers_left{workers};
  auto convert_worker = [&](size_t w) {
    FrameToTexture to_texture;
    to_texture.set_chroma_upsample(setup.chroma);
    std::string e;
    DecodedItem d;
    long turn = 0;
    while (convert_order.take(decoded, &d, &turn)) {
      auto t = Clock::now();
      TexelItem item{d.index, d.pts, std::move(d.sei), texel_pool.get(in_bytes)};
      const bool ok = to_texture.convert(d.frame, in_format, &item.texels, &e);
      av_frame_free(&d.frame);
      convert_seconds[w] += seconds_since(t);
      if (!ok) {
        stop.fail({1, c.in + ": " + e});
        break;
      }
      if (!convert_order.wait_turn(turn)) break;
      const bool pushed = uploads.push(std::move(item));
      convert_order.done_turn();
      if (!pushed) break;
    }
    stop.gave_up();
    if (--converters_left == 0) uploads.close();
  };

  std::vector<std::thread> convert_threads, worker_threads;
  for (int i = 0; i < workers; ++i) convert_threads.emplace_back(convert_worker, static_cast<size_t>(i));
  // A failure before the loop: the started stages stop first.
  auto abort_early = [&](const Failure& f) {
    stop.fail(f);
    decode_thread.join();
    for (std::thread& t : convert_threads) t.join();
    for (DecodedItem& d : decoded.take_all()) av_frame_free(&d.frame);
    return fail(c.command, f);
  };

  const int max_side = gpu.max_texture_size();
  if (std::max(out_w, out_h) > max_side || std::max(in_w, in_h) > max_side)
    return abort_early({1, c.in + ": " + std::to_string(std::max(out_w, in_w)) + "x" +
                               std::to_string(std::max(out_h, in_h)) + " exceeds the GL texture limit of " +
                               std::to_string(max_side)});
  const unsigned tex_in = gpu.create_texture(in_w, in_h, in_format);
  const unsigned tex_out = gpu.create_texture(out_w, out_h, TextureFormat::RGBA8);

  // The kits' log lines: shown with --verbose, otherwise kept to explain a failed call.
  androidhost::set_log_echo(c.verbose);
  androidhost::LogCapture log;
  if (!stage.start(tex_in, tex_out, in_w, in_h, &err)) {
    const std::string line = last_kit_log_line(log);
    return abort_early({1, err + (line.empty() ? "" : " (" + line + ")")});
  }

  std::vector<int> copied;
  // Once the encoder is open: the streams it takes, then the conversion workers and the encoder.
  auto encoder_opened = [&] {
    for (int i : writer.copy_refused()) refused.push_back(in_format_ctx->streams[i]);
    copied = writer.copied();
    if (refused.empty()) return;
    std::string names;
    for (const AVStream* st : refused) names += (names.empty() ? "" : ", ") + stream_label(st);
    const AVOutputFormat* of = png ? nullptr : av_guess_format(nullptr, c.out.c_str(), nullptr);
    const std::string what = of ? "the " + std::string(of->name) + " container" : std::string("a PNG output");
    std::fprintf(stderr, "nkvideo %s: note: %s cannot take %s; left out (--no-audio leaves them on purpose)\n",
                 c.command.c_str(), what.c_str(), names.c_str());
  };

  const int64_t copy_offset = have_pts ? av_rescale_q(frame.pts, reader.time_base(), AVRational{1, AV_TIME_BASE}) : 0;

  int64_t last_out_pts = -1;
  auto make_worker = [&](size_t w) {
    RgbaToFrame to_frame;
    std::string e;
    DrawnItem d;
    long turn = 0;
    while (make_order.take(drawn, &d, &turn)) {
      auto t = Clock::now();
      if (!setup.background.empty()) {
        std::vector<uint8_t> composite = rgba_pool.get(out_bytes);
        composite_over(d.rgba.data(), setup.background.data(), out_w, out_h, composite.data());
        std::swap(composite, d.rgba);
        rgba_pool.put(std::move(composite));
      }
      AVFrame* out = writer.make_frame(d.rgba.data(), &to_frame, &e);
      make_seconds[w] += seconds_since(t);
      if (!out) {
        stop.fail({1, e});
        break;
      }
      if (!make_order.wait_turn(turn)) {
        av_frame_free(&out);
        break;
      }
      int64_t pts;
      if (have_pts && d.pts != AV_NOPTS_VALUE)
        pts = d.pts - first_pts;
      else if (have_pts)
        pts = last_out_pts + std::max<int64_t>(1, av_rescale_q(1, av_inv_q(settings.frame_rate), settings.time_base));
      else
        pts = d.index;
      last_out_pts = pts;
      if (sheet) {
        auto keep = [&](SheetShot& s) {
          s.index = d.index;
          s.in_rgba = d.texels;
          s.out_rgba = d.rgba;
        };
        if (d.index == 0) keep(first_shot);
        if (d.index == mid_index) keep(mid_shot);
        if (d.index > 0 && (d.index & (d.index - 1)) == 0) {
          std::swap(prev_pow_shot, pow_shot);
          keep(pow_shot);
        }
        last_shot.index = d.index;
        std::swap(last_shot.in_rgba, d.texels);
        std::swap(last_shot.out_rgba, d.rgba);
      }
      const bool pushed = encodes.push(EncodeItem{out, pts});
      make_order.done_turn();
      texel_pool.put(std::move(d.texels));
      rgba_pool.put(std::move(d.rgba));
      if (!pushed) {
        av_frame_free(&out);
        break;
      }
    }
    stop.gave_up();
    if (--makers_left == 0) encodes.close();
  };

  // Copied packets are held until the video has reached their time, so that a --frames run ends
  // its audio with its video.
  std::deque<AVPacket*> held_copies;
  int64_t last_video_us = INT64_MIN;
  const AVRational us{1, AV_TIME_BASE};
  auto copy_time = [&](const AVPacket* p) {
    const int64_t ts = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
    if (ts == AV_NOPTS_VALUE) return INT64_MIN;
    return av_rescale_q(ts, in_format_ctx->streams[p->stream_index]->time_base, us) - copy_offset;
  };
  // Writes the held packets up to `limit` (microseconds of the output); drops them all after a failure.
  auto write_copies = [&](int64_t limit, std::string* e) {
    {
      std::lock_guard<std::mutex> lock(copy_mutex);
      for (AVPacket* p : copy_packets) held_copies.push_back(p);
      copy_packets.clear();
    }
    bool ok = true;
    std::deque<AVPacket*> later;
    for (AVPacket* p : held_copies) {
      if (ok && copy_time(p) > limit)
        later.push_back(p);
      else if (ok)
        ok = writer.write_copy(p, copy_offset, e);
      else
        av_packet_free(&p);
    }
    held_copies.swap(later);
    return ok;
  };
  auto encode_loop = [&] {
    std::string e;
    EncodeItem item;
    while (encodes.pop(&item)) {
      auto t = Clock::now();
      last_video_us = av_rescale_q(item.pts, settings.time_base, us);
      bool ok = write_copies(last_video_us, &e);
      if (ok) ok = writer.write_frame(item.frame, item.pts, &e);
      av_frame_free(&item.frame);
      tm.encode += seconds_since(t);
      if (!ok) {
        stop.fail({1, e});
        break;
      }
      ++done;

      progress.update(done, total, seconds_since(t_loop));
    }
    stop.gave_up();
  };
  // The GL stage starts while the encoder may still be opening (x264 sets up its threads); its
  // frames wait in `drawn` meanwhile.
  std::thread encode_thread([&] {
    writer_open.join();
    if (!writer_ok) {
      stop.fail({1, writer_err});
      return;
    }
    if (stop.stopped()) return;  // another stage failed, or Ctrl-C, meanwhile
    encoder_opened();
    for (int i = 0; i < workers; ++i) worker_threads.emplace_back(make_worker, static_cast<size_t>(i));
    encode_loop();
  });

  // One frame of lane `l`: upload, the settings of the frames drawn elsewhere, the kit, read-back.
  auto lane_frame = [&](Lane& l, GpuSession& g, unsigned t_in, unsigned t_out, TexelItem& item) {
    auto t = Clock::now();
    g.upload(t_in, in_w, in_h, in_format, item.texels.data());
    l.upload += seconds_since(t);
    t = Clock::now();
    {
      std::lock_guard<std::mutex> lock(sei_log_mutex);
      for (const SeiEntry& e : sei_log)
        if (e.turn >= l.next_log_turn.load() && e.turn < item.turn) l.stage->skip_frame(e.sei);
    }
    l.next_log_turn.store(item.turn + 1);
    l.stage->before_frame(item.sei);
    std::string e;
    if (!l.stage->draw(&e)) {
      stop.fail({1, "frame " + std::to_string(item.index) + ": " + e});
      return false;
    }
    l.kit += seconds_since(t);
    g.take_error();  // the kit's own; not ours to judge
    t = Clock::now();
    DrawnItem d{item.index, item.pts, rgba_pool.get(out_bytes), {}};
    // Straight into the frame's buffer: a lane waits for its frame anyway, and a pixel-pack
    // buffer would add a copy.
    g.read_rgba(t_out, out_w, out_h, &d.rgba);
    const std::string gl_error = g.take_error();
    l.readback += seconds_since(t);
    if (!gl_error.empty()) {
      stop.fail({1, "frame " + std::to_string(item.index) + ": " + gl_error});
      return false;
    }
    if (sheet)
      d.texels = std::move(item.texels);
    else
      texel_pool.put(std::move(item.texels));
    if (!lane_order.wait_turn(item.turn)) return false;
    const bool pushed = drawn.push(std::move(d));
    lane_order.done_turn();
    return pushed;
  };
  auto lane_loop = [&](Lane& l, GpuSession& g, unsigned t_in, unsigned t_out) {
    TexelItem item;
    while (l.in.pop(&item))
      if (!lane_frame(l, g, t_in, t_out, item)) break;
    stop.gave_up();
  };
  auto run_lanes = [&] {
    std::vector<std::thread> extra;
    for (size_t k = 1; k < lanes.size(); ++k)
      extra.emplace_back([&, k] {
        Lane& l = *lanes[k];
        GpuSession g;  // before the kit's instance, which goes first
        std::unique_ptr<KitStage> own = std::move(l.own);
        l.stage = own.get();
        std::string e;
        if (!g.init(&e)) {
          stop.fail({1, e});
          return;
        }
        const unsigned t_in = g.create_texture(in_w, in_h, in_format);
        const unsigned t_out = g.create_texture(out_w, out_h, TextureFormat::RGBA8);
        if (!own->start(t_in, t_out, in_w, in_h, &e)) {
          stop.fail({1, e});
          return;
        }
        lane_loop(l, g, t_in, t_out);
        l.stage = nullptr;
      });
    std::thread dispatch([&] {
      TexelItem item;
      long turn = 0;
      bool first_only = false;
      while (uploads.pop(&item)) {
        if (!first_only && stage.keeps_state_from(item.sei)) first_only = true;
        const size_t k = first_only ? 0 : static_cast<size_t>(turn % static_cast<long>(lanes.size()));
        item.turn = turn++;
        if (!first_only) {
          std::lock_guard<std::mutex> lock(sei_log_mutex);
          long seen = item.turn;
          for (const auto& l : lanes) seen = std::min(seen, l->next_log_turn.load());
          while (!sei_log.empty() && sei_log.front().turn < seen) sei_log.pop_front();
          if (!item.sei.static_metadata.empty()) sei_log.push_back({item.turn, item.sei});
        }
        if (!lanes[k]->in.push(std::move(item))) break;
      }
      stop.gave_up();
      for (auto& l : lanes) l->in.close();
    });
    lane_loop(*lanes[0], gpu, tex_in, tex_out);
    dispatch.join();
    for (std::thread& t : extra) t.join();
    for (auto& l : lanes) {
      for (TexelItem& item : l->in.take_all()) texel_pool.put(std::move(item.texels));
      tm.upload += l->upload;
      tm.kit += l->kit;
      tm.readback += l->readback;
    }
  };

  // The GL stage: upload, the kit, and read-back with a few frames in flight.
  struct InFlight {
    long index = 0;
    int64_t pts = 0;
    std::vector<uint8_t> texels;
  };
  InFlight ring[GpuSession::read_slots()];
  int ring_head = 0, ring_count = 0;
  auto collect_oldest = [&]() {
    InFlight& r = ring[ring_head];
    auto t = Clock::now();
    DrawnItem d{r.index, r.pts, rgba_pool.get(out_bytes), {}};
    gpu.read_collect(ring_head, out_w, out_h, d.rgba.data());
    const std::string gl_error = gpu.take_error();
    tm.readback += seconds_since(t);
    ring_head = (ring_head + 1) % GpuSession::read_slots();
    --ring_count;
    if (!gl_error.empty()) {
      stop.fail({1, "frame " + std::to_string(r.index) + ": " + gl_error});
      return false;
    }
    if (sheet)
      d.texels = std::move(r.texels);
    else
      texel_pool.put(std::move(r.texels));
    return drawn.push(std::move(d));
  };
  if (lanes.size() == 1) {
    TexelItem in;
    bool gl_ok = true;
    while (gl_ok && uploads.pop(&in)) {
      auto t = Clock::now();
      gpu.upload(tex_in, in_w, in_h, in_format, in.texels.data());
      tm.upload += seconds_since(t);

      t = Clock::now();
      log.clear();
      stage.before_frame(in.sei);
      if (!stage.draw(&err)) {
        const std::string line = last_kit_log_line(log);
        stop.fail({1, "frame " + std::to_string(in.index) + ": " + err + (line.empty() ? "" : " (" + line + ")")});
        break;
      }
      tm.kit += seconds_since(t);

      const std::string kit_gl_error = gpu.take_error();  // the kit's own; not ours to judge
      if (!kit_gl_error.empty() && c.verbose)
        std::fprintf(stderr, "nkvideo %s: frame %ld: the kit left %s\n", c.command.c_str(), in.index,
                     kit_gl_error.c_str());

      if (ring_count == GpuSession::read_slots() && !collect_oldest()) gl_ok = false;
      t = Clock::now();
      const int slot = (ring_head + ring_count) % GpuSession::read_slots();
      gpu.read_start(slot, tex_out, out_w, out_h);
      tm.readback += seconds_since(t);
      ring[slot] = InFlight{in.index, in.pts, std::move(in.texels)};
      ++ring_count;
    }
    while (gl_ok && ring_count > 0 && !stop.failed()) gl_ok = collect_oldest();
    stop.gave_up();
  } else {
    run_lanes();
  }
  drawn.close();

  decode_thread.join();
  for (std::thread& t : convert_threads) t.join();
  encode_thread.join();  // it started the workers

  for (std::thread& t : worker_threads) t.join();
  for (DecodedItem& d : decoded.take_all()) av_frame_free(&d.frame);
  for (EncodeItem& e : encodes.take_all()) av_frame_free(&e.frame);
  for (int i = 0; i < workers; ++i) {
    tm.upload += convert_seconds[static_cast<size_t>(i)];
    tm.encode += make_seconds[static_cast<size_t>(i)];
  }
  if (!stop.failed() && !interrupted()) {
    // The rest of the copied streams: all of them, or with --frames up to the end of the last frame.
    const bool cut = c.frames > 0 && done.load() >= c.frames;
    const int64_t frame_us = av_rescale_q(1, av_inv_q(settings.frame_rate), us);
    if (!write_copies(cut ? last_video_us + frame_us - 1 : INT64_MAX, &err)) stop.fail({1, err});
  }
  for (AVPacket* p : held_copies) av_packet_free(&p);
  held_copies.clear();
  for (AVPacket* p : copy_packets) av_packet_free(&p);
  copy_packets.clear();
  if (stop.failed()) {
    progress.clear();
    return fail(c.command, stop.failure());
  }
  if (interrupted()) {
    progress.clear();
    return fail(c.command, {130, "interrupted; no output written"});
  }

  const auto t0 = Clock::now();
  if (!writer.finish(&err)) {
    progress.clear();
    return fail(c.command, {1, err});
  }
  tm.encode += seconds_since(t0);
  progress.clear();

  if (sheet) {
    for (SheetShot* s : {&first_shot, &mid_shot, &pow_shot, &prev_pow_shot, &last_shot})
      if (s->index >= 0 && in_format == TextureFormat::RGB10A2) s->in_rgba = rgb10a2_to_rgba8(s->in_rgba, in_w, in_h);
    const long last = last_shot.index;
    SheetShot* mid = &mid_shot;
    if (mid->index < 0 || mid->index >= last)
      mid = pow_shot.index >= 0 && pow_shot.index <= (last - 1) / 2 ? &pow_shot : &prev_pow_shot;
    std::vector<const SheetShot*> shots = {&first_shot};
    if (mid->index > 0 && mid->index < last) shots.push_back(mid);
    if (last > 0) shots.push_back(&last_shot);
    if (!write_sheet(c.sheet, "nkvideo " + c.command + ": " + c.in, setup.description, shots, in_w, in_h, out_w, out_h,
                     want_alpha, command.sheet_engine_config(), &err))
      return fail(c.command, {1, err});
  }

  const long frames_done = done.load();
  std::string streams = "; streams: " + stream_label(reader.stream()) + " taken";
  for (int i : copied) streams += ", " + stream_label(in_format_ctx->streams[i]) + " copied";
  std::string left_text;
  for (const AVStream* st : left) left_text += (left_text.empty() ? "" : ", ") + stream_label(st);
  for (const AVStream* st : refused)
    if (std::find(left.begin(), left.end(), st) == left.end())
      left_text += (left_text.empty() ? "" : ", ") + stream_label(st);
  if (!left_text.empty()) streams += "; left " + left_text;
  const std::string head = summary_head(c.command, frames_done, seconds_since(t_start), tm);
  std::fprintf(stderr, "%s -> %s (%s, %dx%d%s%s)\n", head.c_str(), c.out.c_str(), encoding_name(encoding), out_w, out_h,
               setup.note.empty() ? "" : ("; " + setup.note).c_str(), streams.c_str());
  const bool short_count = total > 0 && frames_done < total && !reader.is_still_image();
  if (short_count || reader.damaged_packets() > 0) {
    std::string what = c.in + (short_count ? " ended early: " : ": ") + std::to_string(frames_done) + " frame" +
                       (frames_done == 1 ? "" : "s");
    if (short_count) what += " of the " + std::to_string(total) + " its header or duration gives";
    if (reader.damaged_packets() > 0)
      what += std::string(short_count ? "; " : " read; ") + std::to_string(reader.damaged_packets()) +
              " damaged packet" + (reader.damaged_packets() == 1 ? "" : "s") + " skipped";
    std::fprintf(stderr, "nkvideo %s: note: %s\n", c.command.c_str(), what.c_str());
  }
  const std::string note = command.closing_note();
  if (!note.empty()) std::fprintf(stderr, "nkvideo %s: note: %s\n", c.command.c_str(), note.c_str());
  return 0;
}

}  // namespace nkvideo
