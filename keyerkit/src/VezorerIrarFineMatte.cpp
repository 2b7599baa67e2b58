// The fine-matte graph of VezorerIrarCommon:
//
//   "greenRender" (the frame), then "fineMatteProbe" over it (a coarse mean grid of every frame:
//                 cuts and stillness)
//   "fineMatteKey" -> "fineMatteCleanHori" -> "fineMatteCleanVert" (output), over the frame
//   "inputRender" -> "fineMatteStats", "fineMatteStatsBackdrop" (the frame and the automatic key's two
//                 grids, instead of greenRender on a frame whose estimate is due; on a cut the
//                 grids are drawn over greenRender's picture)
//
// The estimate runs on every frame until it finds a backdrop (a black first frame, a subject
// filling the picture, the empty texture of a surface-mode start), then every
// kFineMatteEstimateInterval frames, and at once on the frame of a scene cut (until the new
// scene shows a backdrop). A refresh over a still picture is averaged with the plates in use, so
// that sensor noise does not step the matte at every refresh, and the keyer keeps part of the
// previous frame's result wherever the picture is still (greenRender and fineMatteKey draw into
// two targets each in turn, "fine_matte_frame_0/1" and "fine_matte_key_0/1").
//
// The other nodes of the table exist (so that every name resolves) but are under no root that
// is initialised, and the default chain's per-frame steps do not run.
#include <grf/GPUCanvas.h>
#include <grf/GRFLog.h>

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "GRFRenderNodeFineMatte.h"
#include "GRFRenderNodeVideo.h"
#include <keyerkit/VezorerIrarCommon.h>

namespace nk_vlkit {

namespace {

// Frames between two estimates of the backdrop once one is found: about four a second at 30
// frames per second.
constexpr long long kFineMatteEstimateInterval = 8;
// Probe: cells across the picture's width (rows in proportion).
constexpr int kProbeColumns = 16;
// A cut: at least this share of the probe's cells changed by more than kCutStep in a channel.
constexpr float kCutShare = 0.3f;
constexpr int kCutStep = 24;
// Still: the probe's mean absolute change since the last estimate, in 8-bit steps per channel.
constexpr float kStillStep = 1.5f;
// Weight of a refresh over a still picture (the rest is the plates in use).
constexpr float kStillRefreshWeight = 0.25f;

// Temporal filter: the share of the previous frame's result kept where the picture is still,
// and the colour change (largest channel) from which a pixel starts to count as moving, in
// units of the backdrop's per-channel noise (at least kStillFloor); fully moving at kMovingOver
// times that.
constexpr float kHistoryWeight = 0.9f;
constexpr float kStillNoise = 4.0f;
constexpr float kStillFloor = 0.02f;
constexpr float kMovingOver = 2.5f;

// Targets the next pass reads 1:1 at texel centres: nearest filtering gives the same texel and is
// the cheaper lookup.
void sample_nearest(GRF::GPUTexture* texture) {
  if (!texture || texture->is_borrowed()) return;
  texture->bind_texture();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// A pair of targets of the canvas size (the frame's, or the key's), allocated when the size
// changes; true when they were (there is no previous frame in them then).
bool ensure_pair(std::map<GRF::GRFString, std::shared_ptr<GRF::GPUTexture>>* textures, const char* a, const char* b,
                 int w, int h, std::pair<int, int>* size) {
  if ((*textures)[a] && (*textures)[b] && *size == std::make_pair(w, h)) return false;
  for (const char* name : {a, b}) {
    auto t = std::make_shared<GRF::GPUTexture>(GRF::GPU_TEXTURE_2D, -1);
    t->set_data_RGBA(nullptr, w, h);
    sample_nearest(t.get());
    (*textures)[name] = t;
  }
  *size = {w, h};
  return true;
}

void probe_size(int w, int h, int* pw, int* ph) {
  *pw = std::max(1, std::min(kProbeColumns, w));
  *ph = std::max(1, std::min(h, static_cast<int>(std::lround(static_cast<double>(*pw) * h / std::max(1, w)))));
}

// Mean absolute change per channel between two probe grids, in 8-bit steps, and the share of
// cells with a channel changed by more than kCutStep.
void probe_change(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, float* mean, float* cut_share) {
  *mean = 0;
  *cut_share = 0;
  if (a.size() != b.size() || a.empty()) {
    *mean = 255;
    *cut_share = 1;
    return;
  }
  const size_t cells = a.size() / 4;
  long long sum = 0, changed = 0;
  for (size_t i = 0; i < cells; ++i) {
    int worst = 0;
    for (int k = 0; k < 3; ++k) {
      const int d = std::abs(a[i * 4 + k] - b[i * 4 + k]);
      sum += d;
      worst = std::max(worst, d);
    }
    if (worst > kCutStep) ++changed;
  }
  *mean = static_cast<float>(sum) / static_cast<float>(cells * 3);
  *cut_share = static_cast<float>(changed) / static_cast<float>(cells);
}

void resize(GRF::GRFRenderNode* node, int width, int height) {
  if (node) node->set_canvas_width_height(width, height);
}

// The keyer's second output (draw buffer 1): `frame`, or none.
void attach_frame_output(GRF::GRFRenderNode* key, GRF::GPUTexture* frame) {
  if (!key->get_canvas()) return;
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  glBindFramebuffer(GL_FRAMEBUFFER, key->get_canvas()->get_fbo_id());
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, frame ? frame->get_texture_id() : 0, 0);
  const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, static_cast<GLenum>(frame ? GL_COLOR_ATTACHMENT1 : GL_NONE)};
  glDrawBuffers(2, buffers);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(bound));
}

}  // namespace

