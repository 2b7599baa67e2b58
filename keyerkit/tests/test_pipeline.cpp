// The keying graph: wiring for every combination of shrink, edge blend and
// enable blend, output against the CPU reference, texture-mode host rules,
// the automatic key colour, and matrix building.
#include <androidhost/log_capture.h>
#include <grf/GPUCanvas.h>
#include <grf/GPUDrawCall.h>
#include <grf/GPUVertexArray.h>
#include <grf/GRFPlane.h>

#include <cmath>
#include <memory>

#include <map>
#include <string>
#include <vector>

#include "GRFRenderNodeColorKey.h"
#include "GRFRenderNodeVideo.h"
#include <grf/GRFJNIUtil.h>
#include <keyerkit/VezorerIrarAndroid.h>
#include <keyerkit/VezorerIrarCommon.h>
#include "gpu_fixture.h"
#include "pipeline_reference.h"

namespace {

using keyer_ref::Image;
using keyer_ref::Step1Params;
using keyer_ref::Vec4;
using keyer_test::GpuTest;
using keyer_test::make_image;
using namespace nk_vlkit;

const char* const kAllNodes[] = {"inputRender",       "preColorKeyingRender", "greenRender",
                                 "colorKeyEdge",      "colorKeyBlend",        "bgRender",
                                 "preColorKeying",    "colorKeyStep1",        "colorKeyStep2Hori",
                                 "colorKeyStep2Vert", "colorKeyStep3Hori",    "colorKeyStep3Vert"};

// Tries the two node families that count draws. Any other type, or a null node, gives -1, which
// equals no expected count and so fails the comparison instead of passing as "not drawn".
int draw_count(GRF::GRFRenderNode* n) {
  if (auto* v = dynamic_cast<GRFRenderNodeVideo*>(n)) return v->draw_count();
  if (auto* k = dynamic_cast<GRFRenderNodeKeyPass*>(n)) return k->draw_count();
  return -1;
}

// A frame with a backdrop, a foreground block with soft edges and some spill.
Image test_frame(int w, int h) {
  return make_image(w, h, [&](int x, int y) {
    const double dx = (x - w / 2.0) / (w / 4.0), dy = (y - h / 2.0) / (h / 4.0);
    // A plateau with a linear ramp, measured in quarter sizes from the centre: 1 up to a distance
    // of 0.5, 0 from 1.5 on. With w = 24, on the middle row, x = 12 gives 1, x = 6 (dx = -1) gives
    // 0.5 and x = 3 (dx = -1.5) gives 0.
    const double inside = keyer_ref::clampd(1.5 - std::max(std::fabs(dx), std::fabs(dy)), 0, 1);
    const Vec4 bg{0.05 + 0.01 * (x % 3), 0.85 - 0.01 * (y % 4), 0.1, 1};
    const Vec4 fg{0.8, 0.55 + 0.1 * ((x + y) % 2), 0.3, 1};
    Vec4 c;
    for (int i = 0; i < 4; ++i) c[i] = bg[i] * (1 - inside) + fg[i] * inside;
    return c;
  });
}

// Compares within `tol` steps, skipping pixels whose keying decision is within rounding
// (and, after erosion, their neighbours up to two texels away).
void expect_matches(const Image& got, const Image& want, const std::vector<uint8_t>& near, int tol,
                    bool alpha_only = false) {
  // ASSERT rather than EXPECT: the loops index `want` with coordinates of `got`, so differing
  // sizes must end the helper. It returns from this function only; the calling test carries on.
  ASSERT_EQ(got.px.size(), want.px.size());
  int checked = 0;
  for (int y = 0; y < got.h; ++y)
    for (int x = 0; x < got.w; ++x) {
      // Looks for a marked pixel in the 5 x 5 block around (x, y), with the part outside the image
      // left out. `near` is row-major with got.w entries per row and must cover the whole image,
      // because it is indexed without a size check.
      bool skip = false;
      for (int dy = -2; dy <= 2 && !skip; ++dy)
        for (int dx = -2; dx <= 2 && !skip; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if (xx >= 0 && yy >= 0 && xx < got.w && yy < got.h && near[static_cast<size_t>(yy) * got.w + xx]) skip = true;
        }
      if (skip) continue;
      ++checked;
      // Channel 3 is alpha, so with alpha_only the loop runs once and colour is not compared.
      for (int c = alpha_only ? 3 : 0; c < 4; ++c)
        ASSERT_LE(std::abs(got.at(x, y)[c] - want.at(x, y)[c]), tol) << "pixel " << x << "," << y << " channel " << c;
    }
  // Keeps the mask from emptying the comparison: if most pixels were skipped, the loop above would
  // pass having proved little. A 24 x 16 image needs at least 193 checked pixels.
  EXPECT_GT(checked, got.w * got.h / 2);
}

// Adds nothing to the GPU fixture but the suite name. The Host and MatrixBuilding suites use plain
// TEST because they run without GL work.
class Pipeline : public GpuTest {};

struct Wiring {
  bool shrink, edge, enable;
};

TEST_F(Pipeline, TextureModeWiringAndOutputForEveryFlagCombination) {
  const int w = 24, h = 16;
  const Image frame = test_frame(w, h);
  std::vector<uint8_t> near;
  const Image keyed = keyer_ref::keyed_chain(frame, Step1Params{}, false, &near);
  const Image eroded = keyer_ref::keyed_chain(frame, Step1Params{}, true, nullptr);
  const Image sentinel = make_image(w, h, [](int, int) { return Vec4{0.1, 0.2, 0.3, 0.4}; });

  for (int bits = 0; bits < 8; ++bits) {
    const Wiring c{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
    SCOPED_TRACE("shrink " + std::to_string(c.shrink) + " edge " + std::to_string(c.edge) + " enable " +
                 std::to_string(c.enable));
    const unsigned in = upload(frame);
    const unsigned out = upload(sentinel);
    VezorerIrarAndroid host(nullptr, static_cast<int>(in), nullptr, bits);
    host.set_shrink(c.shrink);
    host.set_edge_blend(c.edge);
    host.set_enable_blend(c.enable);
    host.set_key_color(0, 255, 0, 255);
    host.set_video_size(w, h);
    host.set_output_size(w, h);
    ASSERT_EQ(host.set_output_texid(static_cast<int>(out)), 0);
    GRF::Matrix4x4<float> identity;
    ASSERT_EQ(host.draw_frame_from_texid(identity), 0);

    const bool blend_in_chain = c.enable && (!c.shrink || !c.edge);
    const bool soft_edge = c.shrink && c.edge;
    std::map<std::string, bool> initialised = {
        {"inputRender", true},           {"preColorKeyingRender", true},    {"greenRender", true},
        {"colorKeyEdge", true},          {"colorKeyBlend", blend_in_chain}, {"bgRender", true},
        {"preColorKeying", true},        {"colorKeyStep1", true},           {"colorKeyStep2Hori", c.shrink},
        {"colorKeyStep2Vert", c.shrink}, {"colorKeyStep3Hori", true},       {"colorKeyStep3Vert", c.edge}};
    std::map<std::string, int> draws = {{"inputRender", 0},
                                        {"preColorKeyingRender", 0},
                                        {"greenRender", 1},
                                        {"colorKeyEdge", soft_edge},
                                        {"colorKeyBlend", blend_in_chain},
                                        {"bgRender", 0},
                                        {"preColorKeying", 0},
                                        {"colorKeyStep1", 1},
                                        {"colorKeyStep2Hori", c.shrink},
                                        {"colorKeyStep2Vert", c.shrink},
                                        {"colorKeyStep3Hori", soft_edge ? 2 : 0},
                                        {"colorKeyStep3Vert", soft_edge ? 2 : 0}};
    for (const char* name : kAllNodes) {
      GRF::GRFRenderNode* n = host.get_node(name);
      ASSERT_NE(n, nullptr) << name;
      EXPECT_EQ(n->get_canvas() != nullptr, initialised[name]) << name;
      EXPECT_EQ(draw_count(n), draws[name]) << name;
    }

    const Image result = download(out, w, h);
    if (soft_edge) {
      expect_matches(result, eroded, near, 3, /*alpha_only=*/true);  // colour mixes in the (empty) background
    } else if (c.edge && !c.shrink) {
      EXPECT_EQ(result.px, sentinel.px);  // no soft-edge pass and nothing retargeted
    } else {
      expect_matches(result, c.shrink ? eroded : keyed, near, 3);
    }
    host.uninit_render_nodes();
    glDeleteTextures(1, &in);
    glDeleteTextures(1, &out);
  }
}

TEST_F(Pipeline, SurfaceModeKeysOesFrameIntoTheSurfaceOnlyWithEnableBlend) {
  const int w = 24, h = 16;
  const Image frame = test_frame(w, h);
  std::vector<uint8_t> near;
  const Image want = keyer_ref::keyed_chain(frame, Step1Params{}, true, &near);
  for (bool enable : {true, false}) {
    SCOPED_TRACE(enable ? "enable blend" : "no blend");
    GLuint oes = 0;
    glGenTextures(1, &oes);
    ASSERT_TRUE(bind_external(upload(frame), oes));
    auto input = std::make_shared<GRF::GPUTexture>(GRF::GPU_TEXTURE_OES, static_cast<int>(oes));
    VezorerIrarCommon common(1);
    common.set_enable_blend(enable);
    common.set_key_color(0, 255, 0, 255);
    common.set_video_size(w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
    glClear(GL_COLOR_BUFFER_BIT);
    const Image before = read_surface(w, h);
    common.init_render_nodes(RENDER_MODE_SURFACE, input, w, h);
    common.process_render_nodes(RENDER_MODE_SURFACE, input, w, h);
    const Image got = read_surface(w, h);
    if (enable)
      expect_matches(got, want, near, 3);
    else
      EXPECT_EQ(got.px, before.px);
    common.uninit_render_nodes();
  }
}

// The plain passes of the default chain, each drawn on its own as the node classes describe them:
// the video pass, Step 1 from its shader text with the spill row as uniforms, and the two erosion
// passes with their filtered shader (their input wrapped by name, size unknown to the wrapper).
Image plain_chain(const Image& frame, bool shrink) {
  const int w = frame.w, h = frame.h;
  const unsigned in = androidhost::make_texture_rgba(w, h, frame.px.data());
  GRF::GPUTexture in_tex(GRF::GPU_TEXTURE_2D, static_cast<int>(in));
  GRFRenderNode2DImg video(w, h);
  video.set_video_size(w, h);
  video.add_input_texture("input_texture", &in_tex);
  video.init();
  video.render();

  // Declared before step1, which only gets the raw pointer, so the vertex array outlives the draw
  // call. In the same way `keyed` and step1 precede the canvas that refers to them.
  std::unique_ptr<GRF::GPUVertexArray> va(GRF::make_plane_vertex_array(false));
  GRF::GPUDrawCall step1(GRFRenderNodeColorKeyStep1::color_key_step1_vetex_shader_src,
                         GRFRenderNodeColorKeyStep1::color_key_step1_fragment_shader_src);
  step1.set_vertex_array(va.get());
  // Starts without a texture (-1). The canvas is built around this wrapper, and its id is read
  // only after the draw.
  GRF::GPUTexture keyed(GRF::GPU_TEXTURE_2D, -1);
  GRF::GPUCanvasParam param;
  param.width = w;
  param.height = h;
  GRF::GPUCanvas canvas(param, &keyed);
  // Green as floats, the same key that the compared host gets from set_key_color(0, 255, 0, 255).
  // Lift 0 and gain 1 below are likewise the values a host holds after that call. A change to
  // these defaults in the pipeline must be repeated here.
  const float key[4] = {0, 1, 0, 1};
  step1.put_uniform_texture("inTex", video.get_target_texture(), 0);
  step1.put_uniform_float("acceptanceAngle", 75);
  step1.put_uniform_float("suppressionAngle", 25);
  step1.put_uniform_float("keyLift", 0);
  step1.put_uniform_float("keyGain", 1);
  step1.put_uniform_floatvec4("keyColor", key);
  step1.put_uniform_int("spillSupFlag", 4);
  step1.put_uniform_float("spillSupScaleR", 0);
  step1.put_uniform_float("spillSupScaleG", -1);
  step1.put_uniform_float("spillSupScaleB", 0);
  step1.put_uniform_float("spillSupMix", 0.5f);
  canvas.add_draw_call(&step1);
  canvas.draw();
  // Only now may the video pass go: Step 1 samples its target during canvas.draw().
  video.uninit();
  Image out(w, h);
  out.px = androidhost::read_texture_rgba(keyed.get_texture_id(), w, h);
  glDeleteTextures(1, &in);
  if (!shrink) return out;
  // Carries the id of the latest result from pass to pass: first the keyed image, then the
  // horizontal pass's target, and at the end the vertical pass's target, which is read back.
  unsigned source = keyed.get_texture_id();
  // Held outside the loop because the second pass samples the first one's target and the readback
  // needs the second one's. For the same reason uninit waits until after the readback.
  std::unique_ptr<GRFRenderNodeColorKeyStep2> passes[2];
  for (int i = 0; i < 2; ++i) {
    passes[i] = std::make_unique<GRFRenderNodeColorKeyStep2>("node_step2", w, h);
    passes[i]->set_process_vertical(i == 1);
    passes[i]->set_tex_offset(1.5f);
    // Lives for one iteration only, and the pass is given its address, so init and render have to
    // happen before the iteration ends.
    GRF::GPUTexture wrapped(GRF::GPU_TEXTURE_2D, static_cast<int>(source));
    passes[i]->add_input_texture("input_texture", &wrapped);
    passes[i]->init();
    passes[i]->render();
    // Confirms that this side really runs the filtered shader. The host's nodes are expected to
    // report the opposite when shrink is on; if both sides used the same program, the comparison
    // would prove nothing about the cheaper one.
    EXPECT_FALSE(passes[i]->uses_texel_taps());
    source = passes[i]->get_target_texture()->get_texture_id();
  }
  out.px = androidhost::read_texture_rgba(source, w, h);
  for (auto& p : passes) p->uninit();
  return out;
}

// What the default chain draws, byte for byte, is what its plain passes give: the pipeline's
// cheaper programs and its nearest sampling of the graph's own targets change the cost only.
TEST_F(Pipeline, DefaultChainGivesTheBytesOfItsPlainPasses) {
  const Image frames[] = {test_frame(37, 23), keyer_test::random_image(64, 40, 3), make_image(50, 30, [](int x, int y) {
                            const double r = std::hypot(x - 25.0, y - 15.0) / 9.0;
                            const double in = keyer_ref::clampd(1.6 - r, 0, 1);
                            return Vec4{0.1 + 0.7 * in, 0.8 - 0.3 * in, 0.15 + 0.1 * in, 1};
                          })};
  for (const Image& frame : frames) {
    for (bool shrink : {true, false}) {
      SCOPED_TRACE(std::to_string(frame.w) + "x" + std::to_string(frame.h) + (shrink ? " shrink" : " no shrink"));
      const Image want = plain_chain(frame, shrink);
      const unsigned in = upload(frame);
      const unsigned out = upload(make_image(frame.w, frame.h, [](int, int) { return Vec4{0, 0, 0, 0}; }));
      VezorerIrarAndroid host(nullptr, static_cast<int>(in), nullptr, 1);
      host.set_shrink(shrink);
      host.set_key_color(0, 255, 0, 255);
      host.set_video_size(frame.w, frame.h);
      host.set_output_size(frame.w, frame.h);
      ASSERT_EQ(host.set_output_texid(static_cast<int>(out)), 0);
      GRF::Matrix4x4<float> identity;
      for (int f = 0; f < 2; ++f) {  // the second frame runs on the targets the first one set up
        ASSERT_EQ(host.draw_frame_from_texid(identity), 0);
        SCOPED_TRACE("frame " + std::to_string(f));
        keyer_test::expect_filtered_bytes(download(out, frame.w, frame.h).px, want.px, 2);
      }
      for (const char* name : {"colorKeyStep2Hori", "colorKeyStep2Vert"})
        EXPECT_EQ(static_cast<GRFRenderNodeColorKeyStep2*>(host.get_node(name))->uses_texel_taps(), shrink) << name;
      host.uninit_render_nodes();
      glDeleteTextures(1, &in);
      glDeleteTextures(1, &out);
    }
  }
}

// The plain blend only copies: in texture mode its source (the vertical erosion, or Step 1 without
// shrink) draws into the output texture and the blend draws nothing. On random and fixture frames,
// placed 1:1, scaled with bars and flipped, over two frames (the second on the targets the first
// set up), the chain gives exactly the bytes of the chain without the blend and of that output
// copied by the blend's own pass.
TEST_F(Pipeline, PlainBlendInTextureModeGivesTheBytesOfItsCopy) {
  struct Case {
    Image frames[2];
    int out_w, out_h;
    bool flip, shrink;
  };
  const Image disc = make_image(30, 30, [](int x, int y) {
    const double in = keyer_ref::clampd(1.6 - std::hypot(x - 15.0, y - 15.0) / 7.0, 0, 1);
    return Vec4{0.1 + 0.7 * in, 0.8 - 0.3 * in, 0.15 + 0.1 * in, 1};
  });
  const Case cases[] = {
      {{keyer_test::random_image(48, 32, 11), keyer_test::random_image(48, 32, 12)}, 48, 32, false, true},
      {{test_frame(37, 23), keyer_test::random_image(37, 23, 5)}, 37, 23, true, true},
      {{disc, keyer_test::random_image(30, 30, 7)}, 44, 26, false, true},  // scaled, bars left and right
      {{keyer_test::random_image(33, 21, 9), test_frame(33, 21)}, 33, 21, false, false},
      {{disc, test_frame(30, 30)}, 26, 40, true, false},  // bars above and below
  };
  const float flip[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
  int case_index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(case_index++));
    const int w = c.out_w, h = c.out_h;
    GRF::Matrix4x4<float> m = c.flip ? GRF::matrix_from_array(flip, 16) : GRF::Matrix4x4<float>();
    std::vector<uint8_t> got[2][2];  // [enable blend][frame]
    for (int enable = 0; enable < 2; ++enable) {
      const unsigned in = upload(c.frames[0]);
      const unsigned out = upload(Image(w, h));
      VezorerIrarAndroid host(nullptr, static_cast<int>(in), nullptr, 1);
      host.set_shrink(c.shrink);
      host.set_enable_blend(enable != 0);
      host.set_key_color(0, 255, 0, 255);
      host.set_video_size(c.frames[0].w, c.frames[0].h);
      host.set_output_size(w, h);
      ASSERT_EQ(host.set_output_texid(static_cast<int>(out)), 0);
      for (int f = 0; f < 2; ++f) {
        glBindTexture(GL_TEXTURE_2D, in);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, c.frames[f].w, c.frames[f].h, GL_RGBA, GL_UNSIGNED_BYTE,
                        c.frames[f].px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        ASSERT_EQ(host.draw_frame_from_texid(m), 0);
        got[enable][f] = download(out, w, h).px;
      }
      auto* blend = static_cast<GRFRenderNodeColorKeyBlend*>(host.get_node("colorKeyBlend"));
      EXPECT_EQ(blend->is_elided(), enable != 0);
      EXPECT_EQ(blend->draw_count(), enable ? 2 : 0);
      if (enable) {
        EXPECT_EQ(blend->get_width() * blend->get_height(), 1);  // no target of the frame's size
      }
      host.uninit_render_nodes();
      glDeleteTextures(1, &in);
      glDeleteTextures(1, &out);
    }
    for (int f = 0; f < 2; ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      EXPECT_EQ(got[1][f], got[0][f]);
      // The blend's copy, drawn, over the chain's output without it (nearest-sampled, as the
      // pipeline samples the blend's input).
      Image source(w, h);
      source.px = got[0][f];
      const unsigned src = upload(source);
      glBindTexture(GL_TEXTURE_2D, src);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glBindTexture(GL_TEXTURE_2D, 0);
      GRF::GPUTexture wrapped(GRF::GPU_TEXTURE_2D, static_cast<int>(src));
      GRFRenderNodeColorKeyBlend copy(false, w, h, GRF::GRF_RENDER_NODE_TARGET_TEXTURE);
      copy.add_input_texture("input_texture", &wrapped);
      copy.init();
      copy.render();
      EXPECT_EQ(androidhost::read_texture_rgba(copy.get_target_texture()->get_texture_id(), w, h), got[1][f]);
      copy.uninit();
      glDeleteTextures(1, &src);
    }
  }
}

// Start-up: a full-size target only for a pass that draws the frame (the video pass, Step 1, the
// two erosion axes, the output's wrapper, and the background node's wrapper of a texture without
// storage); the estimate's nodes at a quarter, the nodes that never draw in this chain (the soft
// edge's, the left-out blend) at one texel.
TEST_F(Pipeline, DefaultChainHoldsFrameSizeTargetsOnlyWhereItDraws) {
  const int w = 64, h = 48;
  const unsigned in = upload(test_frame(w, h));
  const unsigned out = upload(Image(w, h));
  VezorerIrarAndroid host(nullptr, static_cast<int>(in), nullptr, 1);
  host.set_video_size(w, h);
  host.set_output_size(w, h);
  ASSERT_EQ(host.set_output_texid(static_cast<int>(out)), 0);
  GRF::Matrix4x4<float> identity;
  ASSERT_EQ(host.draw_frame_from_texid(identity), 0);
  const long long frame = 4LL * w * h;
  EXPECT_LE(host.texture_bytes(), 5 * frame + frame / 4);  // the estimate's three quarter-size targets within
  for (const char* name : {"colorKeyEdge", "colorKeyStep3Hori", "colorKeyBlend"})
    EXPECT_EQ(host.get_node(name)->get_width() * host.get_node(name)->get_height(), 1) << name;
  host.uninit_render_nodes();
  glDeleteTextures(1, &in);
  glDeleteTextures(1, &out);
}

// The wiring is fixed by the flags in force at the first draw. Changing shrink later gives the
// horizontal erosion node no canvas, and the output still matches the chain without erosion.
TEST_F(Pipeline, ShrinkChangedAfterBuildDoesNotRelinkTheGraph) {
  const int w = 24, h = 16;
  const Image frame = test_frame(w, h);
  std::vector<uint8_t> near;
  const Image keyed = keyer_ref::keyed_chain(frame, Step1Params{}, false, &near);
  const unsigned out = upload(Image(w, h));
  VezorerIrarAndroid host(nullptr, static_cast<int>(upload(frame)), nullptr, 1);
  host.set_shrink(false);
  host.set_key_color(0, 255, 0, 255);
  host.set_video_size(w, h);
  host.set_output_size(w, h);
  host.set_output_texid(static_cast<int>(out));
  GRF::Matrix4x4<float> identity;
  host.draw_frame_from_texid(identity);
  // Set after the first draw has built the graph, and followed by a second draw so that a late
  // change would have a chance to show.
  host.set_shrink(true);
  host.draw_frame_from_texid(identity);
  EXPECT_EQ(host.get_node("colorKeyStep2Hori")->get_canvas(), nullptr);
  expect_matches(download(out, w, h), keyed, near, 3);
  host.uninit_render_nodes();
}

TEST_F(Pipeline, FrameMatrixIsReadColumnMajorAndStoredTransposed) {
  const int w = 8, h = 6;
  // Red-dominant colours: the green key leaves them alone (no key strength, no spill).
  const Image frame = make_image(w, h, [](int x, int y) {
    return Vec4{0.5 + x / 14.0, 0.1 + y / 20.0, 0.2 + x / 30.0, 1};
  });
  const unsigned out = upload(Image(w, h));
  VezorerIrarAndroid host(nullptr, static_cast<int>(upload(frame)), nullptr, 1);
  host.set_shrink(false);
  host.set_key_color(0, 255, 0, 255);
  host.set_video_size(w, h);
  host.set_output_size(w, h);
  host.set_output_texid(static_cast<int>(out));
  // A vertical flip as the platform delivers it: column-major, translation in elements 12..15.
  const float flip[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
  GRF::Matrix4x4<float> m = GRF::matrix_from_array(flip, 16);
  host.draw_frame_from_texid(m);
  const Image got = download(out, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Vec4 want = frame.get(x, h - 1 - y);
      ASSERT_LE(keyer_test::max_byte_diff(got.at(x, y), want), 2) << x << "," << y;
    }
  host.uninit_render_nodes();
}

// A video size that was never set is placed as the output size (a zero size has no finite
// placement): the frame comes out as with the video size given.
TEST_F(Pipeline, UnsetVideoSizeIsPlacedAsTheOutputSize) {
  const int w = 16, h = 12;
  const Image frame = test_frame(w, h);
  Image results[2];
  // Run 0 leaves the video size unset and run 1 sets it to the output size; everything else is
  // identical, so the bytes have to be equal without tolerance.
  for (int given = 0; given < 2; ++given) {
    const unsigned in = upload(frame);
    const unsigned out = upload(Image(w, h));
    VezorerIrarAndroid host(nullptr, static_cast<int>(in), nullptr, 4);
    host.set_key_color(0, 255, 0, 255);
    if (given) host.set_video_size(w, h);
    host.set_output_size(w, h);
    ASSERT_EQ(host.set_output_texid(static_cast<int>(out)), 0);
    GRF::Matrix4x4<float> identity;
    ASSERT_EQ(host.draw_frame_from_texid(identity), 0);
    results[given] = download(out, w, h);
  }
  // Two blank outputs would also be equal, so at least one pixel must be more than half opaque.
  int opaque = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) ASSERT_EQ(results[0].at(x, y)[c], results[1].at(x, y)[c]) << x << "," << y;
      opaque += results[0].at(x, y)[3] > 128;
    }
  EXPECT_GT(opaque, 0);  // something was drawn
}

TEST_F(Pipeline, TextureModeWithoutOutputTextureLogsAndDrawsNothing) {
  androidhost::LogCapture log;
  VezorerIrarAndroid host(nullptr, static_cast<int>(upload(test_frame(8, 8))), nullptr, 3);
  host.set_output_size(8, 8);
  GRF::Matrix4x4<float> identity;
  EXPECT_EQ(host.draw_frame_from_texid(identity), -1);
  EXPECT_EQ(log.count("[3] VezorerIrarAndroid no output texture set: frame not drawn\n", "GRF"), 1);
  EXPECT_EQ(host.frames_drawn(), 0u);
  EXPECT_EQ(host.get_node("greenRender"), nullptr);
  // Output size 0: nothing happens and no error.
  host.set_output_texid(static_cast<int>(upload(Image(8, 8))));
  host.set_output_size(0, 0);
  EXPECT_EQ(host.draw_frame_from_texid(identity), 0);
  EXPECT_EQ(host.frames_drawn(), 0u);
}

TEST(Host, SetOutputTexidAndSetInputTexidCases) {
  androidhost::LogCapture log;
  VezorerIrarAndroid host(nullptr, 7, nullptr, 1);  // texture mode; wrappers only, no GL work
  EXPECT_EQ(host.set_output_texid(5), 0);
  EXPECT_EQ(host.set_output_texid(5), 0);
  EXPECT_EQ(host.set_output_texid(-1), -1);
  EXPECT_EQ(log.count("Invalid output texid!\n", "GRF"), 1);
  // Kept as a pointer to compare identity: setting the id already in use must not replace the
  // wrapper, while a new id must show up in it.
  auto before = host.get_input_texture2D();
  EXPECT_EQ(host.set_input_texid(7), 0);
  EXPECT_EQ(host.get_input_texture2D(), before);  // same id: same wrapper
  EXPECT_EQ(host.set_input_texid(9), 0);
  EXPECT_EQ(host.get_input_texture2D()->get_texture_id(), 9u);
  EXPECT_TRUE(host.get_input_texture2D()->is_borrowed());

  // With this input id the host has no 2D input texture, and a later set_input_texid is refused
  // without creating one.
  VezorerIrarAndroid surface_host(nullptr, -12345, nullptr, 2);
  EXPECT_EQ(surface_host.get_input_texture2D(), nullptr);
  EXPECT_EQ(surface_host.set_input_texid(9), -1);
  EXPECT_EQ(surface_host.get_input_texture2D(), nullptr);
}

TEST(MatrixBuilding, ShortAndLongArraysKeepTheIdentityRule) {
  float e[20];
  for (int i = 0; i < 20; ++i) e[i] = 100.0f + i;
  for (int n : {0, 9, 12, 16, 20}) {
    SCOPED_TRACE(n);
    GRF::Matrix4x4<float> m = GRF::matrix_from_array(e, n);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        // Elements come from the array while it lasts and from the identity after that. With n = 9
        // the row m[2] is 108, 0, 1, 0: element 8 is the last one taken. With n = 20 the last four
        // values are ignored.
        const float want = (4 * i + j < n) ? 100.0f + (4 * i + j) : (i == j ? 1.0f : 0.0f);
        EXPECT_EQ(m[i][j], want) << i << "," << j;
      }
  }
}

