#include <upscalekit/SrRenderAndroid.h>

#include <grf/GRFJNIUtil.h>
#include <grf/GPUCanvas.h>
#include <grf/GPUDrawCall.h>
#include <grf/GPUVertexArray.h>
#include <grf/GRF2DCrop.h>
#include <grf/GRFLimits.h>
#include <grf/GRFLog.h>
#include <grf/GRFPlane.h>

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <chrono>
#include <cstdlib>

#include "SrEngineAndroid.h"

namespace nk_srkit {
namespace {

GRF::GPUCanvasParam canvas_param(int width, int height, unsigned int framebuffer = 0) {
  GRF::GPUCanvasParam p;
  p.width = width;
  p.height = height;
  p.clear_r = p.clear_g = p.clear_b = p.clear_a = 0.0f;
  p.framebuffer_id = framebuffer;
  return p;
}

GRF::Matrix4x4<float> vertical_flip() {
  GRF::Matrix4x4<float> m;
  m.set_scale(1.0f, -1.0f, 1.0f);
  return m;
}

GRF::Matrix4x4<float> stretch(int canvas_w, int canvas_h, int source_w, int source_h) {
  return GRF::GRF2DCrop(static_cast<float>(canvas_w), static_cast<float>(canvas_h))
      .crop(static_cast<float>(source_w), static_cast<float>(source_h), GRF::GRF_CROP_STRETCH);
}

// Draws `input` at video size into the offscreen target, flipped so that the read-back's first row
// is the picture's top row, and returns that read-back as packed RGB (null: no target, or no memory).
unsigned char* draw_and_read_back(SrFrameObjects* objects, GRF::GPUDrawCall* call, const char* sampler,
                                  GRF::GPUTexture* input, const GRF::Matrix4x4<float>& tex, int video_w, int video_h) {
  const unsigned int framebuffer = objects->offscreen_framebuffer(video_w, video_h);
  if (!framebuffer) return nullptr;
  GRF::GPUCanvas canvas(canvas_param(video_w, video_h, framebuffer), nullptr);
  canvas.add_draw_call(call);
  if (input) call->put_uniform_texture(sampler, input, 0);
  call->put_uniform_mat4x4("texMat", tex, true);
  call->put_uniform_mat4x4("videoCrop", vertical_flip(), true);
  canvas.draw();
  return SrRenderCommon::read_back_rgb(&canvas);
}

// True when the response holds a picture that a texture can take (else logged).
bool response_has_picture(const kop_videoenhance::SuperresolutionResponse* r) {
  if (GRF::grf_check_size("SrRender engine response", "picture", r->width, r->height, GRF::GRF_PICTURE_TEXTURE,
                          GRF::grf_query_gl_limits()) != 0)
    return false;
  const size_t need = static_cast<size_t>(r->width) * static_cast<size_t>(r->height) * 3;
  if (need == 0 || r->data.size() < need) {
    GRF_LOG("SrRender engine response %dx%d has no picture, skip\n", r->width, r->height);
    return false;
  }
  return true;
}

// Uploads the engine's picture (response_has_picture) and draws it stretched over `canvas`
// (flipped back upright). The offscreen pass has applied the input transform already, so the
// picture is sampled with the identity: every path applies the transform exactly once. False
// (nothing drawn) when GL refused the picture's storage.
bool draw_response(SrFrameObjects* objects, GRF::GPUCanvas* canvas, GRF::GPUDrawCall* call,
                   const kop_videoenhance::SuperresolutionResponse* r) {
  GRF::GPUTexture* picture = objects->upload_picture(r->data.data(), r->width, r->height);
  if (!picture) return false;
  SrRenderCommon::draw_picture(canvas, call, picture, r->width, r->height);
  return true;
}

bool same_size(const GRF::GRFSize& a, const GRF::GRFSize& b) { return a.width == b.width && a.height == b.height; }

}  // namespace

SrRenderAndroid::SrRenderAndroid(void* window, int texture_id, jobject callback)
    : GRF::GRFRenderHost(window, texture_id, callback, kSrKitClassPath, 0) {
  set_thread_name("SrRenderAndroid");
}

SrRenderAndroid::~SrRenderAndroid() {
  stop_render();  // the render thread and the worker use this object's state
  texture_mode_frames_.release();
  texture_mode_objects_.release();
  output_texture_.reset();
}

SrEngineCommon* SrRenderAndroid::create_worker(int width, int height) {
  return new SrEngineAndroid(get_callback(), width, height, cv_, mutex_);
}

void SrRenderAndroid::ensure_worker() {
  if (worker_.load(std::memory_order_seq_cst)) return;
  std::lock_guard<std::mutex> lock(mutex_);  // one worker, whichever drawing thread comes first
  if (worker_.load(std::memory_order_seq_cst)) return;
  const GRF::GRFSize video = video_size();
  SrEngineCommon* w = create_worker(video.width, video.height);
  w->start();
  worker_.store(w, std::memory_order_seq_cst);
}

int SrRenderAndroid::set_stop_flag() {
  GRF::GRFRenderHost::set_stop_flag();
  std::lock_guard<std::mutex> lock(mutex_);
  cv_.notify_all();
  return 0;
}

bool SrRenderAndroid::is_own_thread() const {
  if (is_current_thread()) return true;
  SrEngineCommon* w = worker_.load(std::memory_order_seq_cst);
  return w && w->is_current_thread();
}

void SrRenderAndroid::render() {
  const GRF::GRFSize video = video_size();
  const int video_w = video.width, video_h = video.height;
  if (video_w < 1 || video_h < 1) {
    GRF_LOG("SrRender input video size invalid, skip render\n");
    return;
  }
  GRF_LOG("SrRender Start\n");
  ensure_worker();
  GRF::GPUSurface* surface = open_window_surface();
  const std::shared_ptr<GRF::GPUTexture> oes = oes_texture();
  GRF::GPUVertexArray* plane = GRF::make_plane_vertex_array();
  auto* oes_call = new GRF::GPUDrawCall(_s_vertex_shader_src, _s_oes_header + _s_oes_fragment_shader_src);
  oes_call->set_vertex_array(plane);
  GRF::GPUDrawCall* call_2d = nullptr;  // the enhanced path's display pass, built at first use
  SrFrameObjects frames;                // the enhanced path's targets, kept across frames

  GRF::GRFSize out;
  while (wait_frame(&out)) {
    if (surface) make_current(surface);
    const GRF::Matrix4x4<float> tex = frame_matrix();
    const int out_w = out.width, out_h = out.height;
    SrEngineCommon* w = worker_.load(std::memory_order_seq_cst);
    bool drawn = false;

    if (enhance_wanted(w, video)) {
      std::unique_lock<std::mutex> lock(mutex_);
      const Offer offer = offer_frame(lock, w, video, true, [&] {
        return draw_and_read_back(&frames, oes_call, "inputImageTextureOES", oes.get(), tex, video_w, video_h);
      });
      if (offer == Offer::kStopped) {
        GRF_LOG("SrRender stoped! skip render processed frame\n");
        break;
      }
      if (offer == Offer::kResult) {
        if (!call_2d) {
          call_2d = new GRF::GPUDrawCall(_s_vertex_shader_src, _s_2d_header + _s_2d_fragment_shader_src);
          call_2d->set_vertex_array(plane);
        }
        const kop_videoenhance::SuperresolutionResponse* r = w->receive_frame();
        if (response_has_picture(r)) {
          GRF::GPUCanvas display(canvas_param(out_w, out_h), nullptr);
          drawn = draw_response(&frames, &display, call_2d, r);
        }
        collect_result(w);
      }
    }
    if (!drawn) {
      GRF::GPUCanvas display(canvas_param(out_w, out_h), nullptr);
      display.add_draw_call(oes_call);
      if (oes) oes_call->put_uniform_texture("inputImageTextureOES", oes.get(), 0);
      oes_call->put_uniform_mat4x4("texMat", tex, true);
      oes_call->put_uniform_mat4x4("videoCrop", stretch(out_w, out_h, video_w, video_h), true);
      display.draw();
    }
    if (present_frame()) srkit_notify_update_teximage();
  }

  frames.release();
  delete call_2d;
  delete oes_call;
  delete plane;
  close_window_surface();
  GRF_LOG("SrRender Stop\n");
}

int SrRenderAndroid::render_from_texid(GRF::Matrix4x4<float>& m) {
  const GRF::GRFSize video = video_size();
  const int video_w = video.width, video_h = video.height;
  if (video_w < 1 || video_h < 1) {
    GRF_LOG("SrRender input video size invalid, skip render\n");
    return -1;
  }
  // One texture-mode frame at a time, whatever thread calls.
  std::lock_guard<std::mutex> draw_lock(texture_draw_mutex());
  // Held for the whole frame: a concurrent replacement cannot free them under us.
  const std::shared_ptr<GRF::GPUTexture> input_texture = get_input_texture2D();
  const std::shared_ptr<GRF::GPUTexture> output = output_texture_.get();
  if (!input_texture) {
    GRF_LOG("SrRender input texture is null, skip render\n");
    return -1;
  }
  ensure_worker();
  set_frame_matrix(m);
  const GRF::Matrix4x4<float> tex = frame_matrix();
  const GRF::GRFSize out = get_size();
  const int out_w = out.width, out_h = out.height;
  // No output size yet: nothing is drawn (a canvas of it would strip the output texture's storage).
  if (!out.positive()) return 0;
  if (!output_drawable(out)) return -1;
  GLint bound_framebuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound_framebuffer);

