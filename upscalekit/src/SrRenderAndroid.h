// SrRenderAndroid: the object behind every Java handle of the super-resolution kit.
//
// Surface mode (constructed with a native window): the host's render thread ("SrRenderAndroid")
// draws every announced frame of the OES input texture into the window surface. Texture mode
// (constructed with a 2D input texture id): the application calls render_from_texid on its own GL
// thread for every frame, and the host draws into the output texture (or the bound framebuffer).
//
// A frame takes the enhanced path (enabled and the engine ready: draw at video size offscreen,
// read back as RGB, hand to the worker, wait for its result, upload it and draw it stretched over
// the output) or the direct path (draw the input stretched over the output).
//
// The frame hand-over, the output size, the input textures, the window and the Java callback object
// are the framework's render-host base (GRF::GRFRenderHost).
//
// Threads: Java threads call frame_available, set_video_size, set_enable_sr, set_output_size,
// set_output_texid (texture mode: the GL thread), stop_render. The render thread (or the
// application's GL thread) draws; the worker processes.
#ifndef NK_SRKIT_SRRENDERANDROID_H
#define NK_SRKIT_SRRENDERANDROID_H

#include <grf/GPUTexture.h>
#include <grf/GRFMatrix.h>
#include <grf/GRFRenderHost.h>
#include <grf/GRFTextureSlot.h>

#include <jni.h>

#include <memory>

namespace GRF {
class GPUDrawCall;
class GPUVertexArray;
}  // namespace GRF

#include "SrRenderCommon.h"

namespace nk_srkit {

class SrRenderAndroid : public GRF::GRFRenderHost, public SrRenderCommon {
 public:
  // window: the ANativeWindow (surface mode) or null. texture_id >= 0: the application's 2D input
  // texture (texture mode; the JNI layer passes GRF::kNoInputTexture in surface mode). callback:
  // global reference to the Java SRKit object. window and callback are taken over by the host. The
  // OES input texture is generated here, in the context current on the calling thread.
  SrRenderAndroid(void* window, int texture_id, jobject callback);
  ~SrRenderAndroid() override;

  void render() override;
  // One texture-mode frame on the caller's GL thread: -1 when skipped (size or input missing).
  int render_from_texid(GRF::Matrix4x4<float>& m);
  // Any thread: 0, or -1 (logged) for a negative id.
  int set_output_texid(int id);
  int get_texture_id() const { return get_oes_texture_id(); }
  void stop_render() override;
  void srkit_notify_update_teximage();
  // Also wakes a drawing thread waiting for the worker.
  int set_stop_flag() override;
  // The render thread and the worker's thread.
  bool is_own_thread() const override;

 protected:
  // The worker for this host (SrEngineAndroid calling back into Java).
  virtual SrEngineCommon* create_worker(int width, int height);

 private:
  void ensure_worker();
  void release_texture_mode_objects();

  GRF::GRFTextureSlot output_texture_;
  // Texture mode: geometry and program kept across render_from_texid calls, in the context that
  // was current at the first call (released there, or left to that context when it is gone).
  GRF::GPUVertexArray* tex_plane_ = nullptr;
  GRF::GPUDrawCall* tex_call_ = nullptr;
  void* tex_context_ = nullptr;
  unsigned char* orphan_rgb_ = nullptr;  // a frame the worker may still read; freed after its join
};

}  // namespace nk_srkit

#endif
