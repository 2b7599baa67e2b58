/*
 * Holds the settings and HDR metadata of one handle and turns them into a choice of tone program
 * and its uniforms. Setters store atomics or update records under metadata_lock_; at draw time
 * tone_program picks the program for a content type and update_hdr_drawcall fills in what it
 * reads. An HDR Vivid payload is parsed, checked and turned into tables before it is published, so
 * a frame is drawn with the old curve or the new one, not a mixture. metadata_lock_ is a plain
 * std::mutex, so code holding it must not call a method here that locks it again.
 */
#include <tonekit/HdrRenderCommon.h>

#include <GLES3/gl3.h>
#include <grf/GPUProgram.h>
#include <grf/GRFLimits.h>
#include <grf/GRFLog.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace nk_hdrkit {

namespace {

// A vec4 array uniform in one call (the program's other uniforms go through GPUDrawCall). Programs
// without it (the general one, and those of the other paths) ignore it.
void put_uniform_vec4_array(GRF::GPUDrawCall* call, const char* name, const float* v, int count) {
  GRF::GPUProgram* program = call->get_program();
  // glUniform4fv writes to the program in use, so this one has to be bound first.
  program->use_program();
  const GLint location = glGetUniformLocation(program->get_program_id(), name);
  // count is in vec4s: v must hold 4 * count floats.
  if (location >= 0) glUniform4fv(location, count, v);
}

}  // namespace

HdrRenderCommon::HdrRenderCommon(int id) : id_(id) { GRF_LOG("[%d] init HdrKit, version %s\n", id_, "1.0.0"); }

HdrRenderCommon::~HdrRenderCommon() {
  GRF_LOG("[%d] destroy HdrKit\n", id_);
  {
    std::lock_guard<std::mutex> lock(metadata_lock_);
    static_metadata_.reset();
    cuva_metadata_.reset();
    cuva_tonemap_.reset();
  }
}

int HdrRenderCommon::set_video_size(int width, int height, const char* caller) {
  return GRF::grf_store_checked_size(&video_size_, caller, "video size", width, height, GRF::GRF_PICTURE_TEXTURE);
}

void HdrRenderCommon::set_content_type(ContentType type) { content_type_.store(type); }

void HdrRenderCommon::set_max_display_luminance(unsigned long nits) { max_display_luminance_.store(nits); }

// An unknown mode returns -1 and leaves the mode set before in force.
int HdrRenderCommon::set_tone_mapping(int mode) {
  if (mode != TONE_MAPPING_HABLE && mode != TONE_MAPPING_BT2390) {
    GRF_LOG("[%d] unknown tone mapping %d refused\n", id_, mode);
    return -1;
  }
  tone_mapping_.store(mode);
  return 0;
}

Bt2390Params HdrRenderCommon::get_bt2390_params(int type) const {
  // The lock has to span the whole call: bt2390_params reads the static record through a raw
  // pointer and the peak meter by address.
  std::lock_guard<std::mutex> lock(metadata_lock_);
  return bt2390_params(static_metadata_.get(), max_display_luminance_.load(), type == HLG, &peak_meter_);
}

bool HdrRenderCommon::wants_peak_measurement(int type) const {
  // tone_path comes before the lock because it takes metadata_lock_ itself for HDR_VIVID. Vivid
  // content that has no curve yet counts as PQ here and can ask for a measurement.
  if (tone_mapping_.load() != TONE_MAPPING_BT2390 || tone_path(type) != PQ) return false;
  std::lock_guard<std::mutex> lock(metadata_lock_);
  // Mirrors the order in bt2390_params: a measured peak is used there only when both of these
  // values are 0, so measuring in other cases would be wasted.
  return !static_metadata_ || (static_metadata_->get_content_level().max_content_light_level == 0 &&
                               static_metadata_->get_color_volume().max_display_mastering_luminance == 0);
}

void HdrRenderCommon::add_measured_frame(double peak_pq, double average_pq) {
  std::lock_guard<std::mutex> lock(metadata_lock_);
  peak_meter_.add_frame(peak_pq, average_pq);
}

