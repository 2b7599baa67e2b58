#include <tonekit/HdrRenderAndroid.h>

#include <grf/GPUCanvas.h>
#include <grf/GPUVertexArray.h>
#include <grf/GRF2DCrop.h>
#include <grf/GRFLimits.h>
#include <grf/GRFLog.h>
#include <grf/GRFPlane.h>

#include <GLES3/gl3.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace nk_hdrkit {

namespace {

const GRF::GRFHostNames kNames = {
    "com/norvik/cloud/hdrkit/HDRKit",  // java_class
    nullptr,                           // thread_name
    "HdrRenderAndroid",                // source
    "[%d] HdrRenderAndroid Start\n",   // start_log
    "[%d] HdrRender Stop\n",           // stop_log
    "draw_frame_from_texid",           // texture_draw
    nullptr,                           // no_input_log
};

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

// The peak pass's blocks from the bound framebuffer (kPeakMeterWidth x kPeakMeterHeight at the
// origin): their largest and mean maxRGB code go to the pipeline's meter.
void read_peak_blocks(HdrRenderCommon* pipeline) {
  constexpr int kBlocks = kPeakMeterWidth * kPeakMeterHeight;
  std::vector<uint8_t> px(kBlocks * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, kPeakMeterWidth, kPeakMeterHeight, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  double top = 0, sum = 0;
  for (int i = 0; i < kBlocks; ++i) {
    top = std::max(top, (px[i * 4] + px[i * 4 + 1] / 255.0) / 255.0);
    sum += (px[i * 4 + 2] + px[i * 4 + 3] / 255.0) / 255.0;
  }
  pipeline->add_measured_frame(top, sum / kBlocks);
}

// Draws the peak pass of `call` into the first kPeakMeterWidth x kPeakMeterHeight pixels of `target`
// (null: the current surface), where the tone pass draws over it next, and reads it back. The input
// is bound by set_input once the canvas (whose set-up binds the target texture) exists.
template <class SetInput>
void measure_peak(HdrRenderCommon* pipeline, GRF::GPUDrawCall* call, GRF::GPUTexture* target, SetInput&& set_input) {
  GRF::GPUCanvas canvas(canvas_param(GRF::GRFSize{kPeakMeterWidth, kPeakMeterHeight}), target);
  canvas.add_draw_call(call);
  set_input();
  call->put_uniform_mat4x4("videoCrop", GRF::Matrix4x4<float>(), true);
  const float step[2] = {1.0f / (kPeakMeterWidth * kPeakMeterTaps), 1.0f / (kPeakMeterHeight * kPeakMeterTaps)};
  call->put_uniform_floatvec2("peakStep", step);
  canvas.draw();
  read_peak_blocks(pipeline);
}

bool measurable(const GRF::GRFSize& size) { return size.width >= kPeakMeterWidth && size.height >= kPeakMeterHeight; }

}  // namespace

HdrRenderAndroid::HdrRenderAndroid(void* window, int input_texid, jobject callback, int id)
    : GRF::GRFRenderHost(window, input_texid, callback, kNames, id), HdrRenderCommon(id) {}

HdrRenderAndroid::~HdrRenderAndroid() {
  stop();
  texture_mode_objects_.release();
}

void HdrRenderAndroid::hdrkit_notify_update_teximage() { notify_java("nativeUpdateTexImage"); }

void HdrRenderAndroid::render_setup() { surface_quad_.reset(GRF::make_plane_vertex_array()); }

bool HdrRenderAndroid::draw_surface(const GRF::GRFSize& size) {
  const int type = content_type_.load();  // one read for the program and its uniforms
  const int path = tone_program(type);
  if (!surface_calls_[path]) {
    surface_calls_[path] = std::make_unique<GRF::GPUDrawCall>(_hdr_vertex_shader_src, oes_fragment_program_for(path));
    surface_calls_[path]->set_vertex_array(surface_quad_.get());
    surface_canvases_[path] = std::make_unique<GRF::GPUCanvas>(canvas_param(size), nullptr);
    surface_canvases_[path]->add_draw_call(surface_calls_[path].get());
  }
  GRF::GPUDrawCall* call = surface_calls_[path].get();
  const std::shared_ptr<GRF::GPUTexture> oes = oes_texture();
  if (measurable(size) && wants_peak_measurement(type)) {
    if (!surface_peak_call_) {
      surface_peak_call_ = std::make_unique<GRF::GPUDrawCall>(_hdr_vertex_shader_src, peak_fragment_program(true));
      surface_peak_call_->set_vertex_array(surface_quad_.get());
    }
    GRF::GPUDrawCall* peak = surface_peak_call_.get();
    measure_peak(this, peak, nullptr, [&] {
      if (oes) peak->put_uniform_texture("inputImageTextureOES", oes.get(), 0);
      peak->put_uniform_mat4x4("texMat", frame_matrix(), true);
    });
  }
  if (oes) call->put_uniform_texture("inputImageTextureOES", oes.get(), 0);
  call->put_uniform_mat4x4("texMat", frame_matrix(), true);
  call->put_uniform_mat4x4("videoCrop", video_crop(size.width, size.height, get_video_size()), true);
  update_hdr_drawcall(call, type);
  surface_canvases_[path]->set_param(canvas_param(size));
  surface_canvases_[path]->draw();
  return true;
}

void HdrRenderAndroid::after_present() { hdrkit_notify_update_teximage(); }

void HdrRenderAndroid::render_teardown() {
  for (int i = 0; i < kToneProgramCount; ++i) {
    surface_canvases_[i].reset();
    surface_calls_[i].reset();
  }
  surface_peak_call_.reset();
  surface_quad_.reset();
}

int HdrRenderAndroid::draw_texture(const GRF::GRFTextureFrame& frame) {
  const int type = content_type_.load();  // one read for the program and its uniforms
  const int path = tone_program(type);
  // One program per tone program and one quad, kept across the frames of the caller's context.
  if (measurable(frame.size) && wants_peak_measurement(type)) {
    GRF::GPUDrawCall* peak =
        texture_mode_objects_.call(kToneProgramCount, _hdr_vertex_shader_src, peak_fragment_program(false));
    measure_peak(this, peak, frame.output.get(), [&] {
      peak->put_uniform_texture("inputImageTexture", frame.input.get(), 0);
      peak->put_uniform_mat4x4("texMat", frame.matrix, true);
    });
  }
  GRF::GPUDrawCall* call = texture_mode_objects_.call(path, _hdr_vertex_shader_src, rgb_2d_fragment_program_for(path));
  GRF::GPUCanvas canvas(canvas_param(frame.size), frame.output.get());
  canvas.add_draw_call(call);
  call->put_uniform_texture("inputImageTexture", frame.input.get(), 0);
  call->put_uniform_mat4x4("texMat", frame.matrix, true);
  call->put_uniform_mat4x4("videoCrop", video_crop(frame.size.width, frame.size.height, get_video_size()), true);
  update_hdr_drawcall(call, type);
  canvas.draw();
  return 0;
}

}  // namespace nk_hdrkit