// ---- automatic key colour ----

class AutoKey : public GpuTest {
 protected:
  // Texture-mode host over `frame`, with the automatic key colour on.
  std::unique_ptr<VezorerIrarAndroid> make_host(const Image& frame) {
    // set_key_color must not be called here, because it would switch the estimation off. Size and
    // output texture are set so that a test can draw straight away.
    auto host = std::make_unique<VezorerIrarAndroid>(nullptr, static_cast<int>(upload(frame)), nullptr, 4);
    host->set_video_size(frame.w, frame.h);
    host->set_output_size(frame.w, frame.h);
    host->set_output_texid(static_cast<int>(upload(Image(frame.w, frame.h))));
    return host;
  }
  GRF::Matrix4x4<float> identity_;
};

// Checks where the sample is taken, that it becomes the key, and that the estimation ends after
// two frames.
TEST_F(AutoKey, SamplesTheBackdropOnTwoFramesThenStops) {
  // 48 x 40 gives a 12 x 10 quarter canvas: the sample is its column 1 in its top row, which
  // reads the 4 x 4 input block x 4..7, rows 36..39 (GL rows: 39 is the top). Only that block
  // has the sampled colour; the rest of the backdrop is a different green.
  const Image frame = make_image(48, 40, [](int x, int y) {
    const bool fg = x > 16 && x < 32 && y > 10 && y < 30;
    const bool sample_block = x >= 4 && x < 8 && y >= 36;
    if (fg) return Vec4{0.9, 0.3, 0.2, 1};
    return sample_block ? Vec4{40 / 255.0, 180 / 255.0, 70 / 255.0, 1} : Vec4{20 / 255.0, 200 / 255.0, 40 / 255.0, 1};
  });
  androidhost::LogCapture log;
  auto host = make_host(frame);
  host->draw_frame_from_texid(identity_);
  // The counter goes up once per accepted sample. The first draw already has the key in place,
  // without waiting for the second.
  EXPECT_EQ(host->get_auto_calculate_counter(), 1);
  const KeyColor k = host->get_key_color();
  EXPECT_NEAR(k.rgba[0] * 255, 40, 1);
  EXPECT_NEAR(k.rgba[1] * 255, 180, 1);
  EXPECT_NEAR(k.rgba[2] * 255, 70, 1);
  EXPECT_EQ(log.count("VezorerIrarCommon auto calculate 1\n"), 1);
  EXPECT_EQ(log.count("VezorerIrarCommon calculate_key_color_param _key_color[0.156863,0.705882,0.274510]\n"), 1);
  // Two more draws but only one more sample: the second frame brings the counter to 2, and the
  // third must neither log nor count.
  host->draw_frame_from_texid(identity_);
  host->draw_frame_from_texid(identity_);
  EXPECT_EQ(host->get_auto_calculate_counter(), 2);
  EXPECT_EQ(log.count("VezorerIrarCommon auto calculate 2\n"), 1);
  EXPECT_EQ(log.count("VezorerIrarCommon auto calculate"), 2);
  // The backdrop keys out and the foreground stays: lift and gain came from the histogram.
  const KeyLiftGain lg = host->get_key_lift_gain();
  // The bounds are the extremes of the histogram search, which the "empty middle" and "flat" cases
  // of the last test reach exactly.
  EXPECT_GE(lg.gain, 0.55f);
  EXPECT_LE(lg.gain, 0.99f);
  host->uninit_render_nodes();
}

