// Shader sources of the tone-mapping pipeline. Linear light is scaled so that
// 1.0 is 203 cd/m2 (ITU-R BT.2408 reference white): the ST 2084 peak of
// 10000 cd/m2 is 49.2611. The HDR Vivid operator's output is rescaled before the
// display encode so that the display peak its curve was computed for is 1.0.
#include <tonekit/HdrRenderCommon.h>
#include <tonekit/VividTables.h>

#include <grf/GRFShaderText.h>

#include <string>

namespace nk_hdrkit {

// The fragment shaders here read the texture coordinate as "in vec2 outCoor", so the vertex shader
// paired with them has to output that name. It also has to be written in GLSL ES 3.00, since the
// two stages of a program must use the same language version to link.
const GRF::GRFString HdrRenderCommon::_hdr_vertex_shader_src = GRF::kVideoVertexShader;

// fullTone, at the end, is the entry point: it takes the coded RGB of a pixel, decodes it to
// linear light, applies one tone operator, converts BT.2020 to BT.709 primaries and encodes with a
// 1/2.2 power. SDR input is returned untouched. The text has no version line, precision or main,
// so it must stand between a header and one of the two main shaders below. TONE_PATH is compared
// with 1 for HLG, 2 for Vivid and 3 for SDR, and another value means PQ; these numbers must agree
// with ContentType, whose values are pasted in as TONE_PATH.
const GRF::GRFString HdrRenderCommon::_hdr_tonemap_common_shader_src = R"(
// The specialised HDR Vivid program reads the curve and the saturation factor from a table
// (VividTables.h) unless TONE_VIVID_EXACT asks for the formulas; the general program always
// evaluates the formulas.
#if defined(TONE_PATH) && !defined(TONE_VIVID_EXACT)
#define VIVID_TABLES 1
#endif
#ifdef TONE_PATH
// Program specialised for one path (see HdrRenderCommon::tone_path): the selectors are constants, so
// the compiler drops the other paths. Implementations that run both sides of a uniform branch
// (llvmpipe does) pay only for the path in use.
const int sdrSource = TONE_PATH == 3 ? 1 : 0;
const int hlgSource = TONE_PATH == 1 ? 1 : 0;
const int useCuva = TONE_PATH == 2 ? 1 : 0;
#else
uniform int sdrSource;
uniform int hlgSource;
uniform int useCuva;
#endif
uniform float m_p;
uniform float m_m;
uniform float m_a;
uniform float m_b;
uniform float m_n;
uniform float K1;
uniform float K2;
uniform float K3;
uniform int curve_mintiao;
uniform float TH1;
uniform float TH2;
uniform float TH3;
uniform float md1;
uniform float mc1;
uniform float mb1;
uniform float ma1;
uniform float md2;
uniform float mc2;
uniform float mb2;
uniform float ma2;
uniform float DARKcurble_S1;
uniform float DARKcurble_offset;
uniform int curve_mintiao_high_area;
uniform float TH1_HIGH;
uniform float TH2_HIGH;
uniform float TH3_HIGH;
uniform float md1_high;
uniform float mc1_high;
uniform float mb1_high;
uniform float ma1_high;
uniform float md2_high;
uniform float mc2_high;
uniform float mb2_high;
uniform float ma2_high;
uniform int high_area_flag;
uniform float m_maxEtemp_store;
uniform int color_saturation_mapping_flag;
uniform int color_saturation_num;
uniform float C0;
uniform float C1;
uniform float C2;
uniform float RML;
uniform float TML;
// B of saturation_modify (the ratio at m_maxEtemp_store), computed once per frame on the CPU; the
// specialised programs read it, the general one derives it from the uniforms above.
uniform float sat_B;
// HDR Vivid: 203 cd/m2 over the display peak the curve was computed for, so that the light the curve
// maps to the display peak becomes 1.0 before the display encode (1.0 for a 203 cd/m2 display).
uniform float display_scale;
#ifdef VIVID_TABLES
// Per cell: (qout, sm) at its start and at its end node (sm: the saturation factor below TML before
// its clamp to [0.8, 1]).
uniform vec4 vivid_curve[VIVID_CURVE_CELLS];
// The saturation roll-off: TML, RML, sat_B, 0.4 C1 (0: none).
uniform vec4 vivid_rolloff;
#endif

// x^y for x in [0, 1], as exp2(y log2 x). The min, exact there, keeps compilers from folding the
// pair back into pow, whose special cases cost more on some implementations (llvmpipe).
vec3 powUnit(vec3 x, float y) {
  return exp2(min(log2(x), 0.0) * y);
}

float powUnit(float x, float y) {
  return exp2(min(log2(x), 0.0) * y);
}

// x^y for x > 0, written out for the same reason.
float powPositive(float x, float y) {
  return exp2(max(log2(x), -126.0) * y);
}

// SMPTE ST 2084 decode to linear (1.0 = 203 cd/m2).
const float PQ_M1 = 2610.0 / (4096.0 * 4.0);
const float PQ_M2 = 2523.0 / 4096.0 * 128.0;
const float PQ_C1 = 3424.0 / 4096.0;
const float PQ_C2 = 2413.0 / 4096.0 * 32.0;
const float PQ_C3 = 2392.0 / 4096.0 * 32.0;

// Also gives q, the intermediate (light / 49.261086)^PQ_M1 of the decode.
vec3 pqToLinear(vec3 e, out vec3 q) {
  e = clamp(e, 0.0, 1.0);
  vec3 p = powUnit(e, 1.0 / PQ_M2);
  q = max(p - PQ_C1, 0.0) / (PQ_C2 - PQ_C3 * p);
  return powUnit(q, 1.0 / PQ_M1) * 49.261086;
}

// ARIB STD-B67 / BT.2100 HLG inverse OETF.
vec3 hlgToLinear(vec3 e) {
  e = clamp(e, 0.0, 1.0);
  vec3 lo = 4.0 * e * e;
  vec3 hi = exp((e - 0.55991073) / 0.17883277) + 0.28466892;
  vec3 l = mix(lo, hi, vec3(greaterThan(e, vec3(0.5))));
  return l / 3.17955;
}

// Hable filmic curve: A = 0.15, B = 0.50, C = 0.10, D = 0.20, E = 0.02, F = 0.30.
vec3 hable(vec3 x) {
  return (x * (0.15 * x + 0.05) + 0.004) / (x * (0.15 * x + 0.50) + 0.06) - 0.02 / 0.30;
}

// Component k of v (selects, not dynamic indexing, which is slow on SIMD implementations).
float pick(vec3 v, int k) {
  return k == 0 ? v.x : (k == 1 ? v.y : v.z);
}

vec3 toneHable(vec3 rgb) {
  // Index of the largest channel; red wins ties, then green.
  int k = rgb.g > rgb.r ? 1 : 0;
  if (rgb.b > pick(rgb, k)) k = 2;
  vec3 s = min(rgb, vec3(49.2611));
  float sk0 = pick(s, k);
  s = hable(max(s, 0.0)) / hable(vec3(49.2611)).x;
  float sk = pick(s, k);
  // A black pixel (largest channel 0) has no ratio: it stays black.
  vec3 sLin = sk0 > 0.0 ? rgb * (sk / sk0) : vec3(0.0);
  float r = max(sk - 0.18, 1e-6) / max(sk, 1.0);
  float coeff = 0.75 * (r * sqrt(r));  // r^1.5
  return mix(sLin, s, coeff);
}

#ifdef TONE_BT2390
// The BT.2390 mode (HdrRenderCommon.h, Bt2390Params): x 203 cd/m2 over the source peak, w 203 cd/m2
// over the target peak.
uniform vec4 bt2390;
// HLG: the display peak of the OOTF over 203 cd/m2, and its system gamma minus 1.
uniform vec2 bt2390_hlg;
// The EETF as a gain on the luminance y (over the source peak), per cell of sqrt(y): the gain at the
// cell's start and at its end (bt2390_gain_table).
uniform vec4 bt2390_gain[BT2390_CELLS];

// ITU-R BT.2390 EETF on the BT.2020 luminance (in PQ, black level 0; the table holds it as a gain, 1
// below the knee), the channels scaled alike. Above the source peak the luminance is held at the
// target. The output is light relative to the target peak.
vec3 toneBt2390(vec3 lin) {
  float y = dot(lin, vec3(0.2627, 0.678, 0.0593)) * bt2390.x;
  float f = sqrt(clamp(y, 0.0, 1.0)) * float(BT2390_CELLS);
  int k = min(int(f), BT2390_CELLS - 1);
  vec4 cell = bt2390_gain[k];
  float gain = mix(cell.x, cell.y, f - float(k)) * min(1.0, 1.0 / y);
  return lin * (gain * bt2390.w);
}

// BT.2100 HLG OOTF of scene light e (0..1): display light, 1.0 = 203 cd/m2.
vec3 hlgOotf(vec3 e) {
  float Ys = dot(e, vec3(0.2627, 0.678, 0.0593));
  return e * (bt2390_hlg.x * powPositive(Ys, bt2390_hlg.y));
}

// Into the BT.709 gamut without turning hues: a colour with a negative channel is desaturated towards
// the grey of its luminance until that channel is 0; what is above 1 is left to the final clamp.
vec3 intoBt709(vec3 o) {
  float y = clamp(dot(o, vec3(0.2126, 0.7152, 0.0722)), 0.0, 1.0);
  float lo = min(o.r, min(o.g, o.b));
  float t = lo < 0.0 ? clamp(-lo / max(y - lo, 1e-6), 0.0, 1.0) : 0.0;
  return mix(o, vec3(y), t);
}
#endif

// HDR Vivid curve of a PQ code x (base curve, dark spline, high spline).
float cuvaBase(float x) {
  float ln = powUnit(x, m_n);
  float y = m_p * ln / ((K1 * m_p - K2) * ln + K3);
  return m_a * powPositive(y, m_m) + m_b;
}

float cuvaCurve(float x) {
  if (curve_mintiao == 1) {
    if (x <= TH1) return DARKcurble_S1 * x + DARKcurble_offset;
    if (x <= TH2) {
      float t = x - TH1;
      return ((md1 * t + mc1) * t + mb1) * t + ma1;
    }
    if (x <= TH3) {
      float u = x - TH2;
      return ((md2 * u + mc2) * u + mb2) * u + ma2;
    }
  }
  if (curve_mintiao_high_area == 1) {
    if (x > TH1_HIGH && x <= TH2_HIGH) {
      float t = x - TH1_HIGH;
      return ((md1_high * t + mc1_high) * t + mb1_high) * t + ma1_high;
    }
    if (x > TH2_HIGH && x <= TH3_HIGH) {
      float u = x - TH2_HIGH;
      return ((md2_high * u + mc2_high) * u + mb2_high) * u + ma2_high;
    }
    if (x > TH3_HIGH && high_area_flag == 0) {
      float h = TH3_HIGH - TH2_HIGH;
      float slope = 3.0 * md2_high * h * h + 2.0 * mc2_high * h + mb2_high;
      float end = ((md2_high * h + mc2_high) * h + mb2_high) * h + ma2_high;
      return slope * (x - TH3_HIGH) + end;
    }
  }
  return cuvaBase(x);
}

// ST 2084 with the constants rounded as the HDR Vivid operator uses them.
const float V_M1 = 0.159302;
const float V_C1 = 0.835938;
const float V_C2 = 18.851562;
const float V_C3 = 18.6875;
const float V_M2 = 78.84375;
const float V_SCALE = 49.261084;

// Encode of the light l as the operator does it, and its intermediate q = clamp(l / V_SCALE, 0, 1)^V_M1.
vec3 vividEncode(vec3 l, out vec3 q) {
  q = powUnit(clamp(l / V_SCALE, 0.0, 1.0), V_M1);
  return powUnit((V_C1 + V_C2 * q) / (1.0 + V_C3 * q), V_M2);
}

// Code of the nominal peak 49.2611 (10000 cd/m2), folded by the compiler.
const float V_PEAK_LIN = clamp(49.2611 / V_SCALE, 0.0, 1.0);
const float V_PEAK = pow((V_C1 + V_C2 * pow(V_PEAK_LIN, V_M1)) / (1.0 + V_C3 * pow(V_PEAK_LIN, V_M1)), V_M2);
// Code of no light (the encode's least value).
const float V_BLACK = pow(V_C1, V_M2);

// (curve(x) / x)^C0 limited to [0.8, 1], from the curve value cx at x.
float curveRatio(float cx, float x) {
  float r = cx / x;
  return r > 0.0 ? clamp(powPositive(r, C0), 0.8, 1.0) : 0.8;
}

// Saturation factor at x, whose curve value cx the caller has already computed.
float saturation_modify(float x, float cx) {
  if (color_saturation_mapping_flag == 0) return 1.0;
  float sm = curveRatio(cx, x);
#ifdef TONE_PATH
  float B = sat_B;
#else
  float B = curveRatio(cuvaCurve(m_maxEtemp_store), m_maxEtemp_store);
#endif
  float c1 = color_saturation_mapping_flag == 1 && color_saturation_num > 1 ? C1 : 0.0;
  if (c1 == 0.0) return sm;
  if (x >= RML) return max(B - 0.4 * c1, 0.0);
  if (x >= TML) {
    // pow(t, c2) with c2 = 2^C2, C2 being 0..3: t squared C2 times.
    float t = (x - TML) / (RML - TML);
    if (C2 >= 1.0) t *= t;
    if (C2 >= 2.0) t *= t;
    if (C2 >= 3.0) t *= t;
    return max(B - 0.4 * c1 * t, 0.0);
  }
  return sm;
}

// The operator on the light of a pixel given by each channel's code e under the operator's encode
// and that encode's intermediate q. The encode increases with the light: x0 is the largest code.
// Scaling the light by the gain Lout / Lmax scales q by (Lout / Lmax)^V_M1, which is the ratio of
// the intermediates of Lout and Lmax, so the gained light is encoded without a logarithm.
vec3 toneVivid(vec3 e, vec3 q) {
  float peak = V_PEAK;
  float x0 = max(max(e.r, max(e.g, e.b)), V_BLACK) / peak;
  float cx = cuvaCurve(x0);
  // Curve values outside [0, 1] would decode to no light or to NaN.
  float x = clamp(cx, 0.0, 1.0);
  float xp = powUnit(clamp(x * peak, 0.0, 1.0), 1.0 / V_M2);
  float qout = max(xp - V_C1, 0.0) / (V_C2 - V_C3 * xp);
  float qmax = max(q.r, max(q.g, q.b));
  // No light (qmax 0) keeps the gain 1.
  q *= qmax > 0.0 ? qout / qmax : 1.0;
  e = powUnit((V_C1 + V_C2 * q) / (1.0 + V_C3 * q), V_M2) / peak;
  float Y = 0.2627 * e.r + 0.678 * e.g + 0.0593 * e.b;
  float U = -0.1396 * e.r - 0.3604 * e.g + 0.5 * e.b;
  float V = 0.5 * e.r - 0.4598 * e.g - 0.0402 * e.b;
  float sf = saturation_modify(x0, cx);
  U = clamp(U * sf, -448.0 / 512.0, 448.0 / 512.0);
  V = clamp(V * sf, -448.0 / 512.0, 448.0 / 512.0);
  e = vec3(Y + 1.4746 * V, Y - 0.1645 * U - 0.5713 * V, Y + 1.8814 * U - 0.0001 * V);
  // x0 is at least the code of no light, never 0: the saturation correction always applies.
  vec3 p = powUnit(clamp(clamp(e, 0.0, 1.0) * peak, 0.0, 1.0), 1.0 / V_M2);
  return powUnit(max(p - V_C1, 0.0) / (V_C2 - V_C3 * p), 1.0 / V_M1) * V_SCALE;
}

#ifdef VIVID_TABLES
// The table's axis: sqrt of x0 up to VIVID_WARP_X, linear above, the slopes matched there.
const float VIVID_WARP_U = 2.0 * VIVID_WARP_X / (1.0 + VIVID_WARP_X);

// (qout, sm) of the largest code x0, interpolated in its cell.
vec2 vividCurveTable(float x0) {
  float u = x0 <= VIVID_WARP_X ? VIVID_WARP_U * sqrt(x0 / VIVID_WARP_X)
                               : VIVID_WARP_U + (x0 - VIVID_WARP_X) * ((1.0 - VIVID_WARP_U) / (1.0 - VIVID_WARP_X));
  float f = clamp(u, 0.0, 1.0) * float(VIVID_CURVE_CELLS);
  int k = min(int(f), VIVID_CURVE_CELLS - 1);
  vec4 cell = vivid_curve[k];
  // sm is stored before its clamp to [0.8, 1].
  vec2 qs = mix(cell.xy, cell.zw, f - float(k));
  return vec2(qs.x, clamp(qs.y, 0.8, 1.0));
}

// toneVivid with the table: the same steps, the gain and the encode folded into one quotient per
// channel (the decode's intermediate of each code, times the gain, under the operator's encode).
vec3 toneVividTables(vec3 e) {
  float peak = V_PEAK;
  float x0 = max(max(e.r, max(e.g, e.b)), V_BLACK) / peak;
  vec2 qs = vividCurveTable(x0);
  vec3 p = powUnit(e, 1.0 / PQ_M2);
  vec3 d = PQ_C2 - PQ_C3 * p;
  float pmax = max(p.r, max(p.g, p.b));
  float qmax = max(pmax - PQ_C1, 0.0) / (PQ_C2 - PQ_C3 * pmax);
  // No light (qmax 0) keeps the gain 1.
  float gain = qmax > 0.0 ? qs.x / qmax : 1.0;
  vec3 gw = gain * max(p - PQ_C1, 0.0);
  e = powUnit((V_C1 * d + V_C2 * gw) / (d + V_C3 * gw), V_M2) / peak;
  float Y = 0.2627 * e.r + 0.678 * e.g + 0.0593 * e.b;
  float U = -0.1396 * e.r - 0.3604 * e.g + 0.5 * e.b;
  float V = 0.5 * e.r - 0.4598 * e.g - 0.0402 * e.b;
  // The saturation factor: the table's below TML, then saturation_modify's roll-off.
  vec4 ro = vivid_rolloff;
  float t = (x0 - ro.x) / (ro.y - ro.x);
  t = C2 >= 1.0 ? t * t : t;
  t = C2 >= 2.0 ? t * t : t;
  t = C2 >= 3.0 ? t * t : t;
  float roll = max(ro.z - ro.w * (x0 >= ro.y ? 1.0 : t), 0.0);
  float sf = ro.w != 0.0 && (x0 >= ro.x || x0 >= ro.y) ? roll : qs.y;
  U = clamp(U * sf, -448.0 / 512.0, 448.0 / 512.0);
  V = clamp(V * sf, -448.0 / 512.0, 448.0 / 512.0);
  e = vec3(Y + 1.4746 * V, Y - 0.1645 * U - 0.5713 * V, Y + 1.8814 * U - 0.0001 * V);
  vec3 p2 = powUnit(clamp(clamp(e, 0.0, 1.0) * peak, 0.0, 1.0), 1.0 / V_M2);
  return powUnit(max(p2 - V_C1, 0.0) / (V_C2 - V_C3 * p2), 1.0 / V_M1) * V_SCALE;
}
#endif

vec3 fullTone(vec3 rgb) {
  if (sdrSource == 1) return rgb;
  vec3 q;
  vec3 pq = pqToLinear(rgb, q);
  vec3 lin = hlgSource == 1 ? hlgToLinear(rgb) : pq;
  vec3 t;
#ifdef TONE_BT2390
  // hlgToLinear's light over 3.17955 is twelve times the scene light.
  if (hlgSource == 1) lin = hlgOotf(lin * (3.17955 / 12.0));
  t = toneBt2390(lin);
#else
  if (useCuva == 1) {
    // A PQ code is its own code under the operator's encode, and the decode's intermediate is the
    // encode's (their constants differ in the seventh digit: by less than 3e-6 in the code and 1e-5
    // relative in q).
    vec3 e = clamp(rgb, 0.0, 1.0);
#ifdef VIVID_TABLES
    t = toneVividTables(e) * display_scale;
#else
    if (hlgSource == 1) e = vividEncode(lin, q);
    t = toneVivid(e, q) * display_scale;
#endif
  } else {
    t = toneHable(lin);
  }
#endif
  // BT.2020 to BT.709 primaries.
  vec3 o = vec3(1.6605 * t.r - 0.5876 * t.g - 0.0728 * t.b,
                -0.1246 * t.r + 1.1329 * t.g - 0.0083 * t.b,
                -0.0182 * t.r - 0.1006 * t.g + 1.1187 * t.b);
#ifdef TONE_BT2390
  o = intoBt709(o);
#endif
  return powUnit(clamp(o, 0.0, 1.0), 1.0 / 2.2);
}
)";

