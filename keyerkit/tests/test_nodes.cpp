// Keying nodes and their shaders against the CPU reference, pixel by pixel.
#include <grf/GPUCanvas.h>
#include <grf/GPUDrawCall.h>
#include <grf/GPUVertexArray.h>

#include <memory>
#include <vector>

#include "GRFRenderNodeColorKey.h"
#include "GRFRenderNodeVideo.h"
#include <grf/GRFPlane.h>
#include "gpu_fixture.h"
#include "keyer_reference.h"

namespace {

using keyer_ref::Image;
using keyer_ref::Step1Params;
using keyer_ref::Vec3;
using keyer_ref::Vec4;
using keyer_test::GpuTest;
using keyer_test::make_image;
using keyer_test::max_byte_diff;
using namespace nk_vlkit;

// ---- worked numbers (CPU reference) ----

struct WorkedRow {
  const char* name;
  Vec3 rgb;
  double lift, gain;
  // With lift 0 and gain 1 the expected alpha is 1 - pre, as in 0.937 and 0.063. Lift 0.5 raises
  // the alpha of half green from 0.5 to 1.0 while pre stays at 0.5, since pre_keying takes no
  // lift.
  double pre, alpha;
};

// Pins the CPU reference to fixed numbers first, because the GPU tests below are judged against
// that same reference.
TEST(KeyerReference, WorkedNumbersWithDefaultKey) {
  const WorkedRow rows[] = {
      {"pure green", {0, 1, 0}, 0, 1, 0.937, 0.063},
      {"half green", {0, 0.5, 0}, 0, 1, 0.5, 0.5},
      {"half green, lift 0.5", {0, 0.5, 0}, 0.5, 1, 0.5, 1.0},
      {"light green", {0.2, 0.8, 0.2}, 0, 1, 0.6, 0.4},
      {"red", {1, 0, 0}, 0, 1, 0, 1},
      {"blue", {0, 0, 1}, 0, 1, 0, 1},
      {"white", {1, 1, 1}, 0, 1, 0, 1},
      {"mid grey", {0.5, 0.5, 0.5}, 0, 1, 0, 1},
  };
  for (const WorkedRow& r : rows) {
    SCOPED_TRACE(r.name);
    Step1Params q;
    q.lift = r.lift;
    q.gain = r.gain;
    // The key is passed here by hand, while step1 takes it from the defaults of q. The two columns
    // of a row belong together only while that default is pure green.
    EXPECT_NEAR(keyer_ref::pre_keying(r.rgb, {0, 1, 0}), r.pre, 1e-3);
    const auto s = keyer_ref::step1(r.rgb, q);
    EXPECT_NEAR(s.out[3], r.alpha, 1e-3);
    // A colour without key strength must come through unchanged, not merely opaque. The exact
    // comparison is sound because pre is the literal from the table.
    if (r.pre == 0) {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.out[i], r.rgb[i], 1e-3);
    }
  }
  // Pure green keeps a grey that spill suppression leaves alone.
  const auto g = keyer_ref::step1({0, 1, 0}, Step1Params{});
  EXPECT_NEAR(keyer_ref::key_geometry({0, 1, 0}).n, 1.0673, 1e-4);
  for (int i = 0; i < 3; ++i) {
    // Checking both the suppressed colour and the final one at 0.5055 shows that the spill step
    // between them changed nothing.
    EXPECT_NEAR(g.suppressed[i], 0.5055, 1e-3);
    EXPECT_NEAR(g.out[i], 0.5055, 1e-3);
  }
}

