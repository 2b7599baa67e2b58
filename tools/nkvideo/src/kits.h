// The three kits as stages of the tool, each driven in texture mode through its host class the way
// an application drives it: constructed on the GL thread over the input texture (no window, no
// Java object), given the output texture, the output and video sizes and its settings, then one
// draw call per frame into the output texture.
//
// All calls on the thread whose GL context is current (GpuSession).
#ifndef NK_TOOLS_NKVIDEO_KITS_H
#define NK_TOOLS_NKVIDEO_KITS_H

#include <memory>
#include <string>

#include "convert.h"
#include "sei_reader.h"

namespace nk_hdrkit {
class HdrRenderAndroid;
}
namespace nk_vlkit {
class VezorerIrarAndroid;
}

namespace nkvideo {

class KitStage {
 public:
  virtual ~KitStage() = default;
  virtual const char* name() const = 0;
  virtual TextureFormat input_format() const { return TextureFormat::RGBA8; }
  virtual void output_size(int in_w, int in_h, int* out_w, int* out_h) const {
    *out_w = in_w;
    *out_h = in_h;
  }
  // Creates the host over texture `in` (in_w x in_h), drawing into `out`.
  virtual bool start(unsigned in, unsigned out, int in_w, int in_h, std::string* error) = 0;
  // The SEI payloads of the frame about to be drawn.
  virtual void before_frame(const AccessUnitSei& /*sei*/) {}
  virtual bool draw(std::string* error) = 0;

  // Several instances, each on its own GL context, may draw alternate frames when a frame's output
  // depends on that frame and on the settings the SEI before it made, not on earlier frames drawn:
  // another() gives a fresh instance with the same settings then, null otherwise.
  virtual std::unique_ptr<KitStage> another() const { return nullptr; }
  // From a frame with this SEI on, every frame goes to the first instance (the kit starts carrying
  // state from frame to frame).
  virtual bool keeps_state_from(const AccessUnitSei& /*sei*/) const { return false; }
  // The settings part of the SEI of a frame that another instance draws.
  virtual void skip_frame(const AccessUnitSei& /*sei*/) {}
};

// ---- HDR kit

enum class ContentChoice { Auto, PQ, HLG, Vivid };

struct ToneSettings {
  int content_type = 0;            // nk_hdrkit::ContentType to start with
  bool pass_vivid = true;          // hand HDR Vivid payloads to the kit (it then switches to HDR Vivid)
  unsigned long display_nits = 0;  // set_max_display_luminance; 0: the kit's default
  bool sdr_display = true;         // the target display of the HDR Vivid curve
  int tone_mapping = 0;            // nk_hdrkit::ToneMapping of PQ and HLG
  TextureFormat input = TextureFormat::RGB10A2;
};

class ToneStage : public KitStage {
 public:
  explicit ToneStage(const ToneSettings& s);
  ~ToneStage() override;
  const char* name() const override { return "tonemap"; }
  TextureFormat input_format() const override { return settings_.input; }
  bool start(unsigned in, unsigned out, int in_w, int in_h, std::string* error) override;
  void before_frame(const AccessUnitSei& sei) override;
  bool draw(std::string* error) override;
  // PQ and HLG with Hable: each frame on its own. HDR Vivid keeps one record for the stream and
  // BT.2390 may measure the peak over the frames, so those stay on one instance.
  std::unique_ptr<KitStage> another() const override;
  bool keeps_state_from(const AccessUnitSei& sei) const override;
  void skip_frame(const AccessUnitSei& sei) override;

  // HDR Vivid was asked for, but no payload came: the kit drew every frame as PQ.
  bool drew_vivid_as_pq() const;

 private:
  ToneSettings settings_;
  std::unique_ptr<nk_hdrkit::HdrRenderAndroid> host_;
  long vivid_payloads_ = 0;  // handed to the kit
};

// ---- keying kit

struct KeySettings {
  bool auto_key = true;
  unsigned key_rgb = 0x00FF00;
  bool shrink = true;
  bool fine_matte = false;
};

class KeyStage : public KitStage {
 public:
  explicit KeyStage(const KeySettings& s);
  ~KeyStage() override;
  const char* name() const override { return "key"; }
  bool start(unsigned in, unsigned out, int in_w, int in_h, std::string* error) override;
  bool draw(std::string* error) override;

 private:
  KeySettings settings_;
  std::unique_ptr<nk_vlkit::VezorerIrarAndroid> host_;
};

// ---- super-resolution kit

struct UpscaleSettings {
  std::string config_path;  // engine configuration (INI)
  int scale = 2;            // output = scale x input; must match the configuration's scale
  int engine_wait_ms = 30000;
};

// Checks a configuration with the engine itself and reads its scale (by upscaling a 2 x 2 frame);
// false with the engine's reason.
bool engine_config_scale(const std::string& path, int* scale, std::string* error);
// Writes a configuration with the given scale (bilinear) to a new temporary file; its path, or empty.
std::string write_engine_config(int scale, std::string* error);

class UpscaleHost;

class UpscaleStage : public KitStage {
 public:
  explicit UpscaleStage(const UpscaleSettings& s);
  ~UpscaleStage() override;
  const char* name() const override { return "upscale"; }
  void output_size(int in_w, int in_h, int* out_w, int* out_h) const override {
    *out_w = in_w * settings_.scale;
    *out_h = in_h * settings_.scale;
  }
  bool start(unsigned in, unsigned out, int in_w, int in_h, std::string* error) override;
  bool draw(std::string* error) override;
  // The engine scales each frame on its own (its configuration is its only state).
  std::unique_ptr<KitStage> another() const override { return std::make_unique<UpscaleStage>(settings_); }

 private:
  UpscaleSettings settings_;
  std::unique_ptr<UpscaleHost> host_;
  bool engine_ready_ = false;
};

}  // namespace nkvideo

#endif
