// The built-in shaders: every one compiles and links, and the fractal, camera,
// crop, colour-blend and bilateral shaders match a CPU transcription of their
// formulas pixel by pixel.
#include <grf/GPUCanvas.h>
#include <grf/GPUDrawCall.h>
#include <grf/GPUProgram.h>
#include <grf/GPUShader.h>
#include <grf/GPUTexture.h>
#include <grf/GRF2DCrop.h>
#include <grf/GRFMagicData.h>

#include <androidhost/log_capture.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gpu_fixture.h"

#include <GLES2/gl2ext.h>  // after the ES 3 headers, which define its platform macros

namespace {

using GRF::GRFMagicData;
using GRF::GRFString;

using BuiltinShaderTest = grftest::GpuTest;

// Tolerance of the GPU-vs-CPU comparisons below, in 8-bit steps: 2/255 where the GPU filters
// (bilinear weights) or evaluates transcendental chains; 1/255 (output rounding only) for the camera.
constexpr int kTolerance = 2;
// The camera test copies this into Compare::tolerance; the other comparisons keep the default of
// kTolerance. Its source texture is sampled with GL_NEAREST at texel centres, so no filter weights
// add to the error.
constexpr int kCameraTolerance = 1;

// One row of the table below. src points at the static string and copies nothing, and name also
// decides which header the compile test expects.
struct Named {
  const char* name;
  const GRFString* src;
  GRF::GPUShaderType type;
};

// The rows hold addresses, and the strings are read once a test runs, so the table does not depend
// on which static object is constructed first.
const Named kShaders[] = {
    {"cube_vertex", &GRFMagicData::cube_vertex_shader_src, GRF::GPU_SHADER_VERTEX},
    {"cube_fragment", &GRFMagicData::cube_fragment_shader_src, GRF::GPU_SHADER_FRAGMENT},
    {"fractal_vertex", &GRFMagicData::fractal_vertex_shader_src, GRF::GPU_SHADER_VERTEX},
    {"fractal_fragment", &GRFMagicData::fractal_fragment_shader_src, GRF::GPU_SHADER_FRAGMENT},
    {"camera_vertex", &GRFMagicData::android_camera_vertex_shader_src, GRF::GPU_SHADER_VERTEX},
    {"camera_fragment", &GRFMagicData::android_camera_fragment_shader_src, GRF::GPU_SHADER_FRAGMENT},
    {"camera_sigmoid", &GRFMagicData::android_camera_fragment_shader_src_sigmoid, GRF::GPU_SHADER_FRAGMENT},
    {"crop_vertex", &GRFMagicData::crop_surface_vertex_shader_src, GRF::GPU_SHADER_VERTEX},
    {"crop_fragment", &GRFMagicData::crop_surface_fragment_shader_src, GRF::GPU_SHADER_FRAGMENT},
    {"colorblend_vertex", &GRFMagicData::colorblend_filter_vertex_shader_src, GRF::GPU_SHADER_VERTEX},
    {"colorblend_fragment", &GRFMagicData::colorblend_filter_fragment_shader_src, GRF::GPU_SHADER_FRAGMENT},
    {"bilateral_vertex", &GRFMagicData::bilateral_filter_vertex_shader_src, GRF::GPU_SHADER_VERTEX},
    {"bilateral_fragment", &GRFMagicData::bilateral_filter_fragment_shader_src, GRF::GPU_SHADER_FRAGMENT},
};

// Checks each source twice: as text, for its exact opening lines, and as a shader, through both
// the return value of compile() and the status GL itself reports.
TEST_F(BuiltinShaderTest, AllThirteenCompileWithTheirHeaders) {
  for (const Named& s : kShaders) {
    SCOPED_TRACE(s.name);
    const std::string src = s.src->c_str();
    // The two camera fragment shaders sample an external texture, which needs the extension line
    // between the version and the precision. The choice goes by the table name, so renaming those
    // rows changes the header expected here.
    const bool oes = std::string(s.name) == "camera_fragment" || std::string(s.name) == "camera_sigmoid";
    const std::string header = oes ? "#version 300 es\n#extension GL_OES_EGL_image_external_essl3 : require\n"
                                     "precision highp float;\n"
                                   : "#version 300 es\nprecision highp float;\n";
    // Compares just the leading header.size() characters, so the header must start at the first
    // byte; GLSL ES accepts no tokens before #version.
    EXPECT_EQ(src.compare(0, header.size(), header), 0) << src.substr(0, 120);
    // Opened anew for each shader, so a logged line belongs to the shader named in the trace.
    androidhost::LogCapture cap;
    GRF::GPUShader shader(*s.src, s.type);
    EXPECT_EQ(shader.compile(), 0);
    GLint ok = 0;
    glGetShaderiv(shader.get_shader_id(), GL_COMPILE_STATUS, &ok);
    EXPECT_EQ(ok, GL_TRUE);
    // The message is evaluated only when the expectation fails, which means there is at least one
    // line, so lines()[0] exists.
    EXPECT_TRUE(cap.lines().empty()) << cap.lines()[0].text;
  }
  // The bilateral pass uses the same vertex source as the fractal pass, character for character.
  // An edit to one of them must be made to the other.
  EXPECT_EQ(std::string(GRFMagicData::bilateral_filter_vertex_shader_src.c_str()),
            GRFMagicData::fractal_vertex_shader_src.c_str());
}

// A source that compiles alone can still fail to link when a fragment input has no matching vertex
// output. Two camera fragment shaders share one vertex shader, so thirteen sources give seven
// pairs.
TEST_F(BuiltinShaderTest, AllPairsLink) {
  const std::pair<const GRFString*, const GRFString*> pairs[] = {
      {&GRFMagicData::cube_vertex_shader_src, &GRFMagicData::cube_fragment_shader_src},
      {&GRFMagicData::fractal_vertex_shader_src, &GRFMagicData::fractal_fragment_shader_src},
      {&GRFMagicData::android_camera_vertex_shader_src, &GRFMagicData::android_camera_fragment_shader_src},
      {&GRFMagicData::android_camera_vertex_shader_src, &GRFMagicData::android_camera_fragment_shader_src_sigmoid},
      {&GRFMagicData::crop_surface_vertex_shader_src, &GRFMagicData::crop_surface_fragment_shader_src},
      {&GRFMagicData::colorblend_filter_vertex_shader_src, &GRFMagicData::colorblend_filter_fragment_shader_src},
      {&GRFMagicData::bilateral_filter_vertex_shader_src, &GRFMagicData::bilateral_filter_fragment_shader_src},
  };
  for (const auto& p : pairs) {
    androidhost::LogCapture cap;
    GRF::GPUDrawCall call(*p.first, *p.second);
    GLint ok = 0;
    // The link status is read straight after construction, so the GPUDrawCall constructor must
    // already have compiled and linked both sources.
    glGetProgramiv(call.get_program()->get_program_id(), GL_LINK_STATUS, &ok);
    EXPECT_EQ(ok, GL_TRUE);
    EXPECT_TRUE(cap.lines().empty()) << cap.lines()[0].text;
  }
}

// Renders `call` over the plane quad into a fresh w x h texture; RGBA bytes, rows bottom-up.
// Making the target rebinds texture units, so `bind` puts the inputs on the draw call afterwards.
std::vector<uint8_t> render(GRF::GPUDrawCall& call, int w, int h, const std::function<void()>& bind = {}) {
  // The target and the canvas are locals of this call, so the pixels have to be read back before
  // it returns.
  GRF::GPUTexture target(GRF::GPU_TEXTURE_2D, -1);
  GRF::GPUCanvasParam param;
  param.width = w;
  param.height = h;
  // Clears to transparent black, so a pixel the quad does not cover reads back as four zeros. The
  // crop test relies on this outside the picture.
  param.clear_r = param.clear_g = param.clear_b = param.clear_a = 0.0f;
  GRF::GPUCanvas canvas(param, &target);
  canvas.add_draw_call(&call);
  if (bind) bind();
  canvas.draw();
  // Widening w first makes the whole product size_t. Pixel (x, y) then starts at byte (y * w + x)
  // * 4, the index the tests use.
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  canvas.read_pixel_rgba(0, 0, w, h, px.data());
  return px;
}

// Counts channels whose GPU byte differs from the reference by more than the tolerance.
struct Compare {
  int tolerance = kTolerance;
  int checked = 0, bad = 0, worst = 0;
  std::string first_bad;
  // The reference is turned into a byte before the comparison, so both sides carry rounding to 8
  // bits. With tolerance 2, GPU 102 against reference 100 passes and 103 counts as bad. Passing
  // channels also feed worst, which shows how near the limit a run came.
  void operator()(const uint8_t* gpu, const float ref[4], int x, int y, int channels = 4) {
    for (int c = 0; c < channels; ++c) {
      const int d = std::abs(static_cast<int>(gpu[c]) - grftest::to_byte(ref[c]));
      worst = std::max(worst, d);
      ++checked;
      if (d > tolerance) {
        // The post-increment is zero just once, so the text describes the first bad channel and
        // later ones only raise the count.
        if (bad++ == 0)
          first_bad = "pixel (" + std::to_string(x) + "," + std::to_string(y) + ") channel " + std::to_string(c) +
                      ": gpu " + std::to_string(gpu[c]) + " ref " + std::to_string(ref[c]);
      }
    }
  }
};

// Floors like GLSL mod, so the result takes the sign of y: glsl_mod(-0.25, 1) is 0.75, where
// std::fmod would give -0.25. The fractal's shifted coordinates can be negative, so the difference
// matters.
float glsl_mod(float x, float y) { return x - y * std::floor(x / y); }

// fractal_fragment_shader_src at texture coordinate (s, t).
void fractal_ref(float width, float height, float itime, float s, float t, float out[4]) {
  const float fx = width * s, fy = height * t;
  const float tt = itime * 0.1f;
  float z = tt, l = 0.0f, c[3];
  // Each pass yields one colour channel. The position restarts from the same pixel while z carries
  // over, so the channels differ by phase alone: for itime 3, z is 0.37, 0.44 and 0.51.
  for (int i = 0; i < 3; ++i) {
    float px = fx / width, py = fy / height;
    float ux = px, uy = py;
    px -= 0.5f;
    py -= 0.5f;
    // Scales x by the aspect ratio, 1.5 for 24 x 16, so that l measures round rings and not
    // ellipses.
    px *= width / height;
    z += 0.07f;
    // l is later a divisor and must not be zero. With even width and height no pixel centre falls
    // on (0.5, 0.5); an output with both sizes odd would put one there and give 0 / 0.
    l = std::sqrt(px * px + py * py);
    const float k = (std::sin(z) + 1.0f) * std::fabs(std::sin(l * 9.0f - z * 2.0f));
    ux += px / l * k;
    uy += py / l * k;
    // Wraps the shifted position into a unit cell and takes the distance from that cell's middle.
    // The next line turns it into brightness: 0.01 away gives 1, 0.1 away gives 0.1.
    const float mx = std::fabs(glsl_mod(ux, 1.0f) - 0.5f), my = std::fabs(glsl_mod(uy, 1.0f) - 0.5f);
    c[i] = 0.01f / std::sqrt(mx * mx + my * my);
  }
  out[0] = c[0] / l;
  out[1] = c[1] / l;
  out[2] = c[2] / l;
  // Alpha carries the scaled time: 0.3 for itime 3 and 0.75 for 7.5. Both lie below 1, so the
  // alpha comparison can detect a wrong time.
  out[3] = tt;
}

TEST_F(BuiltinShaderTest, FractalMatchesReference) {
  const int W = 24, H = 16;
  auto plane = grftest::make_plane();
  GRF::GPUDrawCall call(GRFMagicData::fractal_vertex_shader_src, GRFMagicData::fractal_fragment_shader_src);
  call.set_vertex_array(plane.get());
  // Two times go through one draw call, so the second round also shows that uniforms put again
  // replace the earlier values.
  for (float itime : {3.0f, 7.5f}) {
    call.put_uniform_float("width", static_cast<float>(W));
    call.put_uniform_float("height", static_cast<float>(H));
    call.put_uniform_float("iTime", itime);
    std::vector<uint8_t> px = render(call, W, H);
    Compare cmp;
    int lit = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        float ref[4];
        // Evaluates at the pixel centre, where the rasteriser interpolates: pixel 0 of 24 is s =
        // 0.5 / 24, not 0. Dropping the half would shift the whole reference.
        fractal_ref(W, H, itime, (x + 0.5f) / W, (y + 0.5f) / H, ref);
        const uint8_t* g = &px[(y * W + x) * 4];
        cmp(g, ref, x, y);
        if (g[0] > 10 && g[0] < 245) ++lit;
      }
    EXPECT_EQ(cmp.bad, 0) << "iTime " << itime << " worst " << cmp.worst << " first " << cmp.first_bad;
    // Needs more than 48 of the 384 pixels with red between 11 and 244. Without it, an output
    // clamped at both ends could agree with the reference and prove little.
    EXPECT_GT(lit, W * H / 8);  // the pattern is not saturated or black everywhere
  }
}

