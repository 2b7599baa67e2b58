#include "sheet.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

#include "nk_draw.h"

namespace nkvideo {

namespace {

std::vector<uint8_t> crop_rgba(const std::vector<uint8_t>& rgba, int w, int x0, int y0, int cw, int ch) {
  std::vector<uint8_t> out(static_cast<size_t>(cw) * ch * 4);
  for (int y = 0; y < ch; ++y)
    std::memcpy(out.data() + static_cast<size_t>(y) * cw * 4, rgba.data() + (static_cast<size_t>(y0 + y) * w + x0) * 4,
                static_cast<size_t>(cw) * 4);
  return out;
}

// The input scaled to w x h by one of libswscale's filters (SWS_BILINEAR, SWS_LANCZOS): what plain
// scaling gives, to set beside the kit's output.
std::vector<uint8_t> swscale_rgba(const std::vector<uint8_t>& rgba, int in_w, int in_h, int w, int h, int flags) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 0);
  SwsContext* sws =
      sws_getContext(in_w, in_h, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_RGBA, flags, nullptr, nullptr, nullptr);
  if (!sws) return out;
  const uint8_t* src[4] = {rgba.data(), nullptr, nullptr, nullptr};
  const int src_stride[4] = {in_w * 4, 0, 0, 0};
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dst_stride[4] = {w * 4, 0, 0, 0};
  sws_scale(sws, src, src_stride, 0, in_h, dst, dst_stride);
  sws_freeContext(sws);
  return out;
}

std::string size_text(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

bool write_sheet(const std::string& path, const std::string& title, const std::string& caption,
                 const std::vector<const SheetShot*>& shots, int in_w, int in_h, int out_w, int out_h, bool out_alpha,
                 bool detail, std::string* error) {
  nkdraw::Sheet sheet(detail ? 4 : 2);
  sheet.title(title);
  // Whole frames about 480 pixels wide (320 beside more panels), whatever the video size.
  const double width = detail ? 320.0 : 480.0;
  nkdraw::PanelOptions in_opt, out_opt;
  in_opt.scale = std::min(8.0, std::max(0.05, width / in_w));
  out_opt.scale = std::min(8.0, std::max(0.05, width / out_w));
  in_opt.smooth = out_opt.smooth = true;
  out_opt.checkerboard = out_alpha;
  // The detail: the middle of the frame, at most 320 x 180 output pixels, shown at 1:1 (the
  // input's pixels each shown scale x scale, unsmoothed).
  const int scale = std::max(1, out_w / std::max(1, in_w));
  const int dw = std::min(in_w, std::max(8, 320 / scale)), dh = std::min(in_h, std::max(8, 180 / scale));
  const int dx = (in_w - dw) / 2, dy = (in_h - dh) / 2;
  nkdraw::PanelOptions zoom, one;
  zoom.scale = scale;
  zoom.smooth = false;
  one.scale = 1;
  one.smooth = false;
  for (const SheetShot* shot : shots) {
    const SheetShot& s = *shot;
    const std::string n = "frame " + std::to_string(s.index);
    sheet.add_panel(s.in_rgba.data(), in_w, in_h, n + ": input", in_opt);
    sheet.add_panel(s.out_rgba.data(), out_w, out_h, n + ": output (" + size_text(out_w, out_h) + ")", out_opt);
    if (!detail) continue;
    const std::vector<uint8_t> plain = swscale_rgba(s.in_rgba, in_w, in_h, out_w, out_h, SWS_BILINEAR);
    const std::vector<uint8_t> lanczos = swscale_rgba(s.in_rgba, in_w, in_h, out_w, out_h, SWS_LANCZOS);
    sheet.add_panel(lanczos.data(), out_w, out_h, n + ": lanczos (" + size_text(out_w, out_h) + ")", out_opt);
    sheet.add_panel(plain.data(), out_w, out_h, n + ": bilinear (" + size_text(out_w, out_h) + ")", out_opt);
    const std::vector<uint8_t> in_detail = crop_rgba(s.in_rgba, in_w, dx, dy, dw, dh);
    sheet.add_panel(in_detail.data(), dw, dh,
                    "input detail " + size_text(dw, dh) + " at (" + std::to_string(dx) + ", " + std::to_string(dy) +
                        "), each pixel " + size_text(scale, scale),
                    zoom);
    const std::vector<uint8_t> out_detail =
        crop_rgba(s.out_rgba, out_w, dx * scale, dy * scale, dw * scale, dh * scale);
    sheet.add_panel(out_detail.data(), dw * scale, dh * scale, "kit, 1:1", one);
    const std::vector<uint8_t> lanczos_detail =
        crop_rgba(lanczos, out_w, dx * scale, dy * scale, dw * scale, dh * scale);
    sheet.add_panel(lanczos_detail.data(), dw * scale, dh * scale, "lanczos (libswscale), 1:1", one);
    const std::vector<uint8_t> plain_detail = crop_rgba(plain, out_w, dx * scale, dy * scale, dw * scale, dh * scale);
    sheet.add_panel(plain_detail.data(), dw * scale, dh * scale, "bilinear (libswscale), 1:1", one);
  }
  sheet.caption(caption);
  if (!sheet.write_png(path)) {
    *error = path + ": cannot write the contact sheet";
    return false;
  }
  return true;
}

}  // namespace nkvideo
