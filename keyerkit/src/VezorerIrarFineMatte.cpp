// The fine-matte graph of VezorerIrarCommon:
//
//   "greenRender" -> "fineMatteKey" -> "fineMatteCleanHori" -> "fineMatteCleanVert" (output)
//   "inputRender" -> "fineMatteStats", "fineMatteStatsBackdrop" (the automatic key's two grids,
//                    every kFineMatteEstimateInterval frames)
//
// The other nodes of the table exist (so that every name resolves) but are under no root that
// is initialised, and the default chain's per-frame steps do not run.
#include <grf/GRFLog.h>

#include <vector>

#include "GRFRenderNodeFineMatte.h"
#include "GRFRenderNodeVideo.h"
#include <keyerkit/VezorerIrarCommon.h>

namespace nk_vlkit {

namespace {

// Frames between two estimates of the backdrop (the first keyed frame always has one):
// about four a second at 30 frames per second.
constexpr long long kFineMatteEstimateInterval = 8;

void resize(GRF::GRFRenderNode* node, int width, int height) {
  if (node) node->set_canvas_width_height(width, height);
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
  nodes_["fineMatteStats"] = std::make_shared<GRFRenderNodeFineMatteStats>(false, gw, gh);
  nodes_["fineMatteStatsBackdrop"] = std::make_shared<GRFRenderNodeFineMatteStats>(true, gw, gh);
  nodes_["fineMatteKey"] = std::make_shared<GRFRenderNodeFineMatteKey>(w, h);
  nodes_["fineMatteCleanHori"] = std::make_shared<GRFRenderNodeFineMatteClean>(false, w, h);
  nodes_["fineMatteCleanVert"] = std::make_shared<GRFRenderNodeFineMatteClean>(true, w, h, final_target);

  GRF::GRFRenderNode* key = get_node("fineMatteKey");
  GRF::GRFRenderNode* clean_h = get_node("fineMatteCleanHori");
  get_node("inputRender")->append_node(get_node("fineMatteStats"));
  get_node("inputRender")->append_node(get_node("fineMatteStatsBackdrop"));
  get_node("greenRender")->append_node(key);
  key->append_node(clean_h);
  clean_h->append_node(get_node("fineMatteCleanVert"));
  key->add_input_texture("backdrop_plate", plate.get());
  key->add_input_texture("foreground_plate", fg_plate.get());
  get_node("inputRender")->init();
  get_node("greenRender")->init();
  fine_gl_estimate_ = FineMatteEstimate();
}

void VezorerIrarCommon::run_fine_matte_estimate(GRF::GPUTexture* input, int w, int h) {
  int gw = 1, gh = 1;
  fine_matte_grid_size(w, h, &gw, &gh);
  GRF::GRFRenderNode* input_render = get_node("inputRender");
  auto* stats = static_cast<GRFRenderNodeFineMatteStats*>(get_node("fineMatteStats"));
  auto* stats_bg = static_cast<GRFRenderNodeFineMatteStats*>(get_node("fineMatteStatsBackdrop"));
  set_video(input_render, placed_video_size(w, h), video_mat_.load());
  resize(input_render, w, h);
  input_render->add_input_texture("input_texture", input);
  for (GRFRenderNodeFineMatteStats* s : {stats, stats_bg}) {
    resize(s, gw, gh);
    s->set_source_size(w, h);
  }
  input_render->render();  // the frame, then its two grids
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
  if (e.valid != fine_gl_estimate_.valid || fine_matte_frames_ == 0) {
    if (e.valid)
      GRF_LOG("[%d] VezorerIrarCommon fine matte: backdrop [%f,%f,%f] over %d of %d cells, threshold %f\n",
              instance_id_, e.key[0], e.key[1], e.key[2], e.backdrop_cells, gw * gh, e.threshold);
    else
      GRF_LOG("[%d] VezorerIrarCommon fine matte: no backdrop found%s\n", instance_id_,
              fine_gl_estimate_.valid ? ", keeping the last one" : "");
  }
  // A frame without a visible backdrop (the subject fills it) keeps the last backdrop found.
  if (!e.valid && fine_gl_estimate_.valid) return;
  get_texture("fine_matte_plate")->set_data_RGBA(e.plate.data(), gw, gh);
  get_texture("fine_matte_fg_plate")->set_data_RGBA(e.fg_plate.data(), gw, gh);
  fine_gl_estimate_ = e;
  fine_estimate_.store(std::move(e));
}

int VezorerIrarCommon::process_fine_matte(RenderMode mode, GRF::GPUTexture* input, int w, int h, int out_id) {
  if (fine_matte_frames_ % kFineMatteEstimateInterval == 0) run_fine_matte_estimate(input, w, h);
  ++fine_matte_frames_;

  GRF::GRFRenderNode* green = get_node("greenRender");
  auto* key = static_cast<GRFRenderNodeFineMatteKey*>(get_node("fineMatteKey"));
  auto* clean_h = static_cast<GRFRenderNodeFineMatteClean*>(get_node("fineMatteCleanHori"));
  auto* clean_v = static_cast<GRFRenderNodeFineMatteClean*>(get_node("fineMatteCleanVert"));
  set_video(green, placed_video_size(w, h), video_mat_.load());
  for (GRF::GRFRenderNode* n : {green, static_cast<GRF::GRFRenderNode*>(key), static_cast<GRF::GRFRenderNode*>(clean_h),
                                static_cast<GRF::GRFRenderNode*>(clean_v)})
    resize(n, w, h);
  if (mode == RENDER_MODE_TEXTURE) clean_v->set_target_tex(out_id);
  key->set_screen(fine_gl_estimate_.screen);
  key->set_plate_size(fine_gl_estimate_.grid_w, fine_gl_estimate_.grid_h);
  clean_h->set_threshold(fine_gl_estimate_.threshold);
  clean_v->set_threshold(fine_gl_estimate_.threshold);
  // Resizing replaces the key's target texture: hand the present one over every frame.
  clean_v->add_input_texture("key_texture", key->get_target_texture());
  green->add_input_texture("input_texture", input);
  green->render();
  return 0;
}

}  // namespace nk_vlkit
