// The command line, through CLI11: the options every command takes, the display options of probe
// and tonemap, and options whose value the tool checks itself so that a refused value is named
// in the tool's words. Each command registers its options on its own CLI11 subcommand (see
// commands.h); a refused command line exits with status 2.
#ifndef NK_TOOLS_NKVIDEO_OPTIONS_H
#define NK_TOOLS_NKVIDEO_OPTIONS_H

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace nkvideo {

// The positional arguments and the options of every command.
struct CommonOptions {
  std::string command;    // probe, tonemap, key, upscale
  std::string in, out;    // out: empty for probe
  std::string sheet;      // --sheet PNG; empty: none
  long frames = -1;       // --frames N, 1 to 2^40; -1: all
  bool quiet = false;     // --quiet: no progress line
  bool verbose = false;   // --verbose: the kits' log lines and FFmpeg's warnings
  long stream = -1;       // --stream N: the video stream read, counting video streams from 0; -1: the first
  bool no_audio = false;  // --no-audio: audio and subtitle streams not copied
  // H.264 output.
  bool lossless = false;          // --lossless: 4:4:4, qp 0
  long crf = 18;                  // --crf N, 0 to 51
  std::string preset = "medium";  // --preset NAME, an x264 preset
};

// The display of the HDR Vivid curve (probe, tonemap).
struct DisplayOptions {
  unsigned long display_nits = 0;  // --display-nits N, 1 to 10000; 0: the kit's default
  bool sdr_display = true;         // --sdr-display (default) or --hdr-display, the last given
};

// An option taking a value that `take` checks and stores: it returns "" when it takes the value,
// otherwise the message (CLI::ValidationError, status 2). Each occurrence is checked in
// command-line order; the last one given counts.
using TakeValue = std::function<std::string(const std::string& value)>;
CLI::Option* add_checked_option(CLI::App* app, const std::string& name, const TakeValue& take, const std::string& help,
                                const std::string& type_name);

// A flag whose effect is applied when it is seen, so that of two opposite flags the last counts.
CLI::Option* add_ordered_flag(CLI::App* app, const std::string& name, const std::function<void()>& on,
                              const std::string& help);

// IN, and OUT when `with_out`; both required.
void add_positionals(CLI::App* app, CommonOptions* c, bool with_out);
// --frames, --quiet, --sheet, --verbose, --stream, --lossless, --crf, --preset.
void add_common_options(CLI::App* app, CommonOptions* c);
// --no-audio (the commands that write a video).
void add_output_options(CLI::App* app, CommonOptions* c);
// --display-nits, --sdr-display, --hdr-display.
void add_display_options(CLI::App* app, DisplayOptions* d);

// "" and *out set when `value` is a whole number in [lo, hi]; otherwise the message naming `name`.
std::string take_whole_number(const std::string& name, const std::string& value, long lo, long hi, long* out);
// RRGGBB or #RRGGBB.
bool parse_hex_colour(const std::string& value, unsigned* rgb);

}  // namespace nkvideo

#endif
