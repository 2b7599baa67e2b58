// GPUCanvas: one render target (a texture through an owned framebuffer, or a
// given framebuffer such as the current surface's 0) with a viewport, a clear
// colour and an ordered list of draw calls (not owned). Render thread only.
#ifndef GRF_GPUCANVAS_H
#define GRF_GPUCANVAS_H

namespace GRF {

class GPUDrawCall;
class GPUTexture;
class GPUCanvasPrivate;

struct GPUCanvasParam {
  int x = 0;
  int y = 0;
  int width = 0;   // pixels: viewport width and target storage width
  int height = 0;  // pixels: viewport height and target storage height
  float clear_r = 1.0f;
  float clear_g = 1.0f;
  float clear_b = 1.0f;
  float clear_a = 1.0f;
  unsigned int framebuffer_id = 0;  // used when the canvas has no target texture
};

class GPUCanvas {
 public:
  // With a texture: owned framebuffer, texture given RGBA8 storage of width x height and attached.
  // Without: draws into param.framebuffer_id.
  GPUCanvas(const GPUCanvasParam& param, GPUTexture* target);
  ~GPUCanvas();
  GPUCanvas(const GPUCanvas&) = delete;
  GPUCanvas& operator=(const GPUCanvas&) = delete;

  int set_param(const GPUCanvasParam& param);  // viewport and clear colour from the next draw
  GPUCanvasParam get_param() const;
  int set_target_tex(GPUTexture* texture);
  int add_draw_call(GPUDrawCall* call);
  int get_draw_call_size() const;
  GPUDrawCall* get_draw_call(int index) const;
  int draw();  // clear, viewport, draw calls in order, glFinish
  // Opt-in for draw calls that write every pixel of the viewport (a full-viewport quad, no
  // discard): draw() then leaves out the clear where none of it could remain visible, that is when
  // the target is a texture of exactly the viewport's size (as its GPUTexture knows it), the
  // viewport starts at 0, 0, and blending and face culling are off. Off by default.
  int set_draws_cover_viewport(bool on);
  bool draws_cover_viewport() const;
  // RGBA bytes of the rectangle, rows from the bottom of the framebuffer up, then glFinish.
  int read_pixel_rgba(int x, int y, int width, int height, unsigned char* dst);
  unsigned int get_fbo_id() const;

 private:
  GPUCanvasPrivate* d_;
};

}  // namespace GRF

#endif
