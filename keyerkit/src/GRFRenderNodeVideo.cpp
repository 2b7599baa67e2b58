/*
 * Draws one textured quad per update. start() builds the quad's vertex array, update() creates the
 * program on first use and then refreshes the sampler and both matrices, and destory() frees the
 * two GPU objects. The base class does all the work; the two subclasses only hand it a node name,
 * a shader prefix and body, and a sampler name.
 */
#include "GRFRenderNodeVideo.h"

#include <grf/GRF2DCrop.h>
#include <grf/GRFPlane.h>

#include <keyerkit/VezorerIrarCommon.h>

namespace nk_vlkit {

GRFRenderNodeVideo::GRFRenderNodeVideo(const GRF::GRFString& name, const GRF::GRFString& fragment_prefix,
                                       const GRF::GRFString& fragment_body, const GRF::GRFString& sampler, int width,
                                       int height, GRF::GRFRenderNodeTarget target, int target_texture_id)
    : GRF::GRFRenderNode(name, width, height, target, target_texture_id),
      fragment_prefix_(fragment_prefix),
      fragment_body_(fragment_body),
      sampler_(sampler) {}

void GRFRenderNodeVideo::set_video_size(int width, int height) {
  video_width_ = width;
  video_height_ = height;
}

void GRFRenderNodeVideo::set_video_mat(const GRF::Matrix4x4<float>& m) { video_mat_ = m; }

// The program is compiled at the first draw: a node of the graph that never draws (the background
// node, the estimate's nodes once the key is set) costs no compile.
int GRFRenderNodeVideo::start() {
  vertex_array_ = GRF::make_plane_vertex_array(false);
  return 0;
}

int GRFRenderNodeVideo::update() {
  ++draw_count_;
  // The vertex array is attached only when the draw call is created, so start() must run before
  // the first update().
  if (!draw_call_) {
    draw_call_ = new GRF::GPUDrawCall(VezorerIrarCommon::_vl_vertex_shader_src, fragment_prefix_ + fragment_body_);
    draw_call_->set_vertex_array(vertex_array_);
    add_draw_call(draw_call_);
  }
  if (GRF::GPUTexture* input = get_default_input_texture()) draw_call_->put_uniform_texture(sampler_, input, 0);
  GRF::GRF2DCrop crop(static_cast<float>(get_width()), static_cast<float>(get_height()));
  // Recomputed at every update, so a new video size applies from the next one. For example, a 1920
  // x 1080 video in a 1080 x 1080 canvas is drawn 1080 x 607.5.
  GRF::Matrix4x4<float> placement =
      crop.crop(static_cast<float>(video_width_), static_cast<float>(video_height_), GRF::GRF_CROP_FIT_CENTER);
  draw_call_->put_uniform_mat4x4("videoCrop", placement, true);
  draw_call_->put_uniform_mat4x4("texMat", video_mat_, true);
  return 0;
}

int GRFRenderNodeVideo::destory() {
  if (vertex_array_) {
    delete vertex_array_;
    vertex_array_ = nullptr;
  }
  if (draw_call_) {
    delete draw_call_;
    // The null makes a repeated call harmless and has update() build a new program after another
    // start().
    draw_call_ = nullptr;
  }
  return 0;
}

// GLSL ES requires #version first and #extension before any other code, hence the prefix ahead of
// the body.
GRFRenderNodeOES::GRFRenderNodeOES(int width, int height, GRF::GRFRenderNodeTarget target, int target_texture_id)
    : GRFRenderNodeVideo(
          "node_oes", "#version 300 es\n#extension GL_OES_EGL_image_external_essl3 : require\nprecision highp float;\n",
          VezorerIrarCommon::_vl_oes_fragment_shader_src, "inputImageTextureOES", width, height, target,
          target_texture_id) {}

GRFRenderNode2DImg::GRFRenderNode2DImg(int width, int height, GRF::GRFRenderNodeTarget target, int target_texture_id)
    : GRFRenderNodeVideo("node_2dImg", "#version 300 es\nprecision highp float;\n",
                         VezorerIrarCommon::_vl_rgb_2d_fragment_shader_src, "inputImageTexture", width, height, target,
                         target_texture_id) {}

}  // namespace nk_vlkit
