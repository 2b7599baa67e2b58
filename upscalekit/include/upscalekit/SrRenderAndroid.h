// SrRenderAndroid: the object behind every Java handle of the super-resolution kit.
//
// Surface mode (constructed with a native window): the host's render thread ("SrRenderAndroid")
// draws every announced frame of the OES input texture into the window surface. Texture mode
// (constructed with a 2D input texture id): the application calls render_from_texid on its own GL
// thread for every frame, and the host draws into the output texture (or the bound framebuffer).
//
// A frame takes the enhanced path (enabled and the engine ready: draw at video size offscreen,
// read back as RGB, hand to the worker, wait for its result, upload it and draw it stretched over
// the output) or the direct path (draw the input stretched over the output). In texture mode a
// result of exactly the output's size is written straight into the output texture instead of being
// uploaded and drawn, wherever the output's storage allows it (SrFrameObjects::write_picture): the
// same pixels without the display pass. The input transform is applied exactly once on either
// path: by the direct draw, or by the offscreen draw (the engine's picture is then drawn, or
// written, with the identity).
//
// The wait for the worker is bounded (result_timeout_ms, 500 ms by default): a frame without a
// result by then is drawn directly, and it stays the worker's (its RGB buffer is neither freed nor
// reused) until its result arrives; until then frames take the direct path without waiting, and
// the late result is dropped. A frame the engine refuses for good (SrEngineCommon::
// is_permanent_refusal) is drawn directly, and later frames of that video size skip the engine
// (logged once) until the video size changes. So a draw never waits longer than the bound for the
// engine, whatever it does. stop_render is bounded too: it waits at most
// SrRenderCommon::kWorkerStopTimeoutMs for the worker, then leaves it running with the engine, its
// buffers and the frame it was given (SrEngineCommon::stop_or_leave); the worker releases them
// when the engine's call returns, and touches nothing of the host meanwhile.
//
// The render loop, the texture-mode checks, the frame hand-over, the output size, the textures, the
// window and the Java callback object are the framework's render-host base (GRF::GRFRenderHost).
// Both modes need a valid video size (texture_frame_precondition, render_precondition); texture
// mode draws into the framebuffer bound on the calling thread when no output texture is set.
//
// Threads: Java threads call frame_available, set_video_size, set_enable_sr, set_output_size,
// set_output_texid (texture mode: the GL thread), stop_render. The render thread (or the
// application's GL thread) draws; the worker processes.
#ifndef NK_SRKIT_SRRENDERANDROID_H
#define NK_SRKIT_SRRENDERANDROID_H

#include <grf/GPUTexture.h>
#include <grf/GRFContextObjects.h>
#include <grf/GRFMatrix.h>
#include <grf/GRFRenderHost.h>

#include <jni.h>

#include <memory>
#include <mutex>

namespace GRF {
class GPUDrawCall;
class GPUVertexArray;
}  // namespace GRF

#include <upscalekit/SrFrameObjects.h>
#include <upscalekit/SrRenderCommon.h>

namespace nk_srkit {

class SrRenderAndroid : public GRF::GRFRenderHost, public SrRenderCommon {
 public:
  // window: the ANativeWindow (surface mode) or null. texture_id >= 0: the application's 2D input
  // texture (texture mode; the JNI layer passes GRF::kNoInputTexture in surface mode). callback:
  // global reference to the Java SRKit object. window and callback are taken over by the host. The
  // OES input texture is generated here, in the context current on the calling thread. id: the
  // instance id of the host's log lines.
  SrRenderAndroid(void* window, int texture_id, jobject callback, int id);
  ~SrRenderAndroid() override;

  // One texture-mode frame on the caller's GL thread (GRF::GRFRenderHost::draw_frame_from_texid): -1
  // when skipped (video size or input missing, or an output size that cannot be drawn in the
  // current context). Returns within result_timeout_ms() plus its own drawing, whatever the engine
  // does.
  int render_from_texid(GRF::Matrix4x4<float>& m) { return draw_frame_from_texid(m); }
  int get_texture_id() const { return get_oes_texture_id(); }
  void stop_render() override;
  // Render thread, after every presented frame, its context current: calls the Java method
  // "nativeUpdateTexImage" (where the application latches the next frame). Virtual for hosts
  // without Java.
  virtual void srkit_notify_update_teximage();
  // Also wakes a drawing thread waiting for the worker.
  int set_stop_flag() override;
  // The render thread and the worker's thread.
  bool is_own_thread() const override;

 protected:
  // The worker for this host (SrEngineAndroid calling back into Java).
  virtual SrEngineCommon* create_worker(int width, int height);

  bool render_precondition() override;
  void render_setup() override;
  bool draw_surface(const GRF::GRFSize& size) override;
  void after_present() override;
  void render_teardown() override;
  bool texture_frame_precondition() override;
  int draw_texture(const GRF::GRFTextureFrame& frame) override;
  bool draws_without_output_texture() const override { return true; }

 private:
  // What became of a frame offered to the worker.
  enum class Offer {
    kResult,   // the engine's picture is in receive_frame(): draw it, then collect_result
    kDirect,   // draw the frame directly
    kStopped,  // the worker was removed, or (surface mode) stop was requested, while waiting
  };

  void ensure_worker();
  // Drawing thread: whether this frame may take the enhanced path.
  bool enhance_wanted(SrEngineCommon* w, const GRF::GRFSize& video);
  // Drawing thread, mutex_ held through `lock`: hands the frame that read_back() makes to the
  // worker and waits for its result, at most result_timeout_ms().
  template <class ReadBack>
  Offer offer_frame(std::unique_lock<std::mutex>& lock, SrEngineCommon* w, const GRF::GRFSize& video, bool surface,
                    ReadBack read_back);
  // Under mutex_, with w->should_render(): takes the worker's result of the sent frame (noting a
  // refusal) and frees that frame.
  void collect_result(SrEngineCommon* w);

  // Render thread: the video size of this run of the loop, and the loop's GL objects.
  GRF::GRFSize render_video_;
  GRF::GPUVertexArray* plane_ = nullptr;
  GRF::GPUDrawCall* oes_call_ = nullptr;
  GRF::GPUDrawCall* call_2d_ = nullptr;  // the enhanced path's display pass, built at first use
  SrFrameObjects frames_;                // the enhanced path's targets, kept across frames
  // Texture mode, under the texture-draw mutex: the video size the precondition accepted.
  GRF::GRFSize texture_video_;
  // Texture mode: geometry and program kept across render_from_texid calls in the caller's context.
  GRF::GRFContextObjects texture_mode_objects_;
  SrFrameObjects texture_mode_frames_;  // and the enhanced path's targets
  // Under mutex_: the RGB frame handed to the worker whose result has not been collected (the
  // worker may still read it), and its size; freed when collected, or once the worker was joined.
  unsigned char* sent_rgb_ = nullptr;
  GRF::GRFSize sent_size_;
  bool worker_closed_ = false;            // under mutex_: stop_render has begun; no worker is made again
  bool stall_logged_ = false;             // under mutex_: the present wait for the engine was logged
  GRF::GRFSize undrawable_video_logged_;  // drawing thread: video size logged as not drawable here
  GRF::GRFSize direct_write_logged_;      // texture mode: output size logged as written directly
};

}  // namespace nk_srkit

#endif
