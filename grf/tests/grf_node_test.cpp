// GRFRenderNode over small trees on llvmpipe: step order, input hand-over,
// resizing and redirected targets, checked through the pixels each node drew.
#include <grf/GPUCanvas.h>
#include <grf/GPUDrawCall.h>
#include <grf/GPUTexture.h>
#include <grf/GRFMagicData.h>
#include <grf/GRFRenderNode.h>

#include <androidhost/log_capture.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "gpu_fixture.h"

namespace {

using GRF::GRFRenderNode;
using Rgba = std::array<uint8_t, 4>;

enum class Mode {
  kSolid,     // one draw call: the node's colour over the whole quad
  kTwoCalls,  // the colour over the quad, then green over the lower-right triangle
  kSwizzle,   // samples the default input and writes its .gbra
  kEmpty,     // no draw calls: only the clear
};

const char* kSwizzleFs =
    "#version 300 es\nprecision highp float;\nin vec3 TexCoord;\nuniform sampler2D input_texture;\nout vec4 o;\n"
    "void main() { o = texture(input_texture, TexCoord.xy).gbra; }\n";

class TestNode : public GRFRenderNode {
 public:
  TestNode(const std::string& name, std::vector<std::string>* events, Mode mode, int w, int h,
           GRF::GRFRenderNodeTarget target = GRF::GRF_RENDER_NODE_TARGET_TEXTURE, int texture_id = -1)
      : GRFRenderNode(name.c_str(), w, h, target, texture_id), label_(name), events_(events), mode_(mode) {}

