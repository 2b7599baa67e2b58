#include <tonekit/HdrRenderAndroid.h>

#include <grf/GPUCanvas.h>
#include <grf/GPUVertexArray.h>
#include <grf/GRF2DCrop.h>
#include <grf/GRFLimits.h>
#include <grf/GRFLog.h>
#include <grf/GRFPlane.h>

#include <memory>

namespace nk_hdrkit {

namespace {

constexpr const char* kJavaClass = "com/norvik/cloud/hdrkit/HDRKit";

// Placement of the video in a canvas, aspect ratio kept. A video size that was never set counts as the
// canvas size (the crop of a zero size has no finite matrix).
GRF::Matrix4x4<float> video_crop(int canvas_w, int canvas_h, GRF::GRFSize video) {
  if (!video.positive()) video = GRF::GRFSize{canvas_w, canvas_h};
  return GRF::GRF2DCrop(static_cast<float>(canvas_w), static_cast<float>(canvas_h))
      .crop(static_cast<float>(video.width), static_cast<float>(video.height), GRF::GRF_CROP_FIT_CENTER);
}

GRF::GPUCanvasParam canvas_param(GRF::GRFSize size) {
  GRF::GPUCanvasParam param;
  param.width = size.width;
  param.height = size.height;
  param.clear_r = param.clear_g = param.clear_b = param.clear_a = 0;
  return param;
}

}  // namespace

HdrRenderAndroid::HdrRenderAndroid(void* window, int input_texid, jobject callback, int id)
    : GRF::GRFRenderHost(window, input_texid, callback, kJavaClass, id), HdrRenderCommon(window, id) {}

HdrRenderAndroid::~HdrRenderAndroid() {
  stop();
  texture_mode_objects_.release();
}

int HdrRenderAndroid::set_output_texid(int texid) {
  if (texid < 0) {
    GRF_LOG("Invalid output texid!\n");
    return -1;
  }
  output_texture_.wrap_2d(texid);
  return 0;
}

void HdrRenderAndroid::hdrkit_notify_update_teximage() { notify_java("nativeUpdateTexImage"); }

void HdrRenderAndroid::render() {
  GRF_LOG("[%d] HdrRenderAndroid Start\n", id_);
  open_window_surface();
  std::unique_ptr<GRF::GPUVertexArray> va(GRF::make_plane_vertex_array());
  // One program per tone path, each with its canvas on the surface, built on first use.
  std::unique_ptr<GRF::GPUDrawCall> calls[kTonePathCount];
  std::unique_ptr<GRF::GPUCanvas> canvases[kTonePathCount];
  const std::shared_ptr<GRF::GPUTexture> oes = oes_texture();

  GRF::GRFSize size;
  while (wait_frame(&size)) {
    if (window_surface()) make_current(window_surface());
    const int type = content_type_.load();  // one read for the program and its uniforms
    const int path = tone_path(type);
    if (!calls[path]) {
      calls[path] = std::make_unique<GRF::GPUDrawCall>(_hdr_vertex_shader_src, oes_fragment_program(path));
      calls[path]->set_vertex_array(va.get());
      canvases[path] = std::make_unique<GRF::GPUCanvas>(canvas_param(size), nullptr);
      canvases[path]->add_draw_call(calls[path].get());
    }
    GRF::GPUDrawCall* call = calls[path].get();
    if (oes) call->put_uniform_texture("inputImageTextureOES", oes.get(), 0);
    call->put_uniform_mat4x4("texMat", frame_matrix(), true);
    call->put_uniform_mat4x4("videoCrop", video_crop(size.width, size.height, get_video_size()), true);
    update_hdr_drawcall(call, type);
    canvases[path]->set_param(canvas_param(size));
    canvases[path]->draw();
    if (present_frame()) hdrkit_notify_update_teximage();
  }

  for (int i = 0; i < kTonePathCount; ++i) {
    canvases[i].reset();
    calls[i].reset();
  }
  va.reset();
  close_window_surface();
  GRF_LOG("[%d] HdrRender Stop\n", id_);
}

int HdrRenderAndroid::draw_frame_from_texid(GRF::Matrix4x4<float>& m) {
  std::lock_guard<std::mutex> draw_lock(texture_draw_mutex());  // one texture-mode frame at a time
  // Held for the whole draw: a concurrent replacement cannot free them under us.
  const std::shared_ptr<GRF::GPUTexture> input = get_input_texture2D();
  const std::shared_ptr<GRF::GPUTexture> output = output_texture_.get();
  if (!input || !output) {
    GRF_LOG("[%d] draw_frame_from_texid: no %s texture\n", id_, input ? "output" : "input");
    return -1;
  }
  set_frame_matrix(m);
  const GRF::GRFSize size = get_size();
  // No output size yet: nothing is drawn (a canvas of it would strip the output texture's storage).
  if (!size.positive()) return 0;
  if (!output_drawable(size)) return -1;
  const int type = content_type_.load();  // one read for the program and its uniforms
  const int path = tone_path(type);
  // One program per tone path and one quad, kept across the frames of the caller's context.
  GRF::GPUDrawCall* call = texture_mode_objects_.call(path, _hdr_vertex_shader_src, rgb_2d_fragment_program(path));
  GRF::GPUCanvas canvas(canvas_param(size), output.get());
  canvas.add_draw_call(call);
  call->put_uniform_texture("inputImageTexture", input.get(), 0);
  call->put_uniform_mat4x4("texMat", frame_matrix(), true);
  call->put_uniform_mat4x4("videoCrop", video_crop(size.width, size.height, get_video_size()), true);
  update_hdr_drawcall(call, type);
  canvas.draw();
  count_frame();
  return 0;
}

}  // namespace nk_hdrkit
