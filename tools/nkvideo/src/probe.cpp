#include "probe.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <vector>

#include <tonekit/HdrRenderCommon.h>
#include <tonekit/StaticMetadata.h>
#include <tonekit/cuva/CuvaCurve.h>
#include <tonekit/cuva/CuvaMetadata.h>
#include <tonekit/cuva/CuvaTonemap.h>
#include "json.h"

namespace nkvideo {

namespace {

const char* or_unknown(const char* s) { return s ? s : "unknown"; }

void put_array(Json& j, const char* key, const uint32_t* v, int n) {
  j.begin_array(key);
  for (int i = 0; i < n; ++i) j.value(nullptr, static_cast<long long>(v[i]));
  j.end_array();
}
void put_array(Json& j, const char* key, const uint16_t* v, int n) {
  j.begin_array(key);
  for (int i = 0; i < n; ++i) j.value(nullptr, static_cast<long long>(v[i]));
  j.end_array();
}

void put_record(Json& j, const nk_hdrkit::CuvaHDRVividMetadata& m) {
  j.begin_object("record");
  j.value("system_start_code", m.system_start_code);
  j.value("minimum_maxrgb_pq", m.minimum_maxrgb_pq);
  j.value("average_maxrgb_pq", m.average_maxrgb_pq);
  j.value("variance_maxrgb_pq", m.variance_maxrgb_pq);
  j.value("maximum_maxrgb_pq", m.maximum_maxrgb_pq);
  j.value("tone_mapping_enable_mode_flag", m.tone_mapping_enable_mode_flag);
  j.value("tone_mapping_param_num", m.tone_mapping_param_num);
  put_array(j, "targeted_system_display_maximum_luminance_pq", m.targeted_system_display_maximum_luminance_pq, 2);
  put_array(j, "base_enable_flag", m.base_enable_flag, 2);
  put_array(j, "base_param_m_p", m.base_param_m_p, 2);
  put_array(j, "base_param_m_m", m.base_param_m_m, 2);
  put_array(j, "base_param_m_a", m.base_param_m_a, 2);
  put_array(j, "base_param_m_b", m.base_param_m_b, 2);
  put_array(j, "base_param_m_n", m.base_param_m_n, 2);
  put_array(j, "base_param_k1", m.base_param_k1, 2);
  put_array(j, "base_param_k2", m.base_param_k2, 2);
  put_array(j, "base_param_k3", m.base_param_k3, 2);
  put_array(j, "base_param_delta_enable_mode", m.base_param_delta_enable_mode, 2);
  put_array(j, "base_param_enable_delta", m.base_param_enable_delta, 2);
  put_array(j, "three_spline_enable_flag", m.three_spline_enable_flag, 2);
  put_array(j, "three_spline_num", m.three_spline_num, 2);
  j.begin_array("three_spline_th_mode");
  for (int i = 0; i < 2; ++i) put_array(j, nullptr, m.three_spline_th_mode[i], 4);
  j.end_array();
  j.begin_array("three_spline_th_enable_mb");
  for (int i = 0; i < 2; ++i) put_array(j, nullptr, m.three_spline_th_enable_mb[i], 4);
  j.end_array();
  j.begin_array("three_spline_th");
  for (int i = 0; i < 2; ++i) {
    j.begin_array(nullptr);
    for (int k = 0; k < 4; ++k) put_array(j, nullptr, m.three_spline_th[i][k], 3);
    j.end_array();
  }
  j.end_array();
  j.begin_array("three_spline_strength");
  for (int i = 0; i < 2; ++i) put_array(j, nullptr, m.three_spline_strength[i], 4);
  j.end_array();
  j.value("color_saturation_mapping_flag", m.color_saturation_mapping_flag);
  j.value("color_saturation_num", m.color_saturation_num);
  put_array(j, "color_saturation_gain", m.color_saturation_gain, 8);
  j.end_object();
}

void put_curve(Json& j, const nk_hdrkit::CuvaTonemap& t) {
  const nk_hdrkit::CuvaCurve& c = t.curve();
  j.begin_object("curve");
  j.value("m_p", c.m_p).value("m_m", c.m_m).value("m_a", c.m_a).value("m_b", c.m_b).value("m_n", c.m_n);
  j.value("K1", c.K1).value("K2", c.K2).value("K3", c.K3);
  j.value("curve_mintiao", c.curve_mintiao);
  j.value("TH1", c.TH1).value("TH2", c.TH2).value("TH3", c.TH3);
  j.value("md1", c.md1).value("mc1", c.mc1).value("mb1", c.mb1).value("ma1", c.ma1);
  j.value("md2", c.md2).value("mc2", c.mc2).value("mb2", c.mb2).value("ma2", c.ma2);
  j.value("DARKcurble_S1", c.DARKcurble_S1).value("DARKcurble_offset", c.DARKcurble_offset);
  j.value("curve_mintiao_high_area", c.curve_mintiao_high_area);
  j.value("TH1_HIGH", c.TH1_HIGH).value("TH2_HIGH", c.TH2_HIGH).value("TH3_HIGH", c.TH3_HIGH);
  j.value("md1_high", c.md1_high).value("mc1_high", c.mc1_high).value("mb1_high", c.mb1_high);
  j.value("ma1_high", c.ma1_high);
  j.value("md2_high", c.md2_high).value("mc2_high", c.mc2_high).value("mb2_high", c.mb2_high);
  j.value("ma2_high", c.ma2_high);
  j.value("high_area_flag", c.high_area_flag);
  j.value("m_maxEtemp_store", t.m_maxEtemp_store()).value("TML", t.TML()).value("RML", t.RML());
  j.end_object();
}

}  // namespace

ProbeKit::ProbeKit(const ProbeOptions& o) : o_(o), kit_(std::make_unique<nk_hdrkit::HdrRenderCommon>(nullptr, 1)) {
  kit_->set_max_display_luminance(o.display_nits);
}

ProbeKit::~ProbeKit() = default;

std::string ProbeKit::frame_json(const DecodedFrame& f) {
  const AVFrame* fr = f.frame;
  Json j;
  j.begin_object();
  j.value("frame", f.index);
  j.value("pts", f.seconds);
  if (f.pts != AV_NOPTS_VALUE)
    j.value("pts_raw", static_cast<long long>(f.pts));
  else
    j.null("pts_raw");
  j.value("width", fr->width).value("height", fr->height);
  j.value("pix_fmt", or_unknown(av_get_pix_fmt_name(static_cast<AVPixelFormat>(fr->format))));
  j.value("color_transfer", or_unknown(av_color_transfer_name(fr->color_trc)));
  j.value("color_primaries", or_unknown(av_color_primaries_name(fr->color_primaries)));
  j.value("color_space", or_unknown(av_color_space_name(fr->colorspace)));
  j.value("color_range", or_unknown(av_color_range_name(fr->color_range)));
  j.value("key_frame", fr->key_frame != 0);
  const char pict[2] = {av_get_picture_type_char(fr->pict_type), 0};
  j.value("pict_type", pict);

  // Static metadata: each payload parsed by the kit, in stream order; the frame shows the last of
  // each type. A payload the kit rejects is shown with the reason instead.
  for (const SeiMessage& m : f.sei.static_metadata) {
    std::vector<uint8_t> bytes = m.payload;
    kit_->set_hdr_static_metadata(m.payload_type, bytes.data(), bytes.size());
  }
  const SeiMessage* mdcv = nullptr;
  const SeiMessage* cll = nullptr;
  for (const SeiMessage& m : f.sei.static_metadata)
    (m.payload_type == kSeiMasteringDisplayColourVolume ? mdcv : cll) = &m;
  nk_hdrkit::StaticMetadata sm;
  const bool have_static = kit_->get_static_metadata(&sm);
  if (mdcv) {
    j.begin_object("mastering_display_colour_volume");
    if (mdcv->payload.size() < 24 || !have_static) {
      j.value("error", "payload of " + std::to_string(mdcv->payload.size()) + " bytes, the kit needs 24");
    } else {
      const nk_hdrkit::MasteringColorVolume v = sm.get_color_volume();
      put_array(j, "display_primaries", v.display_primaries, 6);
      put_array(j, "white_point", v.white_point, 2);
      j.value("max_display_mastering_luminance", v.max_display_mastering_luminance);
      j.value("min_display_mastering_luminance", v.min_display_mastering_luminance);
    }
    j.end_object();
  }
  if (cll) {
    j.begin_object("content_light_level");
    if (cll->payload.size() < 4 || !have_static) {
      j.value("error", "payload of " + std::to_string(cll->payload.size()) + " bytes, the kit needs 4");
    } else {
      const nk_hdrkit::ContentLightLevel v = sm.get_content_level();
      j.value("max_content_light_level", static_cast<unsigned>(v.max_content_light_level));
      j.value("max_pic_average_light_level", static_cast<unsigned>(v.max_pic_average_light_level));
    }
    j.end_object();
  }

  if (!f.sei.hdr_vivid.empty()) {
    for (const SeiMessage& m : f.sei.hdr_vivid) {
      std::vector<uint8_t> bytes = m.payload;
      kit_->set_vivid_metadata(bytes.data(), bytes.size(), o_.sdr_display);
    }
    nk_hdrkit::CuvaTonemap t;
    j.begin_object("hdr_vivid");
    j.value("payloads", static_cast<long>(f.sei.hdr_vivid.size()));
    j.value("payload_bytes", static_cast<long>(f.sei.hdr_vivid.back().payload.size()));
    if (kit_->get_curve(&t)) {
      nk_hdrkit::StaticMetadata s2;
      unsigned mastering = 1000;
      if (kit_->get_static_metadata(&s2) && s2.get_color_volume().max_display_mastering_luminance != 0)
        mastering = s2.get_color_volume().max_display_mastering_luminance;
      j.begin_object("curve_inputs");
      j.value("sdr_display", t.sdr_display());
      unsigned long nits = kit_->get_max_display_luminance();
      if (nits == 0) nits = t.sdr_display() ? 100 : 500;  // the kit's default for the display kind
      j.value("display_nits", nits);
      j.value("mastering_nits", mastering);
      j.end_object();
      put_record(j, t.metadata());
      put_curve(j, t);
    }
    j.end_object();
  }
  if (!f.sei.warnings.empty()) {
    j.begin_array("sei_warnings");
    for (const std::string& w : f.sei.warnings) j.value(nullptr, w);
    j.end_array();
  }
  j.end_object();
  return j.str();
}

}  // namespace nkvideo
