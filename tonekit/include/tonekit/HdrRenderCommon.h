// HdrRenderCommon: the platform-independent half of the HDR kit. Holds the
// per-stream settings and the three metadata objects, and uploads the
// tone-mapping uniforms of the fragment program once per drawn frame.
//
// Threads: settings and metadata calls come from Java threads; update_hdr_drawcall
// runs on the render thread (or the caller's GL thread in texture mode). The
// metadata objects are only touched under the metadata lock.
#ifndef NK_HDRKIT_HDRRENDERCOMMON_H
#define NK_HDRKIT_HDRRENDERCOMMON_H

#include <grf/GPUDrawCall.h>
#include <grf/GPUTexture.h>
#include <grf/GRFMatrix.h>
#include <grf/GRFSize.h>
#include <grf/GRFString.h>
#include <grf/SharedValue.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <tonekit/StaticMetadata.h>
#include <tonekit/VividTables.h>
#include <tonekit/cuva/CuvaMetadata.h>
#include <tonekit/cuva/CuvaTonemap.h>

namespace nk_hdrkit {

enum ContentType : int {
  PQ = 0,         // ST 2084 decode, Hable operator (also any unknown value)
  HLG = 1,        // HLG decode, Hable operator
  HDR_VIVID = 2,  // ST 2084 decode, HDR Vivid curve and saturation correction
  SDR = 3,        // passthrough
};

// Tone mapping of PQ and HLG (and of HDR Vivid before its first curve).
enum ToneMapping : int {
  TONE_MAPPING_HABLE = 0,   // the Hable operator, light normalised to 10000 cd/m2 (the default)
  TONE_MAPPING_BT2390 = 1,  // ITU-R BT.2390 EETF from the stream's peak to the display (Bt2390Params)
};

// Number of tone paths (the ContentType values): one specialised program each.
constexpr int kTonePathCount = 4;
// The programs a frame can be drawn with: one per tone path, the HDR Vivid program with the formulas
// (for curves its table cannot follow within one step, VividTables.h), and the BT.2390 mode's PQ and
// HLG programs.
constexpr int kVividExactProgram = kTonePathCount;
constexpr int kBt2390PqProgram = kTonePathCount + 1;
constexpr int kBt2390HlgProgram = kTonePathCount + 2;
constexpr int kToneProgramCount = kTonePathCount + 3;

// Where the BT.2390 mode's source peak comes from.
enum class PeakSource : int { ContentLightLevel, MasteringDisplay, Measured, Default };

// The peak measured from the frames (the BT.2390 mode on PQ without a static peak): per frame the
// largest maxRGB code of a grid of samples and their mean code (ST 2084), smoothed in PQ over
// kPeakMeterFrames frames and started again at a scene cut, a mean that moves by more than
// kSceneCutPq from the smoothed one. Plain C++; the pipeline's copy is under its metadata lock.
constexpr int kPeakMeterFrames = 16;
constexpr double kSceneCutPq = 0.08;
class PeakMeter {
 public:
  void add_frame(double peak_pq, double average_pq);
  bool has_peak() const { return frames_ > 0; }
  double peak_pq() const { return peak_pq_; }
  double peak_nits() const;
  int frames() const { return frames_; }  // since the last scene cut

