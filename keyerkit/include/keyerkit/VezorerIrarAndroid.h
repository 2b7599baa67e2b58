// VezorerIrarAndroid: the object behind every Java handle of the chroma-key kit.
//
// Surface mode (created with a native window): the render thread started by GRFThread::start keys
// one frame into the window surface per frame_available, swaps, and calls the Java kit object's
// "nativeUpdateTexImage" then "nativeOnFrameRender" on the render thread.
//
// Texture mode (created with a 2D texture id): draw_frame_from_texid keys one frame into the output
// texture on the caller's GL thread; no swap, no callbacks.
//
// The render loop, the texture-mode checks, the frame hand-over, the output size, the textures, the
// window and the Java callback object are the framework's render-host base (GRF::GRFRenderHost);
// this class adds the keying pipeline.
#ifndef NK_VLKIT_VEZORERIRARANDROID_H
#define NK_VLKIT_VEZORERIRARANDROID_H

#include <grf/GRFRenderHost.h>

#include <jni.h>

#include <keyerkit/VezorerIrarCommon.h>

namespace nk_vlkit {

class VezorerIrarAndroid : public GRF::GRFRenderHost, public VezorerIrarCommon {
 public:
  // texture_id >= 0: texture mode over that application texture. window and kit (a JNI global
  // reference, may be null: no callbacks) are taken over by the host.
  VezorerIrarAndroid(void* window, int texture_id, jobject kit, int id);
  ~VezorerIrarAndroid() override;

  // Render thread.
  void vlkit_notify_update_teximage();
  void vlkit_notify_frame_render();

 protected:
  bool draw_surface(const GRF::GRFSize& size) override;
  void after_present() override;
  void render_teardown() override;
  int draw_texture(const GRF::GRFTextureFrame& frame) override;
};

}  // namespace nk_vlkit

#endif
