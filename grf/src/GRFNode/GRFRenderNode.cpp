/*
 * Chains drawing passes: a node draws into its canvas, and a node with a texture target hands that
 * texture to its successors as "input_texture". init must come first, because the canvas exists
 * only from then until uninit; without it draw calls are dropped and pixel reads leave the buffer
 * untouched. init, render and uninit each recurse through the successors. Nodes own their canvas
 * and target wrapper, while successors and inputs are borrowed pointers that must outlive their
 * use here.
 */
#include <grf/GPUCanvas.h>
#include <grf/GPUDrawCall.h>
#include <grf/GPUTexture.h>
#include <grf/GRFRenderNode.h>

#include <vector>

namespace GRF {

namespace {
const GRFString kInputTexture("input_texture");
}  // namespace

GRFRenderNode::GRFRenderNode(const GRFString& name, int width, int height, GRFRenderNodeTarget target,
                             int target_texture_id)
    : name_(name), target_(target), target_texture_id_(target_texture_id), width_(width), height_(height) {}

GRFRenderNode::~GRFRenderNode() = default;

int GRFRenderNode::append_node(GRFRenderNode* node) {
  successors_.push_back(node);
  return 0;
}

int GRFRenderNode::add_input_texture(const GRFString& name, GPUTexture* texture) {
  inputs_[name] = texture;
  return 0;
}

int GRFRenderNode::remove_input_texture(const GRFString& name) {
  inputs_.erase(name);
  return 0;
}

GPUTexture* GRFRenderNode::get_input_texture(const GRFString& name) const {
  auto it = inputs_.find(name);
  return it == inputs_.end() ? nullptr : it->second;
}

GPUTexture* GRFRenderNode::get_default_input_texture() const {
  // The entry with the greatest name wins: of "input_bg" and "input_texture" it is the latter.
  return inputs_.empty() ? nullptr : inputs_.rbegin()->second;
}

int GRFRenderNode::clear_input_texture() {
  inputs_.clear();
  return 0;
}

int GRFRenderNode::add_draw_call(GPUDrawCall* call) {
  if (canvas_) canvas_->add_draw_call(call);
  return 0;
}

int GRFRenderNode::read_pixel_rgba(int x, int y, int width, int height, unsigned char* dst) {
  if (canvas_) canvas_->read_pixel_rgba(x, y, width, height, dst);
  return 0;
}

namespace {
GPUCanvasParam node_param(int width, int height) {
  GPUCanvasParam p;
  p.x = 0;
  p.y = 0;
  p.width = width;
  p.height = height;
  p.clear_r = p.clear_g = p.clear_b = p.clear_a = 0.0f;
  p.framebuffer_id = 0;
  return p;
}
}  // namespace

// A positive id wraps an existing texture, whose storage is not resized here; otherwise a texture
// of the node's size is created without pixel data.
void GRFRenderNode::make_target_texture() {
  if (target_ != GRF_RENDER_NODE_TARGET_TEXTURE) return;
  if (target_texture_id_ > 0) {
    target_texture_ = new GPUTexture(GPU_TEXTURE_2D, target_texture_id_);
  } else {
    target_texture_ = new GPUTexture(GPU_TEXTURE_2D, -1);
    target_texture_->set_data_RGBA(nullptr, width_, height_);
  }
}

void GRFRenderNode::share_target_with_successors() {
  if (!target_texture_) return;
  for (GRFRenderNode* s : successors_)
    if (s) s->add_input_texture(kInputTexture, target_texture_);
}

int GRFRenderNode::init() {
  make_target_texture();
  canvas_ = new GPUCanvas(node_param(width_, height_), target_texture_);
  canvas_->set_draws_cover_viewport(draws_cover_canvas_);
  // Runs once the canvas exists, so draw calls added from start() are kept.
  start();
  for (GRFRenderNode* s : successors_) {
    if (!s) continue;
    // Set before the successor's init, so its start() can already find the input.
    if (target_texture_) s->add_input_texture(kInputTexture, target_texture_);
    s->init();
  }
  return 0;
}

int GRFRenderNode::render() {
  update();
  // Drawn before the successors, which sample this node's target.
  if (canvas_) canvas_->draw();
  for (GRFRenderNode* s : successors_)
    if (s) s->render();
  return 0;
}

int GRFRenderNode::uninit() {
  // Successors go first, while the target they hold as input still exists.
  for (GRFRenderNode* s : successors_)
    if (s) s->uninit();
  destory();
  delete canvas_;
  canvas_ = nullptr;
  delete target_texture_;
  target_texture_ = nullptr;
  return 0;
}

int GRFRenderNode::set_target_tex(int texture_id) {
  if (texture_id == target_texture_id_) return 0;
  if (target_ != GRF_RENDER_NODE_TARGET_TEXTURE || !canvas_) {
    // Screen nodes keep drawing to the surface; before init, init makes the target from this id.
    target_texture_id_ = texture_id;
    return 0;
  }
  delete target_texture_;
  target_texture_ = nullptr;
  target_texture_id_ = texture_id;
  make_target_texture();
  if (canvas_) canvas_->set_target_tex(target_texture_);
  // Successors still hold the deleted wrapper's address, so they need the new one before their
  // next render.
  share_target_with_successors();
  return 0;
}

void GRFRenderNode::set_draws_cover_canvas(bool on) {
  draws_cover_canvas_ = on;
  if (canvas_) canvas_->set_draws_cover_viewport(on);
}

int GRFRenderNode::set_canvas_width_height(int width, int height) {
  if (!canvas_) return -1;
  if (width == width_ && height == height_) return 0;
  width_ = width;
  height_ = height;
  // The calls are saved before their canvas is deleted and added to the new one in the same order.
  // This relies on the canvas not deleting them.
  std::vector<GPUDrawCall*> calls;
  calls.reserve(canvas_->get_draw_call_size());
  for (int i = 0; i < canvas_->get_draw_call_size(); ++i) calls.push_back(canvas_->get_draw_call(i));
  delete canvas_;
  canvas_ = nullptr;
  delete target_texture_;
  target_texture_ = nullptr;
  make_target_texture();
  canvas_ = new GPUCanvas(node_param(width_, height_), target_texture_);
  canvas_->set_draws_cover_viewport(draws_cover_canvas_);
  for (GPUDrawCall* c : calls) canvas_->add_draw_call(c);
  share_target_with_successors();
  return 0;
}

}  // namespace GRF