  float colour[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  std::vector<GRF::GPUDrawCall*> calls;
  std::vector<GRF::GPUTexture*> bound;  // the default input seen at each update

  int start() override {
    events_->push_back("start:" + label_);
    if (mode_ == Mode::kEmpty) return 0;
    plane_ = grftest::make_plane().release();
    const char* fs = mode_ == Mode::kSwizzle ? kSwizzleFs : grftest::solid_fragment_src();
    auto* c = new GRF::GPUDrawCall(GRF::GRFMagicData::fractal_vertex_shader_src, fs);
    c->set_vertex_array(plane_);
    if (mode_ != Mode::kSwizzle) c->put_uniform_floatvec4("colour", colour);  // once: must survive resizes
    calls.push_back(c);
    if (mode_ == Mode::kTwoCalls) {
      half_ = new GRF::GPUVertexArray;
      half_->add_vertex(GRF::GRFMagicData::plane_vertex, 48, 0, 3, 0);
      half_->set_index(GRF::GRFMagicData::plane_vertex_index, 12);
      auto* g = new GRF::GPUDrawCall(GRF::GRFMagicData::fractal_vertex_shader_src, grftest::solid_fragment_src());
      g->set_vertex_array(half_);
      const float green[4] = {0, 1, 0, 1};
      g->put_uniform_floatvec4("colour", green);
      calls.push_back(g);
    }
    for (auto* call : calls) add_draw_call(call);
    return 0;
  }
  int update() override {
    events_->push_back("update:" + label_);
    GRF::GPUTexture* in = get_default_input_texture();
    bound.push_back(in);
    if (mode_ == Mode::kSwizzle && in) calls[0]->put_uniform_texture("input_texture", in, 0);
    return 0;
  }
  int destory() override {
    events_->push_back("destory:" + label_);
    for (auto* c : calls) delete c;
    calls.clear();
    delete plane_;
    delete half_;
    plane_ = half_ = nullptr;
    return 0;
  }

  // Pixel (x, y), rows bottom-up, of the node's target texture.
  Rgba pixel(int x, int y) {
    std::vector<uint8_t> px =
        androidhost::read_texture_rgba(get_target_texture()->get_texture_id(), get_width(), get_height());
    const uint8_t* p = &px[(static_cast<size_t>(y) * get_width() + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }

 private:
  std::string label_;
  std::vector<std::string>* events_;
  Mode mode_;
  GRF::GPUVertexArray* plane_ = nullptr;
  GRF::GPUVertexArray* half_ = nullptr;
};

const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kClear{0, 0, 0, 0};

using NodeTest = grftest::GpuTest;

std::vector<std::string> with_prefix(const std::vector<std::string>& events, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e.rfind(prefix, 0) == 0) out.push_back(e.substr(prefix.size()));
  return out;
}

TEST_F(NodeTest, TreeStepsRunInOrderAndOutputsFlowToSuccessors) {
  // A (red) -> B (swizzle of A) -> D (swizzle of B); A -> C (swizzle of A).
  std::vector<std::string> ev;
  TestNode a("A", &ev, Mode::kSolid, 8, 8), b("B", &ev, Mode::kSwizzle, 8, 8), c("C", &ev, Mode::kSwizzle, 4, 4),
      d("D", &ev, Mode::kSwizzle, 8, 8);
  a.append_node(&b);
  a.append_node(&c);
  b.append_node(&d);
  EXPECT_EQ(a.get_canvas(), nullptr);  // no GL work before init
  EXPECT_EQ(a.get_target_texture(), nullptr);
  ASSERT_EQ(a.init(), 0);
  EXPECT_EQ(with_prefix(ev, "start:"), (std::vector<std::string>{"A", "B", "D", "C"}));
  ASSERT_NE(a.get_target_texture(), nullptr);
  EXPECT_EQ(b.get_input_texture("input_texture"), a.get_target_texture());
  EXPECT_EQ(c.get_input_texture("input_texture"), a.get_target_texture());
  EXPECT_EQ(d.get_input_texture("input_texture"), b.get_target_texture());
  EXPECT_EQ(a.get_input_textures().size(), 0u);

  ev.clear();
  ASSERT_EQ(a.render(), 0);
  EXPECT_EQ(ev, (std::vector<std::string>{"update:A", "update:B", "update:D", "update:C"}));
  EXPECT_EQ(a.pixel(3, 3), kRed);
  EXPECT_EQ(b.pixel(0, 7), kBlue);  // red.gbra
  EXPECT_EQ(c.pixel(2, 1), kBlue);
  EXPECT_EQ(d.pixel(7, 0), kGreen);  // blue.gbra
  // read_pixel_rgba reads the node's own target.
  unsigned char px[4] = {0};
  d.read_pixel_rgba(1, 1, 1, 1, px);
  EXPECT_EQ((Rgba{px[0], px[1], px[2], px[3]}), kGreen);

  ev.clear();
  const GLuint a_tex = a.get_target_texture()->get_texture_id();
  ASSERT_EQ(a.uninit(), 0);
  EXPECT_EQ(ev, (std::vector<std::string>{"destory:D", "destory:B", "destory:C", "destory:A"}));
  EXPECT_EQ(a.get_canvas(), nullptr);
  EXPECT_EQ(a.get_target_texture(), nullptr);
  EXPECT_EQ(d.get_canvas(), nullptr);
  EXPECT_FALSE(glIsTexture(a_tex));              // owned: deleted with the node's texture object
  EXPECT_EQ(b.get_input_textures().size(), 1u);  // the input map is left as it is
}

TEST(RenderNodeInputs, DefaultInputIsTheLastNameInByteOrder) {
  // Wrappers of borrowed names do no GL work: usable without a context.
  GRF::GPUTexture t1(GRF::GPU_TEXTURE_2D, 101), t2(GRF::GPU_TEXTURE_2D, 102), t3(GRF::GPU_TEXTURE_2D, 103);
  struct Case {
    std::vector<std::pair<const char*, GRF::GPUTexture*>> inputs;
    GRF::GPUTexture* expect;
  };
  const Case cases[] = {
      {{}, nullptr},
      {{{"input_oes", &t1}, {"input_texture", &t2}}, &t2},
      {{{"input_texture", &t2}, {"input_oes", &t1}}, &t2},  // insertion order does not matter
      {{{"input_bg", &t1}, {"input_texture2", &t3}}, &t3},
      {{{"input_texture2", &t3}, {"input_texture", &t2}}, &t3},  // a proper prefix sorts first
      {{{"only", &t1}}, &t1},
      {{{"input_texture", &t1}, {"input_texture", &t3}}, &t3},  // same name replaces
  };
  std::vector<std::string> ev;
  for (const Case& c : cases) {
    TestNode n("N", &ev, Mode::kEmpty, 1, 1);
    std::map<std::string, int> distinct;
    for (const auto& in : c.inputs) {
      EXPECT_EQ(n.add_input_texture(in.first, in.second), 0);
      distinct[in.first] = 1;
    }
    EXPECT_EQ(n.get_default_input_texture(), c.expect);
    EXPECT_EQ(n.get_input_textures().size(), distinct.size());
  }
  TestNode n("N", &ev, Mode::kEmpty, 1, 1);
  n.add_input_texture("input_oes", &t1);
  n.add_input_texture("input_texture", &t2);
  EXPECT_EQ(n.get_input_texture("missing"), nullptr);
  EXPECT_EQ(n.remove_input_texture("input_texture"), 0);
  EXPECT_EQ(n.remove_input_texture("missing"), 0);
  EXPECT_EQ(n.get_default_input_texture(), &t1);
  EXPECT_EQ(n.clear_input_texture(), 0);
  EXPECT_EQ(n.get_default_input_texture(), nullptr);
  EXPECT_EQ(n.set_canvas_width_height(4, 4), -1);  // before init
  EXPECT_EQ(n.get_width(), 1);
}

TEST_F(NodeTest, ResizeKeepsDrawCallsInOrderAndHandsOnTheNewTexture) {
  std::vector<std::string> ev;
  TestNode a("A", &ev, Mode::kTwoCalls, 8, 8), b("B", &ev, Mode::kSwizzle, 8, 8);
  a.colour[2] = 1.0f;  // magenta under the green triangle
  a.append_node(&b);
  a.init();
  GRF::GPUCanvas* canvas = a.get_canvas();
  GRF::GPUTexture* tex = a.get_target_texture();
  EXPECT_EQ(a.set_canvas_width_height(8, 8), 0);
  EXPECT_EQ(a.get_canvas(), canvas);
  EXPECT_EQ(a.get_target_texture(), tex);

  androidhost::LogCapture cap;
  EXPECT_EQ(a.set_canvas_width_height(16, 4), 0);
  EXPECT_EQ(a.get_width(), 16);
  EXPECT_EQ(a.get_height(), 4);
  ASSERT_NE(a.get_canvas(), nullptr);
  ASSERT_EQ(a.get_canvas()->get_draw_call_size(), 2);
  EXPECT_EQ(a.get_canvas()->get_draw_call(0), a.calls[0]);
  EXPECT_EQ(a.get_canvas()->get_draw_call(1), a.calls[1]);
  EXPECT_EQ(a.get_canvas()->get_param().width, 16);
  EXPECT_EQ(b.get_input_texture("input_texture"), a.get_target_texture());
  EXPECT_EQ(grftest::tex_level_param(a.get_target_texture()->get_texture_id(), GL_TEXTURE_WIDTH), 16);
  EXPECT_EQ(b.get_width(), 8);                                                 // successors are not resized
  EXPECT_EQ(with_prefix(ev, "start:"), (std::vector<std::string>{"A", "B"}));  // no second start

  a.render();
  EXPECT_EQ(a.pixel(15, 0), kGreen);                   // second call drawn last
  EXPECT_EQ(a.pixel(0, 3), (Rgba{255, 0, 255, 255}));  // first call's colour uniform kept
  EXPECT_EQ(b.bound.back(), a.get_target_texture());
  EXPECT_EQ(b.pixel(0, 7), (Rgba{0, 255, 255, 255}));  // magenta.gbra, sampled from the new texture
  EXPECT_TRUE(cap.lines().empty());
  a.uninit();
}

TEST_F(NodeTest, CoveringDrawsOptInReachesEveryCanvasTheNodeMakes) {
  std::vector<std::string> ev;
  TestNode n("N", &ev, Mode::kSolid, 8, 8);
  n.set_draws_cover_canvas(true);  // before init: kept for the canvas init makes
  n.init();
  ASSERT_NE(n.get_canvas(), nullptr);
  EXPECT_TRUE(n.get_canvas()->draws_cover_viewport());
  ASSERT_EQ(n.set_canvas_width_height(12, 6), 0);
  EXPECT_TRUE(n.get_canvas()->draws_cover_viewport());  // the canvas of the new size too
  n.render();
  EXPECT_EQ(n.pixel(11, 5), (Rgba{255, 0, 0, 255}));
  n.set_draws_cover_canvas(false);
  EXPECT_FALSE(n.get_canvas()->draws_cover_viewport());
  n.uninit();
  TestNode plain("P", &ev, Mode::kSolid, 4, 4);
  plain.init();
  EXPECT_FALSE(plain.get_canvas()->draws_cover_viewport());  // off by default
  plain.uninit();
}

TEST_F(NodeTest, SetTargetTexRedirectsIntoAWrappedTexture) {
  std::vector<std::string> ev;
  TestNode a("A", &ev, Mode::kSolid, 8, 6), b("B", &ev, Mode::kSwizzle, 8, 6);
  a.append_node(&b);
  a.init();
  const GLuint own = a.get_target_texture()->get_texture_id();
  GLuint ext = androidhost::make_texture_rgba(2, 2, nullptr);  // other size: resized to the node size

  EXPECT_EQ(a.set_target_tex(static_cast<int>(ext)), 0);
  GRF::GPUTexture* wrapped = a.get_target_texture();
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(wrapped->get_texture_id(), ext);
  EXPECT_TRUE(wrapped->is_borrowed());
  EXPECT_FALSE(glIsTexture(own));  // the node's own texture went
  EXPECT_EQ(b.get_input_texture("input_texture"), wrapped);

  a.render();
  EXPECT_EQ(grftest::tex_level_param(ext, GL_TEXTURE_WIDTH), 8);
  EXPECT_EQ(grftest::tex_level_param(ext, GL_TEXTURE_HEIGHT), 6);
  EXPECT_EQ(b.pixel(4, 4), kBlue);
  // Same id again: nothing happens, so the storage (and the picture in it) is not reallocated.
  EXPECT_EQ(a.set_target_tex(static_cast<int>(ext)), 0);
  EXPECT_EQ(a.get_target_texture(), wrapped);
  std::vector<uint8_t> px = androidhost::read_texture_rgba(ext, 8, 6);
  for (int p = 0; p < 48; ++p) ASSERT_EQ((Rgba{px[p * 4], px[p * 4 + 1], px[p * 4 + 2], px[p * 4 + 3]}), kRed) << p;

  // Back to an own texture.
  EXPECT_EQ(a.set_target_tex(-1), 0);
  EXPECT_FALSE(a.get_target_texture()->is_borrowed());
  EXPECT_EQ(b.get_input_texture("input_texture"), a.get_target_texture());
  a.render();
  EXPECT_EQ(a.pixel(7, 5), kRed);
  a.uninit();
  EXPECT_TRUE(glIsTexture(ext));  // wrapped: never deleted
  glDeleteTextures(1, &ext);
}

TEST_F(NodeTest, TargetIdAtConstruction) {
  std::vector<std::string> ev;
  GLuint ext = androidhost::make_texture_rgba(1, 1, nullptr);
  struct Case {
    int id;
    bool borrowed;
  };
  for (const Case& c : {Case{0, false}, Case{-1, false}, Case{static_cast<int>(ext), true}}) {
    SCOPED_TRACE(c.id);
    TestNode n("N", &ev, Mode::kSolid, 4, 2, GRF::GRF_RENDER_NODE_TARGET_TEXTURE, c.id);
    n.init();
    ASSERT_NE(n.get_target_texture(), nullptr);
    const GLuint name = n.get_target_texture()->get_texture_id();
    EXPECT_EQ(n.get_target_texture()->is_borrowed(), c.borrowed);
    EXPECT_EQ(name == ext, c.borrowed);
    EXPECT_NE(name, 0u);
    n.render();
    EXPECT_EQ(n.pixel(3, 1), kRed);
    n.uninit();
    EXPECT_EQ(static_cast<bool>(glIsTexture(name)), c.borrowed);
  }
  glDeleteTextures(1, &ext);
}

TEST_F(NodeTest, SetTargetTexBeforeInitIsUsedByInit) {
  std::vector<std::string> ev;
  GLuint ext = androidhost::make_texture_rgba(1, 1, nullptr);
  TestNode n("N", &ev, Mode::kSolid, 4, 4);
  EXPECT_EQ(n.set_target_tex(static_cast<int>(ext)), 0);
  EXPECT_EQ(n.get_target_texture(), nullptr);  // no GL objects before init
  n.init();
  ASSERT_NE(n.get_target_texture(), nullptr);
  EXPECT_EQ(n.get_target_texture()->get_texture_id(), ext);
  n.render();
  std::vector<uint8_t> px = androidhost::read_texture_rgba(ext, 4, 4);
  EXPECT_EQ((Rgba{px[0], px[1], px[2], px[3]}), kRed);
  n.uninit();
  EXPECT_TRUE(glIsTexture(ext));
  glDeleteTextures(1, &ext);
}

TEST_F(NodeTest, ScreenNodeDrawsIntoTheSurfaceAndClearsTransparent) {
  std::vector<std::string> ev;
  // An empty texture node clears its target to transparent black, not the canvas default white.
  TestNode empty("E", &ev, Mode::kEmpty, 4, 4);
  TestNode screen("S", &ev, Mode::kSolid, grftest::kSurfaceSize, grftest::kSurfaceSize,
                  static_cast<GRF::GRFRenderNodeTarget>(5));  // any non-zero value is a screen node
  screen.colour[0] = 0.0f;
  screen.colour[2] = 1.0f;
  TestNode after("T", &ev, Mode::kSwizzle, 2, 2);
  screen.append_node(&after);
  empty.init();
  screen.init();
  EXPECT_EQ(screen.get_target_texture(), nullptr);
  EXPECT_EQ(screen.get_canvas()->get_fbo_id(), 0u);
  EXPECT_EQ(after.get_input_texture("input_texture"), nullptr);  // nothing to hand on
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  empty.render();
  EXPECT_EQ(empty.pixel(2, 2), kClear);
  screen.render();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  std::vector<uint8_t> px = grftest::read_rgba(0, 0, grftest::kSurfaceSize, grftest::kSurfaceSize);
  for (size_t p = 0; p < px.size() / 4; ++p)
    ASSERT_EQ((Rgba{px[p * 4], px[p * 4 + 1], px[p * 4 + 2], px[p * 4 + 3]}), kBlue) << p;
  EXPECT_EQ(after.bound.back(), nullptr);
  screen.uninit();
  empty.uninit();
}

}  // namespace
