#line 2 "SrRenderCommon"
#include "SrRenderCommon.h"

#include <grf/GPUCanvas.h>
#include <grf/GRFShaderText.h>

#include <cstdlib>

#include "sr_yuv.h"

namespace nk_srkit {

const GRF::GRFString SrRenderCommon::_s_vertex_shader_src = GRF::kVideoVertexShader;

const GRF::GRFString SrRenderCommon::_s_oes_fragment_shader_src =
    "in vec2 outCoor;\n"
    "uniform samplerExternalOES inputImageTextureOES;\n"
    "out vec4 fragColor;\n"
    "void main() {\n"
    "  lowp vec3 rgb = texture(inputImageTextureOES, outCoor).rgb;\n"
    "  fragColor = vec4(rgb, 1.0);\n"
    "}\n";

const GRF::GRFString SrRenderCommon::_s_2d_fragment_shader_src =
    "in vec2 outCoor;\n"
    "uniform sampler2D inputImageTexture;\n"
    "out vec4 fragColor;\n"
    "void main() {\n"
    "  lowp vec3 rgb = texture(inputImageTexture, outCoor).rgb;\n"
    "  fragColor = vec4(rgb, 1.0);\n"
    "}\n";

const GRF::GRFString SrRenderCommon::_s_oes_header = GRF::kGlslOesHeader;

const GRF::GRFString SrRenderCommon::_s_2d_header = GRF::kGlslHeader;

SrRenderCommon::SrRenderCommon() = default;

SrRenderCommon::~SrRenderCommon() {
  if (SrEngineCommon* w = worker_.exchange(nullptr)) {
    w->stop();
    delete w;
  }
}

void SrRenderCommon::set_video_size(int width, int height) { video_size_.store(GRF::GRFSize{width, height}); }

void SrRenderCommon::set_enable_sr(bool enable) { enable_sr_.store(enable, std::memory_order_seq_cst); }

unsigned char* SrRenderCommon::read_back_rgb(GRF::GPUCanvas* canvas) {
  const GRF::GPUCanvasParam p = canvas->get_param();
  const int w = p.width, h = p.height;
  if (w < 1 || h < 1) return nullptr;
  unsigned char* rgba = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(w) * h * 4));
  canvas->read_pixel_rgba(0, 0, w, h, rgba);
  unsigned char* rgb = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(w) * h * 3));
  SR_ARGBToRGB24(rgba, w * 4, rgb, w * 3, w, h);
  std::free(rgba);
  return rgb;
}

}  // namespace nk_srkit