// An OES texture bound to a 2D texture's image, as a camera stream would deliver it.
class OesImage {
 public:
  // Needs ctx current on this thread. If an entry point or the image is missing, the constructor
  // returns early with oes_ still 0; ok() then reports false and the destructor releases just what
  // was made.
  OesImage(EGLDisplay dpy, EGLContext ctx, int w, int h, const uint8_t* rgba) : dpy_(dpy) {
    auto create = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR"));
    auto target =
        reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(eglGetProcAddress("glEGLImageTargetTexture2DOES"));
    destroy_ = reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(eglGetProcAddress("eglDestroyImageKHR"));
    if (!create || !target || !destroy_) return;
    source_ = androidhost::make_texture_rgba(w, h, rgba);
    const EGLint attribs[] = {EGL_GL_TEXTURE_LEVEL_KHR, 0, EGL_NONE};
    // EGL takes the GL texture name in the place of a pointer, so it is widened to uintptr_t
    // first. The attributes select mip level 0.
    image_ = create(dpy, ctx, EGL_GL_TEXTURE_2D_KHR, reinterpret_cast<EGLClientBuffer>(static_cast<uintptr_t>(source_)),
                    attribs);
    if (image_ == EGL_NO_IMAGE_KHR) return;
    glGenTextures(1, &oes_);
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, oes_);
    target(GL_TEXTURE_EXTERNAL_OES, static_cast<GLeglImageOES>(image_));
    // Nearest filtering returns the stored bytes unblended, which the camera test needs to compare
    // single texels with its tighter tolerance.
    glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
  }
  // Frees in reverse order of creation: the OES texture, the image it refers to, then the texture
  // behind the image. destroy_ is non-null whenever image_ is set, because the constructor checks
  // it first. The GL context must still be current.
  ~OesImage() {
    if (oes_) glDeleteTextures(1, &oes_);
    if (image_ != EGL_NO_IMAGE_KHR) destroy_(dpy_, image_);
    if (source_) glDeleteTextures(1, &source_);
  }
  // glGetError also clears the flag it returns, so this is meant to be called once, right after
  // construction. An error left by earlier GL calls makes it false as well.
  bool ok() const { return oes_ != 0 && glGetError() == GL_NO_ERROR; }
  GLuint name() const { return oes_; }

 private:
  EGLDisplay dpy_;
  PFNEGLDESTROYIMAGEKHRPROC destroy_ = nullptr;
  EGLImageKHR image_ = EGL_NO_IMAGE_KHR;
  GLuint source_ = 0, oes_ = 0;
};