// Works in chroma space: it first proves that the chosen pixel lies between the two cones, then
// converts the keyed colour back to YCrCb and compares its chroma with the expected subtraction.
TEST(KeyerReference, SuppressionConeRemovesChromaOnlyInside) {
  // A green-cyan pixel in the acceptance cone but outside the 25 degree suppression cone
  // keeps its chroma minus kfg times the key direction; one on the key hue loses all chroma.
  const Vec3 key{0, 1, 0};
  const auto g = keyer_ref::key_geometry(key);
  const Vec3 outside{0.0, 0.8, 0.45};
  const auto c = keyer_ref::pixel_chroma(outside, g, 75);
  // A positive kfg puts the pixel inside the acceptance cone. Without this the subtraction checked
  // below would be zero and prove nothing.
  ASSERT_GT(c.kfg, 0);
  // The 25 degree cone reaches 12.5 degrees to each side of the key axis, and tan(12.5) is about
  // 0.222. A pixel is inside only if x exceeds about 4.5 times |z|, so this asserts that it is
  // outside.
  ASSERT_LT(c.x, std::fabs(c.z) / std::tan(12.5 * keyer_ref::kPi / 180));
  Step1Params q;
  q.spill_flag = 1;  // suppressed colour, no spill step
  const auto r = keyer_ref::step1(outside, q);
  Vec3 ycc = keyer_ref::rgb_to_ycrcb({r.out[0], r.out[1], r.out[2]});
  // Stored chroma runs from 0 to 1 with 0.5 neutral; times 2 minus 1 brings it to the signed scale
  // of c.p. The sine belongs to component 1 and the cosine to component 2, so the pairs must not
  // be swapped.
  EXPECT_NEAR(ycc[1] * 2 - 1, c.p[1] - c.kfg * g.sin_t, 2e-3);
  EXPECT_NEAR(ycc[2] * 2 - 1, c.p[2] - c.kfg * g.cos_t, 2e-3);
  const auto on_key = keyer_ref::step1({0, 0.7, 0}, q);
  ycc = keyer_ref::rgb_to_ycrcb({on_key.out[0], on_key.out[1], on_key.out[2]});
  // 0.5 is neutral chroma (0.5 * 2 - 1 = 0), so both components at 0.5 mean that the pixel on the
  // key hue has turned grey.
  EXPECT_NEAR(ycc[1], 0.5, 2e-3);
  EXPECT_NEAR(ycc[2], 0.5, 2e-3);
}

// ---- GPU ----

class KeyNodes : public GpuTest {
 protected:
  // Draws one full-screen pass of the given shaders into a new w x h texture.
  Image run_pass(const GRF::GRFString& vs, const GRF::GRFString& fs, unsigned input, int w, int h,
                 const std::function<void(GRF::GPUDrawCall&)>& uniforms) {
    // The draw call gets only a raw pointer, so this owner has to stay alive until canvas.draw()
    // has returned.
    std::unique_ptr<GRF::GPUVertexArray> va(GRF::make_plane_vertex_array(true));
    GRF::GPUDrawCall dc(vs, fs);
    dc.set_vertex_array(va.get());
    // The id -1 stands for no existing texture name. The canvas draws into this target, and its
    // name is asked for only after the draw.
    GRF::GPUTexture target(GRF::GPU_TEXTURE_2D, -1);
    GRF::GPUCanvasParam param;
    param.width = w;
    param.height = h;
    // Clearing to transparent black gives any pixel the pass fails to cover a known value instead
    // of leftover memory.
    param.clear_r = param.clear_g = param.clear_b = param.clear_a = 0;
    GRF::GPUCanvas canvas(param, &target);
    GRF::GPUTexture in(GRF::GPU_TEXTURE_2D, static_cast<int>(input));
    dc.put_uniform_texture("inTex", &in, 0);
    // The caller's uniforms go in after the input sampler and before the draw, so a callback needs
    // to set only the values of its own shader.
    uniforms(dc);
    canvas.add_draw_call(&dc);
    canvas.draw();
    // The target is local to this function, so its pixels must be read back before it goes out of
    // scope.
    return download(target.get_texture_id(), w, h);
  }

  // Initialises a node over an input texture and renders it once.
  template <typename Node>
  Image render_node(Node& node, unsigned input_name, const char* input_key = "input_texture") {
    // The wrapper is made from a bare name and does not know the texture's size. That matters for
    // Step 2, which then keeps its filtered shader. The node holds a pointer to it, so it must
    // outlive render().
    GRF::GPUTexture in(GRF::GPU_TEXTURE_2D, static_cast<int>(input_name));
    node.add_input_texture(input_key, &in);
    node.init();
    node.render();
    // The pixels are read before uninit(), which tears down the node's own target.
    Image out = read_node(&node);
    node.uninit();
    return out;
  }
};

// A grid of colours over the RGB cube, denser around greens and the default key.
Image colour_grid(int w, int h) {
  // The cube gives 6 * 6 * 6 = 216 colours and the second loop 64 more, 280 in all. That is
  // exactly 20 x 14, so at that size each entry of the list is used once.
  std::vector<Vec3> colours;
  const double steps[] = {0, 0.2, 0.4, 0.6, 0.8, 1.0};
  for (double r : steps)
    for (double g : steps)
      for (double b : steps) colours.push_back({r, g, b});
  for (int i = 0; i < 64; ++i) {
    const int row = i / 8;
    // Red runs from 0 to 0.35, green from 0.3 to 1.0 and blue from 0 to 0.16, so green is the
    // largest channel in nearly all of these.
    colours.push_back({0.05 * (i % 8), 0.3 + 0.1 * row, 0.04 * (i % 5)});
  }
  return make_image(w, h, [&](int x, int y) {
    // A larger image repeats the list from its start. Many of these values are not whole bytes, so
    // the tests feed the reference from input.get() rather than from this list.
    const Vec3& c = colours[static_cast<size_t>(y * w + x) % colours.size()];
    return Vec4{c[0], c[1], c[2], 1.0};
  });
}

