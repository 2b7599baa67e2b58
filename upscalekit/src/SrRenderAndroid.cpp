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

const GRF::GRFHostNames kNames = {
    "com/norvik/cloud/srkit/SRKit",                   // java_class
    "SrRenderAndroid",                                // thread_name
    "SrRenderAndroid",                                // source
    "SrRender Start\n",                               // start_log (no instance id)
    "SrRender Stop\n",                                // stop_log
    "render_from_texid",                              // texture_draw
    "SrRender input texture is null, skip render\n",  // no_input_log
};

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

SrRenderAndroid::SrRenderAndroid(void* window, int texture_id, jobject callback, int id)
    : GRF::GRFRenderHost(window, texture_id, callback, kNames, id) {}

SrRenderAndroid::~SrRenderAndroid() {
  stop_render();  // the render thread and the worker use this object's state
  texture_mode_frames_.release();
  texture_mode_objects_.release();
}

SrEngineCommon* SrRenderAndroid::create_worker(int width, int height) {
  return new SrEngineAndroid(get_callback(), width, height, cv_, mutex_);
}

void SrRenderAndroid::ensure_worker() {
  if (worker_.load(std::memory_order_seq_cst)) return;
  std::lock_guard<std::mutex> lock(mutex_);  // one worker, whichever drawing thread comes first
  // None once stop_render has begun: it may already have looked for a worker to stop.
  if (worker_closed_ || worker_.load(std::memory_order_seq_cst)) return;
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

bool SrRenderAndroid::render_precondition() {
  render_video_ = video_size();
  if (render_video_.width < 1 || render_video_.height < 1) {
    GRF_LOG("SrRender input video size invalid, skip render\n");
    return false;
  }
  return true;
}

void SrRenderAndroid::render_setup() {
  ensure_worker();
  plane_ = GRF::make_plane_vertex_array();
  oes_call_ = new GRF::GPUDrawCall(_s_vertex_shader_src, _s_oes_header + _s_oes_fragment_shader_src);
  oes_call_->set_vertex_array(plane_);
}

bool SrRenderAndroid::draw_surface(const GRF::GRFSize& out) {
  const GRF::GRFSize video = render_video_;
  const std::shared_ptr<GRF::GPUTexture> oes = oes_texture();
  const GRF::Matrix4x4<float> tex = frame_matrix();
  SrEngineCommon* w = worker_.load(std::memory_order_seq_cst);
  bool drawn = false;

  if (enhance_wanted(w, video)) {
    std::unique_lock<std::mutex> lock(mutex_);
    const Offer offer = offer_frame(lock, w, video, true, [&] {
      return draw_and_read_back(&frames_, oes_call_, "inputImageTextureOES", oes.get(), tex, video.width, video.height);
    });
    if (offer == Offer::kStopped) {
      GRF_LOG("SrRender stoped! skip render processed frame\n");
      return false;
    }
    if (offer == Offer::kResult) {
      if (!call_2d_) {
        call_2d_ = new GRF::GPUDrawCall(_s_vertex_shader_src, _s_2d_header + _s_2d_fragment_shader_src);
        call_2d_->set_vertex_array(plane_);
      }
      const kop_videoenhance::SuperresolutionResponse* r = w->receive_frame();
      if (response_has_picture(r)) {
        GRF::GPUCanvas display(canvas_param(out.width, out.height), nullptr);
        drawn = draw_response(&frames_, &display, call_2d_, r);
      }
      collect_result(w);
    }
  }
  if (!drawn) {
    GRF::GPUCanvas display(canvas_param(out.width, out.height), nullptr);
    display.add_draw_call(oes_call_);
    if (oes) oes_call_->put_uniform_texture("inputImageTextureOES", oes.get(), 0);
    oes_call_->put_uniform_mat4x4("texMat", tex, true);
    oes_call_->put_uniform_mat4x4("videoCrop", stretch(out.width, out.height, video.width, video.height), true);
    display.draw();
  }
  return true;
}

void SrRenderAndroid::after_present() { srkit_notify_update_teximage(); }

void SrRenderAndroid::render_teardown() {
  frames_.release();
  delete call_2d_;
  delete oes_call_;
  delete plane_;
  call_2d_ = oes_call_ = nullptr;
  plane_ = nullptr;
}

bool SrRenderAndroid::texture_frame_precondition() {
  texture_video_ = video_size();
  if (texture_video_.width < 1 || texture_video_.height < 1) {
    GRF_LOG("SrRender input video size invalid, skip render\n");
    return false;
  }
  ensure_worker();
  return true;
}

int SrRenderAndroid::draw_texture(const GRF::GRFTextureFrame& frame) {
  const GRF::GRFSize video = texture_video_;
  const GRF::Matrix4x4<float>& tex = frame.matrix;
  const GRF::GRFSize out = frame.size;
  const std::shared_ptr<GRF::GPUTexture>& output = frame.output;
  GLint bound_framebuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound_framebuffer);

  // One program and one quad for every frame of this context (a new context starts afresh).
  GRF::GPUDrawCall* call =
      texture_mode_objects_.call(0, _s_vertex_shader_src, _s_2d_header + _s_2d_fragment_shader_src);
  GRF::GPUTexture* input = frame.input.get();
  SrEngineCommon* w = worker_.load(std::memory_order_seq_cst);
  bool drawn = false;

  if (enhance_wanted(w, video)) {
    std::unique_lock<std::mutex> lock(mutex_);
    const Offer offer = offer_frame(lock, w, video, false, [&] {
      return draw_and_read_back(&texture_mode_frames_, call, "inputImageTexture", input, tex, video.width,
                                video.height);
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
        drawn = r->width == out.width && r->height == out.height &&
                texture_mode_frames_.write_picture(r->data.data(), r->width, r->height, output.get());
        if (drawn && !same_size(direct_write_logged_, out)) {
          direct_write_logged_ = out;
          GRF_LOG("SrRender %dx%d results are written straight into the output texture\n", out.width, out.height);
        }
        if (!drawn) {
          GRF::GPUCanvas display(canvas_param(out.width, out.height), output.get());
          drawn = draw_response(&texture_mode_frames_, &display, call, r);
        }
      }
      collect_result(w);
    }
  }
  if (!drawn) {
    const unsigned int fb = output ? 0u : static_cast<unsigned int>(bound_framebuffer);
    GRF::GPUCanvas display(canvas_param(out.width, out.height, fb), output.get());
    display.add_draw_call(call);
    call->put_uniform_texture("inputImageTexture", input, 0);
    call->put_uniform_mat4x4("texMat", tex, true);
    call->put_uniform_mat4x4("videoCrop", stretch(out.width, out.height, video.width, video.height), true);
    display.draw();
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(bound_framebuffer));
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
  // w stays valid while worker_ holds it: stop_render deletes it (or leaves it) only after clearing
  // worker_ under mutex_ and joining the render thread. A frame left with the worker when it goes
  // becomes the worker's (SrEngineCommon::own_frame).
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

void SrRenderAndroid::stop_render() {
  SrEngineCommon* w = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    worker_closed_ = true;
    w = worker_.load(std::memory_order_seq_cst);
  }
  // The worker ends first (its engine released), within the bound; then the drawing thread lets go
  // of it, and the frame still marked as the worker's goes with the worker.
  auto let_go = [this, w] {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      worker_.store(nullptr, std::memory_order_seq_cst);
      cv_.notify_all();
    }
    GRF::GRFThread::stop();
    std::lock_guard<std::mutex> lock(mutex_);
    if (w) {
      w->own_frame(sent_rgb_);
    } else {
      std::free(sent_rgb_);
    }
    sent_rgb_ = nullptr;
  };
  if (!w) {
    let_go();
  } else if (w->stop_or_leave(kWorkerStopTimeoutMs, let_go)) {
    delete w;
  }
}

void SrRenderAndroid::srkit_notify_update_teximage() { notify_java("nativeUpdateTexImage"); }

}  // namespace nk_srkit