 private:
  double peak_pq_ = 0, average_pq_ = 0;
  int frames_ = 0;
};
// The measurement pass: kPeakMeterWidth x kPeakMeterHeight blocks of kPeakMeterTaps^2 samples each.
constexpr int kPeakMeterWidth = 32, kPeakMeterHeight = 18, kPeakMeterTaps = 8;

// The BT.2390 mode's parameters for one frame. Light in cd/m2; PQ codes of ST 2084 (10000 cd/m2 = 1).
//   source: MaxCLL of the content light level record, else the mastering display's maximum, else the
//     peak measured from the frames (PeakMeter), else 1000 cd/m2 (kBt2390DefaultSourceNits) until a
//     frame has been measured; MaxCLL never above the mastering maximum when one is given, never
//     below the target (nothing to compress then: the mapping is the identity up to the source peak).
//   target: the display setting (set_max_display_luminance; 0 = 100 cd/m2) in HDR light, where the
//     display's peak shows 2.03 times its setting: BT.2408 puts HDR reference white (203 cd/m2) at the
//     peak of a 100 cd/m2 SDR display.
//   HLG: the signal is scene light; the BT.2100 OOTF for a display of `hlg_peak_nits` (the mastering
//     maximum, else 1000 cd/m2) with system gamma 1.2 + 0.42 log10(peak / 1000) gives display light,
//     which is then mapped like PQ light with that peak as source.
struct Bt2390Params {
  double source_nits = 0;
  double target_nits = 0;
  PeakSource peak_source = PeakSource::Default;
  double hlg_peak_nits = 1000;
  double hlg_gamma = 1.2;
  // The EETF's numbers: source PQ code, knee start KS (kBt2390KneeOffset), target over source in PQ
  // (maxLum), and the output scale 203 / target (the shader's light has 1.0 at 203 cd/m2).
  float src_pq = 0, ks = 0, max_lum = 1, out_scale = 1;
};
constexpr double kBt2390DefaultSourceNits = 1000;
// The knee KS = (1 + offset) maxLum - offset. BT.2390 itself gives offset 0.5; libplacebo's documented
// default for its bt.2390 curve is 1.0, which starts the roll-off lower and keeps more room for the
// highlights (a 100 cd/m2 white from 1000 cd/m2 content on an SDR display: code 176 against 186).
constexpr double kBt2390KneeOffset = 1.0;
// The program applies the EETF as a gain on the luminance, from a table of kBt2390GainCells cells
// uniform in sqrt(luminance / source peak), interpolated linearly: 4 floats per cell (the gain at the
// cell's start and end, 2 unused), bt2390_gain_table. The gain is exactly 1 below the knee.
constexpr int kBt2390GainCells = 64;
void bt2390_gain_table(const Bt2390Params& p, float out[4 * kBt2390GainCells]);
constexpr double kBt2408ReferenceWhite = 203;
// Computes the parameters (plain C++, also the CPU reference's input); static_metadata may be null.
// hlg: the source peak is hlg_peak_nits (the OOTF's display), whatever MaxCLL says.
Bt2390Params bt2390_params(const StaticMetadata* static_metadata, unsigned long display_nits, bool hlg,
                           const PeakMeter* measured = nullptr);
// The EETF on a PQ code e of light (ITU-R BT.2390 5.4.1, black level 0), double precision.
double bt2390_eetf(const Bt2390Params& p, double e);

class HdrRenderCommon {
 public:
  // id: the instance id its log lines carry. The pipeline draws into whatever is bound and keeps no
  // id: the instance id of the pipeline's log lines.
  explicit HdrRenderCommon(int id);
  virtual ~HdrRenderCommon();
  HdrRenderCommon(const HdrRenderCommon&) = delete;
  HdrRenderCommon& operator=(const HdrRenderCommon&) = delete;

  // The input video size when it can be a texture here (GRF::grf_check_size: not negative, within
  // GL_MAX_TEXTURE_SIZE and the arithmetic bounds; 0 = not set, drawn as the output size): 0.
  // Otherwise -1, one log line naming `caller`, the previous size kept.
  int set_video_size(int width, int height, const char* caller = "set_video_size");
  void set_content_type(ContentType type);
  // cd/m2; 0 selects 100 (SDR display) or 500; used from the next HDR Vivid payload on.
  void set_max_display_luminance(unsigned long nits);
  // TONE_MAPPING_HABLE or TONE_MAPPING_BT2390: 0; any other value: -1, logged, the mode kept.
  int set_tone_mapping(int mode);
  int get_tone_mapping() const { return tone_mapping_.load(); }
  // The BT.2390 parameters the next frame uses (from the static metadata and the display setting).
  Bt2390Params get_bt2390_params(int type) const;
  // Whether the next frame of content type `type` should be measured (the BT.2390 mode on the PQ
  // path without a static peak), and the measurement of a frame: the largest maxRGB code of the
  // samples and their mean.
  bool wants_peak_measurement(int type) const;
  void add_measured_frame(double peak_pq, double average_pq);
  // The measurement pass's programs: kPeakMeterWidth x kPeakMeterHeight pixels, each the largest
  // and the mean maxRGB code of its block's samples (peakStep apart), 16 bits each in (R, G), (B, A).
  static GRF::GRFString peak_fragment_program(bool oes);
  // SEI payload type 137 (mastering display colour volume) or 144 (content light level).
  void set_hdr_static_metadata(int type, unsigned char* data, size_t len);
  // HDR Vivid T.35 payload: parsed, then the curve is recomputed for the display. A curve that
  // cuva_curve_fault refuses is logged and dropped with the payload: the record, the curve and the
  // content type stay as they were. Payloads from several threads are applied one at a time; the
  // metadata lock is held only to copy the state and to publish the result.
  void set_vivid_metadata(unsigned char* data, size_t len, bool sdr_display);
  // Render thread: the tone-mapping uniforms of the current settings.
  void update_hdr_drawcall(GRF::GPUDrawCall* call);
  // The same for a content type the caller has read once and also picked its program with, so that a
  // type changed by another thread in between cannot leave the program without its uniforms.
  void update_hdr_drawcall(GRF::GPUDrawCall* call, int type);

