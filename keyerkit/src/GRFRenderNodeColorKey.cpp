/*
 * Keys out a backdrop colour on the GPU in passes that each draw one quad over the canvas: measure
 * how much key colour a pixel holds, turn that into colour and alpha, erode the alpha, blur, and
 * composite. A shared base class owns the quad and the program; the nodes supply shader text and
 * set uniforms in update(). start() has to come first, because the program is built on first use
 * and only once the quad exists. Attaching or detaching the quad is also how a node switches a
 * program on or off for a frame. Setters just store values, which reach the shader at the next
 * update() that has an input.
 */
#include "GRFRenderNodeColorKey.h"

#include <grf/GPUTexture.h>
#include <grf/GRFMagicData.h>
#include <grf/GRFPlane.h>
#include <grf/GRFShaderText.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace nk_vlkit {

namespace {

// Colour conversion and key geometry shared by the pre-keying and Step 1
// shaders. Y'CrCb with BT.601 luma weights; every component mapped to [-1, 1].
#define KEY_GEOMETRY_GLSL                                                             \
  "const float PI = 3.141592653589793;\n"                                             \
  "vec3 rgb_to_ycrcb(vec3 c) {\n"                                                     \
  "  float y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;\n"                            \
  "  return vec3(y, (c.r - y) * 0.713 + 0.5, (c.b - y) * 0.564 + 0.5);\n"             \
  "}\n"                                                                               \
  "struct KeyFrame { float n; float sinT; float cosT; float yS; };\n"                 \
  "KeyFrame key_frame(vec3 key) {\n"                                                  \
  "  vec3 k = rgb_to_ycrcb(key) * 2.0 - 1.0;\n"                                       \
  "  KeyFrame f;\n"                                                                   \
  "  f.n = sqrt(k.y * k.y + k.z * k.z);\n"                                            \
  "  f.sinT = 0.0; f.cosT = 1.0; f.yS = 0.0;\n"                                       \
  "  if (f.n != 0.0) { f.sinT = k.y / f.n; f.cosT = k.z / f.n; f.yS = k.x / f.n; }\n" \
  "  return f;\n"                                                                     \
  "}\n"

}  // namespace

// Keeps the shader sources as members because the draw call is built from them later, in
// draw_call(). second_coordinate selects the quad that start() makes; the blend node asks for the
// second set because its fragment shaders read TexCoord2.
GRFRenderNodeKeyPass::GRFRenderNodeKeyPass(const GRF::GRFString& name, int width, int height,
                                           GRF::GRFRenderNodeTarget target, const GRF::GRFString& vertex_src,
                                           const GRF::GRFString& fragment_src, bool second_coordinate)
    : GRF::GRFRenderNode(name, width, height, target, -1),
      vertex_src_(vertex_src),
      fragment_src_(fragment_src),
      second_coordinate_(second_coordinate) {
  // One quad over the whole canvas, every pixel written: a clear before it would be overwritten.
  set_draws_cover_canvas(true);
}

// Makes the quad but no program. Until this has run, draw_call() returns null, so it must come
// before the first update() that has an input.
int GRFRenderNodeKeyPass::start() {
  vertex_array_ = GRF::make_plane_vertex_array(second_coordinate_);
  return 0;
}

// Builds the program on first use and registers it once; later calls return the same object. The
// result is null while there is no quad, that is before start() or after destory(), and nothing is
// built then.
GRF::GPUDrawCall* GRFRenderNodeKeyPass::draw_call() {
  if (!draw_call_ && vertex_array_) {
    draw_call_ = new GRF::GPUDrawCall(vertex_src_, fragment_src_);
    draw_call_->set_vertex_array(vertex_array_);
    add_draw_call(draw_call_);
  }
  return draw_call_;
}

// The node owns both objects. Resetting the pointers makes a second call harmless and lets start()
// and draw_call() build new ones, since draw_call() decides by testing them.
int GRFRenderNodeKeyPass::destory() {
  if (vertex_array_) {
    delete vertex_array_;
    vertex_array_ = nullptr;
  }
  if (draw_call_) {
    delete draw_call_;
    draw_call_ = nullptr;
  }
  return 0;
}

// ---- pre-keying ----

