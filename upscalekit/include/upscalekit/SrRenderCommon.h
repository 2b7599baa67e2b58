// SrRenderCommon: the state a super-resolution render host shares between the controlling (Java)
// threads, the drawing thread and the enhancement worker, plus the kit's shaders and the read-back.
//
// Written by Java threads: video size, enable flag (the input transform and the frame flag are
// the render-host base's). The mutex and condition variable hand one frame at a time between the drawing thread
// and the worker (the worker holds references to both).
#ifndef NK_SRKIT_SRRENDERCOMMON_H
#define NK_SRKIT_SRRENDERCOMMON_H

#include <grf/GRFMatrix.h>
#include <grf/GRFSize.h>
#include <grf/GRFString.h>
#include <grf/SharedValue.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <upscalekit/SrEngineCommon.h>

namespace GRF {
class GPUCanvas;
class GPUDrawCall;
class GPUTexture;
}  // namespace GRF

namespace nk_srkit {

class SrRenderCommon {
 public:
  SrRenderCommon();
  // Stops and deletes a worker that is still present.
  virtual ~SrRenderCommon();
  SrRenderCommon(const SrRenderCommon&) = delete;
  SrRenderCommon& operator=(const SrRenderCommon&) = delete;

  virtual void stop_render() = 0;

  // Input video size in pixels (published as one value; -1 x -1 until set). The enhanced path draws
  // the video at this size offscreen and reads it back, so a size that cannot be drawn into
  // (GRF::grf_check_size as a target: negative, above the GL limits or the arithmetic bounds) is
  // refused: -1, one log line naming `caller`, the previous size kept. A side of 0 is accepted (no
  // valid size: frames are skipped). A new size lifts an engine refusal of the old one.
  int set_video_size(int width, int height, const char* caller = "set_video_size");
  GRF::GRFSize video_size() const { return video_size_.load(); }
  int video_width() const { return video_size().width; }
  int video_height() const { return video_size().height; }
  void set_enable_sr(bool enable);
  bool is_enable_sr() const { return enable_sr_.load(std::memory_order_seq_cst); }
  SrEngineCommon* worker() const { return worker_.load(std::memory_order_seq_cst); }

  // The longest a drawing thread waits for the worker's result of one frame before it draws the
  // frame directly (the frame stays the worker's until its result arrives). Any thread; > 0.
  static constexpr int kResultTimeoutMs = 500;
  void set_result_timeout_ms(int ms) { result_timeout_ms_.store(ms > 0 ? ms : kResultTimeoutMs); }
  int result_timeout_ms() const { return result_timeout_ms_.load(); }
  // The longest stop_render waits for the worker to end (the engine's call in progress included)
  // before it leaves the worker running on its own (SrEngineCommon::stop_or_leave).
  static constexpr int kWorkerStopTimeoutMs = 1000;
  // The video size the engine refused for good (0 x 0: none): its frames take the direct path.
  GRF::GRFSize refused_size() const { return refused_size_.load(); }

  // Reads `canvas`'s whole viewport back (RGBA, rows bottom-up as GL gives them) and converts it
  // to packed RGB; malloc()ed, the caller free()s it. Null for a viewport outside the size limits
  // (GRF::grf_check_size) or when memory runs out. Render thread, canvas just drawn.
  static unsigned char* read_back_rgb(GRF::GPUCanvas* canvas);
  // The display pass: draws `picture` (width x height, first row at t = 0) with `call` (the 2D
  // program) stretched over `canvas`, flipped upright, sampled with the identity transform.
  static void draw_picture(GRF::GPUCanvas* canvas, GRF::GPUDrawCall* call, GRF::GPUTexture* picture, int width,
                           int height);

  static const GRF::GRFString _s_vertex_shader_src;        // complete, with its header
  static const GRF::GRFString _s_oes_fragment_shader_src;  // body; put _s_oes_header in front
  static const GRF::GRFString _s_2d_fragment_shader_src;   // body; put _s_2d_header in front
  static const GRF::GRFString _s_oes_header;
  static const GRF::GRFString _s_2d_header;

 protected:
  // Owned; cleared under mutex_ by stop_render, which deletes it or leaves it to delete itself.
  std::atomic<SrEngineCommon*> worker_{nullptr};
  // Drawing thread: records that the engine refused frames of `size` for good.
  void set_refused_size(const GRF::GRFSize& size) { refused_size_.store(size); }

  GRF::SharedValue<GRF::GRFSize> video_size_{GRF::GRFSize{-1, -1}};
  GRF::SharedValue<GRF::GRFSize> refused_size_;
  std::atomic<int> result_timeout_ms_{kResultTimeoutMs};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<bool> enable_sr_{true};
};

}  // namespace nk_srkit

#endif
