// VezorerIrarCommon: the keying settings and the graph of render nodes that
// turns a video frame into a keyed picture (RGB with straight alpha).
//
// Threads: the settings (video size, shrink, key colour, automatic mode) are
// written by the application's threads and read whole by the GL thread at the
// next frame. init_render_nodes, process_render_nodes and uninit_render_nodes
// run on the thread whose GL context is current.
#ifndef NK_VLKIT_VEZORERIRARCOMMON_H
#define NK_VLKIT_VEZORERIRARCOMMON_H

#include <grf/GPUTexture.h>
#include <grf/GRFMatrix.h>
#include <grf/GRFRenderNode.h>
#include <grf/GRFSize.h>
#include <grf/GRFString.h>

#include <atomic>
#include <vector>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <grf/SharedValue.h>

#include <keyerkit/FineMatteEstimate.h>

namespace nk_vlkit {

enum RenderMode : int {
  RENDER_MODE_SURFACE = 0,  // OES input, final node draws into the current surface
  RENDER_MODE_TEXTURE = 1,  // 2D input, final node draws into the output texture
};

struct KeyColor {
  float rgba[4] = {0.0f, 1.0f, 0.0f, 1.0f};  // each in [0, 1]
};

struct KeyLiftGain {
  float lift = 0.0f;  // lower end of the matte window, as a fraction of gain
  float gain = 1.0f;  // normalised key strength at which a pixel is fully transparent
};

using VideoSize = GRF::GRFSize;

// Counter value that parks the automatic key colour (switched off, or a colour was set).
constexpr int kAutoCalculateOff = INT_MAX;

// Key window from a 100-bin histogram of normalised key strength: grows [lo, hi)
// from [45, 55) while the neighbouring bin stays below twice the middle mean.
void key_window_from_histogram(const int* bins, int* lo, int* hi);

class VezorerIrarCommon {
 public:
  // id: the instance id its log lines carry.
  explicit VezorerIrarCommon(int id);
  ~VezorerIrarCommon();
  VezorerIrarCommon(const VezorerIrarCommon&) = delete;
  VezorerIrarCommon& operator=(const VezorerIrarCommon&) = delete;

  // Settings, any thread.
  // The input video size when it can be a texture here (GRF::grf_check_size: not negative, within
  // GL_MAX_TEXTURE_SIZE and the arithmetic bounds; 0 = not set, placed as the output size): 0.
  // Otherwise -1, one log line naming `caller`, the previous size kept.
  int set_video_size(int width, int height, const char* caller = "set_video_size");
  void set_shrink(bool on) { shrink_.store(on); }
  void set_edge_blend(bool on) { edge_blend_.store(on); }
  void set_enable_blend(bool on) { enable_blend_.store(on); }
  // r, g, b, a in 0..255; switches the automatic key colour off.
  void set_key_color(float r, float g, float b, float a);
  void set_auto_calculate(bool on);
  // Fine-matte mode (off by default; off is the chain above, unchanged): automatic key from a
  // backdrop plate, no erosion of fractional alpha, noise removed only in solid regions, edge
  // colour unmixed from the backdrop. Takes effect at the next frame, which rebuilds the graph
  // on the GL thread. Shrink, edge blend and enable blend do not apply in this mode.
  void set_fine_matte(bool on) { fine_matte_.store(on); }
  bool get_fine_matte() const { return fine_matte_.load(); }
  // The fine-matte mode's latest automatic key (invalid until a frame was keyed in that mode).
  FineMatteEstimate get_fine_matte_estimate() const { return fine_estimate_.load(); }

  KeyColor get_key_color() const { return key_color_.load(); }
  KeyLiftGain get_key_lift_gain() const { return key_lift_gain_.load(); }
  VideoSize get_video_size() const { return video_size_.load(); }
  int get_auto_calculate_counter() const { return auto_calculate_counter_.load(); }

  // GL thread.
  int init_render_nodes(RenderMode mode, const std::shared_ptr<GRF::GPUTexture>& input, int width, int height);
  // Texture mode draws into `output` (held by the caller for the frame); -1 without one.
  int process_render_nodes(RenderMode mode, const std::shared_ptr<GRF::GPUTexture>& input, int width, int height,
                           const std::shared_ptr<GRF::GPUTexture>& output = nullptr);
  int uninit_render_nodes();