// Needs the extension enabled in kOesHeader for its sampler type. An external texture is sampled
// as RGB, the conversion from YUV being done by the driver, so fullTone receives values still in
// their transfer code. Alpha is fixed at 1, so the output is opaque whatever the input holds.
const GRF::GRFString HdrRenderCommon::_hdr_oes_fragment_shader_src = R"(
uniform samplerExternalOES inputImageTextureOES;
in vec2 outCoor;
out vec4 color;
void main() {
  lowp vec3 rgb = texture(inputImageTextureOES, outCoor).rgb;
  color = vec4(fullTone(rgb), 1.0);
}
)";

// Differs from the OES shader in its sampler alone. The 2D texture must therefore also hold PQ,
// HLG or SDR coded RGB and not linear light, as fullTone decodes it in the same way. The sampler
// has another name too, so the drawing code must set the one that belongs to the program it uses.
const GRF::GRFString HdrRenderCommon::_hdr_rgb_2d_fragment_shader_src = R"(
uniform sampler2D inputImageTexture;
in vec2 outCoor;
out vec4 color;
void main() {
  lowp vec3 rgb = texture(inputImageTexture, outCoor).rgb;
  color = vec4(fullTone(rgb), 1.0);
}
)";

namespace {

// Its length is the place where specialised inserts the defines. Both headers below must begin
// with exactly this text, newline included; otherwise the defines would land in the middle of a
// line.
constexpr const char* kVersion = "#version 300 es\n";
// The extension line has to come before the first statement that is not a preprocessor line, so it
// cannot move into the shader text. With "require", compilation fails on a device that lacks the
// extension. Fragment shaders have no default float precision in GLSL ES, and the PQ exponents,
// such as 78.84, need the range and precision of highp.
constexpr const char* kOesHeader =
    "#version 300 es\n#extension GL_OES_EGL_image_external_essl3 : require\nprecision highp float;\n";
// Leaves the extension out, so texture mode does not depend on the device supporting external
// textures in GLSL ES 3.00.
constexpr const char* k2DHeader = "#version 300 es\nprecision highp float;\n";

// The header with "#define TONE_PATH <path>", the HDR Vivid table's size and axis and, for the
// formulas instead of the table, TONE_VIVID_EXACT after its version line.
GRF::GRFString specialised(const char* header, int path, bool vivid_exact, bool bt2390 = false) {
  // That TONE_PATH is defined at all matters as much as its value: it turns the three selectors
  // from uniforms into constants, makes the shader read sat_B instead of deriving it and, unless
  // exact formulas are asked for, switches the Vivid tables on. For path 1 the line reads "#define
  // TONE_PATH 1", and hlgSource becomes the constant 1.
  std::string defines = "#define TONE_PATH " + std::to_string(path) + "\n";
  // Without VIVID_TABLES the shader evaluates cuvaCurve for each pixel in toneVivid. It is slower,
  // but needed for curves whose table derive_vivid_uniforms rejected.
  if (vivid_exact) defines += "#define TONE_VIVID_EXACT 1\n";
  // With TONE_BT2390 set, fullTone compiles neither the Hable nor the Vivid call, so the path then
  // only tells HLG from PQ. The cell count is the constant that bt2390_gain_table loops over and
  // update_hdr_drawcall uploads with, so the array and its data cannot differ in size.
  if (bt2390) defines += "#define TONE_BT2390 1\n#define BT2390_CELLS " + std::to_string(kBt2390GainCells) + "\n";
  // Written into each specialised program, even one that declares no table, where the define is
  // simply unused. The vivid_curve upload uses the same constant as its count.
  defines += "#define VIVID_CURVE_CELLS " + std::to_string(kVividCurveCells) + "\n";
  // GLSL ES does not convert integers to floats implicitly, so the ".0" is required; the divisor
  // must be an integer for the text to be a valid number. The parentheses matter as well: the
  // shader divides by VIVID_WARP_X, and with a divisor of 16, x0 / 1.0 / 16.0 would shrink x0
  // sixteen times where x0 / (1.0 / 16.0) enlarges it sixteen times.
  defines += "#define VIVID_WARP_X (1.0 / " + std::to_string(kVividWarpDivisor) + ".0)\n";
  std::string h(header);
  // The version line must stay first in the source, so the defines go right behind it, at offset
  // 16. In the OES header this puts them ahead of the extension line, which is allowed because
  // defines are preprocessor lines too.
  h.insert(std::char_traits<char>::length(kVersion), defines);
  return GRF::GRFString(h);
}

}  // namespace