// Running mean of peak and average in PQ codes. The weight of a new frame is 1/2, 1/3 and so on
// down to 1/kPeakMeterFrames, where it stays, so old frames fade out. With a first peak of 0.5 and
// a second of 0.7 in the same scene, k is 1/2 and the peak becomes 0.6.
void PeakMeter::add_frame(double peak_pq, double average_pq) {
  peak_pq = std::min(std::max(peak_pq, 0.0), 1.0);
  // A jump of the average beyond kSceneCutPq restarts the mean from this frame; otherwise the peak
  // of the last scene would linger in the new one.
  if (frames_ == 0 || std::fabs(average_pq - average_pq_) > kSceneCutPq) {
    peak_pq_ = peak_pq;
    average_pq_ = average_pq;
    frames_ = 1;
    return;
  }
  const double k = 1.0 / std::min(frames_ + 1, kPeakMeterFrames);
  peak_pq_ += (peak_pq - peak_pq_) * k;
  average_pq_ += (average_pq - average_pq_) * k;
  ++frames_;
}

double PeakMeter::peak_nits() const { return cuva_pq_decode(peak_pq_) * 10000.0; }

// Picks the source peak by reliability of what is known: content light level, then mastering peak,
// then measurement, then a default. sm and measured may be null.
Bt2390Params bt2390_params(const StaticMetadata* sm, unsigned long display_nits, bool hlg, const PeakMeter* measured) {
  Bt2390Params p;
  const double mastering = sm ? static_cast<double>(sm->get_color_volume().max_display_mastering_luminance) : 0;
  const double max_cll = sm ? static_cast<double>(sm->get_content_level().max_content_light_level) : 0;
  if (max_cll > 0) {
    // Content cannot be credited with more than its mastering display shows: a content level of
    // 4000 with a mastering peak of 1000 gives 1000.
    p.source_nits = mastering > 0 ? std::min(max_cll, mastering) : max_cll;
    p.peak_source = PeakSource::ContentLightLevel;
  } else if (mastering > 0) {
    p.source_nits = mastering;
    p.peak_source = PeakSource::MasteringDisplay;
  } else if (measured && measured->has_peak()) {
    p.source_nits = measured->peak_nits();
    p.peak_source = PeakSource::Measured;
  } else {
    p.source_nits = kBt2390DefaultSourceNits;
    p.peak_source = PeakSource::Default;
  }
  const double display = display_nits == 0 ? 100.0 : std::min(static_cast<double>(display_nits), 10000.0);
  // Display peaks are taken relative to a 100 cd/m2 SDR white and scaled to reference white. With
  // that white at 203, a display of 100 (or 0, unset) gives a target of 203 and one of 1000 gives
  // 2030; 5000 would give 10150 and is held at 10000, the top of PQ.
  p.target_nits = std::min(display * kBt2408ReferenceWhite / 100.0, 10000.0);
  // The source is raised to at least the target. For content no brighter than the target the two
  // are then equal, max_lum and ks come to 1 and bt2390_eetf leaves the signal unchanged.
  p.source_nits = std::min(std::max(p.source_nits, p.target_nits), 10000.0);
  // HLG: the nominal peak of the display the signal was graded on (BT.2100 note 5f: 1000 cd/m2).
  p.hlg_peak_nits = mastering > 0 ? std::min(std::max(mastering, 100.0), 10000.0) : 1000.0;
  // System gamma of the HLG OOTF for this peak: 1.2 at 1000 cd/m2, about 1.33 at 2000.
  p.hlg_gamma = 1.2 + 0.42 * std::log10(p.hlg_peak_nits / 1000.0);
  if (hlg) {
    // For HLG the peak chosen above is replaced: the shader's OOTF renders the signal for a
    // display of hlg_peak_nits, so that is the brightest light the curve receives.
    p.source_nits = std::max(p.hlg_peak_nits, p.target_nits);
    p.peak_source = mastering > 0 ? PeakSource::MasteringDisplay : PeakSource::Default;
  }
  const double src = cuva_pq_encode(p.source_nits / 10000.0);
  const double dst = cuva_pq_encode(p.target_nits / 10000.0);
  p.src_pq = static_cast<float>(src);
  // src cannot be 0, as the source peak is at least the target, which is above 0.
  p.max_lum = static_cast<float>(dst / src);
  // The knee, as a fraction of the source peak's PQ code. It is floored at 0 for targets far below
  // the source, where the formula goes negative.
  p.ks = static_cast<float>(std::max((1 + kBt2390KneeOffset) * (dst / src) - kBt2390KneeOffset, 0.0));
  p.out_scale = static_cast<float>(kBt2408ReferenceWhite / p.target_nits);
  return p;
}

