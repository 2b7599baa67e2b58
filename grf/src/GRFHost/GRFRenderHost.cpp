#include <grf/GRFJNIUtil.h>
#include <grf/GRFLog.h>
#include <grf/GRFRenderHost.h>

#include <EGL/egl.h>
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>
#include <android/native_window.h>

#include <cstdio>

namespace GRF {

namespace {

void set_external_parameters(GLuint name) {
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, name);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
}

}  // namespace

GRFRenderHost::GRFRenderHost(void* window, int input_texid, jobject callback, const GRFHostNames& names, int id)
    : window_(window), callback_(callback), names_(names), host_id_(id), has_input_2d_(input_texid >= 0) {
  if (input_texid >= 0) input_texture_2d_.wrap_2d(input_texid);
  if (names_.thread_name) set_thread_name(names_.thread_name);
  creator_context_ = eglGetCurrentContext();
  if (creator_context_ != EGL_NO_CONTEXT) {
    GLuint name = 0;
    glGenTextures(1, &name);
    set_external_parameters(name);
    owned_oes_name_ = name;
    oes_texture_id_.store(static_cast<int>(name));
    grf_query_gl_limits();  // the application's GL thread: the limits the setters check against
  } else {
    GRF_LOG("[%d] no EGL context current on the creating thread: no OES input texture\n", id);
  }
}

GRFRenderHost::~GRFRenderHost() {
  stop();  // the render thread uses this object's state: it must end before any of it goes
  input_texture_2d_.reset();
  output_texture_.reset();
  // The name belongs to the context that generated it: delete it only there, never a texture of
  // the same number in whatever other context is current now.
  if (owned_oes_name_ && eglGetCurrentContext() == creator_context_) glDeleteTextures(1, &owned_oes_name_);
  owned_oes_name_ = 0;
  if (window_) ANativeWindow_release(static_cast<ANativeWindow*>(window_));
  window_ = nullptr;
  if (callback_ && GRFJNIEnvManager::vm) {
    GRFJNIEnv env = GRFJNIEnvManager::AttachCurrentThreadIfNeeded();
    if (env) env->DeleteGlobalRef(callback_);
  }
  callback_ = nullptr;
}

void GRFRenderHost::frame_available(Matrix4x4<float>& m) {
  frame_matrix_.store(m.transpose());
  frame_available_.store(true);
  signal_.notify();
}

void GRFRenderHost::set_frame_matrix(Matrix4x4<float>& m) { frame_matrix_.store(m.transpose()); }

int GRFRenderHost::set_output_size(int width, int height, const char* caller) {
  if (grf_check_size(caller, "output size", width, height, GRF_PICTURE_TARGET, grf_query_gl_limits()) != 0) return -1;
  set_width_height(width, height);
  signal_.notify();
  return 0;
}

bool GRFRenderHost::output_drawable(const GRFSize& size) {
  const GRFGLLimits gl = grf_query_gl_limits();
  if (grf_check_size(nullptr, nullptr, size.width, size.height, GRF_PICTURE_TARGET, gl) == 0) {
    refused_output_.store(0);
    return true;
  }
  const uint64_t packed =
      (static_cast<uint64_t>(static_cast<uint32_t>(size.width)) << 32) | static_cast<uint32_t>(size.height);
  if (refused_output_.exchange(packed) != packed) {
    char caller[48];
    std::snprintf(caller, sizeof caller, "[%d] frame skipped", host_id_);
    grf_check_size(caller, "output size", size.width, size.height, GRF_PICTURE_TARGET, gl);
  }
  return false;
}

int GRFRenderHost::set_stop_flag() {
  GPUContextAndroid::set_stop_flag();
  signal_.notify();
  return 0;
}

int GRFRenderHost::set_input_texid(int texture_id) {
  if (!has_input_2d_ || texture_id < 0) return -1;
  input_texture_2d_.wrap_2d(texture_id);
  return 0;
}

int GRFRenderHost::set_output_texid(int texture_id) {
  if (texture_id < 0) {
    GRF_LOG("Invalid output texid!\n");
    return -1;
  }
  output_texture_.wrap_2d(texture_id);
  return 0;
}

