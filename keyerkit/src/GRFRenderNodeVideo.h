// Video input nodes: draw the incoming frame into the node canvas, sampled
// through the frame's texture transform ("texMat") and fitted, centred, with
// its aspect ratio kept ("videoCrop"). Output alpha is 1 wherever the video is
// drawn; the bars keep the node's clear colour (transparent black).
// GRFRenderNodeOES samples an external OES texture, GRFRenderNode2DImg a 2D
// texture. Setters may be called between frames; everything else runs on the
// render thread.
#ifndef NK_VLKIT_GRFRENDERNODEVIDEO_H
#define NK_VLKIT_GRFRENDERNODEVIDEO_H

#include <grf/GPUDrawCall.h>
#include <grf/GPUVertexArray.h>
#include <grf/GRFMatrix.h>
#include <grf/GRFRenderNode.h>

namespace nk_vlkit {

// What the two input node classes share; only the shader and names differ.
class GRFRenderNodeVideo : public GRF::GRFRenderNode {
 public:
  GRFRenderNodeVideo(const GRF::GRFString& name, const GRF::GRFString& fragment_prefix,
                     const GRF::GRFString& fragment_body, const GRF::GRFString& sampler, int width, int height,
                     GRF::GRFRenderNodeTarget target, int target_texture_id);
  ~GRFRenderNodeVideo() override = default;

  void set_video_size(int width, int height);
  void set_video_mat(const GRF::Matrix4x4<float>& m);

  int start() override;
  int update() override;
  int destory() override;

  // Number of update() calls, one per drawn frame (diagnostics and tests).
  int draw_count() const { return draw_count_; }

 private:
  GRF::GPUVertexArray* vertex_array_ = nullptr;
  GRF::GPUDrawCall* draw_call_ = nullptr;
  int video_width_ = 0;
  int video_height_ = 0;
  GRF::Matrix4x4<float> video_mat_;
  GRF::GRFString fragment_prefix_;
  GRF::GRFString fragment_body_;
  GRF::GRFString sampler_;
  int draw_count_ = 0;
};

class GRFRenderNodeOES : public GRFRenderNodeVideo {
 public:
  GRFRenderNodeOES(int width, int height, GRF::GRFRenderNodeTarget target = GRF::GRF_RENDER_NODE_TARGET_TEXTURE,
                   int target_texture_id = -1);
};

class GRFRenderNode2DImg : public GRFRenderNodeVideo {
 public:
  GRFRenderNode2DImg(int width, int height, GRF::GRFRenderNodeTarget target = GRF::GRF_RENDER_NODE_TARGET_TEXTURE,
                     int target_texture_id = -1);
};

}  // namespace nk_vlkit

#endif