// Maps PQ code e to PQ code with the source peak as 1. Codes above the source peak are clamped to
// it. At that peak t is 1 and the spline gives max_lum, so the result is src_pq * max_lum, the
// code of the target peak.
double bt2390_eetf(const Bt2390Params& p, double e) {
  const double src = p.src_pq, ks = p.ks, max_lum = p.max_lum;
  const double e1 = std::min(std::max(e / src, 0.0), 1.0);
  // The ks >= 1 test also keeps 1 - ks, the divisor below, from being 0.
  if (e1 < ks || ks >= 1) return e1 * src;
  // Hermite spline from (KS, KS) with slope 1 to (1, maxLum) with slope 0.
  const double t = (e1 - ks) / (1 - ks), t2 = t * t, t3 = t2 * t;
  const double e2 = (2 * t3 - 3 * t2 + 1) * ks + (t3 - 2 * t2 + t) * (1 - ks) + (-2 * t3 + 3 * t2) * max_lum;
  return e2 * src;
}

void bt2390_gain_table(const Bt2390Params& p, float out[4 * kBt2390GainCells]) {
  // Node 0 would be 0/0, so the gain at black is set to 1, its value below the knee.
  double prev = 1;
  for (int j = 1; j <= kBt2390GainCells; ++j) {
    const double u = static_cast<double>(j) / kBt2390GainCells;
    const double nits = u * u * p.source_nits;
    const double out_nits = cuva_pq_decode(bt2390_eetf(p, cuva_pq_encode(nits / 10000.0))) * 10000.0;
    const double gain = out_nits / nits;
    float* cell = &out[4 * (j - 1)];
    // Each cell carries the gain at both its ends, so the shader interpolates from a single array
    // element.
    cell[0] = static_cast<float>(prev);
    cell[1] = static_cast<float>(gain);
    cell[2] = cell[3] = 0;
    prev = gain;
  }
}

void HdrRenderCommon::set_hdr_static_metadata(int type, unsigned char* data, size_t len) {
  if (data == nullptr || len == 0) {
    GRF_LOG("Error: static metadata is null or size <= 0\n");
    return;
  }
  std::lock_guard<std::mutex> lock(metadata_lock_);
  // Both payload types write into one record, so they may come in either order and bt2390_params
  // can weigh them together.
  if (!static_metadata_) static_metadata_ = std::make_shared<StaticMetadata>();
  if (type == kSeiContentLightLevel) {
    static_metadata_->parse_content_level(data, len);
  } else if (type == kSeiMasteringDisplayColourVolume) {
    static_metadata_->parse_color_volume(data, len);
  } else {
    GRF_LOG("Error: unknown static metadata\n");
  }
}

