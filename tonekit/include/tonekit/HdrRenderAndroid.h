// HdrRenderAndroid: the object behind one HDRKit handle. Surface mode: a render thread of its own
// draws every raised frame from the OES texture into the window surface and calls back
// "nativeUpdateTexImage". Texture mode: the caller draws synchronously from a 2D texture into an
// output texture on its own GL thread (draw_frame_from_texid).
//
// The render loop, the texture-mode checks, the frame hand-over, the output size, the textures, the
// window and the Java callback object are the framework's render-host base (GRF::GRFRenderHost);
// this class adds the tone-mapping draw.
//
// Threads: the constructor, destructor, settings and frame_available run on Java threads; render()
// and the callback on the render thread.
#ifndef NK_HDRKIT_HDRRENDERANDROID_H
#define NK_HDRKIT_HDRRENDERANDROID_H

#include <grf/GPUCanvas.h>
#include <grf/GPUDrawCall.h>
#include <grf/GPUVertexArray.h>
#include <grf/GRFContextObjects.h>
#include <grf/GRFRenderHost.h>

#include <jni.h>

#include <memory>

#include <tonekit/HdrRenderCommon.h>

namespace nk_hdrkit {

class HdrRenderAndroid : public GRF::GRFRenderHost, public HdrRenderCommon {
 public:
  // input_texid >= 0 wraps that 2D texture (texture mode). The OES texture is generated in the context
  // current on the calling thread; without one there is no OES texture (logged, id -1).
  // window and callback (a JNI global reference, may be null) are taken over by the host.
  HdrRenderAndroid(void* window, int input_texid, jobject callback, int id);
  ~HdrRenderAndroid() override;

  void hdrkit_notify_update_teximage();

 protected:
  void render_setup() override;
  bool draw_surface(const GRF::GRFSize& size) override;
  void after_present() override;
  void render_teardown() override;
  int draw_texture(const GRF::GRFTextureFrame& frame) override;

 private:
  // Render thread: the quad, and one program per tone path with its canvas on the surface, built
  // on first use.
  std::unique_ptr<GRF::GPUVertexArray> surface_quad_;
  std::unique_ptr<GRF::GPUDrawCall> surface_calls_[kToneProgramCount];
  std::unique_ptr<GRF::GPUCanvas> surface_canvases_[kToneProgramCount];
  std::unique_ptr<GRF::GPUDrawCall> surface_peak_call_;  // the BT.2390 mode's peak pass
  // Texture mode: a program per tone path and the quad, kept across draws in the caller's context.
  GRF::GRFContextObjects texture_mode_objects_;
};

}  // namespace nk_hdrkit

#endif
