// HdrRenderAndroid: the object behind one HDRKit handle. Surface mode: a render thread of its own
// draws every raised frame from the OES texture into the window surface and calls back
// "nativeUpdateTexImage". Texture mode: the caller draws synchronously from a 2D texture into an
// output texture on its own GL thread (draw_frame_from_texid).
//
// The frame hand-over, the output size, the input textures, the window and the Java callback object
// are the framework's render-host base (GRF::GRFRenderHost); this class adds the tone-mapping draw.
//
// Threads: the constructor, destructor, settings and frame_available run on Java threads; render()
// and the callback on the render thread.
#ifndef NK_HDRKIT_HDRRENDERANDROID_H
#define NK_HDRKIT_HDRRENDERANDROID_H

#include <grf/GRFContextObjects.h>
#include <grf/GRFRenderHost.h>

#include <jni.h>

#include <tonekit/HdrRenderCommon.h>

namespace nk_hdrkit {

class HdrRenderAndroid : public GRF::GRFRenderHost, public HdrRenderCommon {
 public:
  // input_texid >= 0 wraps that 2D texture (texture mode). The OES texture is generated in the context
  // current on the calling thread; without one there is no OES texture (logged, id -1).
  // window and callback (a JNI global reference, may be null) are taken over by the host.
  HdrRenderAndroid(void* window, int input_texid, jobject callback, int id);
  ~HdrRenderAndroid() override;

  void render() override;

  // Caller's GL thread: one synchronous draw into the output texture. -1 without input or output
  // texture, or when the output size cannot be drawn in the current context (logged once per size).
  int draw_frame_from_texid(GRF::Matrix4x4<float>& m);
  // Any thread: 0, or -1 (logged) for a negative id.
  int set_output_texid(int texid);
  void hdrkit_notify_update_teximage();
  // Frames drawn (tests and tools).
  unsigned long drawn_frames() const { return frames_drawn(); }

 private:
  // Texture mode: a program per tone path and the quad, kept across draws in the caller's context.
  GRF::GRFContextObjects texture_mode_objects_;
};

}  // namespace nk_hdrkit

#endif