void HdrRenderCommon::set_vivid_metadata(unsigned char* data, size_t len, bool sdr_display) {
  if (data == nullptr || len == 0) {
    GRF_LOG("Error: vivid metadata is null or size <= 0\n");
    return;
  }
  // One payload at a time, each on the record the one before left; the metadata lock is held only to
  // copy the state in and to publish, so that the checks (milliseconds) never hold up a frame.
  std::lock_guard<std::mutex> update(vivid_update_lock_);
  CuvaMetadata record;
  CuvaTonemap tm;
  VividInputs inputs{std::vector<unsigned char>(data, data + len), sdr_display, max_display_luminance_.load(), 1000};
  {
    std::lock_guard<std::mutex> lock(metadata_lock_);
    if (!cuva_metadata_) cuva_metadata_ = std::make_shared<CuvaMetadata>();
    if (!cuva_tonemap_) cuva_tonemap_ = std::make_shared<CuvaTonemap>();
    if (static_metadata_ && static_metadata_->get_color_volume().max_display_mastering_luminance != 0)
      inputs.mastering_nits = static_metadata_->get_color_volume().max_display_mastering_luminance;
    // The payload that made the published curve, again, for the same display: parsing it onto the
    // record it produced gives that record, so the curve and its checks stand.
    if (curve_computed_ && inputs == last_vivid_inputs_) {
      // The content type is set again even here, since set_content_type may have changed it after
      // the curve was published.
      content_type_.store(HDR_VIVID);
      return;
    }
    // Work goes on in copies, outside the metadata lock. vivid_update_lock_ stays held, so no
    // other payload can replace the originals before these copies are written back.
    record = *cuva_metadata_;
    tm = *cuva_tonemap_;
  }
  // A failed parse does not end the call: the curve is still recomputed from the record as the
  // parser left it, but the content type is not switched to Vivid.
  const bool parsed = record.parse_metadata_from_sei(data, len) == 0;
  if (!parsed) GRF_LOG("Error: vivid metadata parse failed!\n");
  tm.do_tonemap(&record, inputs.mastering_nits / 1023, sdr_display, inputs.display_nits);
  const std::string fault = cuva_curve_fault(tm.curve());
  VividDerived derived;
  // Tables are derived only from a curve that passed the check, and before the lock is taken
  // again.
  if (fault.empty()) derived = derive_vivid_uniforms(tm);
  std::lock_guard<std::mutex> lock(metadata_lock_);
  if (!fault.empty()) {
    // A degenerate curve would draw inf or NaN: the payload is treated as a bad one (the record and
    // the curve stay as they were).
    GRF_LOG("Error: vivid tone curve refused: %s; %s\n", fault.c_str(),
            curve_computed_ ? "the previous curve stays" : "no curve yet");
    return;
  }
  *cuva_metadata_ = record;
  *cuva_tonemap_ = tm;
  // Stored under the lock, before curve_computed_ is set: a render thread that already sees
  // HDR_VIVID waits for the lock in tone_path and then finds the curve.
  if (parsed) content_type_.store(HDR_VIVID);
  vivid_derived_ = derived;
  curve_computed_ = true;
  // After a failed parse the inputs are emptied. As empty payloads are refused at the top, sending
  // the same bytes again is then processed anew instead of taking the early return.
  last_vivid_inputs_ = parsed ? inputs : VividInputs{};
}

HdrRenderCommon::VividDerived HdrRenderCommon::derive_vivid_uniforms(const CuvaTonemap& tm) {
  VividDerived d;
  // B of the saturation factor, the same float arithmetic as the general program's.
  const float C0 = static_cast<float>(tm.metadata().color_saturation_gain[0]) / 128.0f;
  const float xm = static_cast<float>(tm.m_maxEtemp_store());
  const float r = cuva_curve_value<float>(tm.curve(), xm) / xm;
  // Same limits as curveRatio in the shader. A gain of 64 makes C0 0.5, so a ratio of 0.81 gives
  // 0.9, while 0.5 gives 0.71 and is raised to 0.8. A NaN ratio fails the test and gives 0.8.
  d.sat_B = r > 0.0f ? std::min(std::max(std::pow(r, C0), 0.8f), 1.0f) : 0.8f;
  // The shader's linear light has 1.0 at 203 cd/m2: the display peak's light, where the curve puts
  // the content's peak, becomes 1.0 (exactly 1 for a 203 cd/m2 display).
  d.display_scale = static_cast<float>(203.0 / tm.display_nits());
  d.tables = make_vivid_tables(tm, d.sat_B);
  // Tables that are not finite or stray too far from the formulas are kept but not drawn with;
  // tone_program then picks the exact program.
  d.use_tables = vivid_tables_finite(d.tables) &&
                 vivid_tables_error(tm, d.tables, d.sat_B, d.display_scale) <= kVividTableMaxSteps;
  return d;
}

