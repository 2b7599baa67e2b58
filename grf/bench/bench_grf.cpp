// One full-screen textured pass into a 1920x1080 canvas (the canvas draw ends
// with glFinish) and a 1920x1080 RGBA read-back, on the host's EGL context.
#include <grf/GPUCanvas.h>
#include <grf/GPUDrawCall.h>
#include <grf/GPUTexture.h>
#include <grf/GPUVertexArray.h>
#include <grf/GRFMagicData.h>
#include <grf/GRFPlane.h>

#include <androidhost/gl_context.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// TexCoord must match an output of the vertex shader by name and type, and input_texture is the
// name setup() passes to put_uniform_texture.
const char* kTexturedFs =
    "#version 300 es\nprecision highp float;\nin vec3 TexCoord;\nuniform sampler2D input_texture;\nout vec4 o;\n"
    "void main() { o = texture(input_texture, TexCoord.xy); }\n";

// A 1080p input picture, a 1080p target canvas and the plane draw call sampling the input.
struct Pass {
  // Declared first, so it is destroyed last, after the destructor body has deleted the GL objects.
  // Its 16x16 size does not limit the pass, which draws into a texture.
  androidhost::OffscreenContext ctx{16, 16};
  GRF::GPUTexture* input = nullptr;
  GRF::GPUTexture* target = nullptr;
  GRF::GPUVertexArray* plane = nullptr;
  GRF::GPUDrawCall* call = nullptr;
  GRF::GPUCanvas* canvas = nullptr;

  bool setup() {
    if (!ctx.ok() || !ctx.make_current()) return false;
    std::vector<uint8_t> px(static_cast<size_t>(kWidth) * kHeight * 4);
    // Keeps bits 24 to 31 of the product as a repeatable noise pattern: i = 1 gives 158, i = 2
    // gives 60.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    input = new GRF::GPUTexture(GRF::GPU_TEXTURE_2D, -1);
    input->set_data_RGBA(px.data(), kWidth, kHeight);
    plane = GRF::make_plane_vertex_array();
    call = new GRF::GPUDrawCall(GRF::GRFMagicData::fractal_vertex_shader_src, kTexturedFs);
    call->set_vertex_array(plane);
    target = new GRF::GPUTexture(GRF::GPU_TEXTURE_2D, -1);
    GRF::GPUCanvasParam param;
    param.width = kWidth;
    param.height = kHeight;
    // The canvas gives target its storage, which is why no set_data call precedes this.
    canvas = new GRF::GPUCanvas(param, target);
    canvas->add_draw_call(call);
    // Uniforms stay in the program across frames, so setting this once serves the timed draws too.
    call->put_uniform_texture("input_texture", input, 0);
    canvas->draw();  // warm-up: shader variants and storage
    return true;
  }
  ~Pass() {
    // Users go before what they refer to: canvas before call and target, call before plane. After
    // a failed setup() the pointers are null and delete does nothing.
    delete canvas;
    delete call;
    delete plane;
    delete target;
    delete input;
  }
};

void BM_TexturedPass1080p(benchmark::State& state) {
  Pass pass;
  if (!pass.setup()) {
    state.SkipWithError("no EGL context");
    // canvas is still null here, so the loop must not be reached.
    return;
  }
  for (auto _ : state) pass.canvas->draw();
  state.SetItemsProcessed(state.iterations());
  // A frame is 1920 * 1080 * 4 = 8294400 bytes; 259 iterations already exceed 31 bits, hence the
  // 64-bit product.
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
  // kIsRate divides by elapsed time: 120 iterations in 2 seconds report 60.
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall-clock time includes waiting for the GPU, which CPU time could miss.
BENCHMARK(BM_TexturedPass1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadBackRgba1080p(benchmark::State& state) {
  Pass pass;
  if (!pass.setup()) {
    state.SkipWithError("no EGL context");
    return;
  }
  std::vector<uint8_t> dst(static_cast<size_t>(kWidth) * kHeight * 4);
  for (auto _ : state) {
    // Reads the picture left by the warm-up draw; nothing is redrawn, so the loop times the
    // read-back alone.
    pass.canvas->read_pixel_rgba(0, 0, kWidth, kHeight, dst.data());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadBackRgba1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