// BT.709 conversions handed to the camera shader (row-major, uploaded transposed).
const float kRgbToYuv[3][3] = {
    {0.2126f, 0.7152f, 0.0722f}, {-0.114572f, -0.385428f, 0.5f}, {0.5f, -0.454153f, -0.045847f}};
// The luma column is all ones, so changing y alone moves red, green and blue by the same amount.
// The chroma rows of the matrix above sum to zero, so greys stay grey.
const float kYuvToRgb[3][3] = {{1.0f, 0.0f, 1.5748f}, {1.0f, -0.187324f, -0.468124f}, {1.0f, 1.8556f, 0.0f}};

// With is_hdr 0 the texel passes through. Otherwise it goes to YUV, has its luma bent and comes
// back with its chroma untouched; saturated colours may then leave 0..1.
void camera_ref(const uint8_t* texel, int is_hdr, float out[4]) {
  float o[3] = {texel[0] / 255.0f, texel[1] / 255.0f, texel[2] / 255.0f};
  out[3] = 1.0f;
  if (is_hdr == 0) {
    for (int c = 0; c < 3; ++c) out[c] = o[c];
    return;
  }
  float yuv[3];
  for (int r = 0; r < 3; ++r) yuv[r] = kRgbToYuv[r][0] * o[0] + kRgbToYuv[r][1] * o[1] + kRgbToYuv[r][2] * o[2];
  float y = yuv[0];
  // Luma is bent in two bands and kept between 0.5 and 0.75. For example 0.25 becomes 0.5^(1/2.2)
  // * 0.5, about 0.365, and 0.875 becomes about 0.890. The curve meets itself at both borders and
  // maps 1 to 1. Both pow bases are non-negative, so no NaN arises.
  if (y >= 0.75f)
    y = std::pow((y - 0.75f) * (1.0f / (1.0f - 0.75f)), 1.0f / 1.2f) * (1.0f - 0.75f) + 0.75f;
  else if (y <= 0.5f)
    y = std::pow(y * (1.0f / 0.5f), 1.0f / 2.2f) * 0.5f;
  yuv[0] = y;
  for (int r = 0; r < 3; ++r) out[r] = kYuvToRgb[r][0] * yuv[0] + kYuvToRgb[r][1] * yuv[1] + kYuvToRgb[r][2] * yuv[2];
}

