#line 2 "SrRenderCommon"
#include "SrRenderCommon.h"

#include <grf/GPUCanvas.h>

#include <cstdlib>

#include "sr_yuv.h"

namespace nk_srkit {

const GRF::GRFString SrRenderCommon::_s_vertex_shader_src =
    "#version 300 es\n"
    "precision highp float;\n"
    "layout(location = 0) in vec3 position;\n"
    "layout(location = 1) in vec3 coor;\n"
    "uniform mat4 texMat;\n"
    "uniform mat4 videoCrop;\n"
    "out vec2 outCoor;\n"
    "void main() {\n"
    "  gl_Position = videoCrop * vec4(position, 1.0);\n"
    "  outCoor = (texMat * vec4(coor, 1.0)).xy;\n"
    "}\n";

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

const GRF::GRFString SrRenderCommon::_s_oes_header =
    "#version 300 es\n#extension GL_OES_EGL_image_external_essl3 : require\nprecision highp float;\n";

const GRF::GRFString SrRenderCommon::_s_2d_header = "#version 300 es\nprecision highp float;\n";

SrRenderCommon::SrRenderCommon() = default;

SrRenderCommon::~SrRenderCommon() {
  if (SrEngineCommon* w = worker_.exchange(nullptr)) {
    w->stop();
    delete w;
  }
}

void SrRenderCommon::set_video_size(int width, int height) {
  video_size_.store(pack_size(width, height), std::memory_order_seq_cst);
}

int SrRenderCommon::video_width() const {
  return static_cast<int32_t>(static_cast<uint32_t>(video_size_.load(std::memory_order_seq_cst) >> 32));
}

int SrRenderCommon::video_height() const {
  return static_cast<int32_t>(static_cast<uint32_t>(video_size_.load(std::memory_order_seq_cst)));
}

void SrRenderCommon::set_enable_sr(bool enable) { enable_sr_.store(enable, std::memory_order_seq_cst); }

GRF::Matrix4x4<float> SrRenderCommon::input_transform() const {
  std::lock_guard<std::mutex> lock(transform_mutex_);
  return input_transform_;
}

void SrRenderCommon::set_input_transform(const GRF::Matrix4x4<float>& m) {
  std::lock_guard<std::mutex> lock(transform_mutex_);
  input_transform_ = m;
}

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
