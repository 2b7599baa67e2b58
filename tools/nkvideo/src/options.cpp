/*
 * Registers options on a CLI11 app and stores their values in the structs the caller passes in.
 * The callbacks and bound variables hold plain pointers into those structs, which must therefore
 * stay alive and in place until the parse is over. A checked value passes from CLI11 to a lambda,
 * mostly on to take_whole_number(), and a non-empty message coming back is thrown by
 * add_checked_option(), which ends the parse.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace nkvideo {

CLI::Option* add_checked_option(CLI::App* app, const std::string& name, const TakeValue& take, const std::string& help,
                                const std::string& type_name) {
  CLI::Option* o = app->add_option_function<std::string>(
      name,
      [take](const std::string& value) {
        const std::string refused = take(value);
        if (!refused.empty()) throw CLI::ValidationError(refused);
      },
      help);
  // Runs the check at each occurrence instead of once after the parse, so "--crf 99 --crf 20" is
  // refused although 20 would have been the value kept.
  return o->type_name(type_name)->trigger_on_parse();
}

CLI::Option* add_ordered_flag(CLI::App* app, const std::string& name, const std::function<void()>& on,
                              const std::string& help) {
  // Without the trigger, callbacks run after the parse in the order of registration, and
  // "--hdr-display --sdr-display" would end on the HDR display because that flag is registered
  // second.
  return app->add_flag_callback(name, on, help)->trigger_on_parse();
}

void add_positionals(CLI::App* app, CommonOptions* c, bool with_out) {
  // Positionals fill in the order they are registered, so IN must come before OUT.
  app->add_option("IN", c->in, "input video or picture")->required();
  if (with_out) app->add_option("OUT", c->out, "output file or NAME%04d.png sequence")->required();
}

void add_common_options(CLI::App* app, CommonOptions* c) {
  add_checked_option(
      app, "--frames", [c](const std::string& v) { return take_whole_number("--frames", v, 1, 1L << 40, &c->frames); },
      "at most N frames", "N");
  app->add_flag("--quiet", c->quiet, "no progress line");
  app->add_option("--sheet", c->sheet, "contact sheet of the first, middle and last frame")->type_name("PNG");
  app->add_flag("--verbose", c->verbose, "the kits' log lines, FFmpeg's warnings");
  add_checked_option(
      app, "--stream", [c](const std::string& v) { return take_whole_number("--stream", v, 0, 1000, &c->stream); },
      "the video stream to read, counting video streams from 0 (default the first)", "N");
  app->add_flag("--lossless", c->lossless, "H.264 4:4:4, qp 0");
  add_checked_option(
      app, "--crf", [c](const std::string& v) { return take_whole_number("--crf", v, 0, 51, &c->crf); },
      "H.264 quality (default 18)", "N");
  add_checked_option(
      app, "--preset",
      [c](const std::string& v) -> std::string {
        // The comparison is exact: "Medium" is refused. Checking here stops a bad name before a
        // command runs.
        static const char* kPresets[] = {"ultrafast", "superfast", "veryfast", "faster",   "fast",
                                         "medium",    "slow",      "slower",   "veryslow", "placebo"};
        if (std::find(std::begin(kPresets), std::end(kPresets), v) == std::end(kPresets))
          return "--preset takes an x264 preset: ultrafast, superfast, veryfast, faster, fast, medium, slow, "
                 "slower, veryslow or placebo (got \"" +
                 v + "\")";
        c->preset = v;
        return "";
      },
      "x264 preset (default medium)", "NAME");
}

void add_output_options(CLI::App* app, CommonOptions* c) {
  app->add_flag("--no-audio", c->no_audio,
                "audio and subtitle streams left out (default: copied where the container "
                "takes them)");
}

void add_display_options(CLI::App* app, DisplayOptions* d) {
  add_checked_option(
      app, "--display-nits",
      [d](const std::string& v) {
        // Goes through a long because the field is unsigned; a refused value leaves the field
        // alone, and 0 keeps meaning that none was given.
        long n = 0;
        std::string refused = take_whole_number("--display-nits", v, 1, 10000, &n);
        if (refused.empty()) d->display_nits = static_cast<unsigned long>(n);
        return refused;
      },
      "peak of the display, cd/m2", "N");
  add_ordered_flag(
      app, "--sdr-display", [d] { d->sdr_display = true; }, "SDR display for the HDR Vivid curve");
  add_ordered_flag(
      app, "--hdr-display", [d] { d->sdr_display = false; }, "HDR display for the HDR Vivid curve");
}

std::string take_whole_number(const std::string& name, const std::string& value, long lo, long hi, long* out) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it, so an old error would otherwise refuse a
  // good number.
  errno = 0;
  const long x = std::strtol(value.c_str(), &end, 10);
  // An empty value needs its own test, since strtol reads it as 0 with nothing left over. "12x"
  // fails because the end pointer stops at the x. *out is written only once all tests pass.
  if (value.empty() || *end != 0 || errno != 0 || x < lo || x > hi)
    return name + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + " (got \"" +
           value + "\")";
  *out = x;
  return "";
}

bool parse_hex_colour(const std::string& value, unsigned* rgb) {
  std::string s = value;
  if (!s.empty() && s[0] == '#') s = s.substr(1);
  // Counted after one leading "#" is gone: "#00FF80" leaves six digits and gives 0x00FF80, which
  // is 65408.
  if (s.size() != 6) return false;
  // strtoul alone would accept a sign, blanks or a prefix, as in the six characters "0x12ab", so
  // each character is checked first.
  for (char ch : s)
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
  *rgb = static_cast<unsigned>(std::strtoul(s.c_str(), nullptr, 16));
  return true;
}

}  // namespace nkvideo