const GRF::GRFString GRFRenderNodePreColorKeying::fragment_shader_src =
    "#version 300 es\n"
    "precision highp float;\n"
    "in vec3 TexCoord;\n"
    "out vec4 outColor;\n"
    "uniform sampler2D inTex;\n"
    "uniform float acceptanceAngle;\n"
    "uniform vec4 keyColor;\n" KEY_GEOMETRY_GLSL
    "void main() {\n"
    "  vec3 rgb = texture(inTex, TexCoord.xy).rgb;\n"
    "  float tA = tan(acceptanceAngle / 2.0 * PI / 180.0);\n"
    "  KeyFrame f = key_frame(keyColor.rgb);\n"
    "  vec3 p = rgb_to_ycrcb(rgb) * 2.0 - 1.0;\n"
    "  float x = p.y * f.sinT + p.z * f.cosT;\n"
    "  float z = p.y * f.cosT - p.z * f.sinT;\n"
    "  float kfg = clamp(x - abs(z) / tA, 0.0, 1.0);\n"
    "  outColor = vec4(kfg / f.n);\n"
    "}\n";

// The shader turns the pixel's chroma so that the key hue lies on the x axis, with z the deviation
// from it. x - |z| / tA is positive only inside a wedge of half the acceptance angle on either
// side. Dividing by n, the key's own chroma length, makes the result relative to the key: for key
// (0.2, 0.6, 0.2), n is about 0.427, so a pixel of that colour writes 1, one with half its chroma
// 0.5, and a grey 0. The value goes into all four channels.
GRFRenderNodePreColorKeying::GRFRenderNodePreColorKeying(int width, int height)
    : GRFRenderNodeKeyPass("node_pre_color_keying", width, height, GRF::GRF_RENDER_NODE_TARGET_TEXTURE,
                           GRF::GRFMagicData::fractal_vertex_shader_src, fragment_shader_src, false) {}

// Copies four floats, so the caller's array need not outlive the call. The shader reads the first
// three; the fourth has no effect on the result.
void GRFRenderNodePreColorKeying::set_keycolor_vec4(const float* rgba) {
  for (int i = 0; i < 4; ++i) key_color_[i] = rgba[i];
}

int GRFRenderNodePreColorKeying::update() {
  ++draw_count_;
  GRF::GPUTexture* input = get_default_input_texture();
  // Without an input the uniforms keep their earlier values. The draw has been counted already, so
  // draw_count_ counts calls of update(), not frames with new content.
  if (!input) return 0;
  draw_call()->put_uniform_texture("inTex", input, 0);
  // Full opening of the wedge in degrees. The shader halves it, so hues up to 37.5 degrees from
  // the key on either side count as key. Step 1 sets the same angle; change both together to keep
  // the two passes in agreement on what is key.
  draw_call()->put_uniform_float("acceptanceAngle", 75.0f);
  draw_call()->put_uniform_floatvec4("keyColor", key_color_);
  return 0;
}

// ---- Step 1: the keyer ----

// The key geometry and the two cone tangents are the same for every pixel: the vertex stage
// computes them once and hands them to the fragment stage flat.
const GRF::GRFString GRFRenderNodeColorKeyStep1::color_key_step1_vetex_shader_src =
    "#version 300 es\n"
    "precision highp float;\n"
    "layout(location = 0) in vec3 position;\n"
    "layout(location = 1) in vec3 texCoord;\n"
    "out vec3 TexCoord;\n"
    "uniform float acceptanceAngle;\n"
    "uniform float suppressionAngle;\n"
    "uniform vec4 keyColor;\n"
    "flat out vec4 keyFrame;\n"  // n, sinT, cosT, yS
    "flat out vec2 keyTan;\n"    // tA, tS
    KEY_GEOMETRY_GLSL
    "void main() {\n"
    "  gl_Position = vec4(position, 1.0);\n"
    "  TexCoord = texCoord;\n"
    "  KeyFrame f = key_frame(keyColor.rgb);\n"
    "  keyFrame = vec4(f.n, f.sinT, f.cosT, f.yS);\n"
    "  keyTan = vec2(tan(acceptanceAngle / 2.0 * PI / 180.0), tan(suppressionAngle / 2.0 * PI / 180.0));\n"
    "}\n";