  // One program and one quad for every frame of this context (a new context starts afresh).
  GRF::GPUDrawCall* call =
      texture_mode_objects_.call(0, _s_vertex_shader_src, _s_2d_header + _s_2d_fragment_shader_src);
  GRF::GPUTexture* input = input_texture.get();
  SrEngineCommon* w = worker_.load(std::memory_order_seq_cst);
  bool drawn = false;

  if (enhance_wanted(w, video)) {
    std::unique_lock<std::mutex> lock(mutex_);
    const Offer offer = offer_frame(lock, w, video, false, [&] {
      return draw_and_read_back(&texture_mode_frames_, call, "inputImageTexture", input, tex, video_w, video_h);
    });
    if (offer == Offer::kStopped || (offer == Offer::kResult && !output)) {
      GRF_LOG("srengine or target tex is destroyed, skip render processed frame\n");
      if (offer == Offer::kResult) collect_result(w);
      drawn = true;  // the processed frame is dropped
    } else if (offer == Offer::kResult) {
      const kop_videoenhance::SuperresolutionResponse* r = w->receive_frame();
      if (response_has_picture(r)) {
        // A picture of the output's size goes straight into the output texture where its storage
        // allows (the same pixels as the display pass, which is then a 1:1 copy).
        drawn = r->width == out_w && r->height == out_h &&
                texture_mode_frames_.write_picture(r->data.data(), r->width, r->height, output.get());
        if (drawn && !same_size(direct_write_logged_, out)) {
          direct_write_logged_ = out;
          GRF_LOG("SrRender %dx%d results are written straight into the output texture\n", out_w, out_h);
        }
        if (!drawn) {
          GRF::GPUCanvas display(canvas_param(out_w, out_h), output.get());
          drawn = draw_response(&texture_mode_frames_, &display, call, r);
        }
      }
      collect_result(w);
    }
  }
  if (!drawn) {
    const unsigned int fb = output ? 0u : static_cast<unsigned int>(bound_framebuffer);
    GRF::GPUCanvas display(canvas_param(out_w, out_h, fb), output.get());
    display.add_draw_call(call);
    call->put_uniform_texture("inputImageTexture", input, 0);
    call->put_uniform_mat4x4("texMat", tex, true);
    call->put_uniform_mat4x4("videoCrop", stretch(out_w, out_h, video_w, video_h), true);
    display.draw();
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(bound_framebuffer));
  count_frame();
  return 0;
}