TEST_F(AutoKey, BlackSampleRetriesEveryFrameAndKeepsTheKey) {
  struct Case {
    const char* name;
    int w, h;
    bool black;
  };
  const Case cases[] = {{"black backdrop", 48, 40, true}, {"canvas under 10 rows", 48, 36, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image frame = make_image(c.w, c.h, [&](int, int) {
      return c.black ? Vec4{0, 0, 0, 1} : Vec4{0.1, 0.8, 0.2, 1};
    });
    androidhost::LogCapture log;
    auto host = make_host(frame);
    for (int i = 0; i < 3; ++i) host->draw_frame_from_texid(identity_);
    EXPECT_EQ(host->get_auto_calculate_counter(), 0);
    EXPECT_EQ(log.count("VezorerIrarCommon auto calculate 1\n"), 3);
    EXPECT_EQ(log.count("calculate_key_color_param"), 0);
    const KeyColor k = host->get_key_color();
    EXPECT_EQ(k.rgba[1], 1.0f);
    const KeyLiftGain lg = host->get_key_lift_gain();
    EXPECT_EQ(lg.lift, 0.0f);
    EXPECT_EQ(lg.gain, 1.0f);
    host->uninit_render_nodes();
  }
}

TEST_F(AutoKey, SetKeyColorSwitchesEstimationOffAndAutoCalculateBackOn) {
  const Image frame = make_image(48, 40, [](int, int) { return Vec4{0.1, 0.8, 0.2, 1}; });
  androidhost::LogCapture log;
  auto host = make_host(frame);
  host->set_key_color(0, 255, 0, 255);
  EXPECT_EQ(host->get_auto_calculate_counter(), kAutoCalculateOff);
  host->draw_frame_from_texid(identity_);
  EXPECT_EQ(log.count("auto calculate"), 0);
  EXPECT_EQ(host->get_key_lift_gain().lift, 0.0f);
  EXPECT_EQ(host->get_key_lift_gain().gain, 1.0f);
  // Switching it back on starts a full new round: of the three draws, the first two sample and the
  // third does not. The total of 2 also shows that the earlier draw with a fixed key logged
  // nothing.
  host->set_auto_calculate(true);
  host->draw_frame_from_texid(identity_);
  host->draw_frame_from_texid(identity_);
  host->draw_frame_from_texid(identity_);
  EXPECT_EQ(log.count("auto calculate"), 2);
  host->set_auto_calculate(false);
  EXPECT_FALSE(host->auto_calculate());
  host->uninit_render_nodes();
}

// Red byte values whose bin floor((R / 255) * 100), in float, is `bin`.
int red_for_bin(int bin) {
  // Returns the smallest matching byte: bin 10 gives 26, since 25 / 255 * 100 is about 9.8 and 26
  // gives about 10.2. The arithmetic stays in float because a byte such as 51 falls right on a bin
  // edge (20), where rounding can decide the bin. A bin outside 0..99 gives -1.
  for (int r = 0; r < 256; ++r) {
    int b = static_cast<int>(std::floor(static_cast<float>(r) / 255.0f * 100.0f));
    if (b > 99) b = 99;
    if (b == bin) return r;
  }
  return -1;
}

TEST_F(AutoKey, HistogramGrowthOnConstructedPreKeyingImages) {
  struct Case {
    const char* name;
    std::map<int, int> bins;  // bin -> pixel count
    float lift, gain;
  };
  std::map<int, int> flat, valley;
  for (int b = 0; b < 100; ++b) flat[b] = 2;
  for (int b = 40; b <= 54; ++b) valley[b] = 1;  // mean of 45..54 is 1: threshold 2
  valley[39] = 3;                                // stops the low side at 40
  valley[55] = 50;                               // never tested: the high side looks at hi + 1
  for (int b = 56; b <= 62; ++b) valley[b] = 1;
  valley[63] = 2;  // equal to the threshold: stops (strict comparison)
  const Case cases[] = {
      {"empty middle", {{10, 20}, {90, 20}}, 45.0f / 55.0f, 0.55f},
      {"flat", flat, 0.0f, 0.99f},
      {"valley", valley, 40.0f / 62.0f, 0.62f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> reds;
    for (const auto& [bin, count] : c.bins)
      for (int i = 0; i < count; ++i) reds.push_back(red_for_bin(bin));
    const int w = static_cast<int>(reds.size());
    const Image img = make_image(w, 1, [&](int x, int) { return Vec4{reds[x] / 255.0, 0, 0, 1}; });
    GRFRenderNode2DImg node(w, 1);
    node.set_video_size(w, 1);
    GRF::GPUTexture in(GRF::GPU_TEXTURE_2D, static_cast<int>(upload(img)));
    node.add_input_texture("input_texture", &in);
    node.init();
    node.render();
    VezorerIrarCommon common(1);
    common.calculate_kl_kg_param(&node, w, 1);
    node.uninit();
    EXPECT_FLOAT_EQ(common.get_key_lift_gain().lift, c.lift);
    EXPECT_FLOAT_EQ(common.get_key_lift_gain().gain, c.gain);
  }
}

}  // namespace