struct Step1Case {
  const char* name;
  Vec3 key;
  double lift, gain;
};

// Runs the static shader text, not the node, so the test must supply each uniform itself. This
// reaches spill flags and scales that the node tests leave at their defaults.
TEST_F(KeyNodes, Step1ShaderMatchesReferenceForEverySpillFlag) {
  const int w = 20, h = 14;
  const Image input = colour_grid(w, h);
  const unsigned tex = upload(input);
  const Step1Case keys[] = {
      {"green key", {0, 1, 0}, 0, 1},
      {"estimated key, lift and gain", {0.2, 0.7, 0.3}, 0.3, 0.8},
      {"blue key", {0, 0, 1}, 0.1, 0.9},
  };
  for (const Step1Case& k : keys) {
    // Nine flag values for each of three keys make 27 passes over the same input texture.
    for (int flag = -1; flag <= 7; ++flag) {
      SCOPED_TRACE(std::string(k.name) + ", spillSupFlag " + std::to_string(flag));
      Step1Params q;
      q.key = k.key;
      q.lift = k.lift;
      q.gain = k.gain;
      q.spill_flag = flag;
      q.scale_r = 0.2;  // non-zero scales show that the spill is one scalar for all channels
      q.scale_g = -1;
      q.scale_b = 0.1;
      q.mix = 0.3;
      // The shader takes the key as four floats while the reference keeps doubles; the tolerance
      // of two byte steps below absorbs the difference.
      const float key4[4] = {static_cast<float>(k.key[0]), static_cast<float>(k.key[1]), static_cast<float>(k.key[2]),
                             1.0f};
      Image out = run_pass(GRFRenderNodeColorKeyStep1::color_key_step1_vetex_shader_src,
                           GRFRenderNodeColorKeyStep1::color_key_step1_fragment_shader_src, tex, w, h,
                           [&](GRF::GPUDrawCall& dc) {
                             // The two angles are not set on q, so they must agree with the ones
                             // the reference uses by itself.
                             dc.put_uniform_float("acceptanceAngle", 75);
                             dc.put_uniform_float("suppressionAngle", 25);
                             dc.put_uniform_float("keyLift", static_cast<float>(q.lift));
                             dc.put_uniform_float("keyGain", static_cast<float>(q.gain));
                             dc.put_uniform_floatvec4("keyColor", key4);
                             dc.put_uniform_int("spillSupFlag", flag);
                             dc.put_uniform_float("spillSupScaleR", static_cast<float>(q.scale_r));
                             dc.put_uniform_float("spillSupScaleG", static_cast<float>(q.scale_g));
                             dc.put_uniform_float("spillSupScaleB", static_cast<float>(q.scale_b));
                             dc.put_uniform_float("spillSupMix", static_cast<float>(q.mix));
                           });
      int checked = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const Vec4 in = input.get(x, y);
          const auto ref = keyer_ref::step1({in[0], in[1], in[2]}, q);
          // Close to a keying decision, shader floats and reference doubles can fall on different
          // sides and give quite different colours, so such pixels are left out.
          if (ref.decision_margin < 1e-3) continue;
          ++checked;
          ASSERT_LE(max_byte_diff(out.at(x, y), ref.out), 2) << "pixel " << x << "," << y;
        }
      // Guards against skipping too much: of 280 pixels more than 252 must really have been
      // compared, or the loop could pass while testing little.
      EXPECT_GT(checked, w * h * 9 / 10);
    }
  }
}

// No spill value is set on q or on the node, so a match requires the node's built-in spill row to
// equal the defaults of Step1Params.
TEST_F(KeyNodes, Step1NodeUsesKeyLiftGainAndDefaultSpillRow) {
  const int w = 20, h = 14;
  const Image input = colour_grid(w, h);
  const unsigned tex = upload(input);
  GRFRenderNodeColorKeyStep1 node(w, h);
  const float key[4] = {0.1f, 0.8f, 0.2f, 1.0f};
  node.set_keycolor_vec4(key);
  node.set_key_l_g(0.25f, 0.9f);
  Image out = render_node(node, tex);
  Step1Params q;
  q.key = {0.1, 0.8, 0.2};
  q.lift = 0.25;
  q.gain = 0.9;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Vec4 in = input.get(x, y);
      const auto ref = keyer_ref::step1({in[0], in[1], in[2]}, q);
      if (ref.decision_margin < 1e-3) continue;
      ASSERT_LE(max_byte_diff(out.at(x, y), ref.out), 2) << "pixel " << x << "," << y;
    }
}

