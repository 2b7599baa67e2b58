// HdrRenderAndroid: the object behind one HDRKit handle. Surface mode: a render
// thread of its own draws every raised frame from the OES texture into the
// window surface and calls back "nativeUpdateTexImage". Texture mode: the
// caller draws synchronously from a 2D texture into an output texture on its
// own GL thread (draw_frame_from_texid).
//
// Threads: the constructor, destructor, settings and frame_available run on Java
// threads; render() and the callback on the render thread.
#ifndef NK_HDRKIT_HDRRENDERANDROID_H
#define NK_HDRKIT_HDRRENDERANDROID_H

#include <grf/GPUContextAndroid.h>
#include <grf/GRFFrameSignal.h>
#include <grf/GRFJNIEnv.h>

#include <jni.h>

#include <memory>

#include "HdrRenderCommon.h"

namespace nk_hdrkit {

class HdrRenderAndroid : public GRF::GPUContextAndroid, public HdrRenderCommon {
 public:
  // input_texid >= 0 wraps that 2D texture (texture mode). The OES texture is generated in the context
  // current on the calling thread; without one there is no OES texture (logged, id -1).
  // callback: a JNI global reference the host owns from now on (may be null in native use).
  HdrRenderAndroid(void* window, int input_texid, jobject callback, int id);
  ~HdrRenderAndroid() override;

  void render() override;
  int set_stop_flag() override;  // also wakes the render loop

  void frame_available(GRF::Matrix4x4<float>& m);
  // Caller's GL thread: one synchronous draw into the output texture. -1 without input or output texture.
  int draw_frame_from_texid(GRF::Matrix4x4<float>& m);
  int set_output_texid(int texid);
  int get_oes_texture_id() const;
  // The input 2D texture (texture mode), or null.
  std::shared_ptr<GRF::GPUTexture> get_input_texture2D();
  // Texture mode: wraps texid as the new input when it differs from the current one; nothing in
  // surface mode (no input texture).
  void set_input_texid(int texid);
  // Output size; wakes the render loop.
  void set_output_size(int width, int height);
  void hdrkit_notify_update_teximage();
  jobject get_callback() const { return callback_; }
  // Frames drawn by the render thread (tests and tools).
  unsigned long drawn_frames() const { return drawn_frames_.load(); }

 private:
  GRF::Matrix4x4<float> take_texture_matrix();

  // The input and output wrappers may be replaced from a Java thread while the GL thread draws.
  std::mutex textures_lock_;
  GRF::GRFJNIEnv* env_ = nullptr;  // environment of the callback in progress (render thread)
  std::shared_ptr<GRF::GPUTexture> input_texture_;
  std::shared_ptr<GRF::GPUTexture> oes_texture_;
  jobject callback_;
  GRF::GRFFrameSignal signal_;
  std::atomic<unsigned long> drawn_frames_{0};
};

}  // namespace nk_hdrkit

#endif