// Uses the same wedge as the pre-keying pass, then removes kfg along the key axis from the chroma
// and a proportional share from the luma. Inside the narrower suppression wedge s is 0 and the
// chroma goes entirely. Where the luma falls to -1 the colour is forced to black, because leftover
// chroma would still convert to a visible colour. spillSupFlag picks the output: 0 raw colour, 1
// suppressed, 2 and 3 raw with spill modes 0 and 1, 4 and 5 suppressed with modes 0 and 1, above 5
// suppressed without spill removal.
const GRF::GRFString GRFRenderNodeColorKeyStep1::color_key_step1_fragment_shader_src =
    "#version 300 es\n"
    "precision highp float;\n"
    "in vec3 TexCoord;\n"
    "out vec4 outColor;\n"
    "uniform sampler2D inTex;\n"
    "uniform float keyLift;\n"
    "uniform float keyGain;\n"
    "#ifndef DEFAULT_SPILL_ROW\n"
    "uniform int spillSupFlag;\n"
    "uniform float spillSupScaleR;\n"
    "uniform float spillSupScaleG;\n"
    "uniform float spillSupScaleB;\n"
    "uniform float spillSupMix;\n"
    "#endif\n"
    "flat in vec4 keyFrame;\n"
    "flat in vec2 keyTan;\n"
    "vec3 rgb_to_ycrcb(vec3 c) {\n"
    "  float y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;\n"
    "  return vec3(y, (c.r - y) * 0.713 + 0.5, (c.b - y) * 0.564 + 0.5);\n"
    "}\n"
    "vec3 ycrcb_to_rgb(vec3 v) {\n"
    "  float r = (v.y - 0.5) * 1.403 + v.x;\n"
    "  float b = (v.z - 0.5) * 1.773 + v.x;\n"
    "  float g = v.x - 0.714 * (v.y - 0.5) - 0.344 * (v.z - 0.5);\n"
    "  return vec3(r, g, b);\n"
    "}\n"
    "vec3 suppress_spill(vec3 c, int mode) {\n"
    "  float base = mode == 0 ? max(c.b, c.r) : c.b * spillSupMix + c.r * (1.0 - spillSupMix);\n"
    "  float m = clamp(c.g - base, 0.0, 1.0);\n"
    "  float spill = dot(vec3(m), vec3(spillSupScaleR, spillSupScaleG, spillSupScaleB));\n"
    "  return clamp(c + vec3(spill), 0.0, 1.0);\n"
    "}\n"
    "void main() {\n"
    "  vec3 rgb = texture(inTex, TexCoord.xy).rgb;\n"
    "  float tA = keyTan.x;\n"
    "  float tS = keyTan.y;\n"
    "  float n = keyFrame.x, sinT = keyFrame.y, cosT = keyFrame.z, yS = keyFrame.w;\n"
    "  vec3 p = rgb_to_ycrcb(rgb) * 2.0 - 1.0;\n"
    "  float x = p.y * sinT + p.z * cosT;\n"
    "  float z = p.y * cosT - p.z * sinT;\n"
    "  float kfg = clamp(x - abs(z) / tA, 0.0, 1.0);\n"
    "  float s = x <= abs(z) / tS ? 1.0 : 0.0;\n"
    "  float cr = clamp(p.y - kfg * sinT, -1.0, 1.0) * s;\n"
    "  float cb = clamp(p.z - kfg * cosT, -1.0, 1.0) * s;\n"
    "  float yP = p.x - yS * kfg;\n"
    "  float y = clamp(yP, -1.0, 1.0);\n"
    "  vec3 suppressed = ycrcb_to_rgb((vec3(y, cr, cb) + 1.0) / 2.0);\n"
    "  if (yP <= -1.0) suppressed *= 0.0;\n"
    "  float kbg = (kfg / (keyGain * n) - keyLift) / (1.0 - keyLift);\n"
    "  float alpha = 1.0 - clamp(kbg, 0.0, 1.0);\n"
    "  vec3 fg = (spillSupFlag == 1 || spillSupFlag > 3) ? suppressed : rgb;\n"
    "  if (spillSupFlag > 1 && spillSupFlag < 6) fg = suppress_spill(fg, spillSupFlag - 2 * (spillSupFlag / 2));\n"
    "  outColor = vec4(fg, alpha);\n"
    "}\n";