// Repeats the worked numbers with colours that mostly fit 8 bits exactly: 51/255 is 0.2 and
// 204/255 is 0.8, but half green must be 128/255 = 0.502, which moves its alpha to 0.498.
TEST_F(KeyNodes, WorkedNumbersOnTheGpu) {
  struct Row {
    Vec3 rgb;
    float lift;
    double pre, alpha;
  };
  const Row rows[] = {{{0, 1, 0}, 0, 0.937, 0.063},
                      {{0, 128 / 255.0, 0}, 0, 0.502, 0.498},
                      {{0, 128 / 255.0, 0}, 0.5f, 0.502, 1.0},
                      {{51 / 255.0, 204 / 255.0, 51 / 255.0}, 0, 0.6, 0.4},
                      {{1, 0, 0}, 0, 0, 1},
                      {{0.5, 0.5, 0.5}, 0, 0, 1}};
  const int n = sizeof(rows) / sizeof(rows[0]);
  const Image input = make_image(n, 1, [&](int x, int) {
    return Vec4{rows[x].rgb[0], rows[x].rgb[1], rows[x].rgb[2], 1};
  });
  const unsigned tex = upload(input);
  // No key is set on this node or on the Step 1 nodes below, so the expected numbers also pin
  // their default key to green.
  GRFRenderNodePreColorKeying pre(n, 1);
  Image pre_out = render_node(pre, tex);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    // The key strength is written to all four channels, so alpha is checked against it as well.
    // The tolerance is two and a half byte steps, about 0.01.
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(pre_out.at(i, 0)[c] / 255.0, rows[i].pre, 2.5 / 255);
    // Lift is a setting of the whole node, not of a pixel, so each row needs its own node and a 1
    // x 1 image.
    GRFRenderNodeColorKeyStep1 step1(1, 1);
    step1.set_key_l_g(rows[i].lift, 1.0f);
    const Image one = make_image(1, 1, [&](int, int) {
      return Vec4{rows[i].rgb[0], rows[i].rgb[1], rows[i].rgb[2], 1};
    });
    Image s = render_node(step1, upload(one));
    EXPECT_NEAR(s.at(0, 0)[3] / 255.0, rows[i].alpha, 2.5 / 255);
  }
  // Pure green comes out as grey 0.5055.
  GRFRenderNodeColorKeyStep1 step1(1, 1);
  Image g = render_node(step1, upload(make_image(1, 1, [](int, int) { return Vec4{0, 1, 0, 1}; })));
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(g.at(0, 0)[c] / 255.0, 0.5055, 2.5 / 255);
}

// Needs no margin test, unlike Step 1: each pixel is compared, within one byte step and in all
// four channels.
TEST_F(KeyNodes, PreKeyingMatchesReferenceOverGrid) {
  const int w = 20, h = 14;
  const Image input = colour_grid(w, h);
  const float key[4] = {0.15f, 0.75f, 0.25f, 1.0f};
  GRFRenderNodePreColorKeying node(w, h);
  node.set_keycolor_vec4(key);
  Image out = render_node(node, upload(input));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Vec4 in = input.get(x, y);
      const double v = keyer_ref::pre_keying({in[0], in[1], in[2]}, {0.15, 0.75, 0.25});
      ASSERT_LE(max_byte_diff(out.at(x, y), {v, v, v, v}), 1) << "pixel " << x << "," << y;
    }
}

