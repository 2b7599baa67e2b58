// The fine-matte mode's automatic key: the backdrop found as the dominant colour cluster near
// the key hue among the cells of a small statistics grid that the GPU reduces from the frame,
// a backdrop plate (the backdrop colour behind every cell, filled in under the foreground), a
// foreground plate (the colour of the nearest solid foreground) and the sensor noise of the
// backdrop.
//
// Two grids come from the GPU (GRFRenderNodeFineMatteStats), over cells of about 4 to 16 pixels
// a side: the mean grid (mean colour; alpha four times the mean absolute difference of
// horizontally neighbouring pixels, averaged over the three channels) and the backdrop grid
// (mean of the cell's most screen-like samples; alpha the share of samples taken). Every statistic here is a weighted
// mean over many cells with smooth weights, so a one-step change of every texel moves the
// results by about one step, never by a jump.
//
// Plain C++, no GL: the pipeline calls it on the GL thread after the read-back; tests call it
// directly.
#ifndef NK_VLKIT_FINEMATTEESTIMATE_H
#define NK_VLKIT_FINEMATTEESTIMATE_H

#include <cstdint>
#include <vector>

namespace nk_vlkit {

struct FineMatteEstimate {
  bool valid = false;        // a backdrop cluster was found
  int screen = 1;            // primary channel of the backdrop: 0 red, 1 green, 2 blue
  float key[3] = {0, 1, 0};  // mean colour of the backdrop cluster, 0..1
  float strength = 0.0f;     // mean screen difference (primary - max(others)) of the backdrop
  float noise = 0.0f;        // per-pixel noise of the screen difference, 0..1 units
  float threshold = 0.0f;    // matte level below which unsupported values are noise (the "lift")
  int backdrop_cells = 0;    // cells counted as backdrop (weight above one half)
  int grid_w = 0, grid_h = 0;
  // grid_w * grid_h RGBA8: backdrop colour behind each cell; alpha = 255 * backdrop weight of
  // the cell's own colour. Rows in grid order (the read-back's, bottom row first).
  std::vector<uint8_t> plate;
  // grid_w * grid_h RGBA8: colour of the nearest solid foreground (cells whose 3 x 3
  // neighbourhood is opaque, filled in elsewhere); alpha = 255 * how solid the cell's
  // neighbourhood is. Equal to the backdrop plate when the frame has no solid foreground.
  std::vector<uint8_t> fg_plate;
};

// Grid size for a frame: cells of s = clamp(round(min(w, h) / 64), 4, 16) pixels, at least 1 x 1.
void fine_matte_grid_size(int width, int height, int* grid_w, int* grid_h);

// Screen difference of a colour: primary channel minus the larger of the other two.
float screen_difference(const float* rgb, int screen);

// The estimate from the two grid read-backs (gw * gh RGBA8 each, in the same cell order): the
// backdrop cluster, key colour and backdrop plate from the backdrop grid, the foreground plate
// and the noise from the mean grid. key_prior (0..1 RGB) restricts the cluster search to hues
// near it and fixes the primary channel; null searches green and blue screens and takes the
// one with the larger backdrop. Without a backdrop cluster the result is invalid and both
// plates are the prior (or pure green) everywhere.
FineMatteEstimate estimate_fine_matte(const uint8_t* mean_grid, const uint8_t* backdrop_grid, int gw, int gh,
                                      const float* key_prior);

// A refresh over a still picture: `next` with its plates, key colour, strength, noise and
// threshold moved only `weight` of the way from `previous` (plates per byte, rounded), so that
// the sensor noise of one frame does not step the matte. `next` alone when the two differ in
// grid size or screen, or either is invalid.
FineMatteEstimate blend_fine_matte_estimates(const FineMatteEstimate& previous, const FineMatteEstimate& next,
                                             float weight);

}  // namespace nk_vlkit

#endif
