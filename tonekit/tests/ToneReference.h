// CPU reference of the tone-mapping fragment shader (fullTone), transcribed from
// the formulas in single precision, with the curve of cuva/CuvaCurve.h.
#ifndef NK_HDRKIT_TESTS_TONEREFERENCE_H
#define NK_HDRKIT_TESTS_TONEREFERENCE_H

#include <algorithm>
#include <array>
#include <cmath>

#include <tonekit/cuva/CuvaCurve.h>
#include <tonekit/HdrRenderCommon.h>
#include <tonekit/cuva/CuvaTonemap.h>

namespace nk_hdrkit_test {

using Rgb = std::array<float, 3>;

// The defaults choose the PQ path through tone_hable: with useCuva, hlgSource and bt2390 all 0,
// full_tone reads neither the curve nor display_scale.
struct ToneUniforms {
  int sdrSource = 0;
  int hlgSource = 0;
  int useCuva = 0;
  nk_hdrkit::CuvaCurve curve{};
  float m_maxEtemp_store = 0;
  int color_saturation_mapping_flag = 0;
  int color_saturation_num = 0;
  float C0 = 0, C1 = 0, C2 = 0;
  float RML = 0, TML = 0;
  float display_scale = 1;  // HDR Vivid output gain: 203 cd/m2 over the display peak
  // The BT.2390 mode: the program's bt2390 (source PQ, KS, maxLum, 203 / target) and bt2390_hlg.
  int bt2390 = 0;
  // The default ks of 1 switches the knee off, because tone_bt2390 needs ks < 1 before it divides
  // by 1 - ks.
  float bt[4] = {1, 1, 1, 1};
  float bt_hlg[2] = {1000.0f / 203.0f, 0.2f};

  static ToneUniforms bt2390_mode(const nk_hdrkit::Bt2390Params& p, bool hlg) {
    ToneUniforms u;
    u.hlgSource = hlg ? 1 : 0;
    u.bt2390 = 1;
    // The output gain travels in bt[3] here. useCuva stays 0, so full_tone does not apply
    // display_scale on top of it.
    u.bt[0] = p.src_pq, u.bt[1] = p.ks, u.bt[2] = p.max_lum, u.bt[3] = p.out_scale;
    u.bt_hlg[0] = static_cast<float>(p.hlg_peak_nits / 203.0);
    // hlg_ootf multiplies each channel by luminance to this power, and the channel itself supplies
    // the first power, so gamma 1.2 is stored as 0.2.
    u.bt_hlg[1] = static_cast<float>(p.hlg_gamma - 1.0);
    return u;
  }

