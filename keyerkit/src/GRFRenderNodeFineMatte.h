// The fine-matte passes: a statistics grid for the automatic key, the keyer proper and a
// two-pass clean-up that removes isolated noise in solid regions and leaves fractional alpha
// (hair, veils, motion blur) alone. Colours are in [0, 1]; the keyed picture carries straight
// alpha. Setters only store values (they take effect at the next update); everything else runs
// on the render thread.
//
// Keyer, per pixel, with C the frame's colour, B the backdrop behind it (the four nearest cells
// of the backdrop plate, weighted bilinearly and by exp(-|C - cell|^2 / (2 0.08^2)) + 0.001, so
// that a sharp step of the backdrop stays sharp), (P, s) the
// foreground plate's colour and solidity there and d(x) = x[primary] - max(x[other]) the screen
// difference:
//   r = 1 - d(C) / max(d(B), 0.05)                  screen-difference matte (exact when d(F) = 0)
//   p = (C - B).(P - B) / max(|P - B|^2, 1e-4)      position on the backdrop-foreground line
//   e = |(C - B) - p (P - B)|                       distance from that line
//   l = (1 - smoothstep(t, 2 t, e)) smoothstep(0.02, 0.05, |P - B|^2), t = 0.02 + 0.08 |C - B|
//   a = max(clamp(mix(r, p, (1 - s) l), 0, 1), clamp(s l p, 0, 1))
//   F = clamp((C - (1 - a) B) / max(a, 1/255), 0, 1)
//   F[primary] -= min(max(F[primary] - max(F[other]), 0), max(1 - a, 1 - s) max(d(B), 0))
//                                                   spill, up to the cast the backdrop gives there
// With the previous frame's input C' and result (F', a') and a history weight h > 0:
//   k = h (1 - smoothstep(lo, hi, max|C - C'|)),  a = mix(a, a', k),  F = mix(F, F', k)
// Clean-up with the estimate's threshold t, over the raw matte a, with soft counts and
// comparisons (a matte that moves a little moves the result a little, no flip with the noise);
// ramp(x, e0, e1) = clamp((x - e0) / (e1 - e0), 0, 1):
//   lo = sum of ramp(a, kCountFrom t, kCountTo t) and hi the same of 1 - a, over the 3 x 3
//   neighbourhood; m = mean of a over 5 x 5; few(n) = 1 - ramp(n, kFewFrom, kFewTo);
//   under(x) = 1 - ramp(x, kMeanFrom t, kMeanTo t);
//   z = few(lo) under(m), o = few(hi) under(1 - m);
//   a -> mix(mix(a smoothstep(kFaintFrom t, kFaintTo t, a), 0, z), 1, o)
//   (isolated noise in the solid background goes to 0 and in the solid foreground to 1, values
//   far under the noise fade out smoothly); the colour is scaled by min(code / kFullColourAlpha,
//   1), code the 8-bit alpha: 0 under alpha 0, fading to 0 with alpha under 4 codes (clean
//   premultiplied use).
// Taps outside the picture repeat the edge texel.
#ifndef NK_VLKIT_GRFRENDERNODEFINEMATTE_H
#define NK_VLKIT_GRFRENDERNODEFINEMATTE_H

#include <grf/GRFMatrix.h>

#include "GRFRenderNodeColorKey.h"

namespace nk_vlkit {

// How a pass reads its "input_texture": as the frame drawn by the video pass (texel for pixel), or
// as the application's input placed as the video pass places it (video size fitted in the centre,
// the frame matrix applied; outside it the video pass's clear colour), each colour in 8 bits as the
// video pass writes it.
struct FineMattePlacement {
  bool placed = false;
  int video_width = 0;
  int video_height = 0;
  GRF::Matrix4x4<float> matrix;
};

// Statistics grid: the canvas is the grid (one pixel per cell); each cell covers
// source / grid pixels of "input_texture", sampled at taps x taps texels spread over it. Mean
// variant: rgb = mean colour, alpha = 4 x mean over 8 horizontal neighbour pairs of the mean
// absolute channel difference (sensor noise). Backdrop variant: rgb = mean of the taps weighted
// by smoothstep(best - 0.03, best - 0.01, s), s a tap's screen-likeness (largest channel minus
// the second largest) and best the cell's largest; alpha = the mean weight. A cell with fine hair
// in it still gives its backdrop colour.
class GRFRenderNodeFineMatteStats : public GRFRenderNodeKeyPass {
 public:
  GRFRenderNodeFineMatteStats(bool backdrop, int grid_width, int grid_height);
  void set_source_size(int width, int height);
  bool is_backdrop() const { return backdrop_; }
  int update() override;
  // Samples per axis and cell for a cell of `cell` source pixels: clamp(round(cell / 2), 2, 4).
  static int taps_for_cell(float cell);

