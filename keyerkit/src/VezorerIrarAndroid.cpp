#include <keyerkit/VezorerIrarAndroid.h>

namespace nk_vlkit {

namespace {
const GRF::GRFHostNames kNames = {
    "com/norvik/cloud/vlkit/VezorerIrarKit",  // java_class
    nullptr,                                  // thread_name
    "VezorerIrarAndroid",                     // source
    "[%d] VezorerIrarAndroid Start\n",        // start_log
    "[%d] VezorerIrarAndroid Stop\n",         // stop_log
    "draw_frame_from_texid",                  // texture_draw
    nullptr,                                  // no_input_log
};
}  // namespace

VezorerIrarAndroid::VezorerIrarAndroid(void* window, int texture_id, jobject kit, int id)
    : GRF::GRFRenderHost(window, texture_id, kit, kNames, id), VezorerIrarCommon(id) {}

VezorerIrarAndroid::~VezorerIrarAndroid() {
  stop();  // the render thread uses this object's state: it must end before any of it goes
  // In surface mode render() has already emptied the graph on its way out; in texture mode this is
  // the call that releases it.
  uninit_render_nodes();
}

bool VezorerIrarAndroid::draw_surface(const GRF::GRFSize& size) {
  if (!nodes_initialised_.load()) {
    init_render_nodes(RENDER_MODE_SURFACE, oes_texture(), size.width, size.height);
    nodes_initialised_.store(true);
  }
  set_video_mat(frame_matrix());
  process_render_nodes(RENDER_MODE_SURFACE, oes_texture(), size.width, size.height);
  return true;
}

void VezorerIrarAndroid::after_present() {
  vlkit_notify_update_teximage();
  vlkit_notify_frame_render();
}

void VezorerIrarAndroid::render_teardown() {
  uninit_render_nodes();
  // The context goes with this thread: a later start builds the graph again in the new one.
  nodes_initialised_.store(false);
}

int VezorerIrarAndroid::draw_texture(const GRF::GRFTextureFrame& frame) {
  set_video_mat(frame.matrix);
  if (!nodes_initialised_.load()) {
    init_render_nodes(RENDER_MODE_TEXTURE, frame.input, frame.size.width, frame.size.height);
    nodes_initialised_.store(true);
  }
  process_render_nodes(RENDER_MODE_TEXTURE, frame.input, frame.size.width, frame.size.height, frame.output);
  return 0;
}

void VezorerIrarAndroid::vlkit_notify_update_teximage() { notify_java("nativeUpdateTexImage"); }

void VezorerIrarAndroid::vlkit_notify_frame_render() { notify_java("nativeOnFrameRender"); }

}  // namespace nk_vlkit
