// Enhanced path (960x540 -> 1920x1080: draw, read-back, RGB conversion, engine, picture into the
// output) vs its pieces one after the other on one thread (its floor) and vs the engine alone; the
// direct path per 1080p frame vs a plain textured pass; idle CPU of a running surface-mode kit.
#include <GLES3/gl3.h>
#include <androidhost/gl_context.h>
#include <androidhost/headless_window.h>
#include <benchmark/benchmark.h>
#include <grf/GPUCanvas.h>
#include <grf/GPUDrawCall.h>
#include <grf/GPUTexture.h>
#include <grf/GPUVertexArray.h>
#include <grf/GRF2DCrop.h>
#include <grf/GRFPlane.h>
#include <kop_videoenhance/IVideoenhanceEngine.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <upscalekit/SrEngineCommon.h>
#include <upscalekit/SrFrameObjects.h>
#include <upscalekit/SrRenderAndroid.h>

namespace {

const char* kConfig = "[superresolution]\nscale = 2\nfilter = bilinear\n";

std::string config_path() {
  static const std::string p = [] {
    std::string path = "/tmp/bench_upscalekit_" + std::to_string(getpid()) + ".ini";
    std::ofstream(path) << kConfig;
    return path;
  }();
  return p;
}

class BenchWorker : public nk_srkit::SrEngineCommon {
 public:
  BenchWorker(int w, int h, std::condition_variable& cv, std::mutex& m) : SrEngineCommon(w, h, cv, m) {}
  ~BenchWorker() override { stop(); }
  GRF::GRFString get_resource_path(int, int, bool) override { return config_path(); }
  bool has_device_power() override { return true; }
  void calc_device_power(long) override {}
  void notify_process_end(int, int, long) override {}
  void notify_engine_inited() override {}
};

class BenchHost : public nk_srkit::SrRenderAndroid {
 public:
  using SrRenderAndroid::SrRenderAndroid;
  ~BenchHost() override { stop_render(); }

 protected:
  nk_srkit::SrEngineCommon* create_worker(int w, int h) override { return new BenchWorker(w, h, cv_, mutex_); }
};

std::vector<uint8_t> pattern_rgba(int w, int h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* o = &p[(static_cast<size_t>(y) * w + x) * 4];
      o[0] = static_cast<uint8_t>(x);
      o[1] = static_cast<uint8_t>(y);
      o[2] = static_cast<uint8_t>((x ^ y) & 0xff);
      o[3] = 255;
    }
  return p;
}

