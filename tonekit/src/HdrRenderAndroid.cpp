#include "HdrRenderAndroid.h"

#include <EGL/egl.h>
#include <grf/GPUCanvas.h>
#include <grf/GPUVertexArray.h>
#include <grf/GRF2DCrop.h>
#include <grf/GRFJNIUtil.h>
#include <grf/GRFLog.h>
#include <grf/GRFPlane.h>

namespace nk_hdrkit {

namespace {

constexpr const char* kJavaClass = "com/norvik/cloud/hdrkit/HDRKit";

// Placement of the video in a canvas, aspect ratio kept. A video size that was never set counts as the
// canvas size (the crop of a zero size has no finite matrix).
GRF::Matrix4x4<float> video_crop(int canvas_w, int canvas_h, int video_w, int video_h) {
  if (video_w <= 0 || video_h <= 0) {
    video_w = canvas_w;
    video_h = canvas_h;
  }
  return GRF::GRF2DCrop(static_cast<float>(canvas_w), static_cast<float>(canvas_h))
      .crop(static_cast<float>(video_w), static_cast<float>(video_h), GRF::GRF_CROP_FIT_CENTER);
}

}  // namespace

HdrRenderAndroid::HdrRenderAndroid(void* window, int input_texid, jobject callback, int id)
    : HdrRenderCommon(window, id), callback_(callback) {
  if (input_texid >= 0) input_texture_ = std::make_shared<GRF::GPUTexture>(GRF::GPU_TEXTURE_2D, input_texid);
  if (eglGetCurrentContext() != EGL_NO_CONTEXT) {
    oes_texture_ = std::make_shared<GRF::GPUTexture>(GRF::GPU_TEXTURE_OES, -1);
  } else {
    GRF_LOG("[%d] no GL context current: no OES texture\n", id_);
  }
}

HdrRenderAndroid::~HdrRenderAndroid() {
  stop();
  input_texture_.reset();
  oes_texture_.reset();
}

int HdrRenderAndroid::set_stop_flag() {
  GPUContextAndroid::set_stop_flag();
  signal_.notify();
  return 0;
}

void HdrRenderAndroid::set_output_size(int width, int height) {
  set_width_height(width, height);
  signal_.notify();
}

void HdrRenderAndroid::frame_available(GRF::Matrix4x4<float>& m) {
  {
    std::lock_guard<std::mutex> lock(texture_matrix_lock_);
    texture_matrix_ = m.transpose();
  }
  frame_available_.store(true);
  signal_.notify();
}

GRF::Matrix4x4<float> HdrRenderAndroid::take_texture_matrix() {
  std::lock_guard<std::mutex> lock(texture_matrix_lock_);
  return texture_matrix_;
}

int HdrRenderAndroid::get_oes_texture_id() const {
  return oes_texture_ ? static_cast<int>(oes_texture_->get_texture_id()) : -1;
}

std::shared_ptr<GRF::GPUTexture> HdrRenderAndroid::get_input_texture2D() {
  std::lock_guard<std::mutex> lock(textures_lock_);
  return input_texture_;
}

void HdrRenderAndroid::set_input_texid(int texid) {
  std::lock_guard<std::mutex> lock(textures_lock_);
  if (input_texture_ && static_cast<int>(input_texture_->get_texture_id()) != texid)
    input_texture_ = std::make_shared<GRF::GPUTexture>(GRF::GPU_TEXTURE_2D, texid);
}

int HdrRenderAndroid::set_output_texid(int texid) {
  if (texid < 0) {
    GRF_LOG("Invalid output texid!");
    return -1;
  }
  std::lock_guard<std::mutex> lock(textures_lock_);
  if (output_texture_ && static_cast<int>(output_texture_->get_texture_id()) == texid) return 0;
  delete output_texture_;
  output_texture_ = new GRF::GPUTexture(GRF::GPU_TEXTURE_2D, texid);
  return 0;
}

void HdrRenderAndroid::hdrkit_notify_update_teximage() {
  if (!callback_) return;
  GRF::jni_call_void_method(env_, callback_, kJavaClass, "nativeUpdateTexImage");
}

void HdrRenderAndroid::render() {
  GRF_LOG("[%d] HdrRenderAndroid Start\n", id_);
  GRF::GPUSurface* surface = nullptr;
  if (window_) {
    surface = create_surface(window_);
    make_current(surface);
  }
  GRF::GPUVertexArray* va = GRF::make_plane_vertex_array();
  GRF::GPUCanvasParam param;
  param.width = get_width();
  param.height = get_height();
  param.clear_r = param.clear_g = param.clear_b = param.clear_a = 0;
  // One program per tone path, each with its canvas on the surface, built on first use.
  GRF::GPUDrawCall* calls[4] = {};
  GRF::GPUCanvas* canvases[4] = {};

  while (!is_stop_requested()) {
    // One draw per raised flag; a raise that arrives while drawing is cleared with it.
    signal_.wait([this] { return frame_available_.load() || is_stop_requested(); });
    if (!frame_available_.load()) continue;
    if (surface) make_current(surface);
    const int type = content_type_.load();  // one read for the program and its uniforms
    const int path = tone_path(type);
    if (!calls[path]) {
      calls[path] = new GRF::GPUDrawCall(_hdr_vertex_shader_src, oes_fragment_program(path));
      calls[path]->set_vertex_array(va);
      canvases[path] = new GRF::GPUCanvas(param, nullptr);
      canvases[path]->add_draw_call(calls[path]);
    }
    GRF::GPUDrawCall* call = calls[path];
    GRF::GPUCanvas* canvas = canvases[path];
    GRF::Matrix4x4<float> crop = video_crop(get_width(), get_height(), video_width_.load(), video_height_.load());
    if (oes_texture_) call->put_uniform_texture("inputImageTextureOES", oes_texture_.get(), 0);
    call->put_uniform_mat4x4("texMat", take_texture_matrix(), true);
    call->put_uniform_mat4x4("videoCrop", crop, true);
    update_hdr_drawcall(call, type);
    param.width = get_width();
    param.height = get_height();
    canvas->set_param(param);
    canvas->draw();
    drawn_frames_.fetch_add(1);
    frame_available_.store(false);
    if (surface) {
      swap_buffer(surface);
      hdrkit_notify_update_teximage();
    }
  }

  for (int i = 0; i < 4; ++i) {
    delete canvases[i];
    delete calls[i];
  }
  delete va;
  if (surface) destroy_surface(surface);
  GRF_LOG("[%d] HdrRender Stop\n", id_);
}

int HdrRenderAndroid::draw_frame_from_texid(GRF::Matrix4x4<float>& m) {
  std::lock_guard<std::mutex> textures(textures_lock_);
  if (!input_texture_ || !output_texture_) {
    GRF_LOG("[%d] draw_frame_from_texid: no %s texture\n", id_, input_texture_ ? "output" : "input");
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(texture_matrix_lock_);
    texture_matrix_ = m.transpose();
  }
  const int type = content_type_.load();  // one read for the program and its uniforms
  GRF::GPUVertexArray* va = GRF::make_plane_vertex_array();
  auto* call = new GRF::GPUDrawCall(_hdr_vertex_shader_src, rgb_2d_fragment_program(tone_path(type)));
  call->set_vertex_array(va);
  GRF::GPUCanvasParam param;
  param.width = get_width();
  param.height = get_height();
  param.clear_r = param.clear_g = param.clear_b = param.clear_a = 0;
  auto* canvas = new GRF::GPUCanvas(param, output_texture_);
  canvas->add_draw_call(call);
  GRF::Matrix4x4<float> crop = video_crop(param.width, param.height, video_width_.load(), video_height_.load());
  call->put_uniform_texture("inputImageTexture", input_texture_.get(), 0);
  call->put_uniform_mat4x4("texMat", take_texture_matrix(), true);
  call->put_uniform_mat4x4("videoCrop", crop, true);
  update_hdr_drawcall(call, type);
  canvas->draw();
  delete canvas;
  delete call;
  delete va;
  return 0;
}

}  // namespace nk_hdrkit