void sigmoid_ref(const uint8_t* texel, int is_hdr, float out[4]) {
  for (int c = 0; c < 3; ++c) {
    const float v = texel[c] / 255.0f;
    // Works on each channel alone. The exponent runs from 3.5 down to -3.5, so 0 becomes about
    // 0.029, 0.5 stays 0.5 and 1 becomes about 0.971.
    out[c] = is_hdr ? 1.0f / (1.0f + std::pow(2.71828f, -(v * 7.0f - 7.0f / 2.0f))) : v;
  }
  out[3] = 1.0f;
}

TEST_F(BuiltinShaderTest, CameraShadersMatchReference) {
  const int W = 8, H = 4;
  std::vector<uint8_t> src(W * H * 4);
  // Greys across the three luma bands, then saturated and mixed colours.
  const uint8_t greys[] = {0, 20, 64, 110, 127, 140, 170, 190, 200, 230, 255};
  for (int i = 0; i < W * H; ++i) {
    uint8_t* p = &src[i * 4];
    // The 11 is the length of greys, and the two must change together. The other 21 texels get
    // wrapped multiples; the first of them, i = 11, is (161, 17, 15).
    if (i < 11) {
      p[0] = p[1] = p[2] = greys[i];
    } else {
      p[0] = static_cast<uint8_t>((i * 37 + 10) % 256);
      p[1] = static_cast<uint8_t>((i * 91 + 40) % 256);
      p[2] = static_cast<uint8_t>((i * 53 + 200) % 256);
    }
    p[3] = 255;
  }
  OesImage oes(ctx().display(), ctx().context(), W, H, src.data());
  ASSERT_TRUE(oes.ok());
  // Wraps the texture name owned by oes. Being declared later, camera is destroyed before oes.
  GRF::GPUTexture camera(GRF::GPU_TEXTURE_OES, static_cast<int>(oes.name()));
  auto plane = grftest::make_plane();
  // cameraCoor mirrors s: output column x samples source column W - 1 - x.
  GRF::Matrix4x4<float> mirror;
  // Row 0 becomes s' = 1 - s: output column 0 at s = 0.5 / 8 samples 7.5 / 8, the centre of column
  // 7. The mirror makes a coordinate matrix that is ignored show up as wrong pixels.
  mirror[0][0] = -1.0f;
  mirror[0][3] = 1.0f;
  GRF::Matrix3x3<float> to_yuv, to_rgb;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      to_yuv[r][c] = kRgbToYuv[r][c];
      to_rgb[r][c] = kYuvToRgb[r][c];
    }
  struct Variant {
    const GRFString* fs;
    void (*ref)(const uint8_t*, int, float*);
    const char* name;
  };
  const Variant variants[] = {{&GRFMagicData::android_camera_fragment_shader_src, camera_ref, "luma"},
                              {&GRFMagicData::android_camera_fragment_shader_src_sigmoid, sigmoid_ref, "sigmoid"}};
  for (const Variant& v : variants) {
    GRF::GPUDrawCall call(GRFMagicData::android_camera_vertex_shader_src, *v.fs);
    call.set_vertex_array(plane.get());
    call.put_uniform_mat4x4("cameraCoor", mirror, true);
    call.put_uniform_mat3x3("mat3_rgb_2_yuv_709", to_yuv, true);
    call.put_uniform_mat3x3("mat3_yuv_2_rgb_709", to_rgb, true);
    for (int is_hdr : {0, 1}) {
      call.put_uniform_int("isHDR", is_hdr);
      std::vector<uint8_t> px = render(call, W, H, [&] { call.put_uniform_texture("cameraTexture", &camera, 0); });
      Compare cmp;
      cmp.tolerance = kCameraTolerance;
      int changed = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const uint8_t* texel = &src[(y * W + (W - 1 - x)) * 4];
          float ref[4];
          v.ref(texel, is_hdr, ref);
          const uint8_t* g = &px[(y * W + x) * 4];
          cmp(g, ref, x, y);
          // Counts pixels whose red or green moved by more than 4 steps, well beyond the tolerance
          // of 1. With isHDR 1 more than 8 of the 32 must move; with 0 none may.
          if (std::abs(g[0] - texel[0]) > 4 || std::abs(g[1] - texel[1]) > 4) ++changed;
        }
      EXPECT_EQ(cmp.bad, 0) << v.name << " isHDR " << is_hdr << " worst " << cmp.worst << " " << cmp.first_bad;
      if (is_hdr)
        EXPECT_GT(changed, W * H / 4) << v.name;  // the curve really acts
      else
        EXPECT_EQ(changed, 0) << v.name;
    }
  }
}