void GRFRenderHost::render() {
  if (!render_precondition()) return;
  grf_log_log(names_.source, __func__, __LINE__, names_.start_log, host_id_);
  GRFSize size;
  if (!open_window_surface()) {
    // A texture-mode host has nothing to draw on this thread: it waits for stop.
    grf_log_log(names_.source, __func__, __LINE__, "[%d] %s has no window: the render thread draws nothing\n", host_id_,
                names_.source);
    while (wait_frame(&size)) frame_available_.store(false);
    grf_log_log(names_.source, __func__, __LINE__, names_.stop_log, host_id_);
    return;
  }
  render_setup();
  while (wait_frame(&size)) {
    make_current(surface_);
    if (!draw_surface(size)) break;
    if (present_frame()) after_present();
  }
  render_teardown();
  close_window_surface();
  grf_log_log(names_.source, __func__, __LINE__, names_.stop_log, host_id_);
}

int GRFRenderHost::draw_frame_from_texid(Matrix4x4<float>& m) {
  std::lock_guard<std::mutex> draw_lock(texture_draw_mutex_);  // one texture-mode frame at a time
  GRFTextureFrame frame;
  // Held for the whole frame: a concurrent replacement cannot free them under the draw.
  frame.input = input_texture_2d_.get();
  frame.output = output_texture_.get();
  if (!frame.input) {
    if (names_.no_input_log) {
      grf_log_log(names_.source, __func__, __LINE__, "%s", names_.no_input_log);
    } else {
      grf_log_log(names_.source, __func__, __LINE__, "[%d] %s %s needs a texture-mode host\n", host_id_, names_.source,
                  names_.texture_draw);
    }
    return -1;
  }
  if (!texture_frame_precondition()) return -1;
  if (!frame.output && !draws_without_output_texture()) {
    grf_log_log(names_.source, __func__, __LINE__, "[%d] %s no output texture set: frame not drawn\n", host_id_,
                names_.source);
    return -1;
  }
  set_frame_matrix(m);
  frame.matrix = frame_matrix();
  frame.size = get_size();
  // No output size yet: nothing is drawn (a canvas of it would strip the output texture's storage).
  if (!frame.size.positive()) return 0;
  if (!output_drawable(frame.size)) return -1;
  const int result = draw_texture(frame);
  if (result == 0) frames_drawn_.fetch_add(1);
  return result;
}

void GRFRenderHost::stop_render() { stop(); }

GPUSurface* GRFRenderHost::open_window_surface() {
  if (!window_) return nullptr;
  surface_ = create_surface(window_);
  make_current(surface_);
  const int name = oes_texture_id_.load();
  if (name > 0) {
    // Binding the name here makes it a texture of this context before any other name is generated
    // in it, so that it cannot collide with the pipeline's own textures.
    set_external_parameters(static_cast<GLuint>(name));
    oes_render_texture_ = std::make_shared<GPUTexture>(GPU_TEXTURE_OES, name);
  }
  return surface_;
}

bool GRFRenderHost::wait_frame(GRFSize* size) {
  for (;;) {
    // Taken before the conditions are looked at: a notify after this point wakes the wait below.
    const uint64_t seen = signal_.sequence();
    if (is_stop_requested()) return false;
    const GRFSize s = get_size();
    // A size this context cannot draw (set without the setter's check) waits like a size of 0.
    if (frame_available_.load() && s.positive() && output_drawable(s)) {
      *size = s;
      return true;
    }
    signal_.wait_change(seen);
  }
}

bool GRFRenderHost::present_frame() {
  frame_available_.store(false);
  frames_drawn_.fetch_add(1);
  if (!surface_) return false;
  swap_buffer(surface_);
  return true;
}

void GRFRenderHost::close_window_surface() {
  oes_render_texture_.reset();
  if (surface_) destroy_surface(surface_);
  surface_ = nullptr;
}

void GRFRenderHost::notify_java(const char* method) {
  if (!callback_) return;
  jni_call_void_method(env_, callback_, names_.java_class, method);
}

}  // namespace GRF
