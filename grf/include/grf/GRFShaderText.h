// Shader texts that several kits use word for word.
#ifndef GRF_GRFSHADERTEXT_H
#define GRF_GRFSHADERTEXT_H

namespace GRF {

// Video pass: the quad placed by "videoCrop", texture coordinates transformed by "texMat" (both mat4,
// uploaded with the transpose flag), outCoor to the fragment stage.
constexpr const char* kVideoVertexShader =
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

// Pass-through of position and the first texture coordinate (as TexCoord).
constexpr const char* kPassThroughVertexShader =
    "#version 300 es\n"
    "precision highp float;\n"
    "layout(location = 0) in vec3 position;\n"
    "layout(location = 1) in vec3 texCoord;\n"
    "out vec3 TexCoord;\n"
    "void main() {\n"
    "  gl_Position = vec4(position, 1.0);\n"
    "  TexCoord = texCoord;\n"
    "}\n";

// Two-input blend pass: position and two texture coordinates passed through as TexCoord, TexCoord2.
constexpr const char* kBlendVertexShader =
    "#version 300 es\n"
    "precision highp float;\n"
    "layout(location = 0) in vec3 position;\n"
    "layout(location = 1) in vec3 texCoord;\n"
    "layout(location = 2) in vec3 texCoord2;\n"
    "out vec3 TexCoord;\n"
    "out vec3 TexCoord2;\n"
    "void main() {\n"
    "  gl_Position = vec4(position, 1.0);\n"
    "  TexCoord = texCoord;\n"
    "  TexCoord2 = texCoord2;\n"
    "}\n";

// Video pass fragment bodies (put a header below in front): the input sampled at outCoor, drawn
// opaque. OES: samplerExternalOES "inputImageTextureOES"; 2D: sampler2D "inputImageTexture".
constexpr const char* kVideoOesOpaqueFragmentBody =
    "in vec2 outCoor;\n"
    "uniform samplerExternalOES inputImageTextureOES;\n"
    "out vec4 fragColor;\n"
    "void main() {\n"
    "  lowp vec3 rgb = texture(inputImageTextureOES, outCoor).rgb;\n"
    "  fragColor = vec4(rgb, 1.0);\n"
    "}\n";
constexpr const char* kVideo2DOpaqueFragmentBody =
    "in vec2 outCoor;\n"
    "uniform sampler2D inputImageTexture;\n"
    "out vec4 fragColor;\n"
    "void main() {\n"
    "  lowp vec3 rgb = texture(inputImageTexture, outCoor).rgb;\n"
    "  fragColor = vec4(rgb, 1.0);\n"
    "}\n";

// Fragment headers put in front of a fragment body stored without one.
constexpr const char* kGlslHeader = "#version 300 es\nprecision highp float;\n";
constexpr const char* kGlslOesHeader =
    "#version 300 es\n#extension GL_OES_EGL_image_external_essl3 : require\nprecision highp float;\n";

}  // namespace GRF

#endif
