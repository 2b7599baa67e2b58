#include "VezorerIrarAndroid.h"

#include <EGL/egl.h>
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>
#include <android/native_window.h>
#include <grf/GRFJNIUtil.h>
#include <grf/GRFLog.h>

namespace nk_vlkit {

namespace {
const char* const kKitClass = "com/norvik/cloud/vlkit/VezorerIrarKit";
}

VezorerIrarAndroid::VezorerIrarAndroid(void* window, int texture_id, jobject kit, int id)
    : GRF::GPUContextAndroid(), VezorerIrarCommon(window, id), kit_(kit) {
  creator_context_ = eglGetCurrentContext();
  if (creator_context_ != EGL_NO_CONTEXT) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, name);
    glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameterf(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_WRAP_S, static_cast<float>(GL_CLAMP_TO_EDGE));
    glTexParameterf(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_WRAP_T, static_cast<float>(GL_CLAMP_TO_EDGE));
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
    owned_oes_name_ = name;
    oes_texture_id_.store(static_cast<int>(name));
  } else if (window) {
    GRF_LOG("[%d] VezorerIrarAndroid no EGL context current on the creating thread: "
            "the OES texture is made on the render thread at start\n",
            id);
  }
  if (texture_id >= 0) input_texture_2d_ = std::make_shared<GRF::GPUTexture>(GRF::GPU_TEXTURE_2D, texture_id);
}

VezorerIrarAndroid::~VezorerIrarAndroid() {
  stop();  // the render thread uses this object's state: it must end before any of it goes
  {
    std::lock_guard<std::mutex> lock(input_mutex_);
    input_texture_2d_.reset();
  }
  // The name belongs to the context that generated it: delete it only there, never a
  // texture of the same number in whatever other context is current now.
  if (owned_oes_name_ && eglGetCurrentContext() == creator_context_) glDeleteTextures(1, &owned_oes_name_);
  owned_oes_name_ = 0;
  uninit_render_nodes();
  if (window_) ANativeWindow_release(static_cast<ANativeWindow*>(window_));
  window_ = nullptr;
}

int VezorerIrarAndroid::set_stop_flag() {
  GRF::GPUContextAndroid::set_stop_flag();
  signal_.notify();
  return 0;
}

void VezorerIrarAndroid::frame_available(GRF::Matrix4x4<float>& m) {
  set_video_mat(m.transpose());
  frame_available_.store(true);
  signal_.notify();
}

void VezorerIrarAndroid::set_frame_matrix(GRF::Matrix4x4<float>& m) { set_video_mat(m.transpose()); }

void VezorerIrarAndroid::set_output_size(int width, int height) {
  set_width_height(width, height);
  signal_.notify();
}

int VezorerIrarAndroid::set_input_texid(int texture_id) {
  std::lock_guard<std::mutex> lock(input_mutex_);
  if (!input_texture_2d_) return -1;
  if (static_cast<int>(input_texture_2d_->get_texture_id()) != texture_id)
    input_texture_2d_ = std::make_shared<GRF::GPUTexture>(GRF::GPU_TEXTURE_2D, texture_id);
  return 0;
}

std::shared_ptr<GRF::GPUTexture> VezorerIrarAndroid::get_input_texture2D() const {
  std::lock_guard<std::mutex> lock(input_mutex_);
  return input_texture_2d_;
}

int VezorerIrarAndroid::set_output_texid(int texture_id) {
  if (texture_id < 0) {
    GRF_LOG("Invalid output texid!\n");
    return -1;
  }
  std::shared_ptr<GRF::GPUTexture> present = get_output_texture();
  if (present && static_cast<int>(present->get_texture_id()) == texture_id) return 0;
  replace_output_texture(std::make_shared<GRF::GPUTexture>(GRF::GPU_TEXTURE_2D, texture_id));
  return 0;
}

