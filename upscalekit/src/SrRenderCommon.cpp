/*
 * Holds the parts of the renderer that need no window or thread: the shader sources, the video
 * size with its refusal mark, and the two ends of the enhanced path. On that path read_back_rgb
 * turns a canvas drawn at video size into packed RGB for the worker, and draw_picture later
 * stretches the worker's picture over the output canvas. Both make GL calls, so they need the
 * drawing thread's context to be current.
 */
#include <upscalekit/SrRenderCommon.h>

#include <grf/GPUCanvas.h>
#include <grf/GPUDrawCall.h>
#include <grf/GRF2DCrop.h>
#include <grf/GRFLimits.h>
#include <grf/GRFLog.h>
#include <grf/GRFShaderText.h>

#include <algorithm>
#include <cstdlib>

#include "sr_yuv.h"

namespace nk_srkit {

const GRF::GRFString SrRenderCommon::_s_vertex_shader_src = GRF::kVideoVertexShader;

const GRF::GRFString SrRenderCommon::_s_oes_fragment_shader_src = GRF::kVideoOesOpaqueFragmentBody;

const GRF::GRFString SrRenderCommon::_s_2d_fragment_shader_src = GRF::kVideo2DOpaqueFragmentBody;

const GRF::GRFString SrRenderCommon::_s_oes_header = GRF::kGlslOesHeader;

const GRF::GRFString SrRenderCommon::_s_2d_header = GRF::kGlslHeader;

SrRenderCommon::SrRenderCommon() = default;

// The exchange empties worker_ before the stop, so the pointer is never left pointing at a deleted
// worker; after a stop that already cleared it, nothing happens here.
SrRenderCommon::~SrRenderCommon() {
  if (SrEngineCommon* w = worker_.exchange(nullptr)) {
    w->stop();
    delete w;
  }
}

int SrRenderCommon::set_video_size(int width, int height, const char* caller) {
  if (GRF::grf_store_checked_size(&video_size_, caller, "video size", width, height, GRF::GRF_PICTURE_TARGET) != 0)
    return -1;
  // A refusal belongs to one size: setting the same size again keeps it, while another size clears
  // it, so the engine gets a new try.
  refused_size_.update([&](GRF::GRFSize& refused) {
    if (refused.width != width || refused.height != height) refused = GRF::GRFSize{};
  });
  return 0;
}

void SrRenderCommon::set_enable_sr(bool enable) { enable_sr_.store(enable, std::memory_order_seq_cst); }

// The caller owns the returned buffer and must release it with std::free, as it comes from malloc.
unsigned char* SrRenderCommon::read_back_rgb(GRF::GPUCanvas* canvas) {
  const GRF::GPUCanvasParam p = canvas->get_param();
  const int w = p.width, h = p.height;
  if (w < 1 || h < 1) return nullptr;
  // Within the bounds every byte count and stride below fits an int (GRFLimits).
  if (GRF::grf_check_size("SrRender read-back", "frame", w, h, GRF::GRF_PICTURE_TARGET, GRF::grf_known_gl_limits()) !=
      0)
    return nullptr;
  // Read and narrowed a band of rows at a time (about 256 KiB of RGBA), each band narrowed while
  // it is still in the cache.
  const int band = std::max(1, std::min(h, (256 << 10) / (w * 4)));
  const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
  unsigned char* rgba = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(w) * 4 * band));
  unsigned char* rgb = rgba ? static_cast<unsigned char*>(std::malloc(pixels * 3)) : nullptr;
  // Covers both allocations, since rgb stays null when rgba failed; freeing a null rgba is
  // harmless.
  if (!rgb) {
    std::free(rgba);
    GRF_LOG("SrRender read-back of %dx%d: out of memory\n", w, h);
    return nullptr;
  }
  for (int y = 0; y < h; y += band) {
    // At 1920x1080 a band is 262144 / 7680 = 34 rows, so the 32nd and last band has only 26.
    const int rows = std::min(band, h - y);
    canvas->read_pixel_rgba(0, y, w, rows, rgba);
    SR_ARGBToRGB24(rgba, w * 4, rgb + static_cast<size_t>(y) * w * 3, w * 3, w, rows);
  }
  std::free(rgba);
  return rgb;
}

void SrRenderCommon::draw_picture(GRF::GPUCanvas* canvas, GRF::GPUDrawCall* call, GRF::GPUTexture* picture, int width,
                                  int height) {
  const GRF::GPUCanvasParam p = canvas->get_param();
  GRF::Matrix4x4<float> flip;
  flip.set_scale(1.0f, -1.0f, 1.0f);
  const GRF::Matrix4x4<float> stretch =
      GRF::GRF2DCrop(static_cast<float>(p.width), static_cast<float>(p.height))
          .crop(static_cast<float>(width), static_cast<float>(height), GRF::GRF_CROP_STRETCH);
  canvas->add_draw_call(call);
  call->put_uniform_texture("inputImageTexture", picture, 0);
  call->put_uniform_mat4x4("texMat", GRF::Matrix4x4<float>(), true);
  // The flip is needed because the picture's top row was uploaded first, which GL treats as the
  // bottom.
  call->put_uniform_mat4x4("videoCrop", flip * stretch, true);
  canvas->draw();
}

}  // namespace nk_srkit