  ContentType get_content_type() const { return static_cast<ContentType>(content_type_.load()); }
  GRF::GRFSize get_video_size() const { return video_size_.load(); }
  unsigned long get_max_display_luminance() const { return max_display_luminance_.load(); }
  // Copies of the metadata state, taken under the lock (tests and tools).
  bool get_curve(CuvaTonemap* out) const;
  // The HDR Vivid table of the published curve (false before the first one).
  bool get_vivid_tables(VividTables* out) const;
  bool get_static_metadata(StaticMetadata* out) const;

  // The path the next frame takes: the content type (unknown values: PQ), with HDR_VIVID drawn as PQ
  // until a curve has been computed.
  ContentType tone_path() const;
  ContentType tone_path(int type) const;
  // The program (0 .. kToneProgramCount - 1) the next frame of content type `type` is drawn with:
  // its tone path, except that an HDR Vivid curve the table cannot follow is drawn by the formulas and
  // that the PQ and HLG paths take the BT.2390 programs in that mode.
  int tone_program(int type) const;
  // Whether the published HDR Vivid curve is drawn with the table (false before the first curve).
  bool vivid_uses_tables() const;
  static GRF::GRFString oes_fragment_program_for(int program);
  static GRF::GRFString rgb_2d_fragment_program_for(int program);

  // Fragment programs: header + _hdr_tonemap_common_shader_src + wrapper. The general program selects
  // the path with the uniforms sdrSource, hlgSource and useCuva; the specialised ones (header with
  // "#define TONE_PATH <path>") have that path fixed and take the same uniforms otherwise. The
  // specialised HDR Vivid program reads the curve and the saturation factor below TML from the table
  // of VividTables.h (a uniform array, vivid_curve, and vivid_rolloff); vivid_exact builds it with the
  // formulas instead, as the general program evaluates them (the reference: the table stays within
  // one output step of it).
  static const GRF::GRFString _hdr_vertex_shader_src;
  static const GRF::GRFString _hdr_tonemap_common_shader_src;
  static const GRF::GRFString _hdr_oes_fragment_shader_src;
  static const GRF::GRFString _hdr_rgb_2d_fragment_shader_src;
  static GRF::GRFString oes_fragment_program();
  static GRF::GRFString rgb_2d_fragment_program();
  static GRF::GRFString oes_fragment_program(int path, bool vivid_exact = false);
  static GRF::GRFString rgb_2d_fragment_program(int path, bool vivid_exact = false);

 protected:
  int id_;  // carried by the pipeline's log lines
  GRF::SharedValue<GRF::GRFSize> video_size_;
  std::atomic<int> content_type_{PQ};
  std::shared_ptr<StaticMetadata> static_metadata_;
  std::shared_ptr<CuvaMetadata> cuva_metadata_;
  std::shared_ptr<CuvaTonemap> cuva_tonemap_;
  mutable std::mutex metadata_lock_;
  std::mutex vivid_update_lock_;  // serialises set_vivid_metadata; taken before metadata_lock_
  std::atomic<unsigned long> max_display_luminance_{0};
  std::atomic<int> tone_mapping_{TONE_MAPPING_HABLE};
  PeakMeter peak_meter_;         // under metadata_lock_
  bool curve_computed_ = false;  // under metadata_lock_

 private:
  // Uniforms of the HDR Vivid path derived from the published curve, computed once per payload
  // (under metadata_lock_).
  struct VividDerived {
    float sat_B = 0.8f;          // B of saturation_modify
    float display_scale = 1.0f;  // 203 / display peak in cd/m2: the display peak's light becomes 1.0
    VividTables tables;          // the specialised program's table
    bool use_tables = false;     // the table is within kVividTableMaxSteps of the formulas
  };
  static VividDerived derive_vivid_uniforms(const CuvaTonemap& tm);
  VividDerived vivid_derived_;
  // What the published curve was computed from (under metadata_lock_): the payload, the display kind
  // and setting, the mastering peak.
  struct VividInputs {
    std::vector<unsigned char> payload;
    bool sdr_display = false;
    unsigned long display_nits = 0;
    double mastering_nits = 0;
    bool operator==(const VividInputs& o) const {
      return payload == o.payload && sdr_display == o.sdr_display && display_nits == o.display_nits &&
             mastering_nits == o.mastering_nits;
    }
  };
  VividInputs last_vivid_inputs_;
};

}  // namespace nk_hdrkit

#endif