namespace {

// The spill row the keyer uses (spillSupFlag 4: suppressed colour, spill suppression mode 0).
constexpr int kSpillSupFlag = 4;
constexpr float kSpillSupScaleR = 0.0f;
// dot() sums the three scales into one number that is added to every channel, so -1 takes the
// green excess off red and blue too. (0.4, 0.7, 0.3) has an excess of 0.3 over its larger other
// channel and becomes (0.1, 0.4, 0).
constexpr float kSpillSupScaleG = -1.0f;
constexpr float kSpillSupScaleB = 0.0f;
// Weighs blue against red in spill mode 1. Flag 4 gives mode 0, which takes the larger of the two,
// so this value changes nothing unless the flag becomes 3 or 5.
constexpr float kSpillSupMix = 0.5f;

// The Step 1 fragment shader with the spill row compiled in as constants instead of uniforms: the
// same arithmetic on the same values (the compiler drops the branches and products the row does
// not use), so the same bytes, at less work per pixel.
GRF::GRFString step1_fragment_with_spill_row() {
  const std::string text = GRFRenderNodeColorKeyStep1::color_key_step1_fragment_shader_src.c_str();
  // The row goes in right after this line: #version has to stay first, and float constants in an
  // ES fragment shader need a default precision declared before them. The split relies on the
  // shader text containing this line exactly as written here.
  const std::string after = "precision highp float;\n";
  // The present row takes 217 characters. snprintf cuts off what does not fit, so enlarge the
  // buffer when adding constants.
  char row[320];
  // The # flag keeps the decimal point: 0 prints as 0.00000000, not as 0, which GLSL ES would read
  // as an int and refuse for a float. Nine significant digits bring a 32-bit float back exactly.
  std::snprintf(row, sizeof(row),
                "#define DEFAULT_SPILL_ROW\n"
                "const int spillSupFlag = %d;\n"
                "const float spillSupScaleR = %#.9g;\n"
                "const float spillSupScaleG = %#.9g;\n"
                "const float spillSupScaleB = %#.9g;\n"
                "const float spillSupMix = %#.9g;\n",
                kSpillSupFlag, kSpillSupScaleR, kSpillSupScaleG, kSpillSupScaleB, kSpillSupMix);
  const size_t at = text.find(after) + after.size();
  return GRF::GRFString(text.substr(0, at) + row + text.substr(at));
}

}  // namespace

// The program is built from the text with the constants, while the public source string stays the
// variant with uniforms.
GRFRenderNodeColorKeyStep1::GRFRenderNodeColorKeyStep1(int width, int height)
    : GRFRenderNodeKeyPass("node_color_key_step1", width, height, GRF::GRF_RENDER_NODE_TARGET_TEXTURE,
                           color_key_step1_vetex_shader_src, step1_fragment_with_spill_row(), false) {}

// The colour is read in the vertex stage, where its hue direction and chroma length are worked
// out; the fourth component is not used.
void GRFRenderNodeColorKeyStep1::set_keycolor_vec4(const float* rgba) {
  for (int i = 0; i < 4; ++i) key_color_[i] = rgba[i];
}

// The shader computes (kfg / (gain * n) - lift) / (1 - lift), clamps it to 0..1 and subtracts it
// from 1 to get alpha. With lift 0.2 and gain 0.5, a relative key amount of 0.3 gives (0.6 - 0.2)
// / 0.8 = 0.5 and so alpha 0.5; up to 0.1 stays opaque, from 0.5 on is transparent. A larger lift
// or gain keeps more of the picture. Lift must stay below 1 and gain above 0.
void GRFRenderNodeColorKeyStep1::set_key_l_g(float lift, float gain) {
  key_lift_ = lift;
  key_gain_ = gain;
}

int GRFRenderNodeColorKeyStep1::update() {
  ++draw_count_;
  GRF::GPUTexture* input = get_default_input_texture();
  if (!input) return 0;
  GRF::GPUDrawCall* dc = draw_call();
  dc->put_uniform_texture("inTex", input, 0);
  dc->put_uniform_float("acceptanceAngle", 75.0f);
  // Also a full angle: within 12.5 degrees of the key hue a pixel loses all its chroma and turns
  // grey. It is narrower than the acceptance angle, so hues between the two keep what chroma
  // remains after the subtraction.
  dc->put_uniform_float("suppressionAngle", 25.0f);
  dc->put_uniform_float("keyLift", key_lift_);
  dc->put_uniform_float("keyGain", key_gain_);
  dc->put_uniform_floatvec4("keyColor", key_color_);
  // "spillSupFlag", "spillSupScaleR/G/B" and "spillSupMix" are compiled into this node's program.
  return 0;
}

