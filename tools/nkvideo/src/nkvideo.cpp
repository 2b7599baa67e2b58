/*
 * Turns the argument list into one run of a command and an exit status. Each command registers its
 * options on a CLI11 subcommand of its own, the parse walks the arguments, and the command whose
 * subcommand was given then runs, its return value becoming the status. A parse that throws ends
 * the call before a command runs: help prints the usage to stdout with status 0, and a refusal
 * goes through refuse() to stderr with status 2.
 */
#include "nkvideo.h"

extern "C" {
#include <libavutil/log.h>
}

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "run_loop.h"

namespace nkvideo {

namespace {

constexpr const char* kUsage =
    "usage: nkvideo COMMAND IN [OUT] [options]\n"
    "\n"
    "  probe IN                 one JSON object per frame: size, format, colour tags, HDR SEI\n"
    "      [--display-nits N] [--sdr-display|--hdr-display]   display of the HDR Vivid curve shown\n"
    "  tonemap IN OUT           HDR to SDR through the HDR kit; H.264 BT.709\n"
    "      [--content auto|pq|hlg|vivid] [--display-nits N] [--sdr-display|--hdr-display]\n"
    "      [--tone-mapping hable|bt2390] (PQ, HLG: hable, the default; bt2390, from the stream's peak)\n"
    "  key IN OUT               chroma key through the keying kit\n"
    "      [--key auto|RRGGBB] [--no-shrink] [--fine-matte] [--over RRGGBB|IMAGE]\n"
    "      [--chroma-upsample guided|plain] (4:2:0 chroma: guided by luma, the default with --fine-matte;\n"
    "      plain bilinear, the default otherwise)\n"
    "      OUT: .mov (ProRes 4444 with alpha), .webm (VP9 with alpha), NAME%04d.png;\n"
    "      with --over, H.264 in any container that takes it\n"
    "  upscale IN OUT           super-resolution through the SR kit and its engine\n"
    "      [--scale 2|4] [--config INI]\n"
    "\n"
    "every command: [--frames N] [--quiet] [--sheet PNG] [--verbose] (the kits' log lines, FFmpeg's warnings)\n"
    "               [--stream N] (the video stream read, counting video streams from 0; default the first)\n"
    "tonemap, key, upscale: audio and subtitles copied where the container takes them; [--no-audio]\n"
    "H.264 output: [--crf N] (default 18) [--preset NAME] (default medium) [--lossless] (4:4:4, qp 0)\n"
    "any OUT may be a PNG (one picture) or a NAME%04d.png sequence\n";

// A lone "-" does not count as an option; the size test also keeps arg[0] from being read on an
// empty argument.
bool is_option(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// Picks the wording in refuse(): Other keeps CLI11's own text, the rest are reworded.
enum class Refused { Positionals, Extras, MissingValue, Other };

// The one line for a command line CLI11 refused (status 2), in the tool's words where it has them.
int refuse(const CLI::App& app, const std::vector<std::string>& argv, Refused why, const std::string& what) {
  const CLI::App* sub = nullptr;
  // The empty filter lists every registered subcommand, parsed or not, which matters because the
  // parse has just failed. argv[0] exists here: nkvideo_main() returns early on an empty list.
  for (const CLI::App* s : app.get_subcommands({}))
    if (s->get_name() == argv[0]) sub = s;
  if (!sub) {
    if (is_option(argv[0]))
      std::fputs(kUsage, stderr);
    else
      std::fprintf(stderr, "nkvideo: unknown command \"%s\" (probe, tonemap, key, upscale; see nkvideo --help)\n",
                   argv[0].c_str());
    return 2;
  }
  const std::string& name = sub->get_name();
  // A command registered without OUT is described as taking IN alone.
  const std::string takes =
      name + " takes " + (sub->get_option_no_throw("OUT") ? "IN OUT" : "IN") + " (see nkvideo --help)";
  std::string line = what;
  if (why == Refused::Positionals) line = takes;
  if (why == Refused::Extras) {
    // What CLI11 could not place. Only the first leftover decides: "--foo" is named as an unknown
    // option, while a surplus file name gets the "takes" line.
    const std::vector<std::string> extra = sub->remaining();
    line = !extra.empty() && is_option(extra[0])
               ? "unknown option " + extra[0] + " for " + name + " (see nkvideo --help)"
               : takes;
  }
  // Keeps the option name in front of the colon, so "--crf: 1 required N missing" becomes "--crf
  // needs a value".
  if (why == Refused::MissingValue) line = what.substr(0, what.find(':')) + " needs a value";
  std::fprintf(stderr, "nkvideo %s: %s\n", name.c_str(), line.c_str());
  return 2;
}

}  // namespace

int nkvideo_main(const std::vector<std::string>& argv) {
  reset_last_run();
  catch_interrupts();
  // FFmpeg's log level is global to the process, so each call sets it again whatever an earlier
  // one left.
  av_log_set_level(AV_LOG_ERROR);
  if (argv.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  CLI::App app("runs a kit of this project on a real video file", "nkvideo");
  app.set_help_flag("--help", "this text");
  // Has to come before the subcommands are added, because they copy these defaults on creation.
  // With it "--crf 18 --crf 20" ends at 20 instead of being refused as a repeat.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.require_subcommand(0, 1);
  // Owns the commands until the function returns: their options are registered on app, and run()
  // is called after the parse.
  std::vector<std::unique_ptr<Command>> commands;
  commands.push_back(make_probe_command());
  commands.push_back(make_tonemap_command());
  commands.push_back(make_key_command());
  commands.push_back(make_upscale_command());
  for (const auto& c : commands) c->add_options(app.add_subcommand(c->name()));
  // Extras are allowed so that "help tonemap" prints the usage instead of being refused.
  CLI::App* help = app.add_subcommand("help", "this text")->allow_extras();

  // parse() also consumes the vector it is given; argv stays whole for refuse(), which looks up
  // argv[0].
  std::vector<std::string> reversed(argv.rbegin(), argv.rend());  // CLI11 takes the arguments last first
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::fputs(kUsage, stdout);
    return 0;
  } catch (const CLI::RequiredError& e) {
    return refuse(app, argv, Refused::Positionals, e.what());
  } catch (const CLI::ExtrasError& e) {
    return refuse(app, argv, Refused::Extras, e.what());
  } catch (const CLI::ArgumentMismatch& e) {
    const std::string what = e.what();
    // CLI11 throws the same type for too few and too many values, so the text has to tell them
    // apart.
    return refuse(app, argv, what.find(" missing") != std::string::npos ? Refused::MissingValue : Refused::Other, what);
  } catch (const CLI::ParseError& e) {
    // ParseError is the base of the types caught above, so this clause must stay last. The
    // messages of add_checked_option() arrive here and are printed as they are.
    return refuse(app, argv, Refused::Other, e.what());
  }
  if (help->parsed()) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  for (const auto& c : commands) {
    if (app.got_subcommand(c->name())) return c->run();
  }
  // Reached when the parse succeeded without a command, which the minimum of 0 in
  // require_subcommand() permits.
  std::fputs(kUsage, stderr);
  return 2;
}

// Drops the program name: "nkvideo probe a.mp4" is passed on as {"probe", "a.mp4"}.
int nkvideo_main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return nkvideo_main(args);
}

}  // namespace nkvideo
