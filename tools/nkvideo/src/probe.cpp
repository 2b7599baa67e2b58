/*
 * Describes one decoded frame as a line of compact JSON: format and colour tags from the AVFrame,
 * then the HDR metadata found in its SEI messages. The payloads are not decoded here; frame_json()
 * feeds them to the kit object and reads the parsed values and the curve back. It collects
 * everything in an ordered Json object, which put() turns into text, so the order of the
 * assignments is the order of the output. One kit object serves all frames of a ProbeKit, so what
 * it keeps carries over from one call to the next.
 */
#include "probe.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include <tonekit/HdrRenderCommon.h>
#include <tonekit/StaticMetadata.h>
#include <tonekit/cuva/CuvaCurve.h>
#include <tonekit/cuva/CuvaMetadata.h>
#include <tonekit/cuva/CuvaTonemap.h>

namespace nkvideo {

namespace {

using Json = nlohmann::ordered_json;  // keys in the order they are set

// FFmpeg's name functions return null for a value they do not know, and a Json string cannot be
// built from a null pointer.
const char* or_unknown(const char* s) { return s ? s : "unknown"; }

// Shortest %g text that reads back as the same double; null when not finite. probe has always
// written numbers this way ("0.04", "1", "1e-05"), where nlohmann's dump writes "1.0".
void put_double(double v, std::string* out) {
  // JSON has no spelling for infinity or NaN.
  if (!std::isfinite(v)) {
    *out += "null";
    return;
  }
  char buf[40];
  // Tries more digits until the text reads back as v: 0.1 stops at 6 digits, 1/3 needs 16. 17
  // significant digits are enough for any double, so the last try holds even without the break.
  for (int precision = 6; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof(buf), "%.*g", precision, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  *out += buf;
}

// Compact JSON text of `j`: nlohmann's own for strings, integers, booleans and null, put_double's
// for floating-point numbers.
void put(const Json& j, std::string* out) {
  // Bytes that are not valid UTF-8 become the replacement character; the default handler would
  // throw.
  constexpr auto kReplace = Json::error_handler_t::replace;
  // Objects and arrays are walked here, not dumped whole, because dump() would format the
  // floating-point numbers nested in them its own way.
  switch (j.type()) {
    case Json::value_t::object: {
      *out += '{';
      bool first = true;
      for (const auto& [key, value] : j.items()) {
        if (!first) *out += ',';
        first = false;
        *out += Json(key).dump(-1, ' ', false, kReplace);
        *out += ':';
        put(value, out);
      }
      *out += '}';
      break;
    }
    case Json::value_t::array: {
      *out += '[';
      bool first = true;
      for (const Json& value : j) {
        if (!first) *out += ',';
        first = false;
        put(value, out);
      }
      *out += ']';
      break;
    }
    case Json::value_t::number_float:
      put_double(j.get<double>(), out);
      break;
    // Only values without children get here, so no floating-point number can slip through to
    // dump().
    default:
      *out += j.dump(-1, ' ', false, kReplace);
  }
}

// Elements are widened to long long and print as integers, so this suits integer fields only; a
// fraction would be cut off. n is not checked against the array and must not exceed its length.
template <class T>
Json array_of(const T* v, int n) {
  Json a = Json::array();
  for (int i = 0; i < n; ++i) a.push_back(static_cast<long long>(v[i]));
  return a;
}

// Writes the kit's parsed record field by field. Arrays are written at their full fixed length
// whatever the count and flag fields say, so a reader of the JSON has to consult those, for
// example color_saturation_num beside the 8 entries of color_saturation_gain.
Json record_json(const nk_hdrkit::CuvaHDRVividMetadata& m) {
  Json r;
  r["system_start_code"] = m.system_start_code;
  r["minimum_maxrgb_pq"] = m.minimum_maxrgb_pq;
  r["average_maxrgb_pq"] = m.average_maxrgb_pq;
  r["variance_maxrgb_pq"] = m.variance_maxrgb_pq;
  r["maximum_maxrgb_pq"] = m.maximum_maxrgb_pq;
  r["tone_mapping_enable_mode_flag"] = m.tone_mapping_enable_mode_flag;
  r["tone_mapping_param_num"] = m.tone_mapping_param_num;
  r["targeted_system_display_maximum_luminance_pq"] = array_of(m.targeted_system_display_maximum_luminance_pq, 2);
  r["base_enable_flag"] = array_of(m.base_enable_flag, 2);
  r["base_param_m_p"] = array_of(m.base_param_m_p, 2);
  r["base_param_m_m"] = array_of(m.base_param_m_m, 2);
  r["base_param_m_a"] = array_of(m.base_param_m_a, 2);
  r["base_param_m_b"] = array_of(m.base_param_m_b, 2);
  r["base_param_m_n"] = array_of(m.base_param_m_n, 2);
  r["base_param_k1"] = array_of(m.base_param_k1, 2);
  r["base_param_k2"] = array_of(m.base_param_k2, 2);
  r["base_param_k3"] = array_of(m.base_param_k3, 2);
  r["base_param_delta_enable_mode"] = array_of(m.base_param_delta_enable_mode, 2);
  r["base_param_enable_delta"] = array_of(m.base_param_enable_delta, 2);
  r["three_spline_enable_flag"] = array_of(m.three_spline_enable_flag, 2);
  r["three_spline_num"] = array_of(m.three_spline_num, 2);
  // Collected apart because these fields are nested: the outer index runs over 2 entries, each
  // with 4 values, and three_spline_th has 3 numbers for each of those, 2 * 4 * 3 = 24 in all.
  Json th_mode = Json::array(), th_enable_mb = Json::array(), th = Json::array(), strength = Json::array();
  for (int i = 0; i < 2; ++i) {
    th_mode.push_back(array_of(m.three_spline_th_mode[i], 4));
    th_enable_mb.push_back(array_of(m.three_spline_th_enable_mb[i], 4));
    Json segments = Json::array();
    for (int k = 0; k < 4; ++k) segments.push_back(array_of(m.three_spline_th[i][k], 3));
    th.push_back(segments);
    strength.push_back(array_of(m.three_spline_strength[i], 4));
  }
  r["three_spline_th_mode"] = th_mode;
  r["three_spline_th_enable_mb"] = th_enable_mb;
  r["three_spline_th"] = th;
  r["three_spline_strength"] = strength;
  r["color_saturation_mapping_flag"] = m.color_saturation_mapping_flag;
  r["color_saturation_num"] = m.color_saturation_num;
  r["color_saturation_gain"] = array_of(m.color_saturation_gain, 8);
  return r;
}

// Copies the curve's numbers without computing any, so t must already have been filled by
// get_curve(). The last three values come from t itself, not from its curve.
Json curve_json(const nk_hdrkit::CuvaTonemap& t) {
  const nk_hdrkit::CuvaCurve& c = t.curve();
  Json j;
  j["m_p"] = c.m_p;
  j["m_m"] = c.m_m;
  j["m_a"] = c.m_a;
  j["m_b"] = c.m_b;
  j["m_n"] = c.m_n;
  j["K1"] = c.K1;
  j["K2"] = c.K2;
  j["K3"] = c.K3;
  j["curve_mintiao"] = c.curve_mintiao;
  j["TH1"] = c.TH1;
  j["TH2"] = c.TH2;
  j["TH3"] = c.TH3;
  j["md1"] = c.md1;
  j["mc1"] = c.mc1;
  j["mb1"] = c.mb1;
  j["ma1"] = c.ma1;
  j["md2"] = c.md2;
  j["mc2"] = c.mc2;
  j["mb2"] = c.mb2;
  j["ma2"] = c.ma2;
  j["DARKcurble_S1"] = c.DARKcurble_S1;
  j["DARKcurble_offset"] = c.DARKcurble_offset;
  j["curve_mintiao_high_area"] = c.curve_mintiao_high_area;
  j["TH1_HIGH"] = c.TH1_HIGH;
  j["TH2_HIGH"] = c.TH2_HIGH;
  j["TH3_HIGH"] = c.TH3_HIGH;
  j["md1_high"] = c.md1_high;
  j["mc1_high"] = c.mc1_high;
  j["mb1_high"] = c.mb1_high;
  j["ma1_high"] = c.ma1_high;
  j["md2_high"] = c.md2_high;
  j["mc2_high"] = c.mc2_high;
  j["mb2_high"] = c.mb2_high;
  j["ma2_high"] = c.ma2_high;
  j["high_area_flag"] = c.high_area_flag;
  j["m_maxEtemp_store"] = t.m_maxEtemp_store();
  j["TML"] = t.TML();
  j["RML"] = t.RML();
  return j;
}

}  // namespace

ProbeKit::ProbeKit(const ProbeOptions& o) : o_(o), kit_(std::make_unique<nk_hdrkit::HdrRenderCommon>(1)) {
  // Set once for all frames. A 0 is passed on as it is, and frame_json() replaces it only in what
  // it prints.
  kit_->set_max_display_luminance(o.display_nits);
}

// Defined here because deleting the kit through the unique_ptr needs its complete type, which this
// file includes.
ProbeKit::~ProbeKit() = default;

// f.frame must not be null. The call also changes the kit's state, so frames belong in stream
// order.
std::string ProbeKit::frame_json(const DecodedFrame& f) {
  const AVFrame* fr = f.frame;
  Json j;
  j["frame"] = f.index;
  j["pts"] = f.seconds;
  // A missing timestamp becomes null; the raw marker would print as a huge negative number.
  j["pts_raw"] = f.pts != AV_NOPTS_VALUE ? Json(static_cast<long long>(f.pts)) : Json(nullptr);
  j["width"] = fr->width;
  j["height"] = fr->height;
  j["pix_fmt"] = or_unknown(av_get_pix_fmt_name(static_cast<AVPixelFormat>(fr->format)));
  j["color_transfer"] = or_unknown(av_color_transfer_name(fr->color_trc));
  j["color_primaries"] = or_unknown(av_color_primaries_name(fr->color_primaries));
  j["color_space"] = or_unknown(av_color_space_name(fr->colorspace));
  j["color_range"] = or_unknown(av_color_range_name(fr->color_range));
  j["key_frame"] = fr->key_frame != 0;
  // Wrapped in a string because a bare char is stored as a number: 'I' would print as 73.
  j["pict_type"] = std::string(1, av_get_picture_type_char(fr->pict_type));

  // Static metadata: each payload parsed by the kit, in stream order; the frame shows the last of
  // each type. A payload the kit rejects is shown with the reason instead.
  for (const SeiMessage& m : f.sei.static_metadata) {
    // A copy, which gives the kit a writable pointer while the frame's payload stays as it was.
    std::vector<uint8_t> bytes = m.payload;
    kit_->set_hdr_static_metadata(m.payload_type, bytes.data(), bytes.size());
  }
  const SeiMessage* mdcv = nullptr;
  const SeiMessage* cll = nullptr;
  // The conditional chooses which pointer is assigned, so a later message replaces an earlier one
  // of its type. Every type other than the mastering display one lands in cll.
  for (const SeiMessage& m : f.sei.static_metadata)
    (m.payload_type == kSeiMasteringDisplayColourVolume ? mdcv : cll) = &m;
  nk_hdrkit::StaticMetadata sm;
  const bool have_static = kit_->get_static_metadata(&sm);
  if (mdcv) {
    // The reference points into j, and an ordered_json object keeps its members in a vector:
    // adding another key to j may move them, so o must not be used after that. The same holds for
    // the references below.
    Json& o = j["mastering_display_colour_volume"] = Json::object();
    // 24 bytes are six primary and two white point coordinates of 2 bytes each, then two
    // luminances of 4 bytes: 12 + 4 + 8.
    if (mdcv->payload.size() < 24 || !have_static) {
      o["error"] = "payload of " + std::to_string(mdcv->payload.size()) + " bytes, the kit needs 24";
    } else {
      const nk_hdrkit::MasteringColorVolume v = sm.get_color_volume();
      o["display_primaries"] = array_of(v.display_primaries, 6);
      o["white_point"] = array_of(v.white_point, 2);
      o["max_display_mastering_luminance"] = v.max_display_mastering_luminance;
      o["min_display_mastering_luminance"] = v.min_display_mastering_luminance;
    }
  }
  if (cll) {
    Json& o = j["content_light_level"] = Json::object();
    // Two values of 2 bytes each.
    if (cll->payload.size() < 4 || !have_static) {
      o["error"] = "payload of " + std::to_string(cll->payload.size()) + " bytes, the kit needs 4";
    } else {
      const nk_hdrkit::ContentLightLevel v = sm.get_content_level();
      o["max_content_light_level"] = static_cast<unsigned>(v.max_content_light_level);
      o["max_pic_average_light_level"] = static_cast<unsigned>(v.max_pic_average_light_level);
    }
  }

  if (!f.sei.hdr_vivid.empty()) {
    // Every payload goes to the kit in stream order, and the curve is read once after the last.
    for (const SeiMessage& m : f.sei.hdr_vivid) {
      std::vector<uint8_t> bytes = m.payload;
      kit_->set_vivid_metadata(bytes.data(), bytes.size(), o_.sdr_display);
    }
    nk_hdrkit::CuvaTonemap t;
    // The object is written even when the kit has no curve; it then holds just the payload count
    // and the size of the last payload.
    Json& hv = j["hdr_vivid"] = Json::object();
    hv["payloads"] = f.sei.hdr_vivid.size();
    hv["payload_bytes"] = f.sei.hdr_vivid.back().payload.size();
    if (kit_->get_curve(&t)) {
      nk_hdrkit::StaticMetadata s2;
      // Shown when the kit has no static metadata or its maximum luminance is 0.
      unsigned mastering = 1000;
      if (kit_->get_static_metadata(&s2) && s2.get_color_volume().max_display_mastering_luminance != 0)
        mastering = s2.get_color_volume().max_display_mastering_luminance;
      unsigned long nits = kit_->get_max_display_luminance();
      if (nits == 0) nits = t.sdr_display() ? 100 : 500;  // the kit's default for the display kind
      // Each inner pair starts with a string, which makes nlohmann build an object here and not an
      // array of arrays.
      hv["curve_inputs"] = {{"sdr_display", t.sdr_display()}, {"display_nits", nits}, {"mastering_nits", mastering}};
      hv["record"] = record_json(t.metadata());
      hv["curve"] = curve_json(t);
    }
  }
  // The key is left out when there are no warnings.
  if (!f.sei.warnings.empty()) j["sei_warnings"] = f.sei.warnings;
  std::string line;
  put(j, &line);
  return line;
}

}  // namespace nkvideo