// ---- Step 2: erosion ----

// The two side-sample coordinates are affine over the quad, so the vertex stage computes them and
// every fetch reads an interpolated coordinate directly (llvmpipe's fast sampling path).
const GRF::GRFString GRFRenderNodeColorKeyStep2::color_key_step2_vetex_shader_src =
    "#version 300 es\n"
    "precision highp float;\n"
    "layout(location = 0) in vec3 position;\n"
    "layout(location = 1) in vec3 texCoord;\n"
    "uniform float width;\n"
    "uniform float height;\n"
    "uniform int uWidth;\n"
    "uniform float uTexelOffset;\n"
    "out vec3 TexCoord;\n"
    "out vec2 TexCoordMinus;\n"
    "out vec2 TexCoordPlus;\n"
    "void main() {\n"
    "  gl_Position = vec4(position, 1.0);\n"
    "  TexCoord = texCoord;\n"
    "  vec2 d = uWidth == 1 ? vec2(uTexelOffset / width, 0.0) : vec2(0.0, uTexelOffset / height);\n"
    "  TexCoordMinus = texCoord.xy - d;\n"
    "  TexCoordPlus = texCoord.xy + d;\n"
    "}\n";

// Takes the smallest alpha of the pixel and its two side samples, so opaque areas shrink at their
// edges along one axis; colour passes through unchanged. Alphas 1, 0.8 and 0 give 0. Eroding in
// both directions takes one node per axis.
const GRF::GRFString GRFRenderNodeColorKeyStep2::color_key_step2_fragment_shader_src =
    "#version 300 es\n"
    "precision highp float;\n"
    "in vec3 TexCoord;\n"
    "in vec2 TexCoordMinus;\n"
    "in vec2 TexCoordPlus;\n"
    "out vec4 outColor;\n"
    "uniform sampler2D inTex;\n"
    "void main() {\n"
    "  vec4 centre = texture(inTex, TexCoord.xy);\n"
    "  float a = min(centre.a, min(texture(inTex, TexCoordMinus).a, texture(inTex, TexCoordPlus).a));\n"
    "  outColor = vec4(centre.rgb, a);\n"
    "}\n";

// Side taps on texel centres: texel p +- near and p +- far along the axis (near = far for a
// whole-texel offset), their coordinates affine over the quad as in the filtered shader. Sampled at
// a texel centre, nearest and linear filtering both give that texel (and the sampler's edge
// clamping the edge texel). A pair is averaged with halves rounded up, as linear filtering halfway
// between two 8-bit texels does; alphas are compared as 8-bit integers, so the output byte is
// exactly one of the inputs or one of the two means.
const GRF::GRFString GRFRenderNodeColorKeyStep2::color_key_step2_texel_vertex_shader_src =
    "#version 300 es\n"
    "precision highp float;\n"
    "layout(location = 0) in vec3 position;\n"
    "layout(location = 1) in vec3 texCoord;\n"
    "uniform vec2 uNearStep;\n"  // texture-coordinate steps to the nearer and the farther texel
    "uniform vec2 uFarStep;\n"
    "out vec2 TexCoord;\n"
    "out vec2 MinusNear;\n"
    "out vec2 MinusFar;\n"
    "out vec2 PlusNear;\n"
    "out vec2 PlusFar;\n"
    "void main() {\n"
    "  gl_Position = vec4(position, 1.0);\n"
    "  TexCoord = texCoord.xy;\n"
    "  MinusNear = texCoord.xy - uNearStep;\n"
    "  MinusFar = texCoord.xy - uFarStep;\n"
    "  PlusNear = texCoord.xy + uNearStep;\n"
    "  PlusFar = texCoord.xy + uFarStep;\n"
    "}\n";