// Copies out under the lock, so the caller's tables do not change with the next payload. Until a
// curve is accepted it returns false and leaves *out alone.
bool HdrRenderCommon::get_vivid_tables(VividTables* out) const {
  std::lock_guard<std::mutex> lock(metadata_lock_);
  if (!cuva_tonemap_ || !curve_computed_) return false;
  *out = vivid_derived_.tables;
  return true;
}

bool HdrRenderCommon::get_curve(CuvaTonemap* out) const {
  std::lock_guard<std::mutex> lock(metadata_lock_);
  if (!cuva_tonemap_ || !curve_computed_) return false;
  *out = *cuva_tonemap_;
  return true;
}

bool HdrRenderCommon::get_static_metadata(StaticMetadata* out) const {
  std::lock_guard<std::mutex> lock(metadata_lock_);
  if (!static_metadata_) return false;
  *out = *static_metadata_;
  return true;
}

ContentType HdrRenderCommon::tone_path() const { return tone_path(content_type_.load()); }

// HDR_VIVID holds only once a curve exists. Until then, and for unknown types, the PQ path is
// used.
ContentType HdrRenderCommon::tone_path(int type) const {
  if (type == HLG || type == SDR) return static_cast<ContentType>(type);
  if (type == HDR_VIVID) {
    std::lock_guard<std::mutex> lock(metadata_lock_);
    if (cuva_tonemap_ && curve_computed_) return HDR_VIVID;
  }
  return PQ;
}

// A plain path doubles as its program number. BT.2390 mode replaces the PQ and HLG programs but
// not Vivid with a curve or SDR; Vivid still waiting for its curve is on the PQ path and gets
// kBt2390PqProgram.
int HdrRenderCommon::tone_program(int type) const {
  const ContentType path = tone_path(type);
  if (tone_mapping_.load() == TONE_MAPPING_BT2390) {
    if (path == PQ) return kBt2390PqProgram;
    if (path == HLG) return kBt2390HlgProgram;
  }
  if (path == HDR_VIVID && !vivid_uses_tables()) return kVividExactProgram;
  return path;
}

bool HdrRenderCommon::vivid_uses_tables() const {
  std::lock_guard<std::mutex> lock(metadata_lock_);
  return cuva_tonemap_ && curve_computed_ && vivid_derived_.use_tables;
}

void HdrRenderCommon::update_hdr_drawcall(GRF::GPUDrawCall* call) { update_hdr_drawcall(call, content_type_.load()); }

