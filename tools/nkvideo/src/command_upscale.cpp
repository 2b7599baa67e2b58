// nkvideo upscale IN OUT: super-resolution through the SR kit in texture mode, with its worker
// and the enhancement engine; the engine configuration written by the tool or given (--config).
#include <unistd.h>

#include "commands.h"
#include "convert.h"
#include "kits.h"
#include "options.h"
#include "run_loop.h"

namespace nkvideo {

namespace {

// run() must settle us_ (scale and configuration path) before it enters run_kit, because setup()
// and sheet_engine_config() only read it.
class UpscaleCommand : public Command, public KitCommand {
 public:
  const char* name() const override { return "upscale"; }

  void add_options(CLI::App* app) override {
    c_.command = name();
    add_positionals(app, &c_, true);
    add_common_options(app, &c_);
    add_output_options(app, &c_);
    add_checked_option(
        app, "--scale",
        [this](const std::string& v) -> std::string {
          // The comparison lets through one-character strings only, so the subtraction below is
          // exact: '4' - '0' is 4.
          if (v != "2" && v != "4") return "--scale takes 2 or 4 (got \"" + v + "\")";
          scale_ = v[0] - '0';
          return "";
        },
        "output = scale x input (default 2, or the configuration's)", "2|4");
    app->add_option("--config", config_, "engine configuration, checked with the engine first")->type_name("INI");
  }

  int run() override {
    std::string err;
    std::string temp_config;
    if (!config_.empty()) {
      int config_scale = 0;
      if (!engine_config_scale(config_, &config_scale, &err)) return fail(name(), {1, err});
      // scale_ is 0 when the option is absent, and the configuration's scale then applies
      // unopposed. With --scale 4 and a configuration for 2 the command stops with status 2, a bad
      // command line, instead of choosing one of them.
      if (scale_ && scale_ != config_scale)
        return fail(name(), {2, "--scale " + std::to_string(scale_) + " differs from the scale " +
                                    std::to_string(config_scale) + " of " + config_});
      us_.scale = config_scale;
      us_.config_path = config_;
    } else {
      us_.scale = scale_ ? scale_ : 2;
      // An empty path is the sign of failure, with the reason in err.
      temp_config = write_engine_config(us_.scale, &err);
      if (temp_config.empty()) return fail(name(), {1, err});
      us_.config_path = temp_config;
    }
    // The status is kept so that the temporary configuration can be removed after the loop has
    // ended, whether it succeeded or not. With --config, temp_config stays empty and the user's
    // own file is left in place.
    const int r = run_kit(c_, *this);
    if (!temp_config.empty()) unlink(temp_config.c_str());
    return r;
  }

  bool wants_alpha() const override { return false; }
  std::string sheet_engine_config() const override { return us_.config_path; }

  bool setup(const DecodedFrame& first, Setup* s, Failure* fl) override {
    // For example, 4096x2160 at scale 2 gives 8192x4320 and passes, while 3840x2160 at scale 4
    // gives 15360x8640 and is refused. The check comes before the stage is made.
    const long ow = static_cast<long>(first.frame->width) * us_.scale,
               oh = static_cast<long>(first.frame->height) * us_.scale;
    if (ow > 8192 || oh > 8192) {
      *fl = {1, c_.in + ": output " + std::to_string(ow) + "x" + std::to_string(oh) +
                    " exceeds the enhancement engine's limit of 8192 a side"};
      return false;
    }
    s->stage = std::make_unique<UpscaleStage>(us_);
    // The output keeps the source's colour tags. An unspecified tag is not copied, so the value
    // already in Setup stands.
    if (first.frame->color_primaries != AVCOL_PRI_UNSPECIFIED) s->primaries = first.frame->color_primaries;
    if (first.frame->color_trc != AVCOL_TRC_UNSPECIFIED) s->transfer = first.frame->color_trc;
    s->description = "scale x" + std::to_string(us_.scale) + "; engine configuration " +
                     (config_.empty() ? std::string("built in (the engine's defaults)") : config_) + "; input " +
                     describe(interpret_frame(first.frame));
    return true;
  }

 private:
  CommonOptions c_;
  int scale_ = 0;       // --scale; 0: not given
  std::string config_;  // --config INI; empty: written by the tool
  UpscaleSettings us_;
};

}  // namespace

std::unique_ptr<Command> make_upscale_command() { return std::make_unique<UpscaleCommand>(); }

}  // namespace nkvideo