// Erodes along one axis per node and compares with the reference, then checks by hand how far a
// single transparent texel spreads.
TEST_F(KeyNodes, Step2ErodesAlphaWithLinearFilteredTaps) {
  const int w = 13, h = 9;
  // Opaque with a single transparent texel, plus a random-alpha image.
  const Image hole = make_image(w, h, [](int x, int y) { return Vec4{0.3, 0.6, 0.9, (x == 6 && y == 4) ? 0.0 : 1.0}; });
  const Image noisy = keyer_test::random_image(w, h, 7);
  for (bool vertical : {false, true}) {
    for (const Image* img : {&hole, &noisy}) {
      SCOPED_TRACE(vertical ? "vertical" : "horizontal");
      GRFRenderNodeColorKeyStep2 node("node_step2_horizontal", w, h);
      // The axis comes from this flag alone; the node keeps the same name, with horizontal in it,
      // for both directions.
      node.set_process_vertical(vertical);
      node.set_tex_offset(1.5f);
      Image out = render_node(node, upload(*img));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const Vec4 ref = keyer_ref::step2(*img, x, y, 1.5, vertical);
          ASSERT_LE(max_byte_diff(out.at(x, y), ref), 2) << "pixel " << x << "," << y;
          // Erosion may only lower alpha. This holds without any tolerance, so even one byte step
          // upwards fails.
          ASSERT_LE(out.at(x, y)[3], img->at(x, y)[3]);
        }
    }
  }
  // The hole stays transparent and halves the two nearest texels on each side along the axis.
  GRFRenderNodeColorKeyStep2 node("node_step2_horizontal", w, h);
  // The axis is not set here, and the expectations below rely on the default being horizontal.
  node.set_tex_offset(1.5f);
  Image out = render_node(node, upload(hole));
  EXPECT_EQ(out.at(6, 4)[3], 0);
  // A tap 1.5 texels away falls midway between two texels and averages them. From x = 5 the tap at
  // 6.5 mixes texels 6 (0) and 7 (255) into about 128, and from x = 4 the tap at 5.5 mixes 5 and 6
  // likewise.
  for (int x : {4, 5, 7, 8}) EXPECT_NEAR(out.at(x, 4)[3], 128, 2) << x;
  // From x = 3 the tap at 4.5 reads texels 4 and 5, both opaque, so the hole has no effect three
  // texels away.
  for (int x : {3, 9}) EXPECT_EQ(out.at(x, 4)[3], 255) << x;
  // The row next to the hole stays opaque, because a horizontal pass takes no taps from other
  // rows.
  EXPECT_EQ(out.at(6, 3)[3], 255);
}

// The texel-tap program gives the filtered program's bytes wherever it is chosen: whole and half
// texel offsets over an input of the canvas size, sampled linearly or (as the pipeline's targets
// are) nearest. The filtered runs wrap the input's name, whose size their GPUTexture does not
// know, so they keep the filtered shader, over the linear texture.
TEST_F(KeyNodes, Step2TexelTapsGiveTheFilteredBytes) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{13, 9}, {64, 33}, {317, 181}};
  // All are multiples of one half, the condition for the texel-tap program. Zero and a negative
  // offset are included.
  const float offsets[] = {0.0f, 0.5f, 1.0f, 1.5f, 2.5f, -1.5f};
  for (const Size& sz : sizes) {
    const Image img = keyer_test::random_image(sz.w, sz.h, static_cast<uint32_t>(sz.w * 31 + sz.h));
    GRF::GPUTexture linear(GRF::GPU_TEXTURE_2D, -1), nearest(GRF::GPU_TEXTURE_2D, -1);  // size known
    linear.set_data_RGBA(const_cast<uint8_t*>(img.px.data()), sz.w, sz.h);
    nearest.set_data_RGBA(const_cast<uint8_t*>(img.px.data()), sz.w, sz.h);
    // glTexParameteri acts on the texture currently bound, so nearest must be bound before its
    // filters are changed.
    nearest.bind_texture();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    const unsigned wrapped = upload(img);  // size unknown to its wrapper: filtered
    for (float offset : offsets) {
      // Bit 0 of run picks the axis and its upper half the texture: 0 and 1 are linear, 2 and 3
      // nearest, each horizontal then vertical.
      for (int run = 0; run < 4; ++run) {
        const bool vertical = run & 1;
        GRF::GPUTexture& owned = run < 2 ? linear : nearest;
        SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h) + " offset " + std::to_string(offset) +
                     (vertical ? " vertical" : " horizontal") + (run < 2 ? ", linear" : ", nearest"));
        GRFRenderNodeColorKeyStep2 fast("node_step2", sz.w, sz.h);
        GRFRenderNodeColorKeyStep2 filtered("node_step2", sz.w, sz.h);
        for (GRFRenderNodeColorKeyStep2* n : {&fast, &filtered}) {
          n->set_process_vertical(vertical);
          n->set_tex_offset(offset);
        }
        // This node is driven by hand because render_node would wrap the name again and lose the
        // size, and with it the texel-tap program.
        fast.add_input_texture("input_texture", &owned);
        fast.init();
        fast.render();
        // Without this check and the opposite one below, both nodes might run the same program and
        // the byte comparison would show nothing.
        EXPECT_TRUE(fast.uses_texel_taps());
        const Image got = read_node(&fast);
        fast.uninit();
        const Image want = render_node(filtered, wrapped);
        EXPECT_FALSE(filtered.uses_texel_taps());
        keyer_test::expect_filtered_bytes(got.px, want.px, 1);
        // The exact float comparison works because offset is copied unchanged from the literal
        // 1.5f in the list.
        if (offset == 1.5f) {  // and both are the erosion of the CPU reference
          for (int y = 0; y < sz.h; ++y)
            for (int x = 0; x < sz.w; ++x)
              ASSERT_LE(max_byte_diff(got.at(x, y), keyer_ref::step2(img, x, y, 1.5, vertical)), 1) << x << "," << y;
        }
      }
    }
    glDeleteTextures(1, &wrapped);
  }
}

