// VezorerIrarAndroid: the object behind every Java handle of the chroma-key kit.
//
// Surface mode (created with a native window): the render thread started by
// GRFThread::start keys one frame into the window surface per frame_available,
// swaps, and calls the Java kit object's "nativeUpdateTexImage" then
// "nativeOnFrameRender" on the render thread. The loop sleeps on a FrameSignal
// while it has nothing to do (no output size, or no frame).
//
// Texture mode (created with a 2D texture id): draw_frame_from_texid keys one
// frame into the output texture on the caller's GL thread; no swap, no callbacks.
//
// The OES input texture name is generated at construction on the constructing
// thread, which must have an EGL context current (the application's GL thread).
// Without one (surface mode), a clear error is logged and the name is generated on the render
// thread when it starts instead (get_oes_texture_id is -1 until then). In either
// case the render thread reserves the name in its own context before it creates
// any other texture, so that updateTexImage on that thread binds to it.
//
// The host takes over one reference to the window and releases it when deleted.
// It deletes the OES name it generated only when the creating context is current
// at deletion (otherwise the name goes with that context).
#ifndef NK_VLKIT_VEZORERIRARANDROID_H
#define NK_VLKIT_VEZORERIRARANDROID_H

#include <grf/GPUContextAndroid.h>
#include <grf/GRFJNIEnv.h>

#include <atomic>
#include <memory>
#include <mutex>

#include <grf/GRFFrameSignal.h>
#include "VezorerIrarCommon.h"

namespace nk_vlkit {

class VezorerIrarAndroid : public GRF::GPUContextAndroid, public VezorerIrarCommon {
 public:
  // texture_id >= 0: texture mode over that application texture; kit may be null (no callbacks).
  VezorerIrarAndroid(void* window, int texture_id, jobject kit, int id);
  ~VezorerIrarAndroid() override;

  void render() override;
  int set_stop_flag() override;

  // Any thread.
  void frame_available(GRF::Matrix4x4<float>& m);
  void set_frame_matrix(GRF::Matrix4x4<float>& m);
  void set_output_size(int width, int height);
  int get_oes_texture_id() const { return oes_texture_id_.load(); }
  // 0 when replaced or unchanged; -1 on a surface-mode host (no 2D input).
  int set_input_texid(int texture_id);
  std::shared_ptr<GRF::GPUTexture> get_input_texture2D() const;
  int set_output_texid(int texture_id);
  jobject get_kit() const { return kit_; }

  // The application's GL thread.
  int draw_frame_from_texid(GRF::Matrix4x4<float>& m);

  // Render thread.
  void vlkit_notify_update_teximage();
  void vlkit_notify_frame_render();

  // Number of frames keyed (surface and texture mode).
  long long frames_processed() const { return frames_processed_.load(); }

 private:
  void notify_java(const char* method);
  void prepare_oes_texture();

  GRF::GRFJNIEnv* jni_env_ = nullptr;
  mutable std::mutex input_mutex_;
  std::shared_ptr<GRF::GPUTexture> input_texture_2d_;
  unsigned int owned_oes_name_ = 0;  // OES name generated at construction, in creator_context_
  void* creator_context_ = nullptr;  // EGLContext current at construction
  std::shared_ptr<GRF::GPUTexture> oes_render_texture_;  // render thread's wrapper of the OES name
  std::atomic<int> oes_texture_id_{-1};
  jobject kit_;
  GRF::GRFFrameSignal signal_;
  std::atomic<long long> frames_processed_{0};
};

}  // namespace nk_vlkit

#endif