  // Automatic key colour. auto_calculate() tests and increments the counter in one step.
  bool auto_calculate();
  bool calculate_key_color_param(GRF::GRFRenderNode* node, int width, int height);
  void calculate_kl_kg_param(GRF::GRFRenderNode* node, int width, int height);

  // Graph access for the host, diagnostics and tests (null before init_render_nodes).
  GRF::GRFRenderNode* get_node(const char* name) const;
  GRF::GPUTexture* get_texture(const char* name) const;
  // Bytes of RGBA8 storage held by the graph's render targets (distinct textures).
  long long texture_bytes() const;

  static const GRF::GRFString _vl_vertex_shader_src;
  static const GRF::GRFString _vl_oes_fragment_shader_src;
  static const GRF::GRFString _vl_rgb_2d_fragment_shader_src;

 protected:
  void set_video_mat(const GRF::Matrix4x4<float>& m) { video_mat_.store(m); }

  int instance_id_;  // carried by the pipeline's log lines
  std::atomic<bool> nodes_initialised_{false};

 private:
  void run_estimate(RenderMode mode, GRF::GPUTexture* input, int width, int height);
  void set_video(GRF::GRFRenderNode* node, const VideoSize& size, const GRF::Matrix4x4<float>& m);
  // The video size the input nodes place: the set one, or the output size while none is set.
  VideoSize placed_video_size(int width, int height) const;
  std::shared_ptr<GRF::GRFRenderNode> node(const char* name) const;
  // Fine-matte graph (VezorerIrarFineMatte.cpp), GL thread.
  void init_fine_matte_nodes(RenderMode mode, int width, int height);
  int process_fine_matte(RenderMode mode, GRF::GPUTexture* input, int width, int height, int output_id);
  // Returns whether the frame gave a valid estimate.
  bool run_fine_matte_estimate(GRF::GPUTexture* input, int width, int height, bool still);
  // Reads the probe grid of the frame just drawn; true when the picture cut to a new scene.
  bool read_fine_matte_probe();

  GRF::SharedValue<VideoSize> video_size_;
  GRF::SharedValue<GRF::Matrix4x4<float>> video_mat_;
  GRF::SharedValue<KeyColor> key_color_;
  GRF::SharedValue<KeyLiftGain> key_lift_gain_;
  // Orders set_key_color against the estimate's stores, so that a colour set by the
  // application is never overwritten by an estimate that was already running.
  std::mutex key_mutex_;
  std::atomic<int> auto_calculate_counter_{0};
  std::atomic<bool> shrink_{true};
  std::atomic<bool> edge_blend_{false};
  std::atomic<bool> enable_blend_{true};
  std::atomic<bool> fine_matte_{false};
  // GL thread: the node the plain blend follows in the built graph (Step 1 or the vertical
  // erosion; null when the blend is in no chain).
  GRF::GRFRenderNode* blend_source_ = nullptr;
  bool fine_matte_built_ = false;       // GL thread: the graph in the tables is the fine-matte one
  long long fine_matte_frames_ = 0;     // GL thread: frames keyed since that graph was built
  FineMatteEstimate fine_gl_estimate_;  // GL thread: the estimate in use
  long long fine_since_estimate_ = 0;   // GL thread: frames since the last estimate
  bool fine_searching_ = true;          // GL thread: estimate every frame until a backdrop is found
  bool fine_last_found_ = false;        // GL thread: the last estimate found a backdrop (logged on change)
  std::vector<uint8_t> fine_probe_;     // GL thread: the last frame's probe grid
  std::vector<uint8_t> fine_probe_at_estimate_;
  bool fine_has_previous_ = false;  // GL thread: a frame was keyed in this graph (the temporal filter's)
  std::pair<int, int> fine_pair_size_{0, 0},
      fine_key_pair_size_{
          0, 0};  // GL thread: sizes of the target pairs  // GL thread: the probe grid of the last estimate's frame
  GRF::SharedValue<FineMatteEstimate> fine_estimate_;
  std::shared_ptr<GRF::GPUTexture> bg_texture_;
  std::map<GRF::GRFString, std::shared_ptr<GRF::GPUTexture>> textures_;
  std::map<GRF::GRFString, std::shared_ptr<GRF::GRFRenderNode>> nodes_;
};

}  // namespace nk_vlkit

#endif
