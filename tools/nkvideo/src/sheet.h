// The contact sheet of a kit command: the input and output of a few frames, with the settings in
// the caption; for upscale also lanczos and bilinear (libswscale) and a detail at 1:1.
#ifndef NK_TOOLS_NKVIDEO_SHEET_H
#define NK_TOOLS_NKVIDEO_SHEET_H

#include <cstdint>
#include <string>
#include <vector>

namespace nkvideo {

// One frame of the sheet: its index, the input (RGBA8) and the kit's output (RGBA8).
struct SheetShot {
  long index = -1;
  std::vector<uint8_t> in_rgba, out_rgba;
};

// Writes the sheet of `shots` (in_w x in_h inputs, out_w x out_h outputs; out_alpha: over a
// checkerboard) to path; false with the reason.
bool write_sheet(const std::string& path, const std::string& title, const std::string& caption,
                 const std::vector<const SheetShot*>& shots, int in_w, int in_h, int out_w, int out_h, bool out_alpha,
                 bool detail, std::string* error);

}  // namespace nkvideo

#endif