// Fitting 8 x 16 into 16 x 8 scales by 0.5 to 4 x 8, and centring leaves (16 - 4) / 2 = 6 columns
// on either side. The texture holds 2 x 2 texels; the portrait size is passed to crop() alone.
TEST_F(BuiltinShaderTest, CropShaderPlacesThePictureUpright) {
  // 8 x 16 portrait source in a 16 x 8 canvas, FIT_CENTER: columns 6..9, full height.
  const uint8_t src[2 * 2 * 4] = {0,   0, 255, 255, 0,   0, 255, 255,   // t = 0 row (bottom): blue
                                  255, 0, 0,   255, 255, 0, 0,   255};  // top row: red
  GRF::GPUTexture image(GRF::GPU_TEXTURE_2D, -1);
  image.set_data_RGBA(const_cast<uint8_t*>(src), 2, 2);
  image.bind_texture();
  // With nearest filtering the red and blue halves meet in a sharp line between rows 3 and 4.
  // Linear filtering would mix them there and break the exact comparisons below.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  auto plane = grftest::make_plane();
  GRF::GPUDrawCall call(GRFMagicData::crop_surface_vertex_shader_src, GRFMagicData::crop_surface_fragment_shader_src);
  call.set_vertex_array(plane.get());
  GRF::GRF2DCrop crop(16, 8);
  call.put_uniform_mat4x4("crop_mat", crop.crop(8, 16, GRF::GRF_CROP_FIT_CENTER), true);
  std::vector<uint8_t> px = render(call, 16, 8, [&] { call.put_uniform_texture("image", &image, 0); });
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint8_t* g = &px[(y * 16 + x) * 4];
      const bool inside = x >= 6 && x <= 9;
      const bool top = y >= 4;  // GL rows run bottom-up
      SCOPED_TRACE(::testing::Message() << x << "," << y);
      EXPECT_EQ(g[3], inside ? 255 : 0);
      EXPECT_EQ(g[0], inside && top ? 255 : 0);
      EXPECT_EQ(g[2], inside && !top ? 255 : 0);
    }
}

