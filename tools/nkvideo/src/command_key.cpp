// nkvideo key IN OUT: chroma key through the keying kit in texture mode; ProRes 4444 or VP9 with
// alpha, a PNG sequence, or composited over a colour or a picture (--over) into H.264.
extern "C" {
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "commands.h"
#include "convert.h"
#include "convert_guided.h"
#include "kits.h"
#include "media_in.h"
#include "options.h"
#include "run_loop.h"

namespace nkvideo {

namespace {

// A background picture filling w x h: scaled to cover it and centred (the overflow cropped).
bool load_background(const std::string& path, int w, int h, std::vector<uint8_t>* out, std::string* error) {
  // Opens the picture with the same reader as the video input and takes its first frame.
  MediaReader r;
  if (!r.open(path, error)) return false;
  DecodedFrame f;
  if (!r.next(&f, error)) {
    // next() can return false with no message when the input simply ends, so one is supplied here.
    if (error->empty()) *error = path + ": no picture";
    return false;
  }
  FrameToTexture conv;
  std::vector<uint8_t> rgba;
  if (!conv.convert(f.frame, TextureFormat::RGBA8, &rgba, error)) return false;
  const int sw = f.frame->width, sh = f.frame->height;
  // The larger ratio makes the picture cover both sides. A 4000x3000 picture for 1920x1080 has
  // ratios 0.48 and 0.36; 0.48 keeps the full width and 1080 / 0.48 = 2250 rows, starting at row
  // 375.
  const double scale = std::max(static_cast<double>(w) / sw, static_cast<double>(h) / sh);
  // The crop is taken in source pixels before scaling. Clamping keeps rounding from giving an
  // empty crop or one larger than the picture.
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
  // The crop is only a pointer to its first pixel; the stride stays that of the full source row,
  // so the cut-off columns are stepped over.
  const uint8_t* src[4] = {rgba.data() + (static_cast<size_t>(y0) * sw + x0) * 4, nullptr, nullptr, nullptr};
  const int src_stride[4] = {sw * 4, 0, 0, 0};
  uint8_t* dst[4] = {out->data(), nullptr, nullptr, nullptr};
  const int dst_stride[4] = {w * 4, 0, 0, 0};
  sws_scale(sws, src, src_stride, 0, ch, dst, dst_stride);
  sws_freeContext(sws);
  return true;
}

// Acts in two roles: Command gives the name, options and run(), while KitCommand gives run_kit()
// the callbacks setup() and wants_alpha(). Options are parsed into the members first, and setup()
// reads them once the first frame is known.
class KeyCommand : public Command, public KitCommand {
 public:
  const char* name() const override { return "key"; }

  void add_options(CLI::App* app) override {
    c_.command = name();
    add_positionals(app, &c_, true);
    add_common_options(app, &c_);
    add_output_options(app, &c_);
    add_checked_option(
        app, "--key",
        [this](const std::string& v) -> std::string {
          if (v == "auto") {
            ks_.auto_key = true;
          } else if (parse_hex_colour(v, &ks_.key_rgb)) {
            ks_.auto_key = false;
          } else {
            return "--key takes auto or a colour RRGGBB (got \"" + v + "\")";
          }
          return "";
        },
        "key colour (default auto: estimated by the kit on the first frames)", "auto|RRGGBB");
    app->add_flag_callback(
        "--no-shrink", [this] { ks_.shrink = false; }, "matte not eroded");
    app->add_flag_callback(
        "--fine-matte", [this] { ks_.fine_matte = true; }, "the kit's fine matte");
    add_checked_option(
        app, "--chroma-upsample",
        [this](const std::string& v) -> std::string {
          ChromaUpsample c;
          if (!parse_chroma_upsample(v, &c)) return "--chroma-upsample takes guided or plain (got \"" + v + "\")";
          chroma_ = c;
          // Lets setup() tell an explicit "plain" from the default, which depends on --fine-matte.
          chroma_given_ = true;
          return "";
        },
        "4:2:0 chroma for the kit: guided by luma or plain bilinear (default guided with --fine-matte, "
        "plain otherwise)",
        "guided|plain");
    app->add_option("--over", over_, "composite over a colour or a picture, into H.264")->type_name("RRGGBB|IMAGE");
  }

  int run() override { return run_kit(c_, *this); }

  bool wants_alpha() const override { return over_.empty(); }

  // Turns the options and the first decoded frame into the background, chroma mode, stage and
  // description of the run. The background is built at the size of that frame.
  bool setup(const DecodedFrame& first, Setup* s, Failure* fl) override {
    const int w = first.frame->width, h = first.frame->height;
    unsigned bg_rgb = 0;
    std::string err;
    std::string over_text;
    if (!over_.empty()) {
      struct stat st;
      // An existing file wins over a colour, so a picture named 00FF00 is loaded as a picture.
      // Text that is neither goes on to load_background(), whose error is then reported.
      if (stat(over_.c_str(), &st) != 0 && parse_hex_colour(over_, &bg_rgb)) {
        s->background.resize(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < s->background.size(); i += 4) {
          // 0x3366CC gives the bytes 0x33, 0x66 and 0xCC; the casts drop the higher bits.
          s->background[i] = static_cast<uint8_t>(bg_rgb >> 16);
          s->background[i + 1] = static_cast<uint8_t>(bg_rgb >> 8);
          s->background[i + 2] = static_cast<uint8_t>(bg_rgb);
          s->background[i + 3] = 255;
        }
        over_text = "; over colour " + over_;
      } else if (!load_background(over_, w, h, &s->background, &err)) {
        *fl = {1, "--over: " + err};
        return false;
      } else {
        over_text = "; over " + over_;
      }
    }
    // An explicit --chroma-upsample wins; otherwise the fine matte selects guided.
    const ChromaUpsample chroma = chroma_given_    ? chroma_
                                  : ks_.fine_matte ? ChromaUpsample::kGuided
                                                   : ChromaUpsample::kPlain;
    s->chroma = chroma;
    // Guided can be asked for and still not apply to this pixel format; the description then says
    // plain and why.
    const bool guided = chroma == ChromaUpsample::kGuided && guided_chroma_applies(first.frame, TextureFormat::RGBA8);
    const AVPixFmtDescriptor* pd = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(first.frame->format));
    // A log2 shift above zero means chroma is stored at reduced size: 4:2:0 has 1 and 1, 4:4:4 has
    // 0 and 0. RGB and full-size chroma get no chroma text.
    const bool subsampled = pd && !(pd->flags & AV_PIX_FMT_FLAG_RGB) && (pd->log2_chroma_w || pd->log2_chroma_h);
    std::string chroma_text;
    if (guided) {
      chroma_text = "; chroma guided by luma";
      s->note = "4:2:0 chroma guided by luma";
    } else if (subsampled) {
      chroma_text = chroma == ChromaUpsample::kGuided ? "; chroma plain (not a 4:2:0 input the guided upsampling takes)"
                                                      : "; chroma plain";
      s->note = "chroma plain";
    }
    s->stage = std::make_unique<KeyStage>(ks_);
    // Untagged input leaves the values already in Setup untouched.
    if (first.frame->color_primaries != AVCOL_PRI_UNSPECIFIED) s->primaries = first.frame->color_primaries;
    if (first.frame->color_trc != AVCOL_TRC_UNSPECIFIED) s->transfer = first.frame->color_trc;
    char key[16];
    // The mask limits the output to six digits, so it fits the buffer; green prints as 00FF00.
    std::snprintf(key, sizeof(key), "%06X", ks_.key_rgb & 0xFFFFFF);
    s->description = std::string("key ") + (ks_.auto_key ? "auto (estimated on the first frames)" : key) +
                     // The fine matte is never eroded, whatever --no-shrink says.
                     (ks_.fine_matte ? "; fine matte (not eroded)"
                      : ks_.shrink   ? "; matte eroded"
                                     : "; matte not eroded") +
                     chroma_text + over_text + "; input " + describe(interpret_frame(first.frame));
    return true;
  }

 private:
  CommonOptions c_;
  KeySettings ks_;
  std::string over_;                                // --over: RRGGBB or a picture file
  ChromaUpsample chroma_ = ChromaUpsample::kPlain;  // --chroma-upsample
  bool chroma_given_ = false;
};

}  // namespace

std::unique_ptr<Command> make_key_command() { return std::make_unique<KeyCommand>(); }

}  // namespace nkvideo