  static const GRF::GRFString fine_matte_stats_fragment_shader_src;

 private:
  bool backdrop_;
  int source_width_ = 1;
  int source_height_ = 1;
};

// The mean grid's colour (rgb; alpha 0, no noise) of the application's input through the
// placement, over a source of the canvas size: the probe of a frame that the video pass has not
// drawn (texture mode).
class GRFRenderNodeFineMatteProbe : public GRFRenderNodeKeyPass {
 public:
  GRFRenderNodeFineMatteProbe(int grid_width, int grid_height);
  void set_source_size(int width, int height) {
    source_width_ = width > 0 ? width : 1;
    source_height_ = height > 0 ? height : 1;
  }
  void set_input_placement(const FineMattePlacement& p) { placement_ = p; }
  int update() override;

  static const GRF::GRFString fine_matte_probe_fragment_shader_src;

 private:
  int source_width_ = 1;
  int source_height_ = 1;
  FineMattePlacement placement_;
};

// The keyer: raw matte from the screen difference against the backdrop plate, foreground
// colour unmixed from the backdrop, spill limited. Inputs "input_texture" (the frame, or the
// application's input through the placement), "backdrop_plate" and "foreground_plate" (the
// estimate's plates over the whole frame), and for the temporal filter "previous_input" and
// "previous_key" (the previous frame and its result). Its second output (draw buffer 1, when the
// pipeline attaches one) is the frame as the video pass draws it: with a placed input the frame
// needs no pass of its own.
class GRFRenderNodeFineMatteKey : public GRFRenderNodeKeyPass {
 public:
  GRFRenderNodeFineMatteKey(int width, int height);
  void set_input_placement(const FineMattePlacement& p) { placement_ = p; }
  void set_screen(int primary_channel) { screen_ = primary_channel; }
  // Cells of the plates (both plates have the grid's size).
  void set_plate_size(int width, int height) {
    plate_width_ = width > 0 ? width : 1;
    plate_height_ = height > 0 ? height : 1;
  }
  // Weight kept from the previous frame where the picture is still (0: none, the first frame of
  // a scene), and the largest channel change from which a pixel starts to count as moving and
  // fully moves.
  void set_history(float weight, float still_from, float moving_from) {
    history_ = weight;
    still_range_[0] = still_from;
    still_range_[1] = moving_from;
  }
  float history() const { return history_; }
  const float* still_range() const { return still_range_; }
  int update() override;

  static const GRF::GRFString fine_matte_key_vertex_shader_src;
  static const GRF::GRFString fine_matte_key_fragment_shader_src;

 private:
  FineMattePlacement placement_;
  float history_ = 0.0f;
  float still_range_[2] = {0.03f, 0.08f};
  int screen_ = 1;
  int plate_width_ = 1;
  int plate_height_ = 1;
};

// Clean-up pass. Horizontal: from the keyer's output ("input_texture") writes
// (lo / 3, hi / 3, sum of 5 / 5, 1) over the row (lo, hi the soft counts of three taps). Vertical: from the horizontal
// pass
// ("input_texture") and the keyer's output ("key_texture") writes the keyed colour with the
// cleaned matte.
class GRFRenderNodeFineMatteClean : public GRFRenderNodeKeyPass {
 public:
  static constexpr float kFaintFrom = 0.5f;
  static constexpr float kFaintTo = 1.0f;
  // Soft counts and comparisons: a neighbour counts as reaching t from kCountFrom t to
  // kCountTo t; "at most one" fades out from kFewFrom to kFewTo neighbours; "the mean under
  // t / 3" from kMeanFrom t to kMeanTo t.
  static constexpr float kCountFrom = 0.5f;
  static constexpr float kCountTo = 1.5f;
  static constexpr float kFewFrom = 1.0f;
  static constexpr float kFewTo = 3.0f;
  static constexpr float kMeanFrom = 0.2f;
  static constexpr float kMeanTo = 0.5f;
  // Alpha code from which the colour is kept whole; under it the colour is scaled by
  // code / kFullColourAlpha (0 at alpha 0).
  static constexpr float kFullColourAlpha = 4.0f;
  GRFRenderNodeFineMatteClean(bool vertical, int width, int height,
                              GRF::GRFRenderNodeTarget target = GRF::GRF_RENDER_NODE_TARGET_TEXTURE);
  void set_threshold(float t) { threshold_ = t; }
  bool is_vertical() const { return vertical_; }
  int update() override;

  static const GRF::GRFString fine_matte_clean_vertex_shader_src;
  static const GRF::GRFString fine_matte_clean_h_fragment_shader_src;
  static const GRF::GRFString fine_matte_clean_v_fragment_shader_src;

 private:
  bool vertical_;
  float threshold_ = 0.06f;
};

}  // namespace nk_vlkit

#endif