void VezorerIrarAndroid::prepare_oes_texture() {
  GLuint name = static_cast<GLuint>(oes_texture_id_.load());
  if (oes_texture_id_.load() < 0) {
    glGenTextures(1, &name);
    oes_texture_id_.store(static_cast<int>(name));
  }
  // Binding the name here makes it a texture of this context before any other name is
  // generated in it, so that it cannot collide with the graph's own textures.
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, name);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
  oes_render_texture_ = std::make_shared<GRF::GPUTexture>(GRF::GPU_TEXTURE_OES, static_cast<int>(name));
}

void VezorerIrarAndroid::render() {
  GRF_LOG("[%d] VezorerIrarAndroid Start\n", instance_id_);
  if (!window_) {
    // A texture-mode host has nothing to draw on this thread: wait for stop.
    GRF_LOG("[%d] VezorerIrarAndroid has no window: the render thread draws nothing\n", instance_id_);
    for (uint64_t seen = signal_.sequence(); !is_stop_requested(); seen = signal_.wait_change(seen)) {
    }
    GRF_LOG("[%d] VezorerIrarAndroid Stop\n", instance_id_);
    return;
  }
  surface_ = create_surface(window_);
  make_current(surface_);
  prepare_oes_texture();
  for (;;) {
    // Taken before the conditions are looked at: a notify after this point wakes the wait below.
    const uint64_t seen = signal_.sequence();
    if (is_stop_requested()) break;
    const int w = get_width();
    const int h = get_height();
    if (w == 0 || h == 0) {
      signal_.wait_change(seen);
      continue;
    }
    if (!nodes_initialised_.load()) {
      init_render_nodes(RENDER_MODE_SURFACE, oes_render_texture_, w, h);
      nodes_initialised_.store(true);
    }
    if (!frame_available_.load()) {
      signal_.wait_change(seen);
      continue;
    }
    make_current(surface_);
    process_render_nodes(RENDER_MODE_SURFACE, oes_render_texture_, w, h);
    frames_processed_.fetch_add(1);
    frame_available_.store(false);
    swap_buffer(surface_);
    vlkit_notify_update_teximage();
    vlkit_notify_frame_render();
  }
  uninit_render_nodes();
  destroy_surface(surface_);
  surface_ = nullptr;
  oes_render_texture_.reset();
  // The context goes with this thread: a later start builds the graph again in the new one.
  nodes_initialised_.store(false);
  GRF_LOG("[%d] VezorerIrarAndroid Stop\n", instance_id_);
}

int VezorerIrarAndroid::draw_frame_from_texid(GRF::Matrix4x4<float>& m) {
  set_video_mat(m.transpose());
  const int w = get_width();
  const int h = get_height();
  if (w == 0 || h == 0) return 0;
  std::shared_ptr<GRF::GPUTexture> input = get_input_texture2D();
  if (!input) {
    GRF_LOG("[%d] VezorerIrarAndroid draw_frame_from_texid needs a texture-mode host\n", instance_id_);
    return -1;
  }
  if (!get_output_texture()) {
    GRF_LOG("[%d] VezorerIrarAndroid no output texture set: frame not drawn\n", instance_id_);
    return -1;
  }
  if (!nodes_initialised_.load()) {
    init_render_nodes(RENDER_MODE_TEXTURE, input, w, h);
    nodes_initialised_.store(true);
  }
  process_render_nodes(RENDER_MODE_TEXTURE, input, w, h);
  frames_processed_.fetch_add(1);
  return 0;
}

void VezorerIrarAndroid::notify_java(const char* method) {
  GRF::jni_call_void_method(jni_env_, kit_, kKitClass, method);
}

void VezorerIrarAndroid::vlkit_notify_update_teximage() { notify_java("nativeUpdateTexImage"); }

void VezorerIrarAndroid::vlkit_notify_frame_render() { notify_java("nativeOnFrameRender"); }

}  // namespace nk_vlkit
