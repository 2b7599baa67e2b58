/*
 * Runs RGBA pictures through the kit's host on GL textures and reads the keyed result back. Both
 * entry points follow one course: flip the rows for GL, upload, give the host its mode, sizes and
 * output texture, draw, read back and flip again. One draws a single picture repeatedly, the other
 * feeds a clip through one host so that its state carries over from frame to frame.
 */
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
    // The inner scope ends the host's life before the textures it was given by name are deleted.
    nk_vlkit::VezorerIrarAndroid host(nullptr, static_cast<int>(in), nullptr, 1);
    host.set_fine_matte(mode == KitMode::kFineMatte);
    host.set_video_size(w, h);
    host.set_output_size(w, h);
    if (host.set_output_texid(static_cast<int>(out)) == 0) {
      GRF::Matrix4x4<float> identity;
      bool ok = true;
      // Stops at the first draw that fails, which leaves r.rgba empty.
      for (int i = 0; i < frames && ok; ++i) ok = host.draw_frame_from_texid(identity) == 0;
      if (ok) {
        const std::vector<uint8_t> back = androidhost::read_texture_rgba(out, w, h);
        r.rgba = flip_rows(back.data(), w, h);
      }
    }
    // Read before uninit_render_nodes, and also after a failed draw.
    r.key = host.get_key_color();
    r.lift_gain = host.get_key_lift_gain();
    r.estimate = host.get_fine_matte_estimate();
    host.uninit_render_nodes();
  }
  glDeleteTextures(1, &in);
  glDeleteTextures(1, &out);
  return r;
}

std::vector<std::vector<uint8_t>> key_clip_with_kit(const std::vector<const uint8_t*>& frames, int w, int h,
                                                    KitMode mode, bool empty_first) {
  std::vector<std::vector<uint8_t>> outputs;
  GLuint in = androidhost::make_texture_rgba(w, h, nullptr);
  GLuint out = androidhost::make_texture_rgba(w, h, nullptr);
  {
    nk_vlkit::VezorerIrarAndroid host(nullptr, static_cast<int>(in), nullptr, 1);
    host.set_fine_matte(mode == KitMode::kFineMatte);
    host.set_video_size(w, h);
    host.set_output_size(w, h);
    if (host.set_output_texid(static_cast<int>(out)) == 0) {
      GRF::Matrix4x4<float> identity;
      const std::vector<uint8_t> black(static_cast<size_t>(w) * h * 4, 0);
      std::vector<const uint8_t*> all;
      if (empty_first) all.push_back(black.data());
      all.insert(all.end(), frames.begin(), frames.end());
      for (size_t i = 0; i < all.size(); ++i) {
        const std::vector<uint8_t> up = flip_rows(all[i], w, h);
        glBindTexture(GL_TEXTURE_2D, in);
        // Replaces the texels in place, so the texture name the host was given stays valid.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, up.data());
        if (host.draw_frame_from_texid(identity) != 0) {
          // One failed draw drops the frames already keyed: the result is whole or empty.
          outputs.clear();
          break;
        }
        // The black frame is drawn but not stored, so outputs[k] belongs to frames[k].
        if (empty_first && i == 0) continue;
        const std::vector<uint8_t> back = androidhost::read_texture_rgba(out, w, h);
        outputs.push_back(flip_rows(back.data(), w, h));
      }
    }
    host.uninit_render_nodes();
  }
  glDeleteTextures(1, &in);
  glDeleteTextures(1, &out);
  return outputs;
}

}  // namespace matte
