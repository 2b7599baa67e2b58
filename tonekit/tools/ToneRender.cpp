/*
 * Draws a picture through the HDR pipeline's fragment program into a texture of the same size,
 * reads the bytes back and measures them. Input given as bytes is first uploaded to a temporary
 * texture, then takes the same path as input that is already a texture. The statistics work on the
 * CPU alone, pairing the bytes read back with the test picture. The drawing needs a current GL
 * context.
 */
#include "ToneRender.h"

#include <GLES3/gl3.h>
#include <androidhost/gl_context.h>
#include <grf/GPUCanvas.h>
#include <grf/GPUDrawCall.h>
#include <grf/GPUTexture.h>
#include <grf/GPUVertexArray.h>
#include <grf/GRFPlane.h>

#include <algorithm>
#include <memory>

namespace nk_hdrkit_tools {

std::vector<uint8_t> tone_map_rgba(nk_hdrkit::HdrRenderCommon& pipeline, const std::vector<uint8_t>& rgba, int w, int h,
                                   bool unscaled, bool vivid_exact) {
  // The cast comes first so that the product is computed in size_t, not int; a shorter buffer
  // would be read past its end by the upload.
  if (w <= 0 || h <= 0 || rgba.size() < static_cast<size_t>(w) * h * 4) return {};
  const GLuint in_tex = androidhost::make_texture_rgba(w, h, rgba.data());
  std::vector<uint8_t> out = tone_map_texture(pipeline, in_tex, w, h, unscaled, vivid_exact);
  glDeleteTextures(1, &in_tex);
  return out;
}

// The caller keeps ownership of in_tex; only the target made here is deleted.
std::vector<uint8_t> tone_map_texture(nk_hdrkit::HdrRenderCommon& pipeline, unsigned int in_tex, int w, int h,
                                      bool unscaled, bool vivid_exact) {
  if (w <= 0 || h <= 0 || !in_tex) return {};
  const GLuint out_tex = androidhost::make_texture_rgba(w, h, nullptr);
  std::vector<uint8_t> out;
  {
    // The inner scope destroys the canvas, draw call and texture wrappers before out_tex is
    // deleted.
    const int type = pipeline.get_content_type();
    GRF::GPUTexture in(GRF::GPU_TEXTURE_2D, static_cast<int>(in_tex));
    GRF::GPUTexture target(GRF::GPU_TEXTURE_2D, static_cast<int>(out_tex));
    std::unique_ptr<GRF::GPUVertexArray> va(GRF::make_plane_vertex_array());
    GRF::GPUDrawCall call(nk_hdrkit::HdrRenderCommon::_hdr_vertex_shader_src,
                          vivid_exact
                              ? nk_hdrkit::HdrRenderCommon::rgb_2d_fragment_program(pipeline.tone_path(type), true)
                              : nk_hdrkit::HdrRenderCommon::rgb_2d_fragment_program_for(pipeline.tone_program(type)));
    call.set_vertex_array(va.get());
    GRF::GPUCanvasParam param;
    param.width = w;
    param.height = h;
    GRF::GPUCanvas canvas(param, &target);
    canvas.add_draw_call(&call);
    GRF::Matrix4x4<float> identity;
    call.put_uniform_texture("inputImageTexture", &in, 0);
    call.put_uniform_mat4x4("texMat", identity, true);
    call.put_uniform_mat4x4("videoCrop", identity, true);
    pipeline.update_hdr_drawcall(&call, type);
    // Put after the pipeline's own uniforms, so that 1.0 is the last value given.
    if (unscaled) call.put_uniform_float("display_scale", 1.0f);
    canvas.draw();
    out = androidhost::read_texture_rgba(out_tex, w, h);
  }
  glDeleteTextures(1, &out_tex);
  return out;
}

ToneStats tone_stats(const HdrTestImage& img, const std::vector<uint8_t>& out) {
  ToneStats s;
  const size_t n = static_cast<size_t>(img.width) * img.height;
  if (out.size() < n * 4) return s;
  double sum = 0;
  size_t clipped = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &out[i * 4];
    // Luma of the encoded codes, not of linear light: pure green (0, 255, 0) adds 0.7152.
    sum += (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255.0;
    // One full channel is enough, so (255, 0, 0) counts as clipped.
    if (p[0] == 255 || p[1] == 255 || p[2] == 255) ++clipped;
  }
  s.mean_y = sum / n;
  s.clipped_percent = 100.0 * clipped / n;
  // Middle row of the ramp, e.g. row 60 for rows 0 to 119.
  const int row = (img.ramp_top + img.ramp_bottom) / 2;
  for (int x = 0; x < img.width; ++x) {
    const uint8_t* p = &out[(static_cast<size_t>(row) * img.width + x) * 4];
    s.ramp_peak_code = std::max<int>(s.ramp_peak_code, p[1]);
    // Negative means not found yet; the ramp brightens with x, so the first white column gives the
    // lowest input luminance shown as white.
    if (s.ramp_white_nits < 0 && p[0] == 255 && p[1] == 255 && p[2] == 255) s.ramp_white_nits = img.ramp_nits(x);
  }
  return s;
}

}  // namespace nk_hdrkit_tools
