/*
 * Keys a colour out of each input frame with a graph of render nodes that are kept, like their
 * textures, in tables looked up by name. init_render_nodes builds and wires the graph,
 * process_render_nodes sizes, retargets and draws it for one frame, and uninit_render_nodes
 * empties both tables, after which a frame returns -1 until the graph is built again. While
 * automatic keying is on, a quarter-size pass first reads pixels back to find the key colour, then
 * the lift and gain that step 1 uses. Setters and that estimate share the key state through
 * key_mutex_ and the counter, so a colour set by the application wins over an estimate still in
 * progress.
 */
#include <keyerkit/VezorerIrarCommon.h>

#include <grf/GRFLimits.h>
#include <grf/GRFLog.h>
#include <grf/GRFShaderText.h>

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "GRFRenderNodeColorKey.h"
#include "GRFRenderNodeVideo.h"

namespace nk_vlkit {

using GRF::GPUTexture;
using GRF::GRFRenderNode;

const GRF::GRFString VezorerIrarCommon::_vl_vertex_shader_src = GRF::kVideoVertexShader;

const GRF::GRFString VezorerIrarCommon::_vl_oes_fragment_shader_src = GRF::kVideoOesOpaqueFragmentBody;

const GRF::GRFString VezorerIrarCommon::_vl_rgb_2d_fragment_shader_src = GRF::kVideo2DOpaqueFragmentBody;

namespace {

// Intermediate textures that init_render_nodes makes afresh for each build. The strings are the
// keys used with get_texture, so a renamed entry must change at every lookup too. "bg_texture" is
// not in the list because it comes from bg_texture_ and outlives a rebuild.
const char* const kOwnTextures[] = {"bg_target_texture", "fg_texture", "fg_alpha_blur_texture", "bg_blur_texture"};

// Retargets a texture node that is part of the built graph; nodes that were never
// initialised (not under any root) have no canvas to redirect.
void retarget(GRFRenderNode* node, int texture_id) {
  // A node that draws to the screen is left alone, so callers may retarget without first checking
  // the mode.
  if (node && node->get_canvas() && !node->is_screen()) node->set_target_tex(texture_id);
}

void resize(GRFRenderNode* node, int width, int height) {
  if (node) node->set_canvas_width_height(width, height);
}

// A render target of the graph that the next pass reads 1:1, at texel centres only: there nearest
// and linear filtering give the same texel, and nearest is the cheaper lookup. Textures the graph
// does not own (the application's output) keep their filtering.
void sample_nearest(GPUTexture* texture) {
  if (!texture || texture->is_borrowed()) return;
  // The node's texture may not be a plain 2D one, so binding and parameters use its own target.
  // The filter is stored in the texture object, which is why a replaced texture needs this call
  // again.
  const GLenum target = texture->get_target();
  texture->bind_texture();
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(target, 0);
}

}  // namespace

// Widens the window 45..55 of a 100-bin histogram outwards while the next bin stays under twice
// the mean of bins 45 to 54. With a mean of 10 the threshold is 20: a count of 19 in bin 44 moves
// lo to 44, and a count of 20 in bin 43 stops it there. If the middle bins are empty the threshold
// is 0, no count is below it, and the result stays 45 and 55. The caller must pass 100 bins.
void key_window_from_histogram(const int* bins, int* lo_out, int* hi_out) {
  int lo = 45;
  int hi = 55;
  float sum = 0.0f;
  for (int i = lo; i < hi; ++i) sum += static_cast<float>(bins[i]);
  const float mean = sum / static_cast<float>(hi - lo);
  bool low_growing = true;
  bool high_growing = true;
  while (low_growing || high_growing) {
    // The threshold does not change as the window grows, so the two sides stop independently and
    // the order in which they step does not affect the result.
    const float threshold = 2.0f * mean;
    if (low_growing) {
      if (lo - 1 >= 0 && static_cast<float>(bins[lo - 1]) < threshold)
        --lo;
      else
        low_growing = false;
    }
    if (high_growing) {
      // The bin tested is hi + 1, so the limit of 98 keeps the last read at index 99 and hi itself
      // never exceeds 99.
      if (hi <= 98 && static_cast<float>(bins[hi + 1]) < threshold)
        ++hi;
      else
        high_growing = false;
    }
  }
  *lo_out = lo;
  *hi_out = hi;
}

VezorerIrarCommon::VezorerIrarCommon(int id) : instance_id_(id) {
  GRF_LOG("[%d] init VezorerIrarKit, version %s\n", id, "1.0.0");
}

VezorerIrarCommon::~VezorerIrarCommon() {
  GRF_LOG("[%d] destroy VezorerIrarKit\n", instance_id_);
  textures_.clear();
  nodes_.clear();
  bg_texture_.reset();
}

int VezorerIrarCommon::set_video_size(int width, int height, const char* caller) {
  return GRF::grf_store_checked_size(&video_size_, caller, "video size", width, height, GRF::GRF_PICTURE_TEXTURE);
}

// Takes channels on a 0 to 255 scale and stores them divided by 255, so 51 becomes 0.2. Colour and
// counter change under one lock: an estimate that is still reading pixels checks the counter under
// the same lock before it stores, and then drops its own result.
void VezorerIrarCommon::set_key_color(float r, float g, float b, float a) {
  std::lock_guard<std::mutex> lock(key_mutex_);
  KeyColor c;
  c.rgba[0] = r / 255.0f;
  c.rgba[1] = g / 255.0f;
  c.rgba[2] = b / 255.0f;
  c.rgba[3] = a / 255.0f;
  key_color_.store(c);
  auto_calculate_counter_.store(kAutoCalculateOff);
}

// Turning it on restarts the count at 0, which allows two more counted estimates. Turning it off
// leaves the last stored colour, lift and gain in use.
void VezorerIrarCommon::set_auto_calculate(bool on) {
  std::lock_guard<std::mutex> lock(key_mutex_);
  auto_calculate_counter_.store(on ? 0 : kAutoCalculateOff);
}

// Claims one of the two estimates allowed after a restart, returning true while the counter goes 0
// to 1 and 1 to 2. A failed exchange reloads value, so a setter running at the same time is
// noticed and the loop test is made again on what it stored. An estimate that samples black gives
// its claim back in calculate_key_color_param.
bool VezorerIrarCommon::auto_calculate() {
  int value = auto_calculate_counter_.load();
  while (value < 2) {
    if (auto_calculate_counter_.compare_exchange_weak(value, value + 1)) return true;
  }
  return false;
}

std::shared_ptr<GRFRenderNode> VezorerIrarCommon::node(const char* name) const {
  auto it = nodes_.find(name);
  return it == nodes_.end() ? nullptr : it->second;
}

// The raw pointer stays valid after the temporary shared_ptr is gone because nodes_ still owns the
// node. Do not keep it across uninit_render_nodes. An unknown name gives null.
GRFRenderNode* VezorerIrarCommon::get_node(const char* name) const { return node(name).get(); }

GPUTexture* VezorerIrarCommon::get_texture(const char* name) const {
  auto it = textures_.find(name);
  return it == textures_.end() ? nullptr : it->second.get();
}

// Adds up 4 bytes per pixel over the nodes' targets, so one of 1920x1080 counts 8,294,400. Nodes
// without a canvas are skipped.
long long VezorerIrarCommon::texture_bytes() const {
  std::set<unsigned int> seen;
  long long bytes = 0;
  for (const auto& entry : nodes_) {
    GPUTexture* t = entry.second->get_target_texture();
    if (!t || !entry.second->get_canvas()) continue;
    // Several nodes can be pointed at the same texture, such as the output, so each texture name
    // is counted once.
    if (!seen.insert(t->get_texture_id()).second) continue;
    bytes += 4LL * entry.second->get_width() * entry.second->get_height();
  }
  return bytes;
}

VideoSize VezorerIrarCommon::placed_video_size(int width, int height) const {
  const VideoSize size = video_size_.load();
  // A video size that was never set (or set to 0) counts as the output size: a zero size has no
  // finite placement, and the frame would not be drawn at all.
  return size.positive() ? size : VideoSize{width, height};
}

// The cast is unchecked: n must be one of the video input nodes or "bgRender", not a keying or
// blend node.
void VezorerIrarCommon::set_video(GRFRenderNode* n, const VideoSize& size, const GRF::Matrix4x4<float>& m) {
  auto* video = static_cast<GRFRenderNodeVideo*>(n);
  video->set_video_size(size.width, size.height);
  video->set_video_mat(m);
}

// Creates the nodes, then wires them for the shrink, edge and blend switches as they stand now,
// and initialises the roots. Rendering a root also draws the nodes appended below it, so the
// append calls decide which passes run. With the fine matte on, wiring ends early and
// init_fine_matte_nodes takes over.
int VezorerIrarCommon::init_render_nodes(RenderMode mode, const std::shared_ptr<GPUTexture>& input, int w, int h) {
  GRF_LOG("VezorerIrarCommon init start\n");
  // Remembers which kind of graph is being built. process_render_nodes compares the live setting
  // with this copy to decide on a rebuild.
  fine_matte_built_ = fine_matte_.load();
  fine_matte_frames_ = 0;
  // The table shares ownership with bg_texture_, so clearing the table for a rebuild does not lose
  // the background.
  textures_["bg_texture"] = bg_texture_;
  for (const char* name : kOwnTextures) textures_[name] = std::make_shared<GPUTexture>(GRF::GPU_TEXTURE_2D, -1);

  const bool surface = mode == RENDER_MODE_SURFACE;
  auto make_input = [&]() -> std::shared_ptr<GRFRenderNode> {
    if (surface) return std::make_shared<GRFRenderNodeOES>(w, h);
    return std::make_shared<GRFRenderNode2DImg>(w, h);
  };
  const GRF::GRFRenderNodeTarget final_target =
      surface ? GRF::GRF_RENDER_NODE_TARGET_SCREEN : GRF::GRF_RENDER_NODE_TARGET_TEXTURE;

  // Canvases are made at the size their first draw gives them (the estimate's quarter size, the
  // frame's), and at one texel for the nodes that may never draw (the soft edge's, the plain blend
  // that texture mode leaves out, the fine-matte mode's frame node, which a cut alone draws):
  // every draw resizes its nodes, so a full-size target exists only where one is drawn.
  const int qw = std::max(1, w / 4), qh = std::max(1, h / 4);
  auto make_sized_input = [&](int cw, int ch) -> std::shared_ptr<GRFRenderNode> {
    if (surface) return std::make_shared<GRFRenderNodeOES>(cw, ch);
    return std::make_shared<GRFRenderNode2DImg>(cw, ch);
  };
  nodes_["inputRender"] = make_sized_input(qw, qh);
  nodes_["preColorKeyingRender"] = make_sized_input(qw, qh);
  nodes_["greenRender"] = fine_matte_built_ ? make_sized_input(1, 1) : make_input();
  nodes_["colorKeyEdge"] = std::make_shared<GRFRenderNodeColorKeyBlend>(true, 1, 1, final_target);
  nodes_["colorKeyBlend"] = std::make_shared<GRFRenderNodeColorKeyBlend>(false, 1, 1, final_target);
  nodes_["bgRender"] = std::make_shared<GRFRenderNode2DImg>(
      w, h, GRF::GRF_RENDER_NODE_TARGET_TEXTURE, static_cast<int>(textures_["bg_target_texture"]->get_texture_id()));
  nodes_["preColorKeying"] = std::make_shared<GRFRenderNodePreColorKeying>(qw, qh);
  nodes_["colorKeyStep1"] = std::make_shared<GRFRenderNodeColorKeyStep1>(w, h);
  nodes_["colorKeyStep2Hori"] = std::make_shared<GRFRenderNodeColorKeyStep2>("node_step2_horizontal", w, h);
  nodes_["colorKeyStep2Vert"] = std::make_shared<GRFRenderNodeColorKeyStep2>("node_step2_vertical", w, h);
  nodes_["colorKeyStep3Hori"] = std::make_shared<GRFRenderNodeColorKeyStep3>("node_step3_horizontal", 1, 1);
  nodes_["colorKeyStep3Vert"] = std::make_shared<GRFRenderNodeColorKeyStep3>("node_step3_vertical", 1, 1);

  GRFRenderNode* input_render = get_node("inputRender");
  GRFRenderNode* pre_render = get_node("preColorKeyingRender");
  GRFRenderNode* green = get_node("greenRender");
  GRFRenderNode* edge = get_node("colorKeyEdge");
  GRFRenderNode* blend = get_node("colorKeyBlend");
  GRFRenderNode* bg = get_node("bgRender");
  auto* step1 = static_cast<GRFRenderNodeColorKeyStep1*>(get_node("colorKeyStep1"));
  auto* step2h = static_cast<GRFRenderNodeColorKeyStep2*>(get_node("colorKeyStep2Hori"));
  auto* step2v = static_cast<GRFRenderNodeColorKeyStep2*>(get_node("colorKeyStep2Vert"));
  auto* step3h = static_cast<GRFRenderNodeColorKeyStep3*>(get_node("colorKeyStep3Hori"));
  auto* step3v = static_cast<GRFRenderNodeColorKeyStep3*>(get_node("colorKeyStep3Vert"));

  // Nodes receive raw texture pointers here and below; the tables and the caller's input keep the
  // textures alive, so they must outlast the draws that use them.
  bg->add_input_texture("input_bg", textures_["bg_texture"].get());
  // Drawing "preColorKeyingRender" therefore also draws "preColorKeying", whose target
  // run_estimate then reads back.
  pre_render->append_node(get_node("preColorKeying"));
  const char* input_name = surface ? "input_oes" : "input_texture";
  for (GRFRenderNode* n : {input_render, pre_render, green}) n->add_input_texture(input_name, input.get());
  // Steps 2 and 3 each use a pair of nodes, one working horizontally and one vertically, with the
  // second reading the first one's result.
  step2h->set_process_vertical(false);
  step2v->set_process_vertical(true);
  step3h->set_process_vertical(false);
  step3v->set_process_vertical(true);
  edge->add_input_texture("input_texture", textures_["fg_texture"].get());
  edge->add_input_texture("input_texture2", textures_["fg_alpha_blur_texture"].get());
  edge->add_input_texture("input_texture3", textures_["bg_blur_texture"].get());
  edge->add_input_texture("input_texture4", textures_["bg_target_texture"].get());
  if (fine_matte_built_) {
    init_fine_matte_nodes(mode, w, h);
    GRF_LOG("VezorerIrarCommon init end\n");
    return 0;
  }
  green->append_node(step1);

  const bool shrink = shrink_.load();
  const bool edge_blend = edge_blend_.load();
  const bool enable_blend = enable_blend_.load();
  // Records the node that feeds the plain blend: step 1 without shrink, the vertical step 2 with
  // it. In texture mode process_render_nodes can then let that node draw straight into the output.
  blend_source_ = nullptr;
  if (shrink) {
    step1->append_node(step2h);
  } else if (enable_blend) {
    step1->append_node(blend);
    blend_source_ = step1;
  }
  // Linked even without shrink; the pair does not draw then, because step 1 has not been given it
  // as a child.
  step2h->append_node(step2v);
  if (edge_blend) {
    step3h->append_node(step3v);
  } else if (enable_blend && shrink) {
    step2v->append_node(blend);
    blend_source_ = step2v;
  }
  if (enable_blend) blend->add_input_texture("input_texture2", textures_["bg_target_texture"].get());

  for (const char* root :
       {"inputRender", "preColorKeyingRender", "bgRender", "greenRender", "colorKeyStep3Hori", "colorKeyEdge"})
    get_node(root)->init();
  GRF_LOG("VezorerIrarCommon init end\n");
  return 0;
}

// Reads back the drawn frame and takes a single pixel as the key colour, one tenth in from the
// start of a row and one tenth before the last row in buffer order. At 480x270 that is column 48,
// row 243. Returns true only when a colour was stored, which run_estimate needs before its second
// pass.
bool VezorerIrarCommon::calculate_key_color_param(GRFRenderNode* n, int width, int height) {
  std::vector<unsigned char> pixels(static_cast<size_t>(width > 0 ? width : 0) * (height > 0 ? height : 0) * 4);
  if (!pixels.empty()) n->read_pixel_rgba(0, 0, width, height, pixels.data());
  const int row = height - height / 10;
  const int col = width / 10;
  unsigned char sample[4] = {0, 0, 0, 0};
  // Below 10 rows, height / 10 is 0 and row equals height, so nothing is sampled. The sample then
  // stays black and the frame is handled as one that does not count.
  if (row < height && col < width) {
    const unsigned char* p = &pixels[(static_cast<size_t>(row) * width + col) * 4];
    for (int i = 0; i < 4; ++i) sample[i] = p[i];
  }
  if (sample[0] || sample[1] || sample[2]) {
    KeyColor c;
    for (int i = 0; i < 4; ++i) c.rgba[i] = static_cast<float>(sample[i]) / 255.0f;
    std::lock_guard<std::mutex> lock(key_mutex_);
    if (auto_calculate_counter_.load() == kAutoCalculateOff) return false;  // the application set a colour meanwhile
    key_color_.store(c);
    GRF_LOG("VezorerIrarCommon calculate_key_color_param _key_color[%f,%f,%f]\n", c.rgba[0], c.rgba[1], c.rgba[2]);
    return true;
  }
  // Black sample: this frame does not count. Only our own increment is undone, so a
  // concurrent set_key_color or set_auto_calculate keeps the value it stored.
  int value = auto_calculate_counter_.load();
  if (value > 0 && value <= 2) auto_calculate_counter_.compare_exchange_strong(value, value - 1);
  return false;
}

// Builds a 100-bin histogram of the red channel and turns its window into lift and gain. A window
// of 45 to 55 gives a lift of 45 / 55, about 0.82, and a gain of 0.55. The window's upper end
// never drops below 55, so the division is well defined even with no pixels.
void VezorerIrarCommon::calculate_kl_kg_param(GRFRenderNode* n, int width, int height) {
  std::vector<unsigned char> pixels(static_cast<size_t>(width > 0 ? width : 0) * (height > 0 ? height : 0) * 4);
  if (!pixels.empty()) n->read_pixel_rgba(0, 0, width, height, pixels.data());
  int bins[100] = {0};
  for (size_t i = 0; i < pixels.size(); i += 4) {
    int bin = static_cast<int>(std::floor(static_cast<float>(pixels[i]) / 255.0f * 100.0f));
    // A value of 255 computes to bin 100, one past the array, and is counted in bin 99.
    if (bin > 99) bin = 99;
    ++bins[bin];
  }
  int lo = 0;
  int hi = 0;
  key_window_from_histogram(bins, &lo, &hi);
  KeyLiftGain lg;
  lg.lift = static_cast<float>(lo) / static_cast<float>(hi);
  lg.gain = static_cast<float>(hi) / 100.0f;
  std::lock_guard<std::mutex> lock(key_mutex_);
  if (auto_calculate_counter_.load() == kAutoCalculateOff) return;
  key_lift_gain_.store(lg);
  GRF_LOG("VezorerIrarCommon calculate_kl_kg_param lift %f gain %f\n", lg.lift, lg.gain);
}

// Runs two passes at a quarter of the width and height. The first yields the key colour; the
// second keys with that colour and yields lift and gain, so their order matters. When the first
// finds no usable colour the function returns and the earlier lift and gain stay in force.
void VezorerIrarCommon::run_estimate(RenderMode mode, GPUTexture* input, int w, int h) {
  (void)mode;
  GRF_LOG("VezorerIrarCommon auto calculate %d\n", auto_calculate_counter_.load());
  const int sw = w / 4;
  const int sh = h / 4;
  const VideoSize size = placed_video_size(w, h);
  const GRF::Matrix4x4<float> m = video_mat_.load();

  GRFRenderNode* input_render = get_node("inputRender");
  set_video(input_render, size, m);
  input_render->set_canvas_width_height(sw, sh);
  input_render->add_input_texture("input_texture", input);
  input_render->render();
  if (!calculate_key_color_param(input_render, sw, sh)) return;

  auto* pre = static_cast<GRFRenderNodePreColorKeying*>(get_node("preColorKeying"));
  const KeyColor key = key_color_.load();
  pre->set_keycolor_vec4(key.rgba);
  pre->set_canvas_width_height(sw, sh);
  GRFRenderNode* pre_render = get_node("preColorKeyingRender");
  set_video(pre_render, size, m);
  pre_render->set_canvas_width_height(sw, sh);
  pre_render->add_input_texture("input_texture", input);
  pre_render->render();
  calculate_kl_kg_param(pre, sw, sh);
}

// Draws one frame, returning -1 if no graph is built or if texture mode has no output. Sizes,
// targets and key values are set first, because the single green->render() call then runs the
// whole chain down to step 1, step 2 or the plain blend.
int VezorerIrarCommon::process_render_nodes(RenderMode mode, const std::shared_ptr<GPUTexture>& input, int w, int h,
                                            const std::shared_ptr<GPUTexture>& output) {
  if (nodes_.empty()) return -1;
  const bool texture_mode = mode == RENDER_MODE_TEXTURE;
  if (texture_mode && !output) return -1;
  const int out_id = output ? static_cast<int>(output->get_texture_id()) : -1;

  // The fine-matte setting changed since the graph was built: rebuild it for the new mode.
  if (fine_matte_.load() != fine_matte_built_) {
    // Both kinds of graph use the same tables, so the old one is emptied before the new one is
    // built.
    uninit_render_nodes();
    init_render_nodes(mode, input, w, h);
  }
  if (fine_matte_built_) return process_fine_matte(mode, input.get(), w, h, out_id);

  if (auto_calculate()) run_estimate(mode, input.get(), w, h);

  const bool shrink = shrink_.load();
  const bool edge_blend = edge_blend_.load();
  const bool enable_blend = enable_blend_.load();
  const VideoSize size = placed_video_size(w, h);
  const GRF::Matrix4x4<float> m = video_mat_.load();

  GRFRenderNode* bg = get_node("bgRender");
  set_video(bg, VideoSize{0, 0}, GRF::Matrix4x4<float>());
  resize(bg, w, h);

  // The plain blend copies its source into the output. In texture mode the source draws into
  // the output texture itself and the blend draws nothing (the same bytes: the copy samples
  // texel centres of an 8-bit target into an 8-bit target); its own target is then a texel.
  auto* blend = static_cast<GRFRenderNodeColorKeyBlend*>(get_node("colorKeyBlend"));
  const bool elide_blend = texture_mode && enable_blend && !edge_blend && blend_source_;
  blend->set_elided(elide_blend);
  if (!edge_blend) {
    if (elide_blend) {
      resize(blend, 1, 1);
      retarget(blend, -1);  // its own texel: a target wrapped by name would be cleared whole
      retarget(blend_source_, out_id);
    } else if (enable_blend) {
      resize(blend, w, h);
      if (texture_mode) retarget(blend, out_id);
    } else if (!shrink && texture_mode) {
      // With neither shrink nor blend, step 1 is the last pass and must write the application's
      // texture itself.
      retarget(get_node("colorKeyStep1"), out_id);
    }
  }

  GRFRenderNode* green = get_node("greenRender");
  set_video(green, size, m);
  resize(green, w, h);
  auto* step1 = static_cast<GRFRenderNodeColorKeyStep1*>(get_node("colorKeyStep1"));
  resize(step1, w, h);
  const KeyColor key = key_color_.load();
  const KeyLiftGain lg = key_lift_gain_.load();
  step1->set_keycolor_vec4(key.rgba);
  step1->set_key_l_g(lg.lift, lg.gain);

  if (shrink) {
    auto* step2h = static_cast<GRFRenderNodeColorKeyStep2*>(get_node("colorKeyStep2Hori"));
    auto* step2v = static_cast<GRFRenderNodeColorKeyStep2*>(get_node("colorKeyStep2Vert"));
    // With shrink alone, the vertical step 2 is the last pass and takes the output. With the soft
    // edge it draws into "fg_texture" instead, for the blur and edge passes below.
    if (!edge_blend && !enable_blend && texture_mode) retarget(step2v, out_id);
    resize(step2h, w, h);
    resize(step2v, w, h);
    step2h->set_tex_offset(1.5f);
    step2v->set_tex_offset(1.5f);
    if (edge_blend) retarget(step2v, static_cast<int>(get_texture("fg_texture")->get_texture_id()));
  }

  // Step 1 reads the video pass, each Step 2 its predecessor at texel centres (the offset of 1.5
  // and the common size keep both on their texel-tap program), the plain blend its predecessor:
  // all 1:1. Set every frame: a resize or a retarget makes new target textures.
  sample_nearest(green->get_target_texture());
  if (shrink) {
    sample_nearest(step1->get_target_texture());
    sample_nearest(get_node("colorKeyStep2Hori")->get_target_texture());
  }
  if (enable_blend && !edge_blend && !elide_blend) sample_nearest(blend->get_input_texture("input_texture"));

  green->add_input_texture("input_texture", input.get());
  green->render();

  // The soft edge runs after the main chain because it reads the "fg_texture" that chain has just
  // filled. One pair of step 3 nodes serves twice, first for the foreground and then for the
  // background, and the edge node combines both blurs with the two unblurred pictures.
  if (shrink && edge_blend) {
    auto* step3h = static_cast<GRFRenderNodeColorKeyStep3*>(get_node("colorKeyStep3Hori"));
    auto* step3v = static_cast<GRFRenderNodeColorKeyStep3*>(get_node("colorKeyStep3Vert"));
    resize(step3h, w, h);
    resize(step3v, w, h);
    step3h->set_tex_offset(1.0f);
    step3v->set_tex_offset(1.0f);

    step3h->clear_input_texture();
    step3h->add_input_texture("input_2d", get_texture("fg_texture"));
    retarget(step3v, static_cast<int>(get_texture("fg_alpha_blur_texture")->get_texture_id()));
    step3h->set_alpha_flag(1);
    step3v->set_alpha_flag(1);
    step3h->render();

    // The second use binds its picture under another input name, so the foreground input is
    // removed first. The first render has to be issued before this point, since the new target and
    // flag would otherwise apply to it.
    step3h->clear_input_texture();
    step3h->add_input_texture("input_bg", get_texture("bg_target_texture"));
    retarget(step3v, static_cast<int>(get_texture("bg_blur_texture")->get_texture_id()));
    step3h->set_alpha_flag(0);
    step3v->set_alpha_flag(0);
    step3h->render();

    GRFRenderNode* edge = get_node("colorKeyEdge");
    resize(edge, w, h);
    if (texture_mode) retarget(edge, out_id);
    edge->render();
  }
  return 0;
}

// Leaves bg_texture_ and the key settings untouched, so init_render_nodes can follow directly, as
// it does when the fine-matte setting changes.
int VezorerIrarCommon::uninit_render_nodes() {
  textures_.clear();
  for (auto& entry : nodes_) entry.second->uninit();
  nodes_.clear();
  return 0;
}

}  // namespace nk_vlkit
