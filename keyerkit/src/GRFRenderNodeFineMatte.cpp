#include "GRFRenderNodeFineMatte.h"

#include <grf/GPUTexture.h>
#include <grf/GRF2DCrop.h>
#include <grf/GRFShaderText.h>

#include <algorithm>
#include <cmath>

namespace nk_vlkit {

namespace {

const GRF::GRFString kPassVertexShader = GRF::kPassThroughVertexShader;

// The video pass's placement, read backwards: the point of the video plane under a point of the
// canvas (normalised device coordinates; the placement scales and shifts each axis) and the input
// coordinate there (the plane's texture coordinate through the frame matrix).
#define INPUT_PLACEMENT_GLSL                                                                            \
  "uniform mat4 videoCrop;\n"                                                                           \
  "uniform mat4 texMat;\n"                                                                              \
  "vec2 video_position(vec2 ndc) {\n"                                                                   \
  "  return (ndc - vec2(videoCrop[3][0], videoCrop[3][1])) / vec2(videoCrop[0][0], videoCrop[1][1]);\n" \
  "}\n"                                                                                                 \
  "vec2 input_coord(vec2 vp) { return (texMat * vec4(vp * 0.5 + 0.5, 0.0, 1.0)).xy; }\n"

// A canvas pixel inside the placed video: the rasteriser's rule for the video pass's quad (pixel
// centres on its left and bottom edges are in, on its right and top edges out).
#define INSIDE_VIDEO_GLSL \
  "bool inside_video(vec2 vp) { return all(greaterThanEqual(vp, vec2(-1.0))) && all(lessThan(vp, vec2(1.0))); }\n"

// Identity placement (the input is the frame as drawn) or the video pass's, for a canvas of
// width x height.
void put_input_placement(GRF::GPUDrawCall* dc, const FineMattePlacement& p, int width, int height) {
  GRF::Matrix4x4<float> crop_m;
  GRF::Matrix4x4<float> tex_m;
  if (p.placed) {
    GRF::GRF2DCrop crop(static_cast<float>(width), static_cast<float>(height));
    crop_m = crop.crop(static_cast<float>(p.video_width), static_cast<float>(p.video_height), GRF::GRF_CROP_FIT_CENTER);
    tex_m = p.matrix;
  }
  dc->put_uniform_mat4x4("videoCrop", crop_m, true);
  dc->put_uniform_mat4x4("texMat", tex_m, true);
}

// One-hot selectors of the primary channel and of the other two.
void put_screen_selectors(GRF::GPUDrawCall* dc, int screen) {
  // Clamped because screen indexes p below; -1 becomes 0 and 7 becomes 2.
  screen = std::min(2, std::max(0, screen));
  // The two remaining channels in ascending order: 0 gives 1 and 2, 1 gives 0 and 2, 2 gives 0 and
  // 1. A dot product with these vectors picks out a channel, so the shader needs no branch on the
  // screen colour.
  const int o1 = screen == 0 ? 1 : 0;
  const int o2 = screen == 2 ? 1 : 2;
  float p[3] = {0, 0, 0}, a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
  p[screen] = 1;
  a[o1] = 1;
  b[o2] = 1;
  dc->put_uniform_floatvec3("primary", p);
  dc->put_uniform_floatvec3("otherA", a);
  dc->put_uniform_floatvec3("otherB", b);
}

}  // namespace

// ---- statistics grid ----

// Every tap is the texel it falls in, fetched exactly (texelFetch: cheaper on a software
// rasteriser than filtered samples at per-fragment coordinates). Mean: rgb = mean of the taps,
// alpha = 4 x noise. Backdrop: rgb = mean of the taps weighted by smoothstep(best - 0.03,
// best - 0.01, s), s the tap's screen-likeness (largest channel minus the second largest) and
// best the cell's largest, alpha = the mean weight; a cell with a few strands of hair in it
// still gives the colour of the backdrop between them.
//
// The sums run over the taps' mirror orbits: a tap, its mirror images across the cell's two axes
// and the image across both, added in pairs as min + max. A mirrored cell adds the same values in
// the same order, whatever the compiler fuses (a product added to a sum is rounded once with a
// fused multiply-add, and the operand that goes into the fused product depends on the order), so
// that a mirrored picture gives the mirrored grid to the bit: the estimate's thresholds (backdrop
// membership, solid cells) then decide alike on both.
const GRF::GRFString GRFRenderNodeFineMatteStats::fine_matte_stats_fragment_shader_src =
    "#version 300 es\n"
    "precision highp float;\n"
    "in vec3 TexCoord;\n"
    "out vec4 outColor;\n"
    "uniform sampler2D inTex;\n"
    "uniform vec2 srcSize;\n"   // source size in pixels
    "uniform vec2 cellSize;\n"  // source pixels per cell
    "uniform int taps;\n"       // samples per axis
    "uniform int statsMode;\n"  // 0 mean and noise, 1 backdrop
    "float screen_like(vec3 c) {\n"
    "  float hi = max(c.r, max(c.g, c.b));\n"
    "  float lo = min(c.r, min(c.g, c.b));\n"
    "  return 2.0 * hi - (c.r + c.g + c.b - lo);\n"  // largest minus second largest
    "}\n"
    // A tap on a texel boundary takes the texel towards the cell's centre, so that a mirrored
    // picture gives the mirrored grid.
    "vec3 tap(vec2 origin, int i, int j, float stepT) {\n"
    "  vec2 p = origin + (vec2(float(i), float(j)) + 0.5) * stepT * cellSize;\n"
    "  vec2 k = floor(p);\n"
    "  k -= vec2(greaterThan(p, origin + 0.5 * cellSize)) * vec2(lessThan(p - k, vec2(1e-4)));\n"
    "  return texelFetch(inTex, ivec2(k), 0).rgb;\n"
    "}\n"
    "vec4 pair_sum(vec4 a, vec4 b) { return min(a, b) + max(a, b); }\n"
    // Sum of the values of an orbit: a, its images across x (ax) and y (ay), and across both (axy).
    "vec4 orbit_sum(vec4 a, vec4 ax, vec4 ay, vec4 axy) { return pair_sum(pair_sum(a, axy), pair_sum(ax, ay)); }\n"
    // Backdrop mode: rgb = weighted colour, a = weight; mean mode: rgb = colour, a = 1. best: the
    // cell's largest screen-likeness (backdrop mode).
    "vec4 tap_value(vec2 origin, int i, int j, float stepT, float best) {\n"
    "  vec3 c = tap(origin, i, j, stepT);\n"
    "  if (statsMode == 0) return vec4(c, 1.0);\n"
    "  float take = smoothstep(best - 0.03, best - 0.01, screen_like(c));\n"
    "  return vec4(take * c, take);\n"
    "}\n"
    // Sum over the taps, orbit by orbit from the cell's corner to its centre; an orbit on a middle
    // row or column holds its taps twice (four times on both), which the scale undoes exactly.
    "vec4 tap_sum(vec2 origin, float stepT, float best) {\n"
    "  vec4 sum = vec4(0.0);\n"
    "  int half_taps = (taps + 1) / 2;\n"
    "  for (int j = 0; j < half_taps; ++j)\n"
    "    for (int i = 0; i < half_taps; ++i) {\n"
    "      int mi = taps - 1 - i, mj = taps - 1 - j;\n"
    "      vec4 s = orbit_sum(tap_value(origin, i, j, stepT, best), tap_value(origin, mi, j, stepT, best),\n"
    "                         tap_value(origin, i, mj, stepT, best), tap_value(origin, mi, mj, stepT, best));\n"
    "      sum += s * ((mi == i ? 0.5 : 1.0) * (mj == j ? 0.5 : 1.0));\n"
    "    }\n"
    "  return sum;\n"
    "}\n"
    "void main() {\n"
    "  vec2 origin = floor(gl_FragCoord.xy) * cellSize;\n"
    "  float stepT = 1.0 / float(taps);\n"
    "  float n = float(taps * taps);\n"
    "  if (statsMode == 1) {\n"
    "    float best = -1.0;\n"
    "    for (int j = 0; j < taps; ++j)\n"
    "      for (int i = 0; i < taps; ++i) best = max(best, screen_like(tap(origin, i, j, stepT)));\n"
    "    vec4 sum = tap_sum(origin, stepT, best);\n"
    "    outColor = vec4(sum.rgb / max(sum.a, 1.0), sum.a / n);\n"
    "    return;\n"
    "  }\n"
    "  vec3 sum = tap_sum(origin, stepT, 0.0).rgb;\n"
    "  vec2 centre = origin + 0.5 * cellSize;\n"
    // The difference of the pair of texels around p along x in the row under p; a pair centred on
    // a texel, or a row on a boundary, takes the one towards the cell's centre.
    "  vec4 diffs[8];\n"
    "  for (int k = 0; k < 8; ++k) {\n"
    "    vec2 f = k < 4 ? vec2(0.15, 0.35) : vec2(0.4, 0.1);\n"
    "    f = mix(f, 1.0 - f, vec2(float(k & 1), float((k >> 1) & 1)));\n"
    "    vec2 p = origin + f * cellSize;\n"
    "    float lx = floor(p.x - 0.5);\n"
    "    if (p.x > centre.x && p.x - 0.5 - lx < 1e-4) lx -= 1.0;\n"
    "    float ry = floor(p.y);\n"
    "    if (p.y > centre.y && p.y - ry < 1e-4) ry -= 1.0;\n"
    "    ivec2 q = ivec2(clamp(lx, 0.0, srcSize.x - 2.0), clamp(ry, 0.0, srcSize.y - 1.0));\n"
    "    vec3 d = abs(texelFetch(inTex, q, 0).rgb - texelFetch(inTex, q + ivec2(1, 0), 0).rgb);\n"
    "    diffs[k] = vec4((d.r + d.g + d.b) / 3.0);\n"
    "  }\n"
    // Pair k's images across x and y are pairs k ^ 1 and k ^ 2.
    "  float noise = orbit_sum(diffs[0], diffs[1], diffs[2], diffs[3]).x +\n"
    "                orbit_sum(diffs[4], diffs[5], diffs[6], diffs[7]).x;\n"
    "  outColor = vec4(sum / n, clamp(noise / 8.0 * 4.0, 0.0, 1.0));\n"
    "}\n";

// Both kinds of grid share one program and differ in statsMode. In backdrop mode a first loop
// finds the best screen-likeness and a second weights the taps against it: with best 0.40, a tap
// at 0.39 counts fully, one at 0.38 half and one at 0.37 not at all. The best tap itself weighs 1,
// so count is at least 1. In mean mode the noise comes from eight neighbouring pairs spread over
// different rows and columns of the cell, with positions held back so that the right-hand
// neighbour exists.
GRFRenderNodeFineMatteStats::GRFRenderNodeFineMatteStats(bool backdrop, int grid_width, int grid_height)
    : GRFRenderNodeKeyPass(backdrop ? "node_fine_matte_stats_backdrop" : "node_fine_matte_stats_mean", grid_width,
                           grid_height, GRF::GRF_RENDER_NODE_TARGET_TEXTURE, kPassVertexShader,
                           fine_matte_stats_fragment_shader_src, false),
      backdrop_(backdrop) {}

// Must be the size of the input texture, because the shader derives its integer texel positions
// from it and texelFetch does not clamp them. The minimum of 1 keeps the cell size above zero.
void GRFRenderNodeFineMatteStats::set_source_size(int width, int height) {
  source_width_ = std::max(1, width);
  source_height_ = std::max(1, height);
}

// About one tap per two pixels, held between 2 and 4 per axis: a cell of 4 pixels gives 2, one of
// 6 gives 3, and from 8 upwards it stays at 4. A 16-pixel cell is thus read with 16 taps, which
// bounds the cost.
int GRFRenderNodeFineMatteStats::taps_for_cell(float cell) {
  return std::min(4, std::max(2, static_cast<int>(std::lround(cell / 2.0f))));
}

int GRFRenderNodeFineMatteStats::update() {
  ++draw_count_;
  GRF::GPUTexture* input = get_input_texture("input_texture");
  if (!input) return 0;
  GRF::GPUDrawCall* dc = draw_call();
  dc->put_uniform_texture("inTex", input, 0);
  const float src[2] = {static_cast<float>(source_width_), static_cast<float>(source_height_)};
  // The canvas of this node is the grid, so get_width() counts cells. Cells may be fractional,
  // 1080 rows on 68 cells being 15.88 pixels each, so that the grid spans the whole source.
  const float cell[2] = {src[0] / static_cast<float>(std::max(1, get_width())),
                         src[1] / static_cast<float>(std::max(1, get_height()))};
  dc->put_uniform_floatvec2("srcSize", src);
  dc->put_uniform_floatvec2("cellSize", cell);
  // The count applies to both axes, so the shorter side of the cell decides it.
  dc->put_uniform_int("taps", taps_for_cell(std::min(cell[0], cell[1])));
  dc->put_uniform_int("statsMode", backdrop_ ? 1 : 0);
  return 0;
}

// ---- probe of the input ----

// The taps of the mean grid (the same pixels, a tap on a texel boundary towards the cell's
// centre), each the input's texel under that pixel through the placement (nearest: the probe is
// read by a single rasteriser thread, and a filtered tap's four texels of a full-size input cost
// four cache misses; at a 1:1 placement it is the pixel the video pass draws).
const GRF::GRFString GRFRenderNodeFineMatteProbe::fine_matte_probe_fragment_shader_src =
    "#version 300 es\n"
    "precision highp float;\n"
    "out vec4 outColor;\n"
    "uniform sampler2D inTex;\n"
    "uniform vec2 srcSize;\n"
    "uniform vec2 cellSize;\n"
    "uniform int taps;\n" INPUT_PLACEMENT_GLSL INSIDE_VIDEO_GLSL
    "void main() {\n"
    "  vec2 origin = floor(gl_FragCoord.xy) * cellSize;\n"
    "  float stepT = 1.0 / float(taps);\n"
    "  vec2 inSize = vec2(textureSize(inTex, 0));\n"
    "  vec3 sum = vec3(0.0);\n"
    "  for (int j = 0; j < taps; ++j)\n"
    "    for (int i = 0; i < taps; ++i) {\n"
    "      vec2 p = origin + (vec2(float(i), float(j)) + 0.5) * stepT * cellSize;\n"
    "      vec2 k = floor(p);\n"
    "      k -= vec2(greaterThan(p, origin + 0.5 * cellSize)) * vec2(lessThan(p - k, vec2(1e-4)));\n"
    "      vec2 vp = video_position((k + 0.5) / srcSize * 2.0 - 1.0);\n"
    "      if (inside_video(vp)) sum += texelFetch(inTex, clamp(ivec2(floor(input_coord(vp) * inSize)), ivec2(0), "
    "ivec2(inSize) - 1), 0).rgb;\n"
    "    }\n"
    "  outColor = vec4(sum / float(taps * taps), 0.0);\n"
    "}\n";

GRFRenderNodeFineMatteProbe::GRFRenderNodeFineMatteProbe(int grid_width, int grid_height)
    : GRFRenderNodeKeyPass("node_fine_matte_probe", grid_width, grid_height, GRF::GRF_RENDER_NODE_TARGET_TEXTURE,
                           kPassVertexShader, fine_matte_probe_fragment_shader_src, false) {}

int GRFRenderNodeFineMatteProbe::update() {
  ++draw_count_;
  GRF::GPUTexture* input = get_input_texture("input_texture");
  if (!input) return 0;
  GRF::GPUDrawCall* dc = draw_call();
  dc->put_uniform_texture("inTex", input, 0);
  const float src[2] = {static_cast<float>(source_width_), static_cast<float>(source_height_)};
  const float cell[2] = {src[0] / static_cast<float>(std::max(1, get_width())),
                         src[1] / static_cast<float>(std::max(1, get_height()))};
  dc->put_uniform_floatvec2("srcSize", src);
  dc->put_uniform_floatvec2("cellSize", cell);
  dc->put_uniform_int("taps", GRFRenderNodeFineMatteStats::taps_for_cell(std::min(cell[0], cell[1])));
  put_input_placement(dc, placement_, source_width_, source_height_);
  return 0;
}

// ---- keyer ----

// The canvas coordinate, and the video plane's position and the input coordinate under it (all
// affine over the quad).
const GRF::GRFString GRFRenderNodeFineMatteKey::fine_matte_key_vertex_shader_src =
    "#version 300 es\n"
    "precision highp float;\n"
    "layout(location = 0) in vec3 position;\n"
    "layout(location = 1) in vec3 texCoord;\n"
    "out vec3 TexCoord;\n"
    "out vec2 VideoPos;\n"
    "out vec2 InputCoord;\n"
    "out vec2 PlatePos;\n"  // in plate cells, from the first cell's centre
    "uniform vec2 plateSize;\n" INPUT_PLACEMENT_GLSL
    "void main() {\n"
    "  gl_Position = vec4(position, 1.0);\n"
    "  TexCoord = texCoord;\n"
    "  PlatePos = texCoord.xy * plateSize - 0.5;\n"
    "  VideoPos = video_position(position.xy);\n"
    "  InputCoord = input_coord(VideoPos);\n"
    "}\n";

const GRF::GRFString GRFRenderNodeFineMatteKey::fine_matte_key_fragment_shader_src =
    "#version 300 es\n"
    "precision highp float;\n"
    "in vec3 TexCoord;\n"
    "in vec2 VideoPos;\n"
    "in vec2 InputCoord;\n"
    "in vec2 PlatePos;\n"
    "layout(location = 0) out vec4 outColor;\n"
    "layout(location = 1) out vec4 frameOut;\n"  // the frame as the video pass draws it
    "uniform sampler2D inTex;\n" INSIDE_VIDEO_GLSL
    "uniform sampler2D plateTex;\n"
    "uniform sampler2D fgPlateTex;\n"
    "uniform vec3 primary;\n"
    "uniform vec3 otherA;\n"
    "uniform vec3 otherB;\n"
    "uniform vec2 plateSize;\n"
    "uniform sampler2D prevInTex;\n"
    "uniform sampler2D prevKeyTex;\n"
    "uniform float history;\n"
    "uniform vec2 stillRange;\n"
    "float screen_diff(vec3 c) { return dot(c, primary) - max(dot(c, otherA), dot(c, otherB)); }\n"
    // The backdrop behind the pixel (b): the four nearest plate cells, weighted bilinearly and by
    // how close each is to the pixel's colour, so that a sharp step in the backdrop stays sharp.
    // The foreground plate (fp): its bilinear interpolation, in float from the same four cells (a
    // filtered sample weights them in the sampler's fixed point, which differs between GPUs and is
    // too coarse here: the matte moves up to two steps for one step of the plate).
    // One cell: its colour into the weighted sum, its weight bilinear (t) times the colour term.
    "void add_cell(ivec2 q, float t, vec3 c, inout vec3 sum, inout float ws) {\n"
    "  vec3 bk = texelFetch(plateTex, q, 0).rgb;\n"
    "  vec3 d = c - bk;\n"
    "  float w = t * (exp2(dot(d, d) * -112.70930) + 0.001);\n"  // exp(-|d|^2 / (2 0.08^2))
    "  sum += w * bk;\n"
    "  ws += w;\n"
    "}\n"
    "void plates_at(vec3 c, out vec3 b, out vec4 fp) {\n"
    "  vec2 f = fract(PlatePos);\n"
    "  ivec2 i0 = ivec2(floor(PlatePos));\n"
    "  ivec2 hi = ivec2(plateSize) - 1;\n"
    "  ivec2 lo = clamp(i0, ivec2(0), hi);\n"
    "  ivec2 up = clamp(i0 + 1, ivec2(0), hi);\n"
    "  ivec2 q10 = ivec2(up.x, lo.y);\n"
    "  ivec2 q01 = ivec2(lo.x, up.y);\n"
    "  vec2 g = 1.0 - f;\n"
    "  vec3 sum = vec3(0.0);\n"
    "  float ws = 0.0;\n"
    "  add_cell(lo, g.x * g.y, c, sum, ws);\n"
    "  add_cell(q10, f.x * g.y, c, sum, ws);\n"
    "  add_cell(q01, g.x * f.y, c, sum, ws);\n"
    "  add_cell(up, f.x * f.y, c, sum, ws);\n"
    "  b = sum * (1.0 / ws);\n"
    "  fp = mix(mix(texelFetch(fgPlateTex, lo, 0), texelFetch(fgPlateTex, q10, 0), f.x),\n"
    "           mix(texelFetch(fgPlateTex, q01, 0), texelFetch(fgPlateTex, up, 0), f.x), f.y);\n"
    "}\n"
    "void main() {\n"
    // The frame's colour in 8 bits, as the video pass draws it; outside the placed video its
    // clear colour.
    "  bool inside = inside_video(VideoPos);\n"
    "  vec3 c = inside ? floor(texture(inTex, InputCoord).rgb * 255.0 + 0.5) / 255.0 : vec3(0.0);\n"
    "  frameOut = vec4(c, inside ? 1.0 : 0.0);\n"
    "  vec3 b;\n"
    "  vec4 fp;\n"
    "  plates_at(c, b, fp);\n"
    "  float db = screen_diff(b);\n"
    "  float araw = 1.0 - screen_diff(c) / max(db, 0.05);\n"
    "  vec3 fb = fp.rgb - b;\n"
    "  vec3 cb = c - b;\n"
    "  float l2 = dot(fb, fb);\n"
    "  float aproj = dot(cb, fb) / max(l2, 1e-4);\n"
    "  float resid = length(cb - aproj * fb);\n"
    "  float tol = 0.02 + 0.08 * length(cb);\n"
    "  float onLine = (1.0 - smoothstep(tol, 2.0 * tol, resid)) * smoothstep(0.02, 0.05, l2);\n"
    "  float a = clamp(mix(araw, aproj, (1.0 - fp.a) * onLine), 0.0, 1.0);\n"
    // In a solid region a colour on the line to its own solid colour is that far opaque, even
    // where its screen difference reads as transparent (a colour near the key).
    "  a = max(a, clamp(fp.a * onLine * aproj, 0.0, 1.0));\n"
    "  vec3 f = clamp((c - (1.0 - a) * b) * (1.0 / max(a, 1.0 / 255.0)), 0.0, 1.0);\n"
    // Spill: the primary channel's excess over the larger other one is removed up to the cast the
    // backdrop can give there (fractional alpha, or the rim of a solid region); a solid object of
    // a colour near the key keeps its colour.
    "  float limit = max(dot(f, otherA), dot(f, otherB));\n"
    "  float castLimit = max(1.0 - a, 1.0 - fp.a) * max(db, 0.0);\n"
    "  f -= primary * min(max(dot(f, primary) - limit, 0.0), castLimit);\n"
    // Where the picture is still, the previous frame's result is kept in part (sensor noise).
    "  if (history > 0.0) {\n"
    "    vec3 dc = abs(c - texture(prevInTex, TexCoord.xy).rgb);\n"
    "    float keep = history * (1.0 - smoothstep(stillRange.x, stillRange.y, max(dc.r, max(dc.g, dc.b))));\n"
    "    vec4 prev = texture(prevKeyTex, TexCoord.xy);\n"
    "    a = mix(a, prev.a, keep);\n"
    "    f = mix(f, prev.rgb, keep);\n"
    "  }\n"
    "  outColor = vec4(f, a);\n"
    "}\n";

GRFRenderNodeFineMatteKey::GRFRenderNodeFineMatteKey(int width, int height)
    : GRFRenderNodeKeyPass("node_fine_matte_key", width, height, GRF::GRF_RENDER_NODE_TARGET_TEXTURE,
                           fine_matte_key_vertex_shader_src, fine_matte_key_fragment_shader_src, false) {}

int GRFRenderNodeFineMatteKey::update() {
  ++draw_count_;
  GRF::GPUTexture* input = get_input_texture("input_texture");
  GRF::GPUTexture* plate = get_input_texture("backdrop_plate");
  GRF::GPUTexture* fg_plate = get_input_texture("foreground_plate");
  if (!input || !plate || !fg_plate) return 0;
  GRF::GPUDrawCall* dc = draw_call();
  dc->put_uniform_texture("inTex", input, 0);
  dc->put_uniform_texture("plateTex", plate, 1);
  dc->put_uniform_texture("fgPlateTex", fg_plate, 2);
  const float plate_size[2] = {static_cast<float>(plate_width_), static_cast<float>(plate_height_)};
  dc->put_uniform_floatvec2("plateSize", plate_size);
  put_screen_selectors(dc, screen_);
  GRF::GPUTexture* prev_in = get_input_texture("previous_input");
  GRF::GPUTexture* prev_key = get_input_texture("previous_key");
  const bool history = prev_in && prev_key && history_ > 0;
  // Unused when there is no history, but bound: every sampler names a texture.
  dc->put_uniform_texture("prevInTex", history ? prev_in : input, 3);
  dc->put_uniform_texture("prevKeyTex", history ? prev_key : input, 4);
  dc->put_uniform_float("history", history ? history_ : 0.0f);
  dc->put_uniform_floatvec2("stillRange", still_range_);
  put_input_placement(dc, placement_, get_width(), get_height());
  return 0;
}

// ---- clean-up ----

// The five tap coordinates along the pass axis are affine over the quad: the vertex stage
// computes them, so every fetch reads an interpolated coordinate at a texel centre.
const GRF::GRFString GRFRenderNodeFineMatteClean::fine_matte_clean_vertex_shader_src =
    "#version 300 es\n"
    "precision highp float;\n"
    "layout(location = 0) in vec3 position;\n"
    "layout(location = 1) in vec3 texCoord;\n"
    "uniform vec2 texelStep;\n"  // one texel along the pass axis, texture coordinates
    "out vec2 tc0;\n"
    "out vec4 tcMinus;\n"  // -2, -1
    "out vec4 tcPlus;\n"   // +1, +2
    "void main() {\n"
    "  gl_Position = vec4(position, 1.0);\n"
    "  tc0 = texCoord.xy;\n"
    "  tcMinus = vec4(texCoord.xy - 2.0 * texelStep, texCoord.xy - texelStep);\n"
    "  tcPlus = vec4(texCoord.xy + texelStep, texCoord.xy + 2.0 * texelStep);\n"
    "}\n";

const GRF::GRFString GRFRenderNodeFineMatteClean::fine_matte_clean_h_fragment_shader_src =
    "#version 300 es\n"
    "precision highp float;\n"
    "in vec2 tc0;\n"
    "in vec4 tcMinus;\n"
    "in vec4 tcPlus;\n"
    "out vec4 outColor;\n"
    "uniform sampler2D inTex;\n"
    "uniform float threshold;\n"
    "uniform vec2 countRamp;\n"  // a soft count: clamp(a x + y, 0, 1)