bool SrRenderAndroid::enhance_wanted(SrEngineCommon* w, const GRF::GRFSize& video) {
  if (!is_enable_sr() || !w || !w->is_engine_inited()) return false;
  if (same_size(refused_size(), video)) return false;  // refused by the engine for good
  // The offscreen canvas at video size must fit this context: checked again here, since the
  // setter may have run before the GL limits were known.
  const GRF::GRFGLLimits gl = GRF::grf_query_gl_limits();
  if (GRF::grf_check_size(nullptr, nullptr, video.width, video.height, GRF::GRF_PICTURE_TARGET, gl) == 0) return true;
  if (!same_size(undrawable_video_logged_, video)) {
    undrawable_video_logged_ = video;
    GRF::grf_check_size("SrRender enhanced path off, frames drawn directly", "video size", video.width, video.height,
                        GRF::GRF_PICTURE_TARGET, gl);
  }
  return false;
}

template <class ReadBack>
SrRenderAndroid::Offer SrRenderAndroid::offer_frame(std::unique_lock<std::mutex>& lock, SrEngineCommon* w,
                                                    const GRF::GRFSize& video, bool surface, ReadBack read_back) {
  // w stays valid while worker_ holds it: stop_render deletes it only after clearing worker_ under
  // mutex_ and joining the render thread. A frame left with the worker when it goes is freed by
  // stop_render, after the joins.
  auto gone = [&] { return !worker_.load(std::memory_order_seq_cst) || (surface && is_stop_requested()); };
  if (gone()) return Offer::kStopped;
  if (sent_rgb_) {
    // An earlier frame is still the worker's (its wait timed out): no new frame until its result
    // is in, and no wait for it. A result that came late is not drawn.
    if (!w->should_render()) return Offer::kDirect;
    collect_result(w);
  }
  unsigned char* rgb = read_back();
  if (!rgb) return Offer::kDirect;
  sent_rgb_ = rgb;
  sent_size_ = video;
  w->send_frame(rgb, video.width, video.height, ENGINE_INPUT_PIXFMT_RGB24);
  const int timeout_ms = result_timeout_ms();
  const bool answered =
      cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return gone() || w->should_render(); });
  if (gone()) return Offer::kStopped;
  if (!answered) {
    if (!stall_logged_) {
      GRF_LOG("SrRender no result from the engine within %d ms: frames are drawn directly until it answers\n",
              timeout_ms);
      stall_logged_ = true;
    }
    return Offer::kDirect;
  }
  stall_logged_ = false;
  if (w->result_refused()) {
    collect_result(w);
    return Offer::kDirect;
  }
  return Offer::kResult;
}

