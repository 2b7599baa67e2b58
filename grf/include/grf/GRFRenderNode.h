// GRFRenderNode: one render pass of a processing graph. A texture node renders
// into its own texture (or a wrapped one) and hands it to its successors as
// "input_texture"; a screen node draws into framebuffer 0. Subclasses create
// their draw calls in start(), set per-frame uniforms in update() and delete
// what start() made in destory(). Render thread only.
#ifndef GRF_GRFRENDERNODE_H
#define GRF_GRFRENDERNODE_H

#include <grf/GRFString.h>

#include <map>
#include <vector>

namespace GRF {

class GPUCanvas;
class GPUDrawCall;
class GPUTexture;

enum GRFRenderNodeTarget : int {
  GRF_RENDER_NODE_TARGET_TEXTURE = 0,
  GRF_RENDER_NODE_TARGET_SCREEN = 1,  // any non-zero value behaves the same
};

class GRFRenderNode {
 public:
  // target_texture_id > 0: render into that existing texture (wrapped, never deleted).
  GRFRenderNode(const GRFString& name, int width, int height, GRFRenderNodeTarget target, int target_texture_id);
  virtual ~GRFRenderNode();  // releases no GL objects: uninit() must have run
  GRFRenderNode(const GRFRenderNode&) = delete;
  GRFRenderNode& operator=(const GRFRenderNode&) = delete;

  int append_node(GRFRenderNode* node);
  int add_input_texture(const GRFString& name, GPUTexture* texture);
  int remove_input_texture(const GRFString& name);
  GPUTexture* get_input_texture(const GRFString& name) const;
  // The texture of the entry whose name sorts last; null when there is none.
  GPUTexture* get_default_input_texture() const;
  int clear_input_texture();
  int add_draw_call(GPUDrawCall* call);
  int read_pixel_rgba(int x, int y, int width, int height, unsigned char* dst);

  int init();    // canvas (+ target texture), start(), then each successor: input + init
  int render();  // update(), canvas draw, then each successor (depth-first pre-order)
  int uninit();  // successors first, destory(), then canvas and target texture
  int set_target_tex(int texture_id);
  int set_canvas_width_height(int width, int height);  // -1 before init
  // Opt-in for subclasses whose draw calls write every pixel of the canvas: the canvases this node
  // makes (at init and on resizes) leave out a clear that the draw would overwrite anyway
  // (GPUCanvas::set_draws_cover_viewport). Off by default.
  void set_draws_cover_canvas(bool on);

  const GRFString& get_name() const { return name_; }
  int get_width() const { return width_; }
  int get_height() const { return height_; }
  GPUTexture* get_target_texture() const { return target_texture_; }
  GPUCanvas* get_canvas() const { return canvas_; }
  const std::vector<GRFRenderNode*>& get_successors() const { return successors_; }
  const std::map<GRFString, GPUTexture*>& get_input_textures() const { return inputs_; }
  bool is_screen() const { return target_ != GRF_RENDER_NODE_TARGET_TEXTURE; }

  // Subclass steps, called by init / render / uninit.
  virtual int start() = 0;
  virtual int update() = 0;
  virtual int destory() = 0;

 private:
  void make_target_texture();
  void share_target_with_successors();

  std::vector<GRFRenderNode*> successors_;
  GRFString name_;
  GRFRenderNodeTarget target_;
  int target_texture_id_;
  std::map<GRFString, GPUTexture*> inputs_;
  GPUTexture* target_texture_ = nullptr;
  GPUCanvas* canvas_ = nullptr;
  int width_;
  int height_;
  bool draws_cover_canvas_ = false;
};

}  // namespace GRF

#endif
