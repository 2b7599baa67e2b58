/*
 * Holds fixed geometry and GLSL ES 3.00 sources as plain data; the only code that runs is the
 * construction of the strings at load time. Positions and texture coordinates both take three
 * floats per vertex, to suit the vec3 inputs at locations 0 and 1 of the vertex shaders spelled
 * out here. A vertex and a fragment source fit together only through the names and types of their
 * varyings, so a varying renamed in one of them breaks linking of the program.
 */
#include <grf/GRFMagicData.h>
#include <grf/GRFShaderText.h>

namespace GRF {

// Corners run top right, bottom right, bottom left, top left, which is clockwise on screen; with
// GL's default front face (counter-clockwise), back-face culling would drop the plane.
float GRFMagicData::plane_vertex[12] = {1.0f, 1.0f, 0.0f, 1.0f, -1.0f, 0.0f, -1.0f, -1.0f, 0.0f, -1.0f, 1.0f, 0.0f};
// Same corner order as plane_vertex, with u = (x + 1) / 2 and v = (y + 1) / 2: corner (1, -1) gets
// (1, 0).
float GRFMagicData::plane_coor[12] = {1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
unsigned int GRFMagicData::plane_vertex_index[6] = {0, 1, 2, 0, 2, 3};

// Both shorthands are undefined right after the table, as a one-letter macro would replace that
// identifier in all later code.
#define M (-0.5f)
#define P 0.5f
float GRFMagicData::cube_vertex[108] = {
    M, M, M, P, M, M, P, P, M, P, P, M, M, P, M, M, M, M,  // z = -0.5
    M, M, P, P, M, P, P, P, P, P, P, P, M, P, P, M, M, P,  // z = +0.5
    M, P, P, M, P, M, M, M, M, M, M, M, M, M, P, M, P, P,  // x = -0.5
    P, P, P, P, P, M, P, M, M, P, M, M, P, M, P, P, P, P,  // x = +0.5
    M, M, M, P, M, M, P, M, P, P, M, P, M, M, P, M, M, M,  // y = -0.5
    M, P, M, P, P, M, P, P, P, P, P, P, M, P, P, M, P, M,  // y = +0.5
};
#undef M
#undef P
// Rows follow the faces of cube_vertex: 6 faces * 6 vertices * 3 floats = 108.
float GRFMagicData::cube_coor[108] = {
    0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0,  //
    0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0,  //
    1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0,  //
    1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0,  //
    0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0,  //
    0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0,  //
};
// Plain counting order: no vertex is shared, because the same corner needs different texture
// coordinates on different faces.
unsigned int GRFMagicData::cube_vertex_index[36] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                    12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                                    24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};

// A literal, so that it joins the shader text after it at compile time. #version has to come first
// in a source, and ES 3.00 fragment shaders have no default float precision.
#define GLSL_HEADER "#version 300 es\nprecision highp float;\n"
// #extension must stand before the first non-preprocessor token, hence its place ahead of the
// precision statement.
#define GLSL_OES_HEADER \
  "#version 300 es\n#extension GL_OES_EGL_image_external_essl3 : require\nprecision highp float;\n"

const GRFString GRFMagicData::cube_vertex_shader_src = GLSL_HEADER
    "layout(location = 0) in vec3 position;\n"
    "layout(location = 1) in vec3 texCoord;\n"
    "uniform mat4 mvp;\n"
    "out vec3 TexCoord;\n"
    "void main() {\n"
    "  gl_Position = mvp * vec4(position, 1.0);\n"
    "  TexCoord = texCoord;\n"
    "}\n";

const GRFString GRFMagicData::cube_fragment_shader_src = GLSL_HEADER
    "in vec3 TexCoord;\n"
    "uniform float width;\n"
    "uniform float height;\n"
    "uniform float iTime;\n"
    "uniform sampler2D image;\n"
    "out vec4 color;\n"
    "void main() {\n"
    "  color = texture(image, TexCoord.xy);\n"
    "}\n";

const GRFString GRFMagicData::fractal_vertex_shader_src = kPassThroughVertexShader;

// z grows by 0.07 per pass, so red, green and blue show the same pattern at phases t + 0.07, t +
// 0.14 and t + 0.21. Alpha carries t: iTime = 5 gives alpha 0.5, which matters once blending is
// on.
const GRFString GRFMagicData::fractal_fragment_shader_src = GLSL_HEADER
    "in vec3 TexCoord;\n"
    "uniform float width;\n"
    "uniform float height;\n"
    "uniform float iTime;\n"
    "out vec4 outputFragColor;\n"
    "void main() {\n"
    "  vec2 fragCoord = vec2(width * TexCoord.x, height * TexCoord.y);\n"
    "  vec2 resolution = vec2(width, height);\n"
    "  float t = iTime * 0.1;\n"
    "  vec3 c;\n"
    "  float l;\n"
    "  float z = t;\n"
    "  for (int i = 0; i < 3; i++) {\n"
    "    vec2 uv;\n"
    "    vec2 p = fragCoord / resolution;\n"
    "    uv = p;\n"
    "    p -= 0.5;\n"
    "    p.x *= width / height;\n"
    "    z += 0.07;\n"
    "    l = length(p);\n"
    "    uv += p / l * (sin(z) + 1.0) * abs(sin(l * 9.0 - z * 2.0));\n"
    "    c[i] = 0.01 / length(abs(mod(uv, 1.0) - 0.5));\n"
    "  }\n"
    "  outputFragColor = vec4(c / l, t);\n"
    "}\n";

// w = 1 lets the translation part of cameraCoor apply; there is no divide by w, so the matrix has
// to be affine.
const GRFString GRFMagicData::android_camera_vertex_shader_src = GLSL_HEADER
    "layout(location = 0) in vec3 position;\n"
    "layout(location = 1) in vec3 coor;\n"
    "uniform mat4 cameraCoor;\n"
    "out vec2 outCoor;\n"
    "void main() {\n"
    "  gl_Position = vec4(position, 1.0);\n"
    "  outCoor = (cameraCoor * vec4(coor, 1.0)).xy;\n"
    "}\n";

// With isHDR 0 the pixel passes through and neither matrix is needed. Otherwise only luma is
// curved: y = 0.125 becomes pow(0.25, 1 / 2.2) * 0.5, about 0.27, y = 0.875 becomes about 0.89,
// and values between 0.5 and 0.75 stay. The curves join without a step, since 0.5 maps to 0.5 and
// 0.75 to 0.75.
const GRFString GRFMagicData::android_camera_fragment_shader_src = GLSL_OES_HEADER
    "in vec2 outCoor;\n"
    "uniform samplerExternalOES cameraTexture;\n"
    "uniform int isHDR;\n"
    "uniform mat3 mat3_yuv_2_rgb_709;\n"
    "uniform mat3 mat3_rgb_2_yuv_709;\n"
    "out vec4 color;\n"
    "void main() {\n"
    "  vec3 origin = texture(cameraTexture, outCoor).rgb;\n"
    "  if (isHDR == 0) {\n"
    "    color = vec4(origin, 1.0);\n"
    "    return;\n"
    "  }\n"
    "  vec3 yuv = mat3_rgb_2_yuv_709 * origin;\n"
    "  float y = yuv.x;\n"
    "  const float hi = 0.75;\n"
    "  const float lo = 0.5;\n"
    "  if (y >= hi) {\n"
    "    y = pow((y - hi) * (1.0 / (1.0 - hi)), 1.0 / 1.2) * (1.0 - hi) + hi;\n"
    "  } else if (y <= lo) {\n"
    "    y = pow(y * (1.0 / lo), 1.0 / 2.2) * lo;\n"
    "  }\n"
    "  yuv.x = y;\n"
    "  color = vec4(mat3_yuv_2_rgb_709 * yuv, 1.0);\n"
    "}\n";

// Curves each channel by itself, so it needs no matrices. Input 0.5 stays 0.5, while 0 becomes 1 /
// (1 + e^3.5), about 0.03, and 1 becomes about 0.97.
const GRFString GRFMagicData::android_camera_fragment_shader_src_sigmoid = GLSL_OES_HEADER
    "in vec2 outCoor;\n"
    "uniform samplerExternalOES cameraTexture;\n"
    "uniform int isHDR;\n"
    "out vec4 color;\n"
    "void main() {\n"
    "  vec3 pixel = texture(cameraTexture, outCoor).rgb;\n"
    "  if (isHDR != 0) {\n"
    "    const float e = 2.71828;\n"
    "    const float k = 7.0;\n"
    "    pixel = 1.0 / (1.0 + pow(vec3(e), -(pixel * k - k / 2.0)));\n"
    "  }\n"
    "  color = vec4(pixel, 1.0);\n"
    "}\n";

// crop_mat moves the quad, not the texture coordinates: target pixels outside the moved quad are
// not written.
const GRFString GRFMagicData::crop_surface_vertex_shader_src = GLSL_HEADER
    "layout(location = 0) in vec3 position;\n"
    "layout(location = 1) in vec3 texCoord;\n"
    "uniform mat4 crop_mat;\n"
    "out vec3 TexCoord;\n"
    "void main() {\n"
    "  gl_Position = crop_mat * vec4(position, 1.0);\n"
    "  TexCoord = texCoord;\n"
    "}\n";

const GRFString GRFMagicData::crop_surface_fragment_shader_src = GLSL_HEADER
    "in vec3 TexCoord;\n"
    "uniform sampler2D image;\n"
    "out vec4 color;\n"
    "void main() {\n"
    "  color = texture(image, TexCoord.xy);\n"
    "}\n";

const GRFString GRFMagicData::colorblend_filter_vertex_shader_src = kBlendVertexShader;

const GRFString GRFMagicData::colorblend_filter_fragment_shader_src = GLSL_HEADER
    "in vec3 TexCoord;\n"
    "in vec3 TexCoord2;\n"
    "uniform sampler2D input_texture;\n"
    "uniform sampler2D input_texture2;\n"
    "out vec4 color;\n"
    "void main() {\n"
    "  mediump vec4 base = texture(input_texture, TexCoord.xy);\n"
    "  mediump vec4 overlay = texture(input_texture2, TexCoord2.xy);\n"
    "  mediump vec4 r;\n"
    "  for (int i = 0; i < 3; i++) {\n"
    "    if (overlay[i] * base.a + base[i] * overlay.a >= overlay.a * base.a) {\n"
    "      r[i] = overlay.a * base.a + overlay[i] * (1.0 - base.a) + base[i] * (1.0 - overlay.a);\n"
    "    } else {\n"
    "      r[i] = overlay[i] + base[i];\n"
    "    }\n"
    "  }\n"
    "  r.a = overlay.a + base.a - overlay.a * base.a;\n"
    "  color = r;\n"
    "}\n";

const GRFString GRFMagicData::bilateral_filter_vertex_shader_src = kPassThroughVertexShader;

// Averages 25 taps by distance and colour difference. Offsets are steps of 5 pixels in a 1080 x
// 1920 image, whatever the real texture size. Distance counts in taps: a direct neighbour weighs
// exp(-2), about 0.14, a corner exp(-16), next to nothing. The centre tap weighs 1, which keeps
// weightSum above zero.
const GRFString GRFMagicData::bilateral_filter_fragment_shader_src = GLSL_HEADER
    "in vec3 TexCoord;\n"
    "uniform sampler2D input_texture;\n"
    "out vec4 color;\n"
    "void main() {\n"
    "  const vec2 resolution = vec2(1080.0, 1920.0);\n"
    "  const float sigmaS = 0.5;\n"
    "  const float sigmaR = 0.5;\n"
    "  const float stepSize = 5.0;\n"
    "  vec3 centre = texture(input_texture, TexCoord.xy).rgb;\n"
    "  vec3 sum = vec3(0.0);\n"
    "  float weightSum = 0.0;\n"
    "  for (int x = -2; x <= 2; x++) {\n"
    "    for (int y = -2; y <= 2; y++) {\n"
    "      vec2 offset = vec2(float(x), float(y)) * stepSize / resolution;\n"
    "      vec3 s = texture(input_texture, TexCoord.xy + offset).rgb;\n"
    "      float ws = exp(-float(x * x + y * y) / (2.0 * sigmaS * sigmaS));\n"
    "      vec3 d = centre - s;\n"
    "      float wr = exp(-dot(d, d) / (2.0 * sigmaR * sigmaR));\n"
    "      sum += s * ws * wr;\n"
    "      weightSum += ws * wr;\n"
    "    }\n"
    "  }\n"
    "  color = vec4(sum / weightSum, 1.0);\n"
    "}\n";

}  // namespace GRF