// The order of the three parts is fixed: the defines steer the #if lines of the common text, and
// GLSL wants fullTone declared before main calls it. path must be a tone path, not one of the
// special program numbers; oes_fragment_program_for translates those.
GRF::GRFString HdrRenderCommon::oes_fragment_program(int path, bool vivid_exact) {
  return specialised(kOesHeader, path, vivid_exact) + _hdr_tonemap_common_shader_src + _hdr_oes_fragment_shader_src;
}

GRF::GRFString HdrRenderCommon::rgb_2d_fragment_program(int path, bool vivid_exact) {
  return specialised(k2DHeader, path, vivid_exact) + _hdr_tonemap_common_shader_src + _hdr_rgb_2d_fragment_shader_src;
}

// Builds the program that measures a frame for PeakMeter. It takes the largest channel at each
// tap, still in signal code, and writes the maximum of these to red and green and their mean to
// blue and alpha. No decoding takes place, so the results are PQ codes only for PQ input, the one
// path for which wants_peak_measurement returns true. Alpha carries data here, so blending must be
// off while it draws.
GRF::GRFString HdrRenderCommon::peak_fragment_program(bool oes) {
  std::string src = oes ? kOesHeader : k2DHeader;
  // The taps form a square grid centred on outCoor. If PEAK_TAPS were 4, the offsets along each
  // axis would be -1.5, -0.5, 0.5 and 1.5 times peakStep, and each output pixel would sum up 16
  // samples.
  src += "#define PEAK_TAPS " + std::to_string(kPeakMeterTaps) + "\n";
  // PEAK_INPUT hides the sampler's type and name, so one shader body serves both inputs. The names
  // are those of the drawing shaders, so the input can be bound in the same way.
  src += oes ? "uniform samplerExternalOES inputImageTextureOES;\n#define PEAK_INPUT inputImageTextureOES\n"
             : "uniform sampler2D inputImageTexture;\n#define PEAK_INPUT inputImageTexture\n";
  // pack16 spreads a value over two 8-bit channels, since one alone would give just 256 steps.
  // With the channels read back as bytes, the value is (high + low / 255) / 255. For 0.5, s is
  // 127.5, so the high byte is 127 and the low one about 128, which reads back as 0.50001. For 1.0
  // the bytes are 255 and 0.
  src += R"(// One tap to the next, in texture coordinates.
uniform vec2 peakStep;
in vec2 outCoor;
out vec4 color;
// v in [0, 1] as 16 bits: the high byte's code, then the low byte's.
vec2 pack16(float v) {
  float s = clamp(v, 0.0, 1.0) * 255.0;
  float hi = floor(s);
  return vec2(hi / 255.0, s - hi);
}
void main() {
  float top = 0.0;
  float sum = 0.0;
  for (int j = 0; j < PEAK_TAPS; ++j) {
    for (int i = 0; i < PEAK_TAPS; ++i) {
      vec2 at = outCoor + (vec2(float(i), float(j)) - 0.5 * float(PEAK_TAPS - 1)) * peakStep;
      vec3 rgb = texture(PEAK_INPUT, at).rgb;
      float m = max(rgb.r, max(rgb.g, rgb.b));
      top = max(top, m);
      sum += m;
    }
  }
  color = vec4(pack16(top), pack16(sum / float(PEAK_TAPS * PEAK_TAPS)));
}
)";
  return GRF::GRFString(src);
}

