// demo_tonekit: a PQ test image (ramp, grey patches and colour patches at known
// luminances, made here) tone-mapped by the kit's GPU pipeline as PQ, HLG and
// HDR Vivid, written as before/after PNGs, plus the plot of the HDR Vivid curve
// of the payload built here.
//
//   demo_tonekit [output directory]   (default: tonekit_demo)
#include <GLES3/gl3.h>
#include <androidhost/gl_context.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "CurvePlot.h"
#include "HdrRenderAndroid.h"
#include "PngWriter.h"
#include "VividPayload.h"

using namespace nk_hdrkit;
using namespace nk_hdrkit_tools;

namespace {

constexpr int kW = 384, kH = 216;

// Scene in cd/m2 per BT.2020 channel.
struct Nits {
  double r, g, b;
};

std::vector<Nits> test_scene() {
  std::vector<Nits> s(kW * kH);
  const double grey[12] = {0, 0.1, 1, 10, 50, 100, 203, 400, 1000, 2000, 4000, 10000};
  const Nits colours[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}};
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      Nits& n = s[y * kW + x];
      const int band = y / 54;
      if (band == 0) {  // ST 2084 code ramp 0..1
        const double e = static_cast<double>(x) / (kW - 1);
        const double v = cuva_pq_decode(e) * 10000;
        n = {v, v, v};
      } else if (band == 1) {
        const double v = grey[x / 32];
        n = {v, v, v};
      } else if (band == 2) {
        const Nits& c = colours[(x / 32) % 6];
        const double peak = x < kW / 2 ? 1000 : 100;
        n = {c.r * peak, c.g * peak, c.b * peak};
      } else {  // hue sweep at 600 cd/m2 peak over a dim surround
        const double h = static_cast<double>(x) / kW * 6;
        const double f = h - std::floor(h);
        const int k = static_cast<int>(h) % 6;
        const double q = 1 - f, t = f;
        const Nits hue[6] = {{1, t, 0}, {q, 1, 0}, {0, 1, t}, {0, q, 1}, {t, 0, 1}, {1, 0, q}};
        n = {hue[k].r * 600 + 2, hue[k].g * 600 + 2, hue[k].b * 600 + 2};
      }
    }
  }
  return s;
}

uint8_t code8(double e) { return static_cast<uint8_t>(std::lround(std::min(std::max(e, 0.0), 1.0) * 255)); }

// ST 2084 encode of absolute luminance.
double pq_code(double nits) { return cuva_pq_encode(nits / 10000); }

// BT.2100 HLG OETF of scene light, with 1000 cd/m2 as the nominal peak.
double hlg_code(double nits) {
  const double e = std::min(std::max(nits / 1000, 0.0), 1.0);
  const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
  return e <= 1.0 / 12 ? std::sqrt(3 * e) : a * std::log(12 * e - b) + c;
}

std::vector<uint8_t> encode(const std::vector<Nits>& scene, double (*oetf)(double)) {
  std::vector<uint8_t> px(scene.size() * 4);
  for (size_t i = 0; i < scene.size(); ++i) {
    px[i * 4] = code8(oetf(scene[i].r));
    px[i * 4 + 1] = code8(oetf(scene[i].g));
    px[i * 4 + 2] = code8(oetf(scene[i].b));
    px[i * 4 + 3] = 255;
  }
  return px;
}

// GL rows start at the bottom, PNG rows at the top.
std::vector<uint8_t> flip(const std::vector<uint8_t>& px) {
  std::vector<uint8_t> out(px.size());
  for (int y = 0; y < kH; ++y)
    std::copy_n(&px[static_cast<size_t>(kH - 1 - y) * kW * 4], kW * 4, &out[static_cast<size_t>(y) * kW * 4]);
  return out;
}

VividPayload demo_payload() {
  VividPayload p;
  p.min_pq = 0, p.avg_pq = 2400, p.var_pq = 600, p.max_pq = 3800;
  p.tone_mapping = true;
  VividSet s;
  s.target_pq = 2900;  // about 600 cd/m2
  s.base_enable = true;
  s.base = VividBase{8600, 24, 1000, 0, 10, 1, 1, 1, 0, 30};
  s.spline_enable = true;
  s.segments = {VividSegment{0, 0xF8, 300, 300, 300, 150}, VividSegment{1, 0, 2000, 200, 200, 110}};
  p.sets = {s};
  p.saturation = true;
  p.gains = {150, 0x81};
  return p;
}

bool write(const std::string& path, const std::vector<uint8_t>& top_down) {
  const bool ok = write_png(path, kW, kH, top_down);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED to write", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "tonekit_demo";
  mkdir(dir.c_str(), 0755);
  androidhost::OffscreenContext ctx(kW, kH);
  if (!ctx.ok() || !ctx.make_current()) {
    std::fprintf(stderr, "demo_tonekit: no GL ES 3 context\n");
    return 1;
  }
  const std::vector<Nits> scene = test_scene();
  const std::vector<uint8_t> pq = encode(scene, pq_code), hlg = encode(scene, hlg_code);

  bool ok = true;
  const std::vector<uint8_t> payload = demo_payload().build();
  struct Pass {
    const char* name;
    const std::vector<uint8_t>* input;
    ContentType type;
  };
  for (const Pass& pass : {Pass{"pq", &pq, PQ}, Pass{"hlg", &hlg, HLG}, Pass{"hdrvivid", &pq, HDR_VIVID}}) {
    // Rows go to GL bottom first so that the picture keeps its orientation.
    const std::vector<uint8_t> gl_input = flip(*pass.input);
    const GLuint in = androidhost::make_texture_rgba(kW, kH, gl_input.data());
    const GLuint out = androidhost::make_texture_rgba(kW, kH, nullptr);
    {
      HdrRenderAndroid host(nullptr, static_cast<int>(in), nullptr, 1);
      host.set_width_height(kW, kH);
      host.set_video_size(kW, kH);
      host.set_output_texid(static_cast<int>(out));
      host.set_content_type(pass.type);
      if (pass.type == HDR_VIVID) {
        std::vector<uint8_t> p = payload;
        host.set_max_display_luminance(203);
        host.set_vivid_metadata(p.data(), p.size(), true);
        CuvaTonemap tm;
        if (host.get_curve(&tm))
          ok &= write_curve_plot(dir + "/hdrvivid_curve.png", tm, "HDR VIVID DEMO CURVE");
      }
      GRF::Matrix4x4<float> identity;
      host.draw_frame_from_texid(identity);
      ok &= write(dir + "/" + pass.name + "_before.png", *pass.input);
      ok &= write(dir + "/" + pass.name + "_after.png", flip(androidhost::read_texture_rgba(out, kW, kH)));
    }
    GLuint t[2] = {in, out};
    glDeleteTextures(2, t);
  }
  std::FILE* f = std::fopen((dir + "/hdrvivid_payload.hex").c_str(), "w");
  if (f) {
    for (uint8_t b : payload) std::fprintf(f, "%02x", b);
    std::fprintf(f, "\n");
    std::fclose(f);
  }
  std::printf("plot %s/hdrvivid_curve.png, payload %s/hdrvivid_payload.hex\n", dir.c_str(), dir.c_str());
  return ok ? 0 : 1;
}