// Takes the type as an argument because content_type_ may change at any moment: a caller that
// reads it once can choose the program and fill the uniforms for the same type.
void HdrRenderCommon::update_hdr_drawcall(GRF::GPUDrawCall* call, int type) {
  if (type == SDR) {
    call->put_uniform_int("sdrSource", 1);
    return;
  }
  call->put_uniform_int("sdrSource", 0);
  call->put_uniform_int("hlgSource", type == HLG ? 1 : 0);
  if (type == HDR_VIVID) {
    std::lock_guard<std::mutex> lock(metadata_lock_);
    // The same condition as in tone_path, so the uniforms match the path chosen there.
    if (cuva_tonemap_ && curve_computed_) {
      const CuvaCurve& c = cuva_tonemap_->curve();
      auto f = [call](const char* name, double v) { call->put_uniform_float(name, static_cast<float>(v)); };
      call->put_uniform_int("useCuva", 1);
      f("m_p", c.m_p);
      f("m_m", c.m_m);
      f("m_a", c.m_a);
      f("m_b", c.m_b);
      f("m_n", c.m_n);
      f("K1", c.K1);
      f("K2", c.K2);
      f("K3", c.K3);
      call->put_uniform_int("curve_mintiao", c.curve_mintiao);
      f("TH1", c.TH1);
      f("TH2", c.TH2);
      f("TH3", c.TH3);
      f("md1", c.md1);
      f("mc1", c.mc1);
      f("mb1", c.mb1);
      f("ma1", c.ma1);
      f("md2", c.md2);
      f("mc2", c.mc2);
      f("mb2", c.mb2);
      f("ma2", c.ma2);
      f("DARKcurble_S1", c.DARKcurble_S1);
      f("DARKcurble_offset", c.DARKcurble_offset);
      call->put_uniform_int("curve_mintiao_high_area", c.curve_mintiao_high_area);
      f("TH1_HIGH", c.TH1_HIGH);
      f("TH2_HIGH", c.TH2_HIGH);
      f("TH3_HIGH", c.TH3_HIGH);
      f("md1_high", c.md1_high);
      f("mc1_high", c.mc1_high);
      f("mb1_high", c.mb1_high);
      f("ma1_high", c.ma1_high);
      f("md2_high", c.md2_high);
      f("mc2_high", c.mc2_high);
      f("mb2_high", c.mb2_high);
      f("ma2_high", c.ma2_high);
      call->put_uniform_int("high_area_flag", c.high_area_flag);
      f("m_maxEtemp_store", cuva_tonemap_->m_maxEtemp_store());
      const CuvaHDRVividMetadata& md = cuva_tonemap_->metadata();
      call->put_uniform_int("color_saturation_mapping_flag", static_cast<int>(md.color_saturation_mapping_flag));
      call->put_uniform_int("color_saturation_num", static_cast<int>(md.color_saturation_num));
      call->put_uniform_float("C0", static_cast<float>(md.color_saturation_gain[0]) / 128.0f);
      // One byte holds two values: the upper six bits are the strength C1, the lower two the
      // exponent C2. A byte of 70 gives C1 = 68 / 128 = 0.53 and C2 = 2, for which the shader
      // squares twice.
      call->put_uniform_float("C1", static_cast<float>(md.color_saturation_gain[1] & 0xFC) / 128.0f);
      call->put_uniform_float("C2", static_cast<float>(md.color_saturation_gain[1] & 3));
      f("RML", cuva_tonemap_->RML());
      f("TML", cuva_tonemap_->TML());
      call->put_uniform_float("sat_B", vivid_derived_.sat_B);
      call->put_uniform_float("display_scale", vivid_derived_.display_scale);
      const VividTables& t = vivid_derived_.tables;
      put_uniform_vec4_array(call, "vivid_curve", t.curve.data(), kVividCurveCells);
      call->put_uniform_floatvec4("vivid_rolloff", t.rolloff.data());
      return;
    }
  }
  // Reached by PQ, HLG and Vivid without a curve. The Vivid block's lock has been released by now,
  // which get_bt2390_params needs in order to take it.
  call->put_uniform_int("useCuva", 0);
  // The BT.2390 programs' parameters (the other programs have no such uniforms).
  const Bt2390Params p = get_bt2390_params(type);
  // Converts light from units of reference white to units of the source peak. For a source of 1000
  // the factor is 0.203, and light of 1000 cd/m2, which is 4.93 in the shader, becomes 1.
  const float eetf[4] = {static_cast<float>(kBt2408ReferenceWhite / p.source_nits), 0, 0, p.out_scale};
  call->put_uniform_floatvec4("bt2390", eetf);
  float gain[4 * kBt2390GainCells];
  bt2390_gain_table(p, gain);
  put_uniform_vec4_array(call, "bt2390_gain", gain, kBt2390GainCells);
  // The OOTF multiplies each channel by a power of the luminance, so it needs gamma minus 1: 4.93
  // and 0.2 for the nominal 1000 cd/m2 display.
  const float hlg[2] = {static_cast<float>(p.hlg_peak_nits / kBt2408ReferenceWhite),
                        static_cast<float>(p.hlg_gamma - 1)};
  call->put_uniform_floatvec2("bt2390_hlg", hlg);
}

}  // namespace nk_hdrkit