void SrRenderAndroid::collect_result(SrEngineCommon* w) {
  if (w->result_refused() && !same_size(refused_size(), sent_size_)) {
    set_refused_size(sent_size_);
    GRF_LOG("SrRender the engine refuses %dx%d frames: they are drawn directly until the video size changes\n",
            sent_size_.width, sent_size_.height);
  }
  w->has_rendered();
  std::free(sent_rgb_);
  sent_rgb_ = nullptr;
}

int SrRenderAndroid::set_output_texid(int id) {
  if (id < 0) {
    GRF_LOG("Invalid output texid!\n");
    return -1;
  }
  output_texture_.wrap_2d(id);
  return 0;
}

void SrRenderAndroid::stop_render() {
  SrEngineCommon* w = worker_.load(std::memory_order_seq_cst);
  if (w) w->stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    worker_.store(nullptr, std::memory_order_seq_cst);
    cv_.notify_all();
  }
  GRF::GRFThread::stop();
  delete w;
  // Both threads have ended: a frame still marked as the worker's is free now.
  std::lock_guard<std::mutex> lock(mutex_);
  std::free(sent_rgb_);
  sent_rgb_ = nullptr;
}

void SrRenderAndroid::srkit_notify_update_teximage() { notify_java("nativeUpdateTexImage"); }

}  // namespace nk_srkit