// Covers each condition by itself: an offset that is no multiple of one half, then an input 4
// texels wider than the canvas, and last a case that meets both and must switch.
TEST_F(KeyNodes, Step2KeepsTheFilteredShaderOffTheTexelGrid) {
  const int w = 21, h = 12;
  const Image img = keyer_test::random_image(w, h, 5);
  GRF::GPUTexture same(GRF::GPU_TEXTURE_2D, -1);
  same.set_data_RGBA(const_cast<uint8_t*>(img.px.data()), w, h);
  GRF::GPUTexture larger(GRF::GPU_TEXTURE_2D, -1);
  // Only the size of this texture matters. It is given no pixels, so the loop checks its choice of
  // program and leaves its output alone.
  larger.set_data_RGBA(nullptr, w + 4, h);
  struct Case {
    const char* name;
    GRF::GPUTexture* input;
    float offset;
    bool texel_taps;
  };
  const Case cases[] = {{"quarter offset", &same, 1.25f, false},
                        {"input larger than the canvas", &larger, 1.5f, false},
                        {"half offset, same size", &same, 1.5f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GRFRenderNodeColorKeyStep2 node("node_step2", w, h);
    node.set_tex_offset(c.offset);
    node.add_input_texture("input_texture", c.input);
    node.init();
    node.render();
    // Asked after render(), when the node has seen both its offset and the size of its input.
    EXPECT_EQ(node.uses_texel_taps(), c.texel_taps);
    if (c.input == &same) {  // the filtered shader still erodes with its linear taps
      const Image out = read_node(&node);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_LE(max_byte_diff(out.at(x, y), keyer_ref::step2(img, x, y, c.offset, false)), 2) << x << "," << y;
    }
    node.uninit();
  }
}

// The node draws Step 1 with its spill row compiled in; the bytes are those of the static shader
// text given the same row as uniforms.
TEST_F(KeyNodes, Step1NodeProgramGivesTheBytesOfTheShaderText) {
  const int w = 40, h = 31;
  Image input = colour_grid(w, h);
  const Image noise = keyer_test::random_image(w, h, 9);
  // Replaces the colour of every third pixel (0, 3, 6 and so on) with noise, so that the
  // comparison is not limited to the regular grid. Alpha is left untouched.
  for (int i = 0; i < w * h; i += 3)
    for (int c = 0; c < 3; ++c) input.px[static_cast<size_t>(i) * 4 + c] = noise.px[static_cast<size_t>(i) * 4 + c];
  const unsigned tex = upload(input);
  const float key[4] = {0.1f, 0.8f, 0.2f, 1.0f};
  GRFRenderNodeColorKeyStep1 node(w, h);
  node.set_keycolor_vec4(key);
  node.set_key_l_g(0.25f, 0.9f);
  const Image got = render_node(node, tex);
  const Image want =
      run_pass(GRFRenderNodeColorKeyStep1::color_key_step1_vetex_shader_src,
               GRFRenderNodeColorKeyStep1::color_key_step1_fragment_shader_src, tex, w, h, [&](GRF::GPUDrawCall& dc) {
                 dc.put_uniform_float("acceptanceAngle", 75);
                 dc.put_uniform_float("suppressionAngle", 25);
                 dc.put_uniform_float("keyLift", 0.25f);
                 dc.put_uniform_float("keyGain", 0.9f);
                 dc.put_uniform_floatvec4("keyColor", key);
                 // Flag 4, scales 0, -1, 0 and mix 0.5 repeat the row compiled into the node. If
                 // the node's row changes, these values must change with it.
                 dc.put_uniform_int("spillSupFlag", 4);
                 dc.put_uniform_float("spillSupScaleR", 0);
                 dc.put_uniform_float("spillSupScaleG", -1);
                 dc.put_uniform_float("spillSupScaleB", 0);
                 dc.put_uniform_float("spillSupMix", 0.5f);
               });
  // Exact equality with no pixels skipped, stricter than the reference tests: both images come
  // from the GPU, so there is no difference between float and double to allow for.
  EXPECT_EQ(got.px, want.px);
}

TEST_F(KeyNodes, Step3BlursWithUnnormalisedWeights) {
  const int w = 15, h = 11;
  const Image noisy = keyer_test::random_image(w, h, 11);
  for (int alpha_flag : {0, 1}) {
    for (bool vertical : {false, true}) {
      SCOPED_TRACE(std::to_string(alpha_flag) + (vertical ? " vertical" : " horizontal"));
      GRFRenderNodeColorKeyStep3 node("node_step3_horizontal", w, h);
      node.set_process_vertical(vertical);
      // The reference step3 has no offset parameter, so it can be matched only at the one spacing
      // it assumes.
      node.set_tex_offset(1.0f);
      node.set_alpha_flag(alpha_flag);
      Image out = render_node(node, upload(noisy));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_LE(max_byte_diff(out.at(x, y), keyer_ref::step3(noisy, x, y, vertical, alpha_flag == 1)), 2)
              << "pixel " << x << "," << y;
    }
  }
  // A uniform alpha of 1 blurs to about 0.8502.
  GRFRenderNodeColorKeyStep3 node("node_step3_vertical", w, h);
  node.set_tex_offset(1.0f);
  // The input has alpha 1 and black colour, so the 0.8502 read from red below can only come from
  // blurred alpha. It lies under 1 because the weights do not add up to 1.
  node.set_alpha_flag(1);
  Image out = render_node(node, upload(make_image(w, h, [](int, int) { return Vec4{0, 0, 0, 1}; })));
  EXPECT_NEAR(out.at(7, 5)[0] / 255.0, 0.8502, 1.5 / 255);
}

// Both modes share the three wrapped inputs. Since the images are random and different, taking the
// wrong input would show up in the bytes.
TEST_F(KeyNodes, BlendCopiesAndEdgeBlendMixesThroughBlurredAlpha) {
  const int w = 9, h = 7;
  const Image f = keyer_test::random_image(w, h, 1), a = keyer_test::random_image(w, h, 2),
              b = keyer_test::random_image(w, h, 3);
  GRF::GPUTexture tf(GRF::GPU_TEXTURE_2D, static_cast<int>(upload(f)));
  GRF::GPUTexture ta(GRF::GPU_TEXTURE_2D, static_cast<int>(upload(a)));
  GRF::GPUTexture tb(GRF::GPU_TEXTURE_2D, static_cast<int>(upload(b)));

  GRFRenderNodeColorKeyBlend plain(false, w, h, GRF::GRF_RENDER_NODE_TARGET_TEXTURE);
  plain.add_input_texture("input_texture", &tf);
  plain.add_input_texture("input_texture2", &tb);
  plain.init();
  plain.render();
  // The second input is bound but must not contribute: the result is the first input byte for
  // byte.
  EXPECT_EQ(read_node(&plain).px, f.px);
  plain.uninit();

  GRFRenderNodeColorKeyBlend edge(true, w, h, GRF::GRF_RENDER_NODE_TARGET_TEXTURE);
  edge.add_input_texture("input_texture", &tf);
  edge.add_input_texture("input_texture2", &ta);
  edge.add_input_texture("input_texture3", &tb);
  // The reference mixes three colours per pixel (f, a and b), so inputs 3 and 4 both carry b.
  edge.add_input_texture("input_texture4", &tb);
  edge.init();
  edge.render();
  Image out = read_node(&edge);
  edge.uninit();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_LE(max_byte_diff(out.at(x, y), keyer_ref::edge_blend(f.get(x, y), a.get(x, y), b.get(x, y))), 1);
}

// Four separate blocks, each with its own node: plain copy, texture matrix, aspect bars and
// external image.
TEST_F(KeyNodes, VideoNodesPlaceAndTransformTheFrameOpaque) {
  const int w = 8, h = 6;
  // Transparent source: the node must write alpha 1 anyway.
  const Image src = make_image(w, h, [](int x, int y) { return Vec4{x / 7.0, y / 5.0, 0.5, 0.0}; });
  const unsigned tex = upload(src);

  {  // same size, identity: a copy with alpha 1
    GRFRenderNode2DImg node(w, h);
    node.set_video_size(w, h);
    Image out = render_node(node, tex);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        Vec4 want = src.get(x, y);
        want[3] = 1;
        ASSERT_LE(max_byte_diff(out.at(x, y), want), 1) << x << "," << y;
      }
  }
  {  // vertical flip through texMat (t -> 1 - t)
    GRFRenderNode2DImg node(w, h);
    node.set_video_size(w, h);
    GRF::Matrix4x4<float> flip;
    // The matrix starts as identity and is indexed by row, then column, so t becomes -t + 1.
    // Output row 0 samples at 1 - 0.5/6, the centre of source row 5.
    flip[1][1] = -1;
    flip[1][3] = 1;
    node.set_video_mat(flip);
    Image out = render_node(node, tex);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        Vec4 want = src.get(x, h - 1 - y);
        want[3] = 1;
        ASSERT_LE(max_byte_diff(out.at(x, y), want), 1) << x << "," << y;
      }
  }
  {  // a video twice as wide as the canvas ratio: bars above and below stay transparent black
    GRFRenderNode2DImg node(w, h);
    // Three rows centred in six span 1.5 to 4.5, which cuts through rows 1 and 4. The checks
    // therefore look only at rows 0, 5 and 3, well clear of those edges.
    node.set_video_size(2 * w, h);  // aspect 16:6 into 8:6 -> drawn height 3 rows, centred
    Image out = render_node(node, tex);
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(out.at(x, 0)[3], 0) << x;
      EXPECT_EQ(out.at(x, h - 1)[3], 0) << x;
      EXPECT_EQ(out.at(x, h / 2)[3], 255) << x;
    }
  }
  {  // the OES node samples an external image
    GLuint oes = 0;
    glGenTextures(1, &oes);
    // The external name must be backed by the uploaded texture before the node samples it, so a
    // failure stops the test here.
    ASSERT_TRUE(bind_external(tex, oes));
    GRFRenderNodeOES node(w, h);
    node.set_video_size(w, h);
    // render_node cannot be used for this node because it wraps its input as a plain 2D texture.
    GRF::GPUTexture in(GRF::GPU_TEXTURE_OES, static_cast<int>(oes));
    node.add_input_texture("input_oes", &in);
    node.init();
    node.render();
    Image out = read_node(&node);
    node.uninit();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        Vec4 want = src.get(x, y);
        want[3] = 1;
        ASSERT_LE(max_byte_diff(out.at(x, y), want), 1) << x << "," << y;
      }
  }
}

