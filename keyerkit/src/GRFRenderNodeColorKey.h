// The colour-keying passes. Every node draws the unit plane once with its own
// fragment shader; colours are in [0, 1] and the keyed picture carries straight
// alpha. Setters only store values (they take effect at the next update) and
// may be called between frames; everything else runs on the render thread.
#ifndef NK_VLKIT_GRFRENDERNODECOLORKEY_H
#define NK_VLKIT_GRFRENDERNODECOLORKEY_H

#include <grf/GPUDrawCall.h>
#include <grf/GPUVertexArray.h>
#include <grf/GRFRenderNode.h>

namespace nk_vlkit {

// One draw call over the plane: the part the five keying nodes share.
class GRFRenderNodeKeyPass : public GRF::GRFRenderNode {
 public:
  GRFRenderNodeKeyPass(const GRF::GRFString& name, int width, int height, GRF::GRFRenderNodeTarget target,
                       const GRF::GRFString& vertex_src, const GRF::GRFString& fragment_src, bool second_coordinate);
  int start() override;
  int destory() override;
  // Number of update() calls, one per drawn frame (diagnostics and tests).
  int draw_count() const { return draw_count_; }

 protected:
  // The node's program, compiled at its first use (update, at the first draw): a node that
  // never draws costs no compile.
  GRF::GPUDrawCall* draw_call();
  GRF::GPUDrawCall* compiled_draw_call() const { return draw_call_; }  // null until draw_call()
  GRF::GPUVertexArray* vertex_array() const { return vertex_array_; }
  // Steps 2 and 3: binds the default input as "inTex" and sets "width", "height", "uWidth" and the
  // texel-offset uniform of a one-axis pass. Null (nothing set) when the node has no input.
  GRF::GPUDrawCall* put_axis_pass_uniforms(bool vertical, const char* offset_uniform, float offset);
  int draw_count_ = 0;

 private:
  GRF::GPUVertexArray* vertex_array_ = nullptr;
  GRF::GPUDrawCall* draw_call_ = nullptr;
  GRF::GRFString vertex_src_;
  GRF::GRFString fragment_src_;
  bool second_coordinate_;
};

// Normalised key strength kfg / n in all four channels (0 for foreground hues).
class GRFRenderNodePreColorKeying : public GRFRenderNodeKeyPass {
 public:
  GRFRenderNodePreColorKeying(int width, int height);
  void set_keycolor_vec4(const float* rgba);
  int update() override;

  static const GRF::GRFString fragment_shader_src;

 private:
  float key_color_[4] = {0.0f, 1.0f, 0.0f, 1.0f};
};

// The keyer: colour and spill suppression and the alpha matte. The node draws the fragment shader
// below with its one spill row (flag 4, scales 0 / -1 / 0, mix 0.5) compiled in as constants; the
// static text keeps them as uniforms, for every flag.
class GRFRenderNodeColorKeyStep1 : public GRFRenderNodeKeyPass {
 public:
  GRFRenderNodeColorKeyStep1(int width, int height);
  void set_keycolor_vec4(const float* rgba);
  void set_key_l_g(float lift, float gain);
  int update() override;

  static const GRF::GRFString color_key_step1_vetex_shader_src;
  static const GRF::GRFString color_key_step1_fragment_shader_src;

 private:
  float key_color_[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  float key_lift_ = 0.0f;
  float key_gain_ = 1.0f;
};

// One-axis 3-tap minimum of alpha (erosion); taps texel offset apart, filtered linearly.
//
// When the offset is a whole or half number of texels and the input is a texture of the canvas
// size (known to its GPUTexture), every side tap lies on a texel or halfway between two, and the
// node draws with an equivalent program instead: it samples the texels at their centres and takes
// a halfway tap as their mean with halves rounded up, which is what linear filtering gives there.
// Same bytes; with a nearest-filtered input (the pipeline's) at about 0.6 of the filtered shader's
// cost. Otherwise it draws with the filtered shader below.
class GRFRenderNodeColorKeyStep2 : public GRFRenderNodeKeyPass {
 public:
  GRFRenderNodeColorKeyStep2(const char* name, int width, int height);
  void set_process_vertical(bool vertical) { process_vertical_ = vertical; }
  void set_tex_offset(float offset) { tex_offset_ = offset; }
  int start() override;
  int update() override;
  int destory() override;
  // The last frame with an input drew with the texel-tap program (diagnostics and tests).
  bool uses_texel_taps() const { return texel_taps_; }

  static const GRF::GRFString color_key_step2_vetex_shader_src;
  static const GRF::GRFString color_key_step2_fragment_shader_src;
  // The texel-tap program.
  static const GRF::GRFString color_key_step2_texel_vertex_shader_src;
  static const GRF::GRFString color_key_step2_texel_fragment_shader_src;

 private:
  bool process_vertical_ = false;
  float tex_offset_ = 0.0f;
  bool texel_taps_ = false;
  GRF::GPUDrawCall* texel_draw_call_ = nullptr;
};

// One-axis 9-tap weighted blur (weights not normalised), of alpha only
// (alpha flag 1) or of full RGBA.
class GRFRenderNodeColorKeyStep3 : public GRFRenderNodeKeyPass {
 public:
  GRFRenderNodeColorKeyStep3(const char* name, int width, int height,
                             GRF::GRFRenderNodeTarget target = GRF::GRF_RENDER_NODE_TARGET_TEXTURE);
  void set_process_vertical(bool vertical) { process_vertical_ = vertical; }
  void set_tex_offset(float offset) { tex_offset_ = offset; }
  void set_alpha_flag(int flag) { alpha_flag_ = flag; }
  int update() override;

  static const GRF::GRFString color_key_step3_vetex_shader_src;
  static const GRF::GRFString color_key_step3_fragment_shader_src;

 private:
  bool process_vertical_ = false;
  float tex_offset_ = 1.0f;
  int alpha_flag_ = 0;
};

// Final pass: copies "input_texture" (plain), or blends the keyed foreground
// with a blurred background through a blurred alpha map (edge).
//
// A plain blend whose predecessor draws straight into the final target (texture mode: the
// pipeline retargets it to the output texture) has nothing to copy: with set_elided(true) the
// node still takes its frame (update, draw count) but draws nothing.
class GRFRenderNodeColorKeyBlend : public GRFRenderNodeKeyPass {
 public:
  GRFRenderNodeColorKeyBlend(bool edge, int width, int height, GRF::GRFRenderNodeTarget target);
  int update() override;
  bool is_edge() const { return edge_; }
  void set_elided(bool elided) { elided_ = elided; }
  bool is_elided() const { return elided_; }

  static const GRF::GRFString color_key_blend_vertex_shader_src;
  static const GRF::GRFString color_key_blend_fragment_shader_src;
  static const GRF::GRFString color_key_edge_fragment_shader_src;

 private:
  bool edge_;
  bool elided_ = false;
};

}  // namespace nk_vlkit

#endif