void VezorerIrarCommon::init_fine_matte_nodes(RenderMode mode, int w, int h) {
  const GRF::GRFRenderNodeTarget final_target =
      mode == RENDER_MODE_SURFACE ? GRF::GRF_RENDER_NODE_TARGET_SCREEN : GRF::GRF_RENDER_NODE_TARGET_TEXTURE;
  int gw = 1, gh = 1;
  fine_matte_grid_size(w, h, &gw, &gh);
  auto plate = std::make_shared<GRF::GPUTexture>(GRF::GPU_TEXTURE_2D, -1);
  unsigned char green[4] = {0, 255, 0, 0};
  plate->set_data_RGBA(green, 1, 1);
  textures_["fine_matte_plate"] = plate;
  auto fg_plate = std::make_shared<GRF::GPUTexture>(GRF::GPU_TEXTURE_2D, -1);
  fg_plate->set_data_RGBA(green, 1, 1);
  textures_["fine_matte_fg_plate"] = fg_plate;
  int pw = 1, ph = 1;
  probe_size(w, h, &pw, &ph);
  if (mode == RENDER_MODE_TEXTURE)
    nodes_["fineMatteProbe"] = std::make_shared<GRFRenderNodeFineMatteProbe>(pw, ph);
  else
    nodes_["fineMatteProbe"] = std::make_shared<GRFRenderNodeFineMatteStats>(false, pw, ph);
  nodes_["fineMatteStats"] = std::make_shared<GRFRenderNodeFineMatteStats>(false, gw, gh);
  nodes_["fineMatteStatsBackdrop"] = std::make_shared<GRFRenderNodeFineMatteStats>(true, gw, gh);
  nodes_["fineMatteKey"] = std::make_shared<GRFRenderNodeFineMatteKey>(w, h);
  nodes_["fineMatteCleanHori"] = std::make_shared<GRFRenderNodeFineMatteClean>(false, w, h);
  nodes_["fineMatteCleanVert"] = std::make_shared<GRFRenderNodeFineMatteClean>(true, w, h, final_target);

  GRF::GRFRenderNode* key = get_node("fineMatteKey");
  GRF::GRFRenderNode* clean_h = get_node("fineMatteCleanHori");
  get_node("inputRender")->append_node(get_node("fineMatteStats"));
  get_node("inputRender")->append_node(get_node("fineMatteStatsBackdrop"));
  key->append_node(clean_h);
  clean_h->append_node(get_node("fineMatteCleanVert"));
  key->add_input_texture("backdrop_plate", plate.get());
  key->add_input_texture("foreground_plate", fg_plate.get());
  get_node("inputRender")->init();
  get_node("greenRender")->init();
  get_node("fineMatteProbe")->init();
  key->init();
  fine_gl_estimate_ = FineMatteEstimate();
  fine_since_estimate_ = 0;
  fine_searching_ = true;
  fine_last_found_ = false;
  fine_probe_.clear();
  fine_probe_at_estimate_.clear();
  fine_has_previous_ = false;
  fine_pair_size_ = fine_key_pair_size_ = {0, 0};
}

bool VezorerIrarCommon::read_fine_matte_probe() {
  GRF::GRFRenderNode* probe = get_node("fineMatteProbe");
  const int pw = probe->get_width(), ph = probe->get_height();
  std::vector<uint8_t> grid(static_cast<size_t>(pw) * ph * 4);
  probe->read_pixel_rgba(0, 0, pw, ph, grid.data());
  float mean = 0, share = 0;
  probe_change(fine_probe_, grid, &mean, &share);
  const bool cut = !fine_probe_.empty() && share >= kCutShare;
  fine_probe_ = std::move(grid);
  return cut;
}