// Renders each node once with an input, removes it, changes a setting and renders again. The
// second image shows whether that setting still reached the shader.
TEST_F(KeyNodes, NodesWithoutInputDrawWithTheSamplerAsBound) {
  const int w = 8, h = 6;
  const Image src = make_image(w, h, [](int x, int y) { return Vec4{x / 7.0, y / 5.0, 0.5, 1.0}; });
  const unsigned tex = upload(src);
  GRF::GPUTexture in(GRF::GPU_TEXTURE_2D, static_cast<int>(tex));

  // Video node: the placement is still uploaded, so a taller video now gets bars left and right.
  GRFRenderNode2DImg video(w, h);
  video.set_video_size(w, h);
  video.add_input_texture("input_texture", &in);
  video.init();
  video.render();
  video.remove_input_texture("input_texture");
  video.set_video_size(w, 2 * h);  // 8:12 into 8:6 -> drawn width 4, centred
  // With no input the node binds nothing itself, so the test places the texture on unit 0, where
  // the sampler reads.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex);
  video.render();
  Image out = read_node(&video);
  video.uninit();
  // The drawn width is 6 * 8 / 12 = 4 and starts at (8 - 4) / 2 = 2, so columns 2 to 5 are opaque.
  // Under the old placement all eight would be.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(out.at(x, y)[3], (x >= 2 && x < 6) ? 255 : 0) << x << "," << y;

  // Keying node: without an input it sets no uniforms, so the offset of the last frame stays.
  const Image hole = make_image(13, 9, [](int x, int y) {
    return Vec4{0.3, 0.6, 0.9, (x == 6 && y == 4) ? 0.0 : 1.0};
  });
  const unsigned hole_tex = upload(hole);
  GRF::GPUTexture hole_in(GRF::GPU_TEXTURE_2D, static_cast<int>(hole_tex));
  GRFRenderNodeColorKeyStep2 step2("node_step2_horizontal", 13, 9);
  step2.set_tex_offset(1.5f);
  step2.add_input_texture("input_texture", &hole_in);
  step2.init();
  step2.render();
  // Read before the second render, which draws into the same node's target.
  const Image first = read_node(&step2);
  step2.remove_input_texture("input_texture");
  step2.set_tex_offset(0.0f);  // would stop the erosion if it were uploaded
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, hole_tex);
  step2.render();
  const Image second = read_node(&step2);
  step2.uninit();
  // Proves that the first frame was eroded. Otherwise the equality below would also hold if
  // neither frame had been.
  EXPECT_NEAR(first.at(5, 4)[3], 128, 2);
  EXPECT_EQ(second.px, first.px);
}

// Covers the life cycle at its edges: a node that never had an input still renders and counts its
// draw, and a teardown repeated after uninit() returns 0.
TEST_F(KeyNodes, DestoryTwiceAndNodeWithoutInputStillDraws) {
  GRFRenderNode2DImg node(4, 4);
  node.init();
  node.render();  // no input: sampler left as it is, no crash
  EXPECT_EQ(node.draw_count(), 1);
  node.uninit();
  EXPECT_EQ(node.destory(), 0);  // second teardown frees nothing
}

}  // namespace