TEST_F(BuiltinShaderTest, ColorBlendMatchesReference) {
  const int N = 8;
  std::vector<uint8_t> base(N * N * 4), overlay(N * N * 4);
  for (int i = 0; i < N * N; ++i)
    for (int c = 0; c < 4; ++c) {
      base[i * 4 + c] = static_cast<uint8_t>((i * 29 + c * 71 + 13) % 256);
      overlay[i * 4 + c] = static_cast<uint8_t>((i * 47 + c * 101 + 90) % 256);
    }
  GRF::GPUTexture tb(GRF::GPU_TEXTURE_2D, -1), to(GRF::GPU_TEXTURE_2D, -1);
  tb.set_data_RGBA(base.data(), N, N);
  to.set_data_RGBA(overlay.data(), N, N);
  auto plane = grftest::make_plane(true);
  GRF::GPUDrawCall call(GRFMagicData::colorblend_filter_vertex_shader_src,
                        GRFMagicData::colorblend_filter_fragment_shader_src);
  call.set_vertex_array(plane.get());
  std::vector<uint8_t> px = render(call, N, N, [&] {
    call.put_uniform_texture("input_texture", &tb, 0);
    call.put_uniform_texture("input_texture2", &to, 1);
  });
  // The second input used unit 1, and GL binds textures to whichever unit is active, so unit 0 is
  // selected again for what follows.
  glActiveTexture(GL_TEXTURE0);
  Compare cmp;
  int ties = 0, branch_sum = 0, branch_screen = 0;
  for (int i = 0; i < N * N; ++i) {
    const float ba = base[i * 4 + 3] / 255.0f, oa = overlay[i * 4 + 3] / 255.0f;
    float ref[4];
    bool skip[3] = {false, false, false};
    for (int c = 0; c < 3; ++c) {
      const float b = base[i * 4 + c] / 255.0f, o = overlay[i * 4 + c] / 255.0f;
      // The second formula equals o + b + rhs - lhs, so the two meet where lhs equals rhs. With b
      // 0.2, o 0.4 and both alphas 0.5, lhs is 0.3 and rhs 0.25, giving 0.55 instead of 0.6.
      const float lhs = o * ba + b * oa, rhs = oa * ba;
      if (std::fabs(lhs - rhs) < 1e-3f) {
        skip[c] = true;  // too close to the branch point to tell the two formulas apart
        ++ties;
      }
      if (lhs >= rhs) {
        ref[c] = oa * ba + o * (1.0f - ba) + b * (1.0f - oa);
        ++branch_screen;
      } else {
        ref[c] = o + b;
        ++branch_sum;
      }
    }
    ref[3] = oa + ba - oa * ba;
    // A copy, so that a skipped channel can be overwritten with its reference byte and pass. The
    // limit on ties below, fewer than 8 of 192 channels, keeps this from hiding a real mismatch.
    uint8_t g[4] = {px[i * 4], px[i * 4 + 1], px[i * 4 + 2], px[i * 4 + 3]};
    for (int c = 0; c < 3; ++c)
      if (skip[c]) g[c] = grftest::to_byte(ref[c]);
    cmp(g, ref, i % N, i / N);
  }
  EXPECT_EQ(cmp.bad, 0) << "worst " << cmp.worst << " " << cmp.first_bad;
  EXPECT_LT(ties, 8);
  EXPECT_GT(branch_sum, 8);  // both branches are exercised
  EXPECT_GT(branch_screen, 8);
}

