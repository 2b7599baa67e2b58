// nkvideo probe IN: one JSON object per frame on stdout (probe.h), the HDR kit's metadata half
// fed as tonemap feeds the kit; no GPU.
extern "C" {
#include <libavutil/log.h>
}

#include <androidhost/log_capture.h>

#include <cstdio>

#include "commands.h"
#include "media_in.h"
#include "options.h"
#include "probe.h"
#include "run_loop.h"

namespace nkvideo {

namespace {

class ProbeCommand : public Command {
 public:
  const char* name() const override { return "probe"; }

  void add_options(CLI::App* app) override {
    c_.command = name();
    add_positionals(app, &c_, false);
    add_common_options(app, &c_);
    add_display_options(app, &display_);
  }

  // Decodes frames one by one and prints each before reading the next, so lines already written
  // stay valid output if a later frame fails.
  int run() override {
    ProbeOptions o;
    o.in = c_.in;
    o.frames = c_.frames;
    o.display_nits = display_.display_nits;
    o.sdr_display = display_.sdr_display;
    androidhost::set_log_echo(c_.verbose);
    if (c_.verbose) av_log_set_level(AV_LOG_WARNING);
    const auto t_start = Clock::now();
    MediaReader reader;
    std::string err;
    if (!reader.open(c_.in, &err, static_cast<int>(c_.stream))) return fail(name(), {1, err});
    ProbeKit kit(o);
    Progress progress(name(), !c_.quiet);
    const long total = frames_to_do(c_, reader.frame_count_estimate());
    DecodedFrame frame;
    long done = 0;
    Timings tm;
    for (;;) {
      if (interrupted()) {
        progress.clear();
        // 130 is the shell convention for a program ended by SIGINT, 128 + 2.
        return fail(name(), {130, "interrupted"});
      }
      // Checked before decoding, so that --frames 3 does not decode a fourth frame. Zero means no
      // limit.
      if (c_.frames > 0 && done >= c_.frames) break;
      const auto t0 = Clock::now();
      const bool got = reader.next(&frame, &err);
      tm.decode += seconds_since(t0);
      if (!got) {
        // A false next() with a message is an error, without one the end of the input. `done` is
        // also the zero-based index of the frame that failed.
        if (!err.empty()) {
          progress.clear();
          return fail(name(), {1, c_.in + ": frame " + std::to_string(done) + ": " + err});
        }
        break;
      }
      const std::string line = kit.frame_json(frame);
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      ++done;
      progress.update(done, total, seconds_since(t_start));
    }
    // Pushes out the buffered JSON before the summary goes to stderr, so the two keep their order
    // on a shared terminal.
    std::fflush(stdout);
    progress.clear();
    // Input that opens but yields no frame counts as a failure, not as an empty result.
    if (done == 0) return fail(name(), {1, c_.in + ": no frames"});
    const std::string head = summary_head(name(), done, seconds_since(t_start), tm);
    const std::string tail =
        reader.reads_sei() ? "" : " (" + reader.codec_name() + ": HDR SEI not read for this codec)";
    std::fprintf(stderr, "%s%s\n", head.c_str(), tail.c_str());
    return 0;
  }

 private:
  CommonOptions c_;
  DisplayOptions display_;
};

}  // namespace

std::unique_ptr<Command> make_probe_command() { return std::make_unique<ProbeCommand>(); }

}  // namespace nkvideo
