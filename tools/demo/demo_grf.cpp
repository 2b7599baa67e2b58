// First demo stage: the framework's fractal shader drawn by a render node into a
// headless window on the framework's render thread; the presented frame is
// written as a titled sheet.
#include <androidhost/headless_window.h>
#include <grf/grf.h>
#include <grf/GRFPlane.h>

#include <cstdio>
#include <string>

#include "nk_draw.h"

namespace {

// Screen node drawing the fractal pattern at time `time`.
class FractalNode : public GRF::GRFRenderNode {
 public:
  FractalNode(int w, int h) : GRFRenderNode("node_fractal", w, h, GRF::GRF_RENDER_NODE_TARGET_SCREEN, -1) {}
  float time = 10.0f;

  // The vertex array and the draw call are allocated here and owned by this node through raw
  // pointers; destory() deletes them. The draw call holds a pointer to the vertex array, so both
  // have to live as long as the node draws.
  int start() override {
    va_ = GRF::make_plane_vertex_array();
    call_ = new GRF::GPUDrawCall(GRF::GRFMagicData::fractal_vertex_shader_src,
                                 GRF::GRFMagicData::fractal_fragment_shader_src);
    call_->set_vertex_array(va_);
    add_draw_call(call_);
    return 0;
  }
  // The uniforms are put again on each call, so the shader gets the value `time` has at that
  // moment; the host changes it between frames.
  int update() override {
    call_->put_uniform_float("width", static_cast<float>(get_width()));
    call_->put_uniform_float("height", static_cast<float>(get_height()));
    call_->put_uniform_float("iTime", time);
    return 0;
  }
  // The spelling has to match the virtual in the base class, or `override` no longer compiles. The
  // pointers are nulled, so a second call deletes nothing.
  int destory() override {
    delete call_;
    call_ = nullptr;
    delete va_;
    va_ = nullptr;
    return 0;
  }

 private:
  GRF::GPUVertexArray* va_ = nullptr;
  GRF::GPUDrawCall* call_ = nullptr;
};

// Draws `frames` frames of the pattern into the window, then ends its loop.
class FractalHost : public GRF::GPUContextAndroid {
 public:
  FractalHost(ANativeWindow* window, int frames) : window_(window), frames_(frames) { set_thread_name("GRFDemo"); }

  // The surface is made current before the node exists, because the node creates GL objects. In
  // the same way uninit() comes before destroy_surface(), while the context is still current.
  void render() override {
    GRF::GPUSurface* surface = create_surface(window_);
    make_current(surface);
    FractalNode node(get_width(), get_height());
    node.init();
    for (int i = 0; i < frames_ && !is_stop_requested(); ++i) {
      // With 8 frames the time runs 10.0, 10.5, and so on up to 13.5.
      node.time = 10.0f + 0.5f * static_cast<float>(i);
      node.render();
      swap_buffer(surface);
    }
    node.uninit();
    destroy_surface(surface);
  }

 private:
  ANativeWindow* window_;
  int frames_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string out_dir = argc > 1 ? argv[1] : ".";
  const int w = 640, h = 360, frames = 8;
  ANativeWindow* window = androidhost::window_create(w, h);
  FractalHost host(window, frames);
  // Set before start(), since render() reads the size for its node.
  host.set_width_height(w, h);
  host.start();
  // Waiting comes before stop(), because a stop request ends the drawing loop early.
  const bool presented = androidhost::window_wait_frame(window, frames, 30000);
  host.stop();
  androidhost::Frame frame;
  if (!presented || !androidhost::window_latest_frame(window, &frame)) {
    std::fprintf(stderr, "demo_grf: no frame was presented\n");
    ANativeWindow_release(window);
    return 1;
  }
  long lit = 0;
  for (size_t i = 0; i < frame.rgba.size(); i += 4) {
    frame.rgba[i + 3] = 255;  // the pattern's alpha is its time; show the colour
    // The bytes are added as int, so the sum cannot wrap: 10+10+10 is not lit, 11+10+10 is.
    if (frame.rgba[i] + frame.rgba[i + 1] + frame.rgba[i + 2] > 30) ++lit;
  }
  const std::string path = out_dir + "/grf_fractal.png";
  const double pct_lit = 100.0 * lit / (static_cast<double>(w) * h);
  // Repeats the formula in FractalHost::render(); change both together, or the label shows a wrong
  // time.
  const float last_time = 10.0f + 0.5f * static_cast<float>(frames - 1);
  char text[256];
  nkdraw::Sheet sheet(1);
  sheet.title("GRF: the fractal shader drawn by a render node on the render thread");
  std::snprintf(text, sizeof text, "last presented frame (%d×%d headless window, iTime %.1f)", frame.width,
                frame.height, last_time);
  sheet.add_panel(frame.rgba.data(), frame.width, frame.height, text);
  std::snprintf(text, sizeof text,
                "%llu frames presented by swap_buffer; %.1f%% of pixels lit. The shader writes its time into "
                "alpha; the picture is shown opaque.",
                static_cast<unsigned long long>(frame.index), pct_lit);
  sheet.caption(text);
  if (!sheet.write_png(path)) {
    ANativeWindow_release(window);
    return 1;
  }
  std::printf("demo_grf: %llu frames presented, %.1f%% of pixels lit, wrote %s\n",
              static_cast<unsigned long long>(frame.index), pct_lit, path.c_str());
  ANativeWindow_release(window);
  // An all-dark picture still gets its sheet written, but the program then reports failure.
  return lit > 0 ? 0 : 1;
}