// Adding 0.5 before int() recovers the stored byte, as the conversion truncates. Neighbours 255
// and 0 average to (255 + 0 + 1) >> 1 = 128. With near equal to far the pair is one texel read
// twice, and (100 + 100 + 1) >> 1 gives back 100.
const GRF::GRFString GRFRenderNodeColorKeyStep2::color_key_step2_texel_fragment_shader_src =
    "#version 300 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "in vec2 TexCoord;\n"
    "in vec2 MinusNear;\n"
    "in vec2 MinusFar;\n"
    "in vec2 PlusNear;\n"
    "in vec2 PlusFar;\n"
    "out vec4 outColor;\n"
    "uniform sampler2D inTex;\n"
    "int alpha_at(vec2 t) { return int(texture(inTex, t).a * 255.0 + 0.5); }\n"
    "void main() {\n"
    "  vec4 centre = texture(inTex, TexCoord);\n"
    "  int minus = (alpha_at(MinusNear) + alpha_at(MinusFar) + 1) >> 1;\n"
    "  int plus = (alpha_at(PlusNear) + alpha_at(PlusFar) + 1) >> 1;\n"
    "  int a = min(int(centre.a * 255.0 + 0.5), min(minus, plus));\n"
    "  outColor = vec4(centre.rgb, float(a) / 255.0);\n"
    "}\n";

// The base class holds the filtered program, which works for any offset and input size. The texel
// program is a second draw call that update() adds when it applies.
GRFRenderNodeColorKeyStep2::GRFRenderNodeColorKeyStep2(const char* name, int width, int height)
    : GRFRenderNodeKeyPass(name, width, height, GRF::GRF_RENDER_NODE_TARGET_TEXTURE, color_key_step2_vetex_shader_src,
                           color_key_step2_fragment_shader_src, false) {}

int GRFRenderNodeColorKeyStep2::start() {
  GRFRenderNodeKeyPass::start();
  // Each program is compiled when an input first needs it; both then sit in the canvas and only
  // the one holding the plane draws (GPUDrawCall::draw draws nothing without a vertex array).
  texel_taps_ = false;
  return 0;
}

// The texel draw call may still hold the quad, so it goes before the base class deletes the quad.
// Clearing the pointer lets update() build it again after a restart.
int GRFRenderNodeColorKeyStep2::destory() {
  delete texel_draw_call_;
  texel_draw_call_ = nullptr;
  return GRFRenderNodeKeyPass::destory();
}

// Chooses between the two programs anew each time, since the offset, the input or its size may
// have changed, and moves the quad to the chosen one.
int GRFRenderNodeColorKeyStep2::update() {
  ++draw_count_;
  GRF::GPUTexture* input = get_default_input_texture();
  if (!input || !vertex_array()) return 0;  // no input: draw as last time, with the values already set
  // The sign can be dropped because the taps lie symmetrically on both sides and the minimum does
  // not depend on their order.
  const float twice = 2.0f * std::fabs(tex_offset_);
  // True for whole and half texel offsets: 1.5 doubles to 3 and passes, 1.25 doubles to 2.5 and
  // does not. The upper bound keeps the later cast to int in range and turns infinity away; NaN
  // fails the equality.
  const bool on_texels = twice == std::floor(twice) && twice < 65536.0f;
  // Only with equal sizes do output pixel centres fall on input texel centres, which the exact
  // taps depend on.
  texel_taps_ = on_texels && input->get_width() == get_width() && input->get_height() == get_height();
  if (texel_taps_ && !texel_draw_call_) {
    texel_draw_call_ =
        new GRF::GPUDrawCall(color_key_step2_texel_vertex_shader_src, color_key_step2_texel_fragment_shader_src);
    // Registered once and kept when the filtered program takes over again, so switching back and
    // forth builds nothing new.
    add_draw_call(texel_draw_call_);
  }
  // Exactly one of the two programs may hold the quad; if both did, both would draw in the same
  // frame.
  if (texel_draw_call_) texel_draw_call_->set_vertex_array(texel_taps_ ? vertex_array() : nullptr);
  if (!texel_taps_) {
    // The returned draw call can be used directly, because the input and the quad, the two things
    // it needs, were checked above.
    put_axis_pass_uniforms(process_vertical_, "uTexelOffset", tex_offset_)->set_vertex_array(vertex_array());
    return 0;
  }
  // Asking draw_call() here would build the filtered program just to switch it off.
  if (GRF::GPUDrawCall* filtered = compiled_draw_call()) filtered->set_vertex_array(nullptr);
  const int half_steps = static_cast<int>(twice);
  // The two texels on either side of the sample point, in whole texels: offset 1.5 gives 3 half
  // steps, so near 1 and far 2; offset 2 gives 4, so both are 2; offset 0 reads the pixel itself.
  const int near = half_steps / 2;
  const int far = (half_steps + 1) / 2;
  texel_draw_call_->put_uniform_texture("inTex", input, 0);
  // The node's own size stands for the input's here, since this path runs only when the two are
  // equal.
  const float texel = 1.0f / static_cast<float>(process_vertical_ ? get_height() : get_width());
  const float near_step[2] = {process_vertical_ ? 0.0f : near * texel, process_vertical_ ? near * texel : 0.0f};
  const float far_step[2] = {process_vertical_ ? 0.0f : far * texel, process_vertical_ ? far * texel : 0.0f};
  texel_draw_call_->put_uniform_floatvec2("uNearStep", near_step);
  texel_draw_call_->put_uniform_floatvec2("uFarStep", far_step);
  return 0;
}

