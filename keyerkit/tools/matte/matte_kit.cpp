#include "matte_kit.h"

#include <androidhost/gl_context.h>

#include <GLES3/gl3.h>

#include <cstring>

#include <keyerkit/VezorerIrarAndroid.h>

namespace matte {

namespace {

// GL takes the first row as t = 0, the bottom of the picture.
std::vector<uint8_t> flip_rows(const uint8_t* rgba, int w, int h) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  const size_t row = static_cast<size_t>(w) * 4;
  for (int y = 0; y < h; ++y)
    std::memcpy(&out[static_cast<size_t>(h - 1 - y) * row], rgba + static_cast<size_t>(y) * row, row);
  return out;
}

}  // namespace

KitResult key_with_kit(const uint8_t* rgba, int w, int h, KitMode mode, int frames) {
  KitResult r;
  const std::vector<uint8_t> up = flip_rows(rgba, w, h);
  GLuint in = androidhost::make_texture_rgba(w, h, up.data());
  GLuint out = androidhost::make_texture_rgba(w, h, nullptr);
  {
    nk_vlkit::VezorerIrarAndroid host(nullptr, static_cast<int>(in), nullptr, 1);
    host.set_fine_matte(mode == KitMode::kFineMatte);
    host.set_video_size(w, h);
    host.set_output_size(w, h);
    if (host.set_output_texid(static_cast<int>(out)) == 0) {
      GRF::Matrix4x4<float> identity;
      bool ok = true;
      for (int i = 0; i < frames && ok; ++i) ok = host.draw_frame_from_texid(identity) == 0;
      if (ok) {
        const std::vector<uint8_t> back = androidhost::read_texture_rgba(out, w, h);
        r.rgba = flip_rows(back.data(), w, h);
      }
    }
    r.key = host.get_key_color();
    r.lift_gain = host.get_key_lift_gain();
    r.estimate = host.get_fine_matte_estimate();
    host.uninit_render_nodes();
  }
  glDeleteTextures(1, &in);
  glDeleteTextures(1, &out);
  return r;
}

}  // namespace matte
