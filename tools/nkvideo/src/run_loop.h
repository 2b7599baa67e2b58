// The loop every kit command runs: decode -> convert and upload -> kit -> read back -> composite
// and encode, frame by frame, with the progress line, Ctrl-C, the contact sheet and the summary
// line. What differs between the commands comes in through KitCommand: the kit stage and the
// output's settings, decided on the first frame. probe, which has no GPU stages, shares the
// progress line, Ctrl-C and the summary line.
//
// Each stage on its own thread with a small bounded queue before the next, so that the stages
// overlap and a clip of any length holds a few frames in memory; the calling thread becomes the GL
// thread for the kits (GpuSession) and does upload, the kit and read-back (pixel-pack buffers, a
// few frames in flight). The stage timings are seconds of work in each stage; they overlap.
#ifndef NK_TOOLS_NKVIDEO_RUN_LOOP_H
#define NK_TOOLS_NKVIDEO_RUN_LOOP_H

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert_guided.h"
#include "kits.h"
#include "media_in.h"
#include "nkvideo.h"
#include "options.h"

namespace nkvideo {

// A command that did not complete: its exit status (1 failed, 2 bad command line, 130
// interrupted) and the one line for stderr (without the "nkvideo COMMAND: " prefix).
struct Failure {
  int status = 1;
  std::string message;
};

// Prints "nkvideo COMMAND: message" on stderr; the failure's status.
int fail(const std::string& command, const Failure& f);

// SIGINT and SIGTERM set a flag the loops look at between frames.
void catch_interrupts();
bool interrupted();

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0);

// Seconds spent in each stage of the loop.
struct Timings {
  double decode = 0, upload = 0, kit = 0, readback = 0, encode = 0;
};

// "nkvideo COMMAND: N frames in S s (F fps): decode ..., encode S s": the summary line without
// its tail; records the figures for last_run_stats().
std::string summary_head(const std::string& command, long frames, double seconds, const Timings& t);
void reset_last_run();

// The frame count the progress line counts down: --frames, capped by the reader's estimate.
long frames_to_do(const CommonOptions& c, long estimate);

// The progress line on stderr, when it is a terminal and not --quiet.
class Progress {
 public:
  Progress(const std::string& command, bool enabled);
  void update(long done, long total, double elapsed);
  void clear();

 private:
  std::string command_;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point last_;
};

// What a kit command decides once it has seen the first frame.
struct Setup {
  std::unique_ptr<KitStage> stage;
  std::vector<uint8_t> background;  // --over: RGBA at output size to composite the output over
  AVColorPrimaries primaries = AVCOL_PRI_BT709;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_BT709;
  std::string description;                         // settings, for the sheet's caption
  std::string note;                                // the one setting worth a word in the summary line
  ChromaUpsample chroma = ChromaUpsample::kPlain;  // 4:2:0 input's chroma for the kit (convert_guided.h)
};

// What the loop asks of a kit command.
class KitCommand {
 public:
  virtual ~KitCommand() = default;
  // The output keeps the kit's alpha (it chooses the encoding).
  virtual bool wants_alpha() const = 0;
  // The kit stage and the output's settings for a stream whose first frame is `first`; false
  // with the failure.
  virtual bool setup(const DecodedFrame& first, Setup* setup, Failure* f) = 0;
  // The engine configuration of an upscale run, which makes the contact sheet the upscale sheet
  // (sheet.h); empty for the other commands.
  virtual std::string sheet_engine_config() const { return ""; }
  // A line for stderr after the summary of a completed run, or empty.
  virtual std::string closing_note() const { return ""; }
};

// Runs c.in through the command's kit into c.out; the exit status.
int run_kit(const CommonOptions& c, KitCommand& command);

}  // namespace nkvideo

#endif