// Shared by the filtered erosion and the blur, whose shaders name the offset uniform differently.
// Returns null without an input, which tells the caller to leave its uniforms alone. The size is
// that of this node's canvas, so the offset counts output pixels even when the input is larger or
// smaller. uWidth is 1 for the horizontal pass and 0 for the vertical one.
GRF::GPUDrawCall* GRFRenderNodeKeyPass::put_axis_pass_uniforms(bool vertical, const char* offset_uniform,
                                                               float offset) {
  GRF::GPUTexture* input = get_default_input_texture();
  if (!input) return nullptr;
  GRF::GPUDrawCall* dc = draw_call();
  dc->put_uniform_texture("inTex", input, 0);
  dc->put_uniform_float("width", static_cast<float>(get_width()));
  dc->put_uniform_float("height", static_cast<float>(get_height()));
  dc->put_uniform_int("uWidth", vertical ? 0 : 1);
  dc->put_uniform_float(offset_uniform, offset);
  return dc;
}

// ---- Step 3: weighted blur ----

const GRF::GRFString GRFRenderNodeColorKeyStep3::color_key_step3_vetex_shader_src = GRF::kPassThroughVertexShader;

// Reads nine samples along one axis, the pixel and four on each side, uOnePixel apart, so an
// offset of 1 reaches 4 pixels and an offset of 2 reaches 8. Blurring in both directions takes one
// node per axis.
const GRF::GRFString GRFRenderNodeColorKeyStep3::color_key_step3_fragment_shader_src =
    "#version 300 es\n"
    "precision highp float;\n"
    "in vec3 TexCoord;\n"
    "out vec4 outColor;\n"
    "uniform sampler2D inTex;\n"
    "uniform float width;\n"
    "uniform float height;\n"
    "uniform int uWidth;\n"
    "uniform float uOnePixel;\n"
    "uniform float sigma;\n"
    "uniform int alphaFlag;\n"
    "float gauss(float x) { return 0.39894 * exp(-0.5 * x * x / (sigma * sigma)) / sigma; }\n"
    "vec4 tap(vec2 uv) {\n"
    "  vec4 c = texture(inTex, uv);\n"
    "  return alphaFlag == 1 ? vec4(c.a) : c;\n"
    "}\n"
    "void main() {\n"
    "  vec2 d = uWidth == 1 ? vec2(uOnePixel / width, 0.0) : vec2(0.0, uOnePixel / height);\n"
    "  float k[5];\n"
    "  k[0] = gauss(2.0); k[1] = gauss(1.0); k[2] = gauss(0.0); k[3] = gauss(1.0); k[4] = gauss(2.0);\n"
    "  vec4 sum = tap(TexCoord.xy) * k[0];\n"
    "  for (int i = 1; i < 5; ++i) {\n"
    "    sum += (tap(TexCoord.xy + float(i) * d) + tap(TexCoord.xy - float(i) * d)) * k[i];\n"
    "  }\n"
    "  outColor = sum;\n"
    "}\n";

// The caller picks the render target here, whereas the first two steps always draw into a texture.
GRFRenderNodeColorKeyStep3::GRFRenderNodeColorKeyStep3(const char* name, int width, int height,
                                                       GRF::GRFRenderNodeTarget target)
    : GRFRenderNodeKeyPass(name, width, height, target, color_key_step3_vetex_shader_src,
                           color_key_step3_fragment_shader_src, false) {}