    "void main() {\n"
    "  float m2 = texture(inTex, tcMinus.xy).a;\n"
    "  float m1 = texture(inTex, tcMinus.zw).a;\n"
    "  float c = texture(inTex, tc0).a;\n"
    "  float p1 = texture(inTex, tcPlus.xy).a;\n"
    "  float p2 = texture(inTex, tcPlus.zw).a;\n"
    "  vec3 n3 = vec3(m1, c, p1);\n"
    "  float lo = dot(clamp(n3 * countRamp.x + countRamp.y, 0.0, 1.0), vec3(1.0));\n"
    "  float hi = dot(clamp((1.0 - n3) * countRamp.x + countRamp.y, 0.0, 1.0), vec3(1.0));\n"
    "  outColor = vec4(lo / 3.0, hi / 3.0, (m2 + m1 + c + p1 + p2) / 5.0, 1.0);\n"
    "}\n";

const GRF::GRFString GRFRenderNodeFineMatteClean::fine_matte_clean_v_fragment_shader_src =
    "#version 300 es\n"
    "precision highp float;\n"
    "in vec2 tc0;\n"
    "in vec4 tcMinus;\n"
    "in vec4 tcPlus;\n"
    "out vec4 outColor;\n"
    "uniform sampler2D inTex;\n"
    "uniform sampler2D keyTex;\n"
    "uniform float threshold;\n"
    "uniform vec2 faint;\n"
    "uniform vec2 fewRamp;\n"   // 1 - a ramp from kFewFrom to kFewTo: clamp(n x + y, 0, 1)
    "uniform vec2 meanRamp;\n"  // the same from kMeanFrom t to kMeanTo t