// Bilinear sample with edge clamping of an RGBA8 image at (s, t), rows bottom-up.
void bilinear(const std::vector<uint8_t>& img, int w, int h, float s, float t, float out[3]) {
  // Texel centres sit at half steps, so s = (3 + 0.5) / w gives x = 3 with no fraction and returns
  // that texel unblended.
  const float x = s * w - 0.5f, y = t * h - 0.5f;
  // floor and not a plain cast: at x = -0.3 the left texel is -1 with weight 0.3, where truncation
  // would give 0 and a negative fraction. The lookup below then clamps -1 to the edge texel.
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float fx = x - x0, fy = y - y0;
  auto at = [&](int xi, int yi, int c) {
    xi = std::min(std::max(xi, 0), w - 1);
    yi = std::min(std::max(yi, 0), h - 1);
    return img[(yi * w + xi) * 4 + c] / 255.0f;
  };
  for (int c = 0; c < 3; ++c) {
    // top is row y0 and bot is row y0 + 1, so fy weights bot. Rows run bottom-up, which puts bot
    // higher in the picture.
    const float top = at(x0, y0, c) * (1 - fx) + at(x0 + 1, y0, c) * fx;
    const float bot = at(x0, y0 + 1, c) * (1 - fx) + at(x0 + 1, y0 + 1, c) * fx;
    out[c] = top * (1 - fy) + bot * fy;
  }
}