int GRFRenderNodeColorKeyStep3::update() {
  ++draw_count_;
  GRF::GPUDrawCall* dc = put_axis_pass_uniforms(process_vertical_, "uOnePixel", tex_offset_);
  if (!dc) return 0;
  // Measured in steps of the weight table, not in pixels. The table spans distances 0 to 2, so at
  // sigma 4 its smallest weight is still exp(-0.125), about 0.88 of the largest, and the samples
  // count nearly alike.
  dc->put_uniform_float("sigma", 4.0f);
  // With 1, alpha is copied into all four channels, which turns a matte into a grey picture that a
  // later pass can use as a per-channel weight.
  dc->put_uniform_int("alphaFlag", alpha_flag_);
  return 0;
}

// ---- blend ----

const GRF::GRFString GRFRenderNodeColorKeyBlend::color_key_blend_vertex_shader_src = GRF::kBlendVertexShader;

// The plain variant hands the first input through unchanged, alpha included.
const GRF::GRFString GRFRenderNodeColorKeyBlend::color_key_blend_fragment_shader_src =
    "#version 300 es\n"
    "precision highp float;\n"
    "in vec3 TexCoord;\n"
    "in vec3 TexCoord2;\n"
    "out vec4 outColor;\n"
    "uniform sampler2D input_texture;\n"
    "uniform sampler2D input_texture2;\n"
    "void main() {\n"
    "  outColor = texture(input_texture, TexCoord.xy);\n"
    "}\n";

// Mixes the first input over the third, channel by channel, with the colour of the second as
// weight: 0.8 over 0.4 at weight 0.25 gives 0.2 + 0.3 = 0.5. The weight comes from rgb, not alpha,
// so the second input needs its matte in the colour channels. The third input is read with the
// second coordinate and can be placed differently from the others. Alpha is that of the first
// input.
const GRF::GRFString GRFRenderNodeColorKeyBlend::color_key_edge_fragment_shader_src =
    "#version 300 es\n"
    "precision highp float;\n"
    "in vec3 TexCoord;\n"
    "in vec3 TexCoord2;\n"
    "out vec4 outColor;\n"
    "uniform sampler2D input_texture;\n"
    "uniform sampler2D input_texture2;\n"
    "uniform sampler2D input_texture3;\n"
    "uniform sampler2D input_texture4;\n"
    "void main() {\n"
    "  vec4 f = texture(input_texture, TexCoord.xy);\n"
    "  vec4 a = texture(input_texture2, TexCoord.xy);\n"
    "  vec4 b = texture(input_texture3, TexCoord2.xy);\n"
    "  outColor = vec4(f.rgb * a.rgb + (1.0 - a.rgb) * b.rgb, f.a);\n"
    "}\n";

// The variant is fixed here, because the program is built from whichever source is handed to the
// base class.
GRFRenderNodeColorKeyBlend::GRFRenderNodeColorKeyBlend(bool edge, int width, int height,
                                                       GRF::GRFRenderNodeTarget target)
    : GRFRenderNodeKeyPass("node_colorkey_blend", width, height, target, color_key_blend_vertex_shader_src,
                           edge ? color_key_edge_fragment_shader_src : color_key_blend_fragment_shader_src, true),
      edge_(edge) {}

int GRFRenderNodeColorKeyBlend::update() {
  ++draw_count_;
  // An elided node draws nothing: a program that exists loses its quad, and one not built yet is
  // not built for this.
  if (elided_) {
    if (GRF::GPUDrawCall* dc = compiled_draw_call()) dc->set_vertex_array(nullptr);
    return 0;
  }
  if (!draw_call()) return 0;
  // Put back every time, as an earlier elided update may have taken the quad away.
  draw_call()->set_vertex_array(vertex_array());
  int unit = 0;
  // The key of each entry is used as the sampler's uniform name, so inputs have to be registered
  // under the names in the shader. The unit advances past a null texture too, so with the second
  // of three missing the third still sits on unit 2.
  for (const auto& entry : get_input_textures()) {
    if (entry.second) draw_call()->put_uniform_texture(entry.first, entry.second, unit);
    ++unit;
  }
  return 0;
}

}  // namespace nk_vlkit