    "uniform float fullColourAlpha;\n"
    "void main() {\n"
    "  vec4 m2 = texture(inTex, tcMinus.xy);\n"
    "  vec4 m1 = texture(inTex, tcMinus.zw);\n"
    "  vec4 c = texture(inTex, tc0);\n"
    "  vec4 p1 = texture(inTex, tcPlus.xy);\n"
    "  vec4 p2 = texture(inTex, tcPlus.zw);\n"
    "  float lo = (m1.r + c.r + p1.r) * 3.0;\n"
    "  float hi = (m1.g + c.g + p1.g) * 3.0;\n"
    "  float mean = (m2.b + m1.b + c.b + p1.b + p2.b) / 5.0;\n"
    "  vec4 k = texture(keyTex, tc0);\n"
    "  float a = k.a * smoothstep(faint.x * threshold, faint.y * threshold, k.a);\n"
    "  vec2 few = clamp(vec2(lo, hi) * fewRamp.x + fewRamp.y, 0.0, 1.0);\n"
    "  vec2 under = clamp(vec2(mean, 1.0 - mean) * meanRamp.x + meanRamp.y, 0.0, 1.0);\n"
    "  float zero = few.x * under.x;\n"
    "  float one = few.y * under.y;\n"
    "  a = mix(mix(a, 0.0, zero), 1.0, one);\n"
    // Under kFullColourAlpha codes of alpha the colour fades to 0 with the alpha's code.
    "  float code = floor(a * 255.0 + 0.5);\n"
    "  outColor = vec4(k.rgb * min(code / fullColourAlpha, 1.0), a);\n"
    "}\n";

// One vertex shader serves both directions, because the axis comes from texelStep; the fragment
// shader and the inputs differ.
GRFRenderNodeFineMatteClean::GRFRenderNodeFineMatteClean(bool vertical, int width, int height,
                                                         GRF::GRFRenderNodeTarget target)
    : GRFRenderNodeKeyPass(vertical ? "node_fine_matte_clean_vertical" : "node_fine_matte_clean_horizontal", width,
                           height, target, fine_matte_clean_vertex_shader_src,
                           vertical ? fine_matte_clean_v_fragment_shader_src : fine_matte_clean_h_fragment_shader_src,
                           false),
      vertical_(vertical) {}

int GRFRenderNodeFineMatteClean::update() {
  ++draw_count_;
  GRF::GPUTexture* input = get_input_texture("input_texture");
  GRF::GPUTexture* key = vertical_ ? get_input_texture("key_texture") : nullptr;
  if (!input || (vertical_ && !key)) return 0;
  GRF::GPUDrawCall* dc = draw_call();
  dc->put_uniform_texture("inTex", input, 0);
  if (vertical_) dc->put_uniform_texture("keyTex", key, 1);
  const float step[2] = {vertical_ ? 0.0f : 1.0f / static_cast<float>(std::max(1, get_width())),
                         vertical_ ? 1.0f / static_cast<float>(std::max(1, get_height())) : 0.0f};
  dc->put_uniform_floatvec2("texelStep", step);
  dc->put_uniform_float("threshold", threshold_);
  if (vertical_) {
    const float faint[2] = {kFaintFrom, kFaintTo};
    dc->put_uniform_floatvec2("faint", faint);
    // Falling ramps, 1 at `from` and 0 at `to`: clamp(v x + y, 0, 1).
    const float few[2] = {-1.0f / (kFewTo - kFewFrom), kFewTo / (kFewTo - kFewFrom)};
    const float span = std::max(threshold_, 1e-4f) * (kMeanTo - kMeanFrom);
    const float mean[2] = {-1.0f / span, kMeanTo / (kMeanTo - kMeanFrom)};
    dc->put_uniform_floatvec2("fewRamp", few);
    dc->put_uniform_floatvec2("meanRamp", mean);
    dc->put_uniform_float("fullColourAlpha", kFullColourAlpha);
  } else {
    // Rising ramp, 0 at kCountFrom t and 1 at kCountTo t.
    const float span = std::max(threshold_, 1e-4f) * (kCountTo - kCountFrom);
    const float count[2] = {1.0f / span, -kCountFrom / (kCountTo - kCountFrom)};
    dc->put_uniform_floatvec2("countRamp", count);
  }
  return 0;
}

}  // namespace nk_vlkit