bool VezorerIrarCommon::run_fine_matte_estimate(GRF::GPUTexture* frame, int w, int h, bool still) {
  int gw = 1, gh = 1;
  fine_matte_grid_size(w, h, &gw, &gh);
  auto* stats = static_cast<GRFRenderNodeFineMatteStats*>(get_node("fineMatteStats"));
  auto* stats_bg = static_cast<GRFRenderNodeFineMatteStats*>(get_node("fineMatteStatsBackdrop"));
  for (GRFRenderNodeFineMatteStats* s : {stats, stats_bg}) {
    resize(s, gw, gh);
    s->set_source_size(w, h);
    if (frame) {  // the frame was drawn by greenRender: the grids of its picture
      s->add_input_texture("input_texture", frame);
      s->render();
    }
  }
  std::vector<unsigned char> grid(static_cast<size_t>(gw) * gh * 4), grid_bg(grid.size());
  stats->read_pixel_rgba(0, 0, gw, gh, grid.data());
  stats_bg->read_pixel_rgba(0, 0, gw, gh, grid_bg.data());

  // A colour given by the application (the automatic key colour parked) is the key hue to
  // look near; otherwise the backdrop is searched for among green and blue.
  KeyColor prior;
  bool use_prior = false;
  {
    std::lock_guard<std::mutex> lock(key_mutex_);
    if (auto_calculate_counter_.load() == kAutoCalculateOff) {
      prior = key_color_.load();
      use_prior = true;
    }
  }
  FineMatteEstimate e = estimate_fine_matte(grid.data(), grid_bg.data(), gw, gh, use_prior ? prior.rgba : nullptr);
  if (e.valid != fine_last_found_ || fine_matte_frames_ == 0) {
    if (e.valid)
      GRF_LOG("[%d] VezorerIrarCommon fine matte: backdrop [%f,%f,%f] over %d of %d cells, threshold %f\n",
              instance_id_, e.key[0], e.key[1], e.key[2], e.backdrop_cells, gw * gh, e.threshold);
    else
      GRF_LOG("[%d] VezorerIrarCommon fine matte: no backdrop found%s\n", instance_id_,
              fine_gl_estimate_.valid ? ", keeping the last one" : "");
  }
  fine_last_found_ = e.valid;
  // A frame without a visible backdrop (the subject fills it) keeps the last backdrop found.
  if (!e.valid && fine_gl_estimate_.valid) return false;
  if (still && e.valid && fine_gl_estimate_.valid)
    e = blend_fine_matte_estimates(fine_gl_estimate_, e, kStillRefreshWeight);
  get_texture("fine_matte_plate")->set_data_RGBA(e.plate.data(), gw, gh);
  get_texture("fine_matte_fg_plate")->set_data_RGBA(e.fg_plate.data(), gw, gh);
  fine_gl_estimate_ = e;
  const bool valid = e.valid;
  fine_estimate_.store(std::move(e));
  return valid;
}

