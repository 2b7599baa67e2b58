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
// Threads: Java threads call frame_available, set_video_size, set_enable_sr, set_width_height,
// notify_output_size, set_output_texid (texture mode: the GL thread), stop_render. The render
// thread (or the application's GL thread) draws; the worker processes.
#ifndef NK_SRKIT_SRRENDERANDROID_H
#define NK_SRKIT_SRRENDERANDROID_H

#include <grf/GPUContextAndroid.h>
#include <grf/GPUTexture.h>
#include <grf/GRFJNIEnv.h>
#include <grf/GRFMatrix.h>

#include <jni.h>

#include <memory>

namespace GRF {
class GPUDrawCall;
class GPUVertexArray;
}  // namespace GRF

#include <grf/GRFFrameSignal.h>
#include "SrRenderCommon.h"

namespace nk_srkit {

class SrRenderAndroid : public GRF::GPUContextAndroid, public SrRenderCommon {
 public:
  // window: the ANativeWindow (surface mode) or null. texture_id >= 0: the application's 2D input
  // texture (texture mode; the JNI layer passes -12345 in surface mode). callback: global reference
  // to the Java SRKit object, not owned. The OES input texture is generated here, in the context
  // current on the calling thread.
  SrRenderAndroid(void* window, int texture_id, jobject callback);
  ~SrRenderAndroid() override;

  // Java thread: stores the transpose of m as the input transform, then raises frame-available.
  void frame_available(GRF::Matrix4x4<float>& m);
  // Java thread: wakes the render loop after GPUContext::set_width_height.
  void notify_output_size();
  void render() override;
  // One texture-mode frame on the caller's GL thread: -1 when skipped (size or input missing).
  int render_from_texid(GRF::Matrix4x4<float>& m);
  int set_output_texid(int id);
  int get_texture_id() const;
  std::shared_ptr<GRF::GPUTexture>& get_input_texture2D();
  void stop_render() override;
  void srkit_notify_update_teximage();
  // Also wakes the render loop and a drawing thread waiting for the worker.
  int set_stop_flag() override;

  jobject get_callback() const { return callback_; }
  void* get_window() const { return window_; }

 protected:
  // The worker for this host (SrEngineAndroid calling back into Java).
  virtual SrEngineCommon* create_worker(int width, int height);

 private:
  void ensure_worker();
  void release_texture_mode_objects();

  GRF::GRFJNIEnv* env_ = nullptr;  // render thread, around srkit_notify_update_teximage
  void* window_;
  GRF::GPUSurface* surface_ = nullptr;
  GRF::GPUTexture* output_texture_ = nullptr;
  std::shared_ptr<GRF::GPUTexture> input_texture_2d_;
  std::shared_ptr<GRF::GPUTexture> input_texture_oes_;
  jobject callback_;
  GRF::GRFFrameSignal frame_signal_;           // frame available, output size, stop
  // Texture mode: geometry and program kept across render_from_texid calls, in the context that
  // was current at the first call (released there, or left to that context when it is gone).
  GRF::GPUVertexArray* tex_plane_ = nullptr;
  GRF::GPUDrawCall* tex_call_ = nullptr;
  void* tex_context_ = nullptr;
  unsigned char* orphan_rgb_ = nullptr;  // a frame the worker may still read; freed after its join
};

}  // namespace nk_srkit

#endif
