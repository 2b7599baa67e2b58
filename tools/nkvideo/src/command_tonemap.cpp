// nkvideo tonemap IN OUT: HDR (PQ, HLG, HDR Vivid) to SDR through the HDR kit in texture mode;
// H.264 BT.709 (or PNG).
extern "C" {
#include <libavutil/pixdesc.h>
}

#include <tonekit/HdrRenderCommon.h>
#include "commands.h"
#include "convert.h"
#include "kits.h"
#include "options.h"
#include "run_loop.h"

namespace nkvideo {

namespace {

// Only the first component is looked at: a 10-bit luma plane gives true, an 8-bit one false. An
// unknown format has no descriptor and counts as 8-bit.
bool is_hdr_depth(const AVFrame* f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  return d && d->comp[0].depth > 8;
}

// One object plays both roles: the command line fills its members, then run() passes the object
// itself to run_kit, which calls back into the KitCommand half. setup() depends on the options
// having been parsed by then.
class TonemapCommand : public Command, public KitCommand {
 public:
  const char* name() const override { return "tonemap"; }

  void add_options(CLI::App* app) override {
    c_.command = name();
    add_positionals(app, &c_, true);
    add_common_options(app, &c_);
    add_output_options(app, &c_);
    add_display_options(app, &display_);
    // The callback returns an empty string to accept a value and the error text to refuse it. The
    // comparison is exact, so "PQ" in capitals is refused.
    add_checked_option(
        app, "--content",
        [this](const std::string& v) -> std::string {
          if (v == "auto")
            content_ = ContentChoice::Auto;
          else if (v == "pq")
            content_ = ContentChoice::PQ;
          else if (v == "hlg")
            content_ = ContentChoice::HLG;
          else if (v == "vivid")
            content_ = ContentChoice::Vivid;
          else
            return "--content takes auto, pq, hlg or vivid (got \"" + v + "\")";
          return "";
        },
        "content type (default auto: from the first frame)", "auto|pq|hlg|vivid");
    add_checked_option(
        app, "--tone-mapping",
        [this](const std::string& v) -> std::string {
          if (v == "hable")
            tone_mapping_ = nk_hdrkit::TONE_MAPPING_HABLE;
          else if (v == "bt2390")
            tone_mapping_ = nk_hdrkit::TONE_MAPPING_BT2390;
          else
            return "--tone-mapping takes hable or bt2390 (got \"" + v + "\")";
          return "";
        },
        "PQ and HLG tone mapping (default hable; bt2390: the BT.2390 EETF from the stream's peak)", "hable|bt2390");
  }

  int run() override { return run_kit(c_, *this); }

  bool wants_alpha() const override { return false; }