TEST_F(BuiltinShaderTest, BilateralMatchesReference) {
  const int N = 64;
  std::vector<uint8_t> img(N * N * 4);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      uint8_t* p = &img[(y * N + x) * 4];
      // Noise is a multiple of 3 up to 48, and the % 40 below keeps the added part at 39 or less.
      // Red therefore peaks at 249 and does not wrap.
      const int noise = ((x * 73 + y * 151) % 17) * 3;
      p[0] = static_cast<uint8_t>((x < N / 2 ? 30 : 210) + noise % 40);  // a hard edge
      p[1] = static_cast<uint8_t>(x * 4);                                // a ramp
      p[2] = static_cast<uint8_t>((x / 3 + y / 3) % 2 ? 200 : 40);       // small checks
      p[3] = 255;
    }
  GRF::GPUTexture input(GRF::GPU_TEXTURE_2D, -1);
  input.set_data_RGBA(img.data(), N, N);
  auto plane = grftest::make_plane();
  GRF::GPUDrawCall call(GRFMagicData::bilateral_filter_vertex_shader_src,
                        GRFMagicData::bilateral_filter_fragment_shader_src);
  call.set_vertex_array(plane.get());
  std::vector<uint8_t> px = render(call, N, N, [&] { call.put_uniform_texture("input_texture", &input, 0); });
  Compare cmp;
  int smoothed = 0;
  const float sigma_s = 0.5f, sigma_r = 0.5f;
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const float s = (x + 0.5f) / N, t = (y + 0.5f) / N;
      float centre[3];
      bilinear(img, N, N, s, t, centre);
      float sum[3] = {0, 0, 0}, wsum = 0;
      // Visits 25 samples around the pixel. Their spacing is fixed at 5/1080 and 5/1920 of the
      // picture, about 0.30 and 0.17 texel at N = 64, so they fall between texels and need the
      // bilinear helper.
      for (int i = -2; i <= 2; ++i)
        for (int j = -2; j <= 2; ++j) {
          float v[3];
          bilinear(img, N, N, s + 5.0f * i / 1080.0f, t + 5.0f * j / 1920.0f, v);
          // With sigma 0.5 this is exp(-2 * (i * i + j * j)): 1 at the centre, about 0.135 one
          // step aside and 0.018 on the diagonal, so the outer ring hardly counts.
          const float ws = std::exp(-static_cast<float>(i * i + j * j) / (2 * sigma_s * sigma_s));
          const float d2 = (centre[0] - v[0]) * (centre[0] - v[0]) + (centre[1] - v[1]) * (centre[1] - v[1]) +
                           (centre[2] - v[2]) * (centre[2] - v[2]);
          // Lowers the weight of samples unlike the centre, over all three channels together. A
          // red step of 180 alone gives d2 of about 0.5 and a weight near 0.37, so edges blur less
          // than flat areas.
          const float wr = std::exp(-d2 / (2 * sigma_r * sigma_r));
          for (int c = 0; c < 3; ++c) sum[c] += v[c] * ws * wr;
          wsum += ws * wr;
        }
      // Dividing by the total weight keeps brightness unchanged. The centre sample itself
      // contributes weight 1, so wsum cannot be zero.
      const float ref[4] = {sum[0] / wsum, sum[1] / wsum, sum[2] / wsum, 1.0f};
      const uint8_t* g = &px[(y * N + x) * 4];
      cmp(g, ref, x, y);
      const uint8_t* in = &img[(y * N + x) * 4];
      if (std::abs(g[2] - in[2]) > 3) ++smoothed;
    }
  EXPECT_EQ(cmp.bad, 0) << "worst " << cmp.worst << " " << cmp.first_bad;
  // Asks for more than 409 of the 4096 pixels to move by over 3 in blue, which is beyond the
  // tolerance, so a shader that merely copied its input would fail.
  EXPECT_GT(smoothed, N * N / 10);  // the filter changes the picture near the checks' edges
}

}  // namespace
