// The contact sheet of a kit command: the input and output of a few frames, with the settings in
// the caption. The upscale sheet sets the kit's output beside the enhancement engine's other mode
// (default or learned) and libswscale's lanczos and bilinear, as whole frames and at 1:1, and
// measures each on a round trip: the input, area-downscaled by the scale and upscaled back,
// against the input (PSNR and edge contrast in the caption).
#ifndef NK_TOOLS_NKVIDEO_SHEET_H
#define NK_TOOLS_NKVIDEO_SHEET_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nkvideo {

// One frame of the sheet: its index, the input (RGBA8) and the kit's output (RGBA8).
struct SheetShot {
  long index = -1;
  std::vector<uint8_t> in_rgba, out_rgba;
};

// Writes the sheet of `shots` (in_w x in_h inputs, out_w x out_h outputs; out_alpha: over a
// checkerboard) to path; false with the reason. engine_config: the engine configuration of an
// upscale run (empty for the other commands), which makes it the upscale sheet.
bool write_sheet(const std::string& path, const std::string& title, const std::string& caption,
                 const std::vector<const SheetShot*>& shots, int in_w, int in_h, int out_w, int out_h, bool out_alpha,
                 const std::string& engine_config, std::string* error);

// ---- the upscale sheet's columns

// rgba (w x h) reduced by `scale` by area averaging: (w / scale) x (h / scale), each pixel the
// mean of a scale x scale block rounded to nearest (halves up); the last w % scale columns and
// h % scale rows are left out.
std::vector<uint8_t> area_downscale(const std::vector<uint8_t>& rgba, int w, int h, int scale);

// One way of upscaling, as shown in a column of the upscale sheet.
struct UpscaleColumn {
  std::string name;  // "kit (default)", "kit (learned)" or "kit" (another configuration),
                     // "default", "learned", "lanczos", "bilinear"
  bool kit = false;  // the run's own column
  // The frame's input upscaled (out size); empty in the kit column, whose picture is the shot's
  // out_rgba, the run's output.
  std::vector<uint8_t> up;
  // The round trip: the input's top-left ref_w x ref_h area-downscaled by the scale and
  // upscaled back (ref_w x ref_h); the engine columns by the engine called directly.
  std::vector<uint8_t> round;
  double psnr = 0;  // of `round` against the input's top-left ref_w x ref_h, dB (RGB)
  double edge = 0;  // mean luma gradient of `round` as a percentage of that of the input's area
};

struct UpscaleShot {
  long index = -1;
  // The input's area the round trip covers: its size rounded down to multiples of the scale;
  // 0 x 0 (and no round trips) when the input is narrower or lower than twice the scale.
  int ref_w = 0, ref_h = 0;
  std::vector<UpscaleColumn> columns;  // the kit's and the engine's other mode first, then lanczos, bilinear
};

// The upscale sheet's columns for each shot, handed to `each` shot by shot. The engine runs with run_config, with its
// default (a configuration of just the scale) and in its learned mode (filter = learned); where the run's configuration
// gives the default's or the learned mode's round trips to the bit, the kit column stands for that mode, else it comes
// first beside both. False with the reason when an engine refuses a configuration or a frame.
bool upscale_columns(const std::vector<const SheetShot*>& shots, int in_w, int in_h, int scale,
                     const std::string& run_config, const std::function<void(UpscaleShot&)>& each, std::string* error);

// The caption's lines for the columns: what each is, the round trip and each one's figures.
std::string upscale_caption(const std::vector<UpscaleShot>& shots, int scale);

}  // namespace nkvideo

#endif