  // The uniforms update_hdr_drawcall uploads for a computed curve.
  static ToneUniforms vivid(const nk_hdrkit::CuvaTonemap& tm) {
    ToneUniforms u;
    u.useCuva = 1;
    u.curve = tm.curve();
    u.m_maxEtemp_store = static_cast<float>(tm.m_maxEtemp_store());
    u.color_saturation_mapping_flag = static_cast<int>(tm.metadata().color_saturation_mapping_flag);
    u.color_saturation_num = static_cast<int>(tm.metadata().color_saturation_num);
    u.C0 = static_cast<float>(tm.metadata().color_saturation_gain[0]) / 128.0f;
    // One byte holds two values. For 0x81 the upper six bits give C1 = 0x80 / 128 = 1.0, and the
    // low two bits give C2 = 1, which saturation_modify turns into the exponent 2^1 = 2.
    u.C1 = static_cast<float>(tm.metadata().color_saturation_gain[1] & 0xFC) / 128.0f;
    u.C2 = static_cast<float>(tm.metadata().color_saturation_gain[1] & 3);
    u.RML = static_cast<float>(tm.RML());
    u.TML = static_cast<float>(tm.TML());
    // The cap matters for a display value beyond the PQ range: the gain then stops at 0.0203
    // instead of running to 0. A 500 cd/m2 display gives 0.406.
    u.display_scale = static_cast<float>(203.0 / std::min(tm.display_nits(), 10000.0));
    return u;
  }
};

namespace ref {

inline float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

inline float pq_to_linear(float e) {
  const float m1 = 2610.0f / (4096.0f * 4.0f), m2 = 2523.0f / 4096.0f * 128.0f, c1 = 3424.0f / 4096.0f,
              c2 = 2413.0f / 4096.0f * 32.0f, c3 = 2392.0f / 4096.0f * 32.0f;
  const float p = std::pow(clamp01(e), 1.0f / m2);
  // Code 0 makes p - c1 negative, and a fractional power of that would be NaN, so it is held at 0.
  // Code 1 gives a ratio of 1, hence 49.26, which is 10000 / 203.
  return std::pow(std::max(p - c1, 0.0f) / (c2 - c3 * p), 1.0f / m1) * 49.261086f;
}

inline float hlg_to_linear(float e) {
  e = clamp01(e);
  // Both branches give 1.0 at e = 0.5, so they meet. Code 0.75 gives 3.17955 and so returns 1.0,
  // while code 1 gives 12 before the division.
  const float l = e <= 0.5f ? 4.0f * e * e : std::exp((e - 0.55991073f) / 0.17883277f) + 0.28466892f;
  return l / 3.17955f;
}

inline float hable(float x) {
  return (x * (0.15f * x + 0.05f) + 0.004f) / (x * (0.15f * x + 0.50f) + 0.06f) - 0.02f / 0.30f;
}

// Blends two results: the colour scaled by one ratio taken from its largest channel, which keeps
// the hue, and each channel put through the curve separately.
inline Rgb tone_hable(Rgb rgb) {
  int k = 0;
  if (rgb[1] > rgb[k]) k = 1;
  if (rgb[2] > rgb[k]) k = 2;
  Rgb s;
  for (int i = 0; i < 3; ++i) s[i] = std::min(rgb[i], 49.2611f);
  // Saved before the next loop overwrites s with curve values, since the ratio below needs the
  // input level of the largest channel.
  const float sk0 = s[k];
  for (int i = 0; i < 3; ++i) s[i] = hable(std::max(s[i], 0.0f)) / hable(49.2611f);
  // Dark colours keep the ratio result, as the weight is almost 0 up to s[k] = 0.18. It rises to
  // 0.75 * 0.82^1.5 = 0.557 at s[k] = 1.
  const float coeff = 0.75f * std::pow(std::max(s[k] - 0.18f, 1e-6f) / std::max(s[k], 1.0f), 1.5f);
  Rgb out;
  for (int i = 0; i < 3; ++i) {
    const float lin = sk0 > 0.0f ? rgb[i] * (s[k] / sk0) : 0.0f;
    out[i] = lin * (1 - coeff) + s[i] * coeff;
  }
  return out;
}

constexpr float kVM1 = 0.159302f, kVC1 = 0.835938f, kVC2 = 18.851562f, kVC3 = 18.6875f, kVM2 = 78.84375f,
                kVScale = 49.261084f;

inline float vivid_encode(float l) {
  const float p = std::pow(clamp01(l / kVScale), kVM1);
  return std::pow((kVC1 + kVC2 * p) / (1.0f + kVC3 * p), kVM2);
}

inline float vivid_decode(float e) {
  const float p = std::pow(clamp01(e), 1.0f / kVM2);
  return std::pow(std::max(p - kVC1, 0.0f) / (kVC2 - kVC3 * p), 1.0f / kVM1) * kVScale;
}

inline float curve(const ToneUniforms& u, float x) { return nk_hdrkit::cuva_curve_value<float>(u.curve, x); }

inline float curve_ratio(const ToneUniforms& u, float x) {
  const float r = curve(u, x) / x;
  // With C0 = 1, a ratio of 0.9 stays 0.9 and 0.5 is raised to 0.8. A ratio that is not positive
  // skips the power and takes the floor.
  return r > 0.0f ? std::min(std::max(std::pow(r, u.C0), 0.8f), 1.0f) : 0.8f;
}

inline float saturation_modify(const ToneUniforms& u, float x) {
  if (u.color_saturation_mapping_flag == 0) return 1.0f;
  const float sm = curve_ratio(u, x);
  const float B = curve_ratio(u, u.m_maxEtemp_store);
  float c1 = 0.0f, c2 = 1.0f;
  if (u.color_saturation_mapping_flag == 1 && u.color_saturation_num > 1) {
    c1 = u.C1;
    c2 = std::exp2(u.C2);
  }
  if (c1 == 0.0f) return sm;
  // Tested before the ramp, so RML equal to TML ends here and the ramp cannot divide by zero. With
  // C1 = 1 and exponent 2, the ramp has taken off 0.1 halfway and the full 0.4 at RML.
  if (x >= u.RML) return std::max(B - 0.4f * c1, 0.0f);
  if (x >= u.TML) return std::max(B - 0.4f * c1 * std::pow((x - u.TML) / (u.RML - u.TML), c2), 0.0f);
  return sm;
}

// The curve runs on the largest channel's code, and the resulting gain scales all three channels
// in linear light. Saturation is then changed on re-encoded values, with Y left as it is.
inline Rgb tone_vivid(const ToneUniforms& u, Rgb rgb) {
  const float lmax = std::max(rgb[0], std::max(rgb[1], rgb[2]));
  const float peak = vivid_encode(49.2611f);
  Rgb c;
  for (int i = 0; i < 3; ++i) c[i] = vivid_encode(rgb[i]) / peak;
  const float x0 = std::max(c[0], std::max(c[1], c[2]));
  const float x = clamp01(curve(u, x0));
  const float lout = vivid_decode(x * peak);
  const float gain = lmax > 0.0f ? lout / lmax : 1.0f;
  for (float& v : rgb) v *= gain;
  // curve_ratio divides by this code. Black still enters the block, as vivid_encode(0) is about
  // 7e-7.
  if (x0 != 0.0f) {
    Rgb e;
    for (int i = 0; i < 3; ++i) e[i] = vivid_encode(rgb[i]) / peak;
    const float Y = 0.2627f * e[0] + 0.678f * e[1] + 0.0593f * e[2];
    float U = -0.1396f * e[0] - 0.3604f * e[1] + 0.5f * e[2];
    float V = 0.5f * e[0] - 0.4598f * e[1] - 0.0402f * e[2];
    const float sf = saturation_modify(u, x0);
    U = std::min(std::max(U * sf, -448.0f / 512.0f), 448.0f / 512.0f);
    V = std::min(std::max(V * sf, -448.0f / 512.0f), 448.0f / 512.0f);
    e = {Y + 1.4746f * V, Y - 0.1645f * U - 0.5713f * V, Y + 1.8814f * U - 0.0001f * V};
    for (int i = 0; i < 3; ++i) rgb[i] = vivid_decode(clamp01(e[i]) * peak);
  }
  return rgb;
}

// ST 2084 of light l (1.0 = 203 cd/m2).
inline float pq_of_linear(float l) {
  const float m1 = 2610.0f / (4096.0f * 4.0f), m2 = 2523.0f / 4096.0f * 128.0f, c1 = 3424.0f / 4096.0f,
              c2 = 2413.0f / 4096.0f * 32.0f, c3 = 2392.0f / 4096.0f * 32.0f;
  const float p = std::pow(clamp01(l / 49.261086f), m1);
  return std::pow((c1 + c2 * p) / (1.0f + c3 * p), m2);
}

// BT.2390 EETF on the BT.2020 luminance's PQ code (black 0), the channels scaled alike; light over the
// target peak.
inline Rgb tone_bt2390(const ToneUniforms& u, Rgb lin) {
  const float Y = 0.2627f * lin[0] + 0.678f * lin[1] + 0.0593f * lin[2];
  const float src = u.bt[0], ks = u.bt[1], max_lum = u.bt[2];
  // Codes are relative to the source peak, so luminance above that peak clamps to 1 and comes out
  // at max_lum.
  const float e1 = clamp01(pq_of_linear(Y) / src);
  float e2 = e1;
  if (e1 >= ks && ks < 1.0f) {
    const float t = (e1 - ks) / (1.0f - ks), t2 = t * t, t3 = t2 * t;
    // The cubic starts at ks with slope 1 and ends at max_lum. For ks = 0.5, max_lum = 0.75 and e1
    // = 0.75, t is 0.5 and e2 = 0.25 + 0.0625 + 0.375 = 0.6875.
    e2 = (2 * t3 - 3 * t2 + 1) * ks + (t3 - 2 * t2 + t) * (1 - ks) + (3 * t2 - 2 * t3) * max_lum;
  }
  const float yout = pq_to_linear(e2 * src);
  Rgb out;
  for (int i = 0; i < 3; ++i) out[i] = Y > 0.0f ? lin[i] * (yout / Y * u.bt[3]) : 0.0f;
  return out;
}

// BT.2100 HLG OOTF of scene light e (0..1) for a display of bt_hlg[0] * 203 cd/m2; 1.0 = 203 cd/m2.
inline Rgb hlg_ootf(const ToneUniforms& u, Rgb e) {
  const float ys = 0.2627f * e[0] + 0.678f * e[1] + 0.0593f * e[2];
  const float g = u.bt_hlg[0] * (ys > 0.0f ? std::pow(ys, u.bt_hlg[1]) : 0.0f);
  return {e[0] * g, e[1] * g, e[2] * g};
}

// A BT.709 colour with a negative channel desaturated towards the grey of its luminance until that
// channel is 0.
inline Rgb into_bt709(Rgb o) {
  const float y = clamp01(0.2126f * o[0] + 0.7152f * o[1] + 0.0722f * o[2]);
  const float lo = std::min(o[0], std::min(o[1], o[2]));
  // For (-0.1, 0.5, 0.5), y is 0.372 and t = 0.1 / 0.472 = 0.212, which brings the first channel
  // exactly to 0.
  const float t = lo < 0.0f ? std::min(std::max(-lo / std::max(y - lo, 1e-6f), 0.0f), 1.0f) : 0.0f;
  return {o[0] + (y - o[0]) * t, o[1] + (y - o[1]) * t, o[2] + (y - o[2]) * t};
}

inline Rgb full_tone(const ToneUniforms& u, Rgb rgb) {
  if (u.sdrSource == 1) return rgb;
  Rgb lin;
  for (int i = 0; i < 3; ++i) lin[i] = u.hlgSource == 1 ? hlg_to_linear(rgb[i]) : pq_to_linear(rgb[i]);
  Rgb t;
  if (u.bt2390 == 1) {
    // hlg_to_linear divided by 3.17955, so this undoes that and rescales full signal from 12 to
    // the 0..1 scene light hlg_ootf expects.
    if (u.hlgSource == 1) lin = hlg_ootf(u, {lin[0] * 3.17955f / 12, lin[1] * 3.17955f / 12, lin[2] * 3.17955f / 12});
    t = tone_bt2390(u, lin);
  } else {
    t = u.useCuva == 1 ? tone_vivid(u, lin) : tone_hable(lin);
  }
  if (u.useCuva == 1)
    for (float& v : t) v *= u.display_scale;
  Rgb o = {1.6605f * t[0] - 0.5876f * t[1] - 0.0728f * t[2], -0.1246f * t[0] + 1.1329f * t[1] - 0.0083f * t[2],
           -0.0182f * t[0] - 0.1006f * t[1] + 1.1187f * t[2]};
  if (u.bt2390 == 1) o = into_bt709(o);
  Rgb out;
  // The clamp must come before the power, as a negative base would give NaN. In the other two
  // modes it is also what removes negative channels left by the matrix.
  for (int i = 0; i < 3; ++i) out[i] = std::pow(clamp01(o[i]), 1.0f / 2.2f);
  return out;
}

}  // namespace ref
}  // namespace nk_hdrkit_test

#endif