int VezorerIrarCommon::process_fine_matte(RenderMode mode, GRF::GPUTexture* input, int w, int h, int out_id) {
  GRF::GRFRenderNode* green = get_node("greenRender");
  GRF::GRFRenderNode* input_render = get_node("inputRender");
  GRF::GRFRenderNode* probe = get_node("fineMatteProbe");
  // Two targets each for the placed frame and the key's result, in turn: the key reads the
  // previous frame's pair (the temporal filter).
  bool fresh = ensure_pair(&textures_, "fine_matte_frame_0", "fine_matte_frame_1", w, h, &fine_pair_size_);
  fresh = ensure_pair(&textures_, "fine_matte_key_0", "fine_matte_key_1", w, h, &fine_key_pair_size_) || fresh;
  const bool odd = (fine_matte_frames_ & 1) != 0;
  GRF::GPUTexture* frame_now = get_texture(odd ? "fine_matte_frame_1" : "fine_matte_frame_0");
  GRF::GPUTexture* frame_before = get_texture(odd ? "fine_matte_frame_0" : "fine_matte_frame_1");
  GRF::GPUTexture* key_now = get_texture(odd ? "fine_matte_key_1" : "fine_matte_key_0");
  GRF::GPUTexture* key_before = get_texture(odd ? "fine_matte_key_0" : "fine_matte_key_1");
  auto* key = static_cast<GRFRenderNodeFineMatteKey*>(get_node("fineMatteKey"));
  auto* clean_h = static_cast<GRFRenderNodeFineMatteClean*>(get_node("fineMatteCleanHori"));
  auto* clean_v = static_cast<GRFRenderNodeFineMatteClean*>(get_node("fineMatteCleanVert"));
  for (GRF::GRFRenderNode* n : {static_cast<GRF::GRFRenderNode*>(key), static_cast<GRF::GRFRenderNode*>(clean_h),
                                static_cast<GRF::GRFRenderNode*>(clean_v)})
    resize(n, w, h);
  key->set_target_tex(static_cast<int>(key_now->get_texture_id()));

  // The frame is drawn once: by inputRender with the estimate's grids when an estimate is due,
  // otherwise by greenRender. In texture mode the keyer reads the input through the video pass's
  // placement and writes the frame beside its result, so that a frame without an estimate (or a
  // cut) has no video pass; the probe reads the input the same way. In surface mode the frame is
  // drawn first and the probe and the keyer read it.
  const bool placed_input = mode == RENDER_MODE_TEXTURE;
  FineMattePlacement placement;
  placement.placed = placed_input;
  if (placed_input) {
    const VideoSize size = placed_video_size(w, h);
    placement.video_width = size.width;
    placement.video_height = size.height;
    placement.matrix = video_mat_.load();
  }
  const bool due = fine_searching_ || fine_since_estimate_ >= kFineMatteEstimateInterval;
  auto draw_frame = [&](GRF::GRFRenderNode* video) {
    set_video(video, placed_video_size(w, h), video_mat_.load());
    resize(video, w, h);
    video->set_target_tex(static_cast<int>(frame_now->get_texture_id()));
    video->add_input_texture("input_texture", input);
    video->render();
  };
  if (due) {
    int gw = 1, gh = 1;
    fine_matte_grid_size(w, h, &gw, &gh);
    for (const char* name : {"fineMatteStats", "fineMatteStatsBackdrop"}) {
      auto* s = static_cast<GRFRenderNodeFineMatteStats*>(get_node(name));
      resize(s, gw, gh);
      s->set_source_size(w, h);
    }
  }
  if (due || !placed_input) draw_frame(due ? input_render : green);
  int pw = 1, ph = 1;
  probe_size(w, h, &pw, &ph);
  resize(probe, pw, ph);
  if (placed_input) {
    auto* p = static_cast<GRFRenderNodeFineMatteProbe*>(probe);
    p->set_source_size(w, h);
    p->set_input_placement(placement);
    p->add_input_texture("input_texture", input);
  } else {
    auto* p = static_cast<GRFRenderNodeFineMatteStats*>(probe);
    p->set_source_size(w, h);
    p->add_input_texture("input_texture", frame_now);
  }
  probe->render();

  const bool cut = read_fine_matte_probe();
  if (cut) {
    GRF_LOG("[%d] VezorerIrarCommon fine matte: scene cut at frame %lld\n", instance_id_, fine_matte_frames_);
    fine_searching_ = true;
  }
  if (due || cut) {
    if (!due && placed_input) draw_frame(green);  // the grids of a cut are drawn over the frame
    float mean = 0, share = 0;
    probe_change(fine_probe_at_estimate_, fine_probe_, &mean, &share);
    const bool found = run_fine_matte_estimate(due ? nullptr : frame_now, w, h, !cut && mean <= kStillStep);
    fine_since_estimate_ = 0;
    fine_probe_at_estimate_ = fine_probe_;
    if (found) fine_searching_ = false;
  }
  ++fine_since_estimate_;
  ++fine_matte_frames_;

  if (mode == RENDER_MODE_TEXTURE) clean_v->set_target_tex(out_id);
  key->set_screen(fine_gl_estimate_.screen);
  key->set_plate_size(fine_gl_estimate_.grid_w, fine_gl_estimate_.grid_h);
  clean_h->set_threshold(fine_gl_estimate_.threshold);
  clean_v->set_threshold(fine_gl_estimate_.threshold);
  // Resizing replaces the key's target texture: hand the present one over every frame.
  key->add_input_texture("input_texture", placed_input ? input : frame_now);
  key->set_input_placement(placement);
  // The keyer writes the frame unless a video pass drew it for this frame's estimate.
  attach_frame_output(key, placed_input && !due && !cut ? frame_now : nullptr);
  sample_nearest(clean_h->get_target_texture());
  key->add_input_texture("previous_input", frame_before);
  key->add_input_texture("previous_key", key_before);
  const bool history = fine_has_previous_ && !fresh && !cut;
  const float still = std::max(kStillFloor, kStillNoise * fine_gl_estimate_.noise / 1.4f);
  key->set_history(history ? kHistoryWeight : 0.0f, still, kMovingOver * still);
  fine_has_previous_ = true;
  clean_v->add_input_texture("key_texture", key->get_target_texture());
  key->render();
  return 0;
}

}  // namespace nk_vlkit
