#include <keyerkit/VezorerIrarAndroid.h>

#include <grf/GRFLimits.h>
#include <grf/GRFLog.h>

namespace nk_vlkit {

namespace {
const char* const kKitClass = "com/norvik/cloud/vlkit/VezorerIrarKit";
}

VezorerIrarAndroid::VezorerIrarAndroid(void* window, int texture_id, jobject kit, int id)
    : GRF::GRFRenderHost(window, texture_id, kit, kKitClass, id), VezorerIrarCommon(window, id) {}

VezorerIrarAndroid::~VezorerIrarAndroid() {
  stop();  // the render thread uses this object's state: it must end before any of it goes
  uninit_render_nodes();
}

int VezorerIrarAndroid::set_output_texid(int texture_id) {
  if (texture_id < 0) {
    GRF_LOG("Invalid output texid!\n");
    return -1;
  }
  output_texture_.wrap_2d(texture_id);
  return 0;
}

void VezorerIrarAndroid::render() {
  GRF_LOG("[%d] VezorerIrarAndroid Start\n", instance_id_);
  GRF::GRFSize size;
  if (!open_window_surface()) {
    // A texture-mode host has nothing to draw on this thread: it waits for stop.
    GRF_LOG("[%d] VezorerIrarAndroid has no window: the render thread draws nothing\n", instance_id_);
    while (wait_frame(&size)) skip_frame();
    GRF_LOG("[%d] VezorerIrarAndroid Stop\n", instance_id_);
    return;
  }
  while (wait_frame(&size)) {
    make_current(window_surface());
    if (!nodes_initialised_.load()) {
      init_render_nodes(RENDER_MODE_SURFACE, oes_texture(), size.width, size.height);
      nodes_initialised_.store(true);
    }
    set_video_mat(frame_matrix());
    process_render_nodes(RENDER_MODE_SURFACE, oes_texture(), size.width, size.height);
    if (present_frame()) {
      vlkit_notify_update_teximage();
      vlkit_notify_frame_render();
    }
  }
  uninit_render_nodes();
  close_window_surface();
  // The context goes with this thread: a later start builds the graph again in the new one.
  nodes_initialised_.store(false);
  GRF_LOG("[%d] VezorerIrarAndroid Stop\n", instance_id_);
}

int VezorerIrarAndroid::draw_frame_from_texid(GRF::Matrix4x4<float>& m) {
  std::lock_guard<std::mutex> draw_lock(texture_draw_mutex());  // one texture-mode frame at a time
  set_frame_matrix(m);
  set_video_mat(frame_matrix());
  const GRF::GRFSize size = get_size();
  if (!size.positive()) return 0;
  std::shared_ptr<GRF::GPUTexture> input = get_input_texture2D();
  if (!input) {
    GRF_LOG("[%d] VezorerIrarAndroid draw_frame_from_texid needs a texture-mode host\n", instance_id_);
    return -1;
  }
  if (!get_output_texture()) {
    GRF_LOG("[%d] VezorerIrarAndroid no output texture set: frame not drawn\n", instance_id_);
    return -1;
  }
  if (!output_drawable(size)) return -1;
  if (!nodes_initialised_.load()) {
    init_render_nodes(RENDER_MODE_TEXTURE, input, size.width, size.height);
    nodes_initialised_.store(true);
  }
  process_render_nodes(RENDER_MODE_TEXTURE, input, size.width, size.height);
  count_frame();
  return 0;
}

void VezorerIrarAndroid::vlkit_notify_update_teximage() { notify_java("nativeUpdateTexImage"); }

void VezorerIrarAndroid::vlkit_notify_frame_render() { notify_java("nativeOnFrameRender"); }

}  // namespace nk_vlkit