  // Settles the content type, texture format and output tags from the options and the first frame
  // alone; later frames don't change the choice. On failure *fl is filled, false is returned and
  // no stage is created.
  bool setup(const DecodedFrame& first, Setup* s, Failure* fl) override {
    ToneSettings ts;
    ts.display_nits = display_.display_nits;
    ts.sdr_display = display_.sdr_display;
    ts.tone_mapping = tone_mapping_;
    const AVColorTransferCharacteristic trc = first.frame->color_trc;
    const bool vivid_seen = !first.sei.hdr_vivid.empty();
    std::string why;
    switch (content_) {
      case ContentChoice::PQ:
        ts.content_type = nk_hdrkit::PQ;
        // Keeps the stream's HDR Vivid metadata away from the stage, so that a forced type is not
        // overridden by what the frames carry.
        ts.pass_vivid = false;
        why = vivid_seen ? "PQ (--content pq; the stream's HDR Vivid metadata not used)" : "PQ (--content pq)";
        break;
      case ContentChoice::HLG:
        ts.content_type = nk_hdrkit::HLG;
        ts.pass_vivid = false;
        why = vivid_seen ? "HLG (--content hlg; the stream's HDR Vivid metadata not used)" : "HLG (--content hlg)";
        break;
      // A forced vivid does not ask whether frame 0 has the metadata. If the stage ends up drawing
      // PQ for lack of it, closing_note() says so at the end.
      case ContentChoice::Vivid:
        ts.content_type = nk_hdrkit::HDR_VIVID;
        why = "HDR Vivid (--content vivid)";
        break;
      case ContentChoice::Auto:
        // HLG has to be tested before vivid_seen: an HLG stream that also carries HDR Vivid
        // metadata must land here and not in the next branch.
        if (trc == AVCOL_TRC_ARIB_STD_B67) {
          // The kit's HDR Vivid curve works on PQ signals only.
          ts.content_type = nk_hdrkit::HLG;
          ts.pass_vivid = false;
          why = "HLG (transfer arib-std-b67)";
        } else if (trc == AVCOL_TRC_SMPTE2084 || vivid_seen) {
          ts.content_type = vivid_seen ? nk_hdrkit::HDR_VIVID : nk_hdrkit::PQ;
          why = vivid_seen ? "HDR Vivid (HDR Vivid metadata in frame 0)" : "PQ (transfer smpte2084)";
        } else {
          // The name can be null for a value libavutil doesn't know, and a std::string must not be
          // built from null.
          const char* trc_name = av_color_transfer_name(trc);
          *fl = {1, c_.in + ": transfer " + std::string(trc_name ? trc_name : "unknown") +
                        " is neither PQ nor HLG and frame 0 has no HDR Vivid metadata; use --content pq|hlg|vivid to "
                        "say what it is"};
          return false;
        }
        break;
    }
    // A source deeper than 8 bits gets ten bits per channel, so its codes are not cut to 8 before
    // the tone curve.
    ts.input = is_hdr_depth(first.frame) ? TextureFormat::RGB10A2 : TextureFormat::RGBA8;
    auto stage = std::make_unique<ToneStage>(ts);
    // The plain pointer has to be taken before the move, which leaves the local unique_ptr empty.
    stage_ = stage.get();
    s->stage = std::move(stage);
    s->primaries = AVCOL_PRI_BT709;
    s->transfer = AVCOL_TRC_BT709;
    // Used for the description only; ts.display_nits goes to the stage as given. Zero means no
    // value was given, and the text then shows 100 for an SDR display and 500 otherwise.
    const unsigned long nits = ts.display_nits ? ts.display_nits : (ts.sdr_display ? 100 : 500);
    s->note = "content " + why;
    // The display kind only shapes the HDR Vivid curve.
    const bool vivid_curve = ts.content_type == nk_hdrkit::HDR_VIVID;
    s->description =
        "content " + why + (tone_mapping_ == nk_hdrkit::TONE_MAPPING_BT2390 ? ", BT.2390" : "") + "; display " +
        std::to_string(nits) + " cd/m2" +
        (vivid_curve ? std::string(" (") + (ts.sdr_display ? "SDR" : "HDR") + " display for the HDR Vivid curve)"
                     : std::string()) +
        "; input texture " + (ts.input == TextureFormat::RGB10A2 ? "RGB10_A2" : "RGBA8") + " of the " +
        describe(interpret_frame(first.frame)) + " R'G'B' codes; output BT.709";
    return true;
  }

  std::string closing_note() const override {
    // stage_ is still null when setup() was not reached or failed, and the note is then empty.
    return stage_ && stage_->drew_vivid_as_pq() ? "no HDR Vivid metadata in the stream; frames were drawn as PQ" : "";
  }

 private:
  CommonOptions c_;
  DisplayOptions display_;
  ContentChoice content_ = ContentChoice::Auto;
  int tone_mapping_ = nk_hdrkit::TONE_MAPPING_HABLE;
  const ToneStage* stage_ = nullptr;  // owned by the loop's Setup, alive until run_kit returns
};

}  // namespace

std::unique_ptr<Command> make_tonemap_command() { return std::make_unique<TonemapCommand>(); }

}  // namespace nkvideo