struct TextureModeFixture {
  TextureModeFixture(int vw, int vh, int ow, int oh, bool enhance) : ctx(16, 16) {
    ctx.make_current();
    std::vector<uint8_t> px = pattern_rgba(vw, vh);
    in = androidhost::make_texture_rgba(vw, vh, px.data());
    out = androidhost::make_texture_rgba(ow, oh, nullptr);
    host = new BenchHost(nullptr, static_cast<int>(in), nullptr, 0);
    host->set_video_size(vw, vh);
    host->set_width_height(ow, oh);
    host->set_output_texid(static_cast<int>(out));
    host->set_enable_sr(enhance);
    GRF::Matrix4x4<float> m;
    host->render_from_texid(m);
    if (enhance) {
      while (!host->worker()->is_engine_inited()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~TextureModeFixture() {
    delete host;
    glDeleteTextures(1, &in);
    glDeleteTextures(1, &out);
    ctx.release_current();
  }
  androidhost::OffscreenContext ctx;
  GLuint in = 0, out = 0;
  BenchHost* host = nullptr;
};

void BM_EnhancedPath_960x540_to_1920x1080(benchmark::State& state) {
  TextureModeFixture f(960, 540, 1920, 1080, true);
  GRF::Matrix4x4<float> m;
  for (auto _ : state) benchmark::DoNotOptimize(f.host->render_from_texid(m));
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EnhancedPath_960x540_to_1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineAlone_960x540_x2(benchmark::State& state) {
  kop_videoenhance::IVideoenhanceEngine::set_log(0, "", false);
  kop_videoenhance::IVideoenhanceEngine* e = kop_videoenhance::IVideoenhanceEngine::create();
  e->init(config_path());
  std::vector<uint8_t> rgb(960 * 540 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 31);
  kop_videoenhance::VideoFrameRequest req{rgb.data(), 960, 540, 4, 0};
  kop_videoenhance::SuperresolutionResponse resp;
  for (auto _ : state) benchmark::DoNotOptimize(e->process(&req, 0, &resp));
  e->uninit();
  kop_videoenhance::IVideoenhanceEngine::destroy(&e);
}
BENCHMARK(BM_EngineAlone_960x540_x2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine alone with each filter (its default settings for lanczos) to 1920x1080: arg 0 the
// filter (none, linear, bilinear, box, lanczos, learned), arg 1 the scale (2: from 960x540, 4: from 480x270).
void BM_EngineFilter_to_1920x1080(benchmark::State& state) {
  static const char* const filters[] = {"none", "linear", "bilinear", "box", "lanczos", "learned"};
  const char* filter = filters[state.range(0)];
  const int scale = static_cast<int>(state.range(1));
  const std::string path = "/tmp/bench_upscalekit_" + std::to_string(getpid()) + "_" + filter + ".ini";
  std::ofstream(path) << "[superresolution]\nscale = " << scale << "\nfilter = " << filter << "\n";
  kop_videoenhance::IVideoenhanceEngine::set_log(0, "", false);
  kop_videoenhance::IVideoenhanceEngine* e = kop_videoenhance::IVideoenhanceEngine::create();
  if (e->init(path) != 0) state.SkipWithError("configuration refused");
  unlink(path.c_str());
  const int w = 1920 / scale, h = 1080 / scale;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 31);
  kop_videoenhance::VideoFrameRequest req{rgb.data(), w, h, 4, 0};
  kop_videoenhance::SuperresolutionResponse resp;
  for (auto _ : state) benchmark::DoNotOptimize(e->process(&req, 0, &resp));
  state.SetLabel(std::string(filter) + " " + std::to_string(w) + "x" + std::to_string(h) + " -> 1920x1080");
  e->uninit();
  kop_videoenhance::IVideoenhanceEngine::destroy(&e);
}
BENCHMARK(BM_EngineFilter_to_1920x1080)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DirectPath_1080p(benchmark::State& state) {
  TextureModeFixture f(1920, 1080, 1920, 1080, false);
  GRF::Matrix4x4<float> m;
  for (auto _ : state) benchmark::DoNotOptimize(f.host->render_from_texid(m));
}
BENCHMARK(BM_DirectPath_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: one textured full-screen pass of a 1080p texture into a 1080p texture with a
// program and geometry built once.
void BM_PlainTexturedPass_1080p(benchmark::State& state) {
  androidhost::OffscreenContext ctx(16, 16);
  ctx.make_current();
  std::vector<uint8_t> px = pattern_rgba(1920, 1080);
  GLuint in = androidhost::make_texture_rgba(1920, 1080, px.data());
  GLuint out = androidhost::make_texture_rgba(1920, 1080, nullptr);
  {
    GRF::GPUTexture input(GRF::GPU_TEXTURE_2D, static_cast<int>(in)),
        output(GRF::GPU_TEXTURE_2D, static_cast<int>(out));
    std::unique_ptr<GRF::GPUVertexArray> va(GRF::make_plane_vertex_array());
    GRF::GPUDrawCall call(nk_srkit::SrRenderCommon::_s_vertex_shader_src,
                          nk_srkit::SrRenderCommon::_s_2d_header + nk_srkit::SrRenderCommon::_s_2d_fragment_shader_src);
    call.set_vertex_array(va.get());
    GRF::GPUCanvasParam p;
    p.width = 1920;
    p.height = 1080;
    GRF::GPUCanvas canvas(p, &output);
    canvas.add_draw_call(&call);
    GRF::Matrix4x4<float> identity;
    for (auto _ : state) {
      call.put_uniform_texture("inputImageTexture", &input, 0);
      call.put_uniform_mat4x4("texMat", identity, true);
      call.put_uniform_mat4x4("videoCrop", identity, true);
      canvas.draw();
    }
  }
  glDeleteTextures(1, &in);
  glDeleteTextures(1, &out);
  ctx.release_current();
}
BENCHMARK(BM_PlainTexturedPass_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pieces of the enhanced path: read-back with RGB conversion of a 960x540 canvas, and the upload
// of a 1920x1080 RGB picture.
void BM_ReadBackRgb_960x540(benchmark::State& state) {
  androidhost::OffscreenContext ctx(16, 16);
  ctx.make_current();
  {
    GRF::GPUTexture target(GRF::GPU_TEXTURE_2D, -1);
    GRF::GPUCanvasParam p;
    p.width = 960;
    p.height = 540;
    GRF::GPUCanvas canvas(p, &target);
    canvas.draw();
    for (auto _ : state) {
      unsigned char* rgb = nk_srkit::SrRenderCommon::read_back_rgb(&canvas);
      benchmark::DoNotOptimize(rgb);
      std::free(rgb);
    }
  }
  ctx.release_current();
}
BENCHMARK(BM_ReadBackRgb_960x540)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same upload as the kit's enhanced path: the RGB picture widened to RGBA into a texture kept
// across frames (SrFrameObjects).
void BM_UploadPicture_1920x1080(benchmark::State& state) {
  androidhost::OffscreenContext ctx(16, 16);
  ctx.make_current();
  std::vector<uint8_t> rgb(1920 * 1080 * 3, 77);
  {
    nk_srkit::SrFrameObjects objects;
    for (auto _ : state) {
      benchmark::DoNotOptimize(objects.upload_picture(rgb.data(), 1920, 1080));
      glFinish();
    }
  }
  ctx.release_current();
}
BENCHMARK(BM_UploadPicture_1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine's picture written straight into a 1920x1080 output texture (SrFrameObjects::
// write_picture): arg 0 a mutable output (given new storage with the picture), 1 an immutable RGBA8 one
// (glTexSubImage2D).
void BM_WritePicture_1920x1080(benchmark::State& state) {
  androidhost::OffscreenContext ctx(16, 16);
  ctx.make_current();
  std::vector<uint8_t> rgb(1920 * 1080 * 3, 77);
  GLuint out = 0;
  if (state.range(0) == 0) {
    out = androidhost::make_texture_rgba(1920, 1080, nullptr);
  } else {
    glGenTextures(1, &out);
    glBindTexture(GL_TEXTURE_2D, out);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 1920, 1080);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  {
    nk_srkit::SrFrameObjects objects;
    GRF::GPUTexture output(GRF::GPU_TEXTURE_2D, static_cast<int>(out));
    for (auto _ : state) {
      if (!objects.write_picture(rgb.data(), 1920, 1080, &output)) {
        state.SkipWithError("the output does not take the picture");
        break;
      }
    }
  }
  glDeleteTextures(1, &out);
  ctx.release_current();
}
BENCHMARK(BM_WritePicture_1920x1080)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The floor of the enhanced path: its pieces one after the other on one thread, each finished
// before the next (glFinish), with the kit's own objects and methods and nothing made per frame:
// the offscreen pass at video size with the read-back and RGB conversion, the engine, then the
// engine's picture written straight into the output (write_ms, as the kit does for a picture of the
// output's size) or, WithDisplayPass, uploaded (upload_ms) and drawn over the output (display_ms).
// The counters give each piece's share (ms per frame); compare the total with
// BM_EnhancedPath_960x540_to_1920x1080 of the same run.
void enhanced_pieces(benchmark::State& state, bool display_pass) {
  androidhost::OffscreenContext ctx(16, 16);
  ctx.make_current();
  kop_videoenhance::IVideoenhanceEngine::set_log(0, "", false);
  kop_videoenhance::IVideoenhanceEngine* engine = kop_videoenhance::IVideoenhanceEngine::create();
  engine->init(config_path());
  std::vector<uint8_t> px = pattern_rgba(960, 540);
  GLuint in = androidhost::make_texture_rgba(960, 540, px.data());
  GLuint out = androidhost::make_texture_rgba(1920, 1080, nullptr);
  double offscreen = 0, read_back = 0, process = 0, upload = 0, display = 0, write = 0;
  {
    using nk_srkit::SrRenderCommon;
    GRF::GPUTexture input(GRF::GPU_TEXTURE_2D, static_cast<int>(in)),
        output(GRF::GPU_TEXTURE_2D, static_cast<int>(out));
    std::unique_ptr<GRF::GPUVertexArray> va(GRF::make_plane_vertex_array());
    GRF::GPUDrawCall call(SrRenderCommon::_s_vertex_shader_src,
                          SrRenderCommon::_s_2d_header + SrRenderCommon::_s_2d_fragment_shader_src);
    call.set_vertex_array(va.get());
    nk_srkit::SrFrameObjects objects;
    GRF::GPUCanvasParam op;
    op.width = 960;
    op.height = 540;
    op.framebuffer_id = objects.offscreen_framebuffer(960, 540);
    GRF::GPUCanvas offscreen_canvas(op, nullptr);
    offscreen_canvas.add_draw_call(&call);
    GRF::GPUCanvasParam dp;
    dp.width = 1920;
    dp.height = 1080;
    GRF::GPUCanvas display_canvas(dp, &output);
    display_canvas.add_draw_call(&call);
    GRF::Matrix4x4<float> identity, flip;
    flip.set_scale(1.0f, -1.0f, 1.0f);
    kop_videoenhance::SuperresolutionResponse resp;
    for (auto _ : state) {
      const double t0 = now_ms();
      call.put_uniform_texture("inputImageTexture", &input, 0);
      call.put_uniform_mat4x4("texMat", identity, true);
      call.put_uniform_mat4x4("videoCrop", flip, true);
      offscreen_canvas.draw();
      const double t1 = now_ms();
      unsigned char* rgb = SrRenderCommon::read_back_rgb(&offscreen_canvas);
      const double t2 = now_ms();
      kop_videoenhance::VideoFrameRequest req{rgb, 960, 540, kop_videoenhance::VE_PIXFMT_RGB24, 0};
      engine->process(&req, 0, &resp);
      const double t3 = now_ms();
      if (display_pass) {
        GRF::GPUTexture* picture = objects.upload_picture(resp.data.data(), resp.width, resp.height);
        glFinish();
        const double t4 = now_ms();
        call.put_uniform_texture("inputImageTexture", picture, 0);
        call.put_uniform_mat4x4("texMat", identity, true);
        call.put_uniform_mat4x4("videoCrop", flip, true);
        display_canvas.draw();
        const double t5 = now_ms();
        upload += t4 - t3;
        display += t5 - t4;
      } else {
        const bool written = objects.write_picture(resp.data.data(), resp.width, resp.height, &output);
        write += now_ms() - t3;
        if (!written) {
          std::free(rgb);
          state.SkipWithError("the output does not take the picture");
          break;
        }
      }
      std::free(rgb);
      offscreen += t1 - t0;
      read_back += t2 - t1;
      process += t3 - t2;
    }
  }
  engine->uninit();
  kop_videoenhance::IVideoenhanceEngine::destroy(&engine);
  glDeleteTextures(1, &in);
  glDeleteTextures(1, &out);
  ctx.release_current();
  const double n = static_cast<double>(state.iterations());
  state.counters["offscreen_ms"] = offscreen / n;
  state.counters["readback_ms"] = read_back / n;
  state.counters["engine_ms"] = process / n;
  if (display_pass) {
    state.counters["upload_ms"] = upload / n;
    state.counters["display_ms"] = display / n;
  } else {
    state.counters["write_ms"] = write / n;
  }
}
void BM_EnhancedPieces_960x540_to_1920x1080(benchmark::State& state) { enhanced_pieces(state, false); }
BENCHMARK(BM_EnhancedPieces_960x540_to_1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_EnhancedPiecesWithDisplayPass_960x540_to_1920x1080(benchmark::State& state) { enhanced_pieces(state, true); }
BENCHMARK(BM_EnhancedPiecesWithDisplayPass_960x540_to_1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

// The upload as a GRF::GPUTexture makes it: a new texture given the RGB picture (glTexImage2D).
void BM_UploadRgb_1920x1080(benchmark::State& state) {
  androidhost::OffscreenContext ctx(16, 16);
  ctx.make_current();
  std::vector<uint8_t> rgb(1920 * 1080 * 3, 77);
  for (auto _ : state) {
    GRF::GPUTexture t(GRF::GPU_TEXTURE_2D, -1);
    t.set_data(rgb.data(), 1920, 1080, GL_RGB, GL_UNSIGNED_BYTE);
    glFinish();
  }
  ctx.release_current();
}
BENCHMARK(BM_UploadRgb_1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

double process_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// A started surface-mode kit with a ready engine and no frames: CPU used per second of wall time.
void BM_IdleCpu_SurfaceMode(benchmark::State& state) {
  androidhost::OffscreenContext ctx(16, 16);
  ctx.make_current();
  ANativeWindow* win = androidhost::window_create(1920, 1080);
  double cpu = 0, wall = 0;
  {
    ANativeWindow_acquire(win);  // the host takes over this reference
    BenchHost host(win, -12345, nullptr, 0);
    host.set_video_size(960, 540);
    host.set_width_height(1920, 1080);
    host.start();
    while (!(host.worker() && host.worker()->is_engine_inited()))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (auto _ : state) {
      const double c0 = process_cpu_seconds();
      const auto t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cpu += process_cpu_seconds() - c0;
      wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
  }
  ANativeWindow_release(win);
  ctx.release_current();
  state.counters["cpu_ms_per_s"] = wall > 0 ? cpu * 1000.0 / wall : 0;
}
BENCHMARK(BM_IdleCpu_SurfaceMode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