// Turns a number from tone_program into source text. Callers that cache compiled programs can use
// that number as the key, as the text depends on nothing else but constants.
GRF::GRFString HdrRenderCommon::oes_fragment_program_for(int program) {
  // These two numbers are not tone paths, so they are handled first and mapped to the path whose
  // decode they need: HLG for the OOTF, PQ otherwise.
  if (program == kBt2390PqProgram || program == kBt2390HlgProgram)
    return specialised(kOesHeader, program == kBt2390HlgProgram ? HLG : PQ, false, true) +
           _hdr_tonemap_common_shader_src + _hdr_oes_fragment_shader_src;
  // The exact program is still the Vivid path for the shader, whose selectors know only the path
  // numbers, so HDR_VIVID is passed with the flag set. Other numbers are already paths and go
  // through unchanged.
  return program == kVividExactProgram ? oes_fragment_program(HDR_VIVID, true) : oes_fragment_program(program);
}

// Must map the numbers exactly as oes_fragment_program_for does, or the same content would be
// toned differently in surface and texture mode.
GRF::GRFString HdrRenderCommon::rgb_2d_fragment_program_for(int program) {
  if (program == kBt2390PqProgram || program == kBt2390HlgProgram)
    return specialised(k2DHeader, program == kBt2390HlgProgram ? HLG : PQ, false, true) +
           _hdr_tonemap_common_shader_src + _hdr_rgb_2d_fragment_shader_src;
  return program == kVividExactProgram ? rgb_2d_fragment_program(HDR_VIVID, true) : rgb_2d_fragment_program(program);
}

// The general program: with no TONE_PATH, the path is chosen per draw by the sdrSource, hlgSource
// and useCuva uniforms, so one compiled program covers SDR, PQ, HLG and Vivid. update_hdr_drawcall
// must have set them before the draw. It evaluates the Vivid formulas, not the tables, and
// contains no BT.2390 code: the tone mapping mode has no effect on it, and PQ and HLG go through
// the Hable curve.
GRF::GRFString HdrRenderCommon::oes_fragment_program() {
  return GRF::GRFString(kOesHeader) + _hdr_tonemap_common_shader_src + _hdr_oes_fragment_shader_src;
}

// The same general program for a 2D input, driven by the same uniforms; only the header and the
// sampler differ.
GRF::GRFString HdrRenderCommon::rgb_2d_fragment_program() {
  return GRF::GRFString(k2DHeader) + _hdr_tonemap_common_shader_src + _hdr_rgb_2d_fragment_shader_src;
}

}  // namespace nk_hdrkit
