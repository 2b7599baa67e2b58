// nkvideo at 1080p: each command end to end (decode, convert and upload, kit, read-back, encode)
// on clips made by libx264 / libx265 at start, and each kit stage alone (one uploaded frame drawn
// again and again, waiting for the GPU), in one run so that the two can be compared as ratios.
//
// Counters: fps = frames per second of the whole command (or of the stage); kit_fps = frames per
// second of the command's kit stage as the command measured it; *_ms = milliseconds per frame.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <tonekit/HdrRenderCommon.h>
#include "VividEncoder.h"
#include "clips.h"
#include "convert.h"
#include "gpu.h"
#include "kits.h"
#include "media_in.h"
#include "nkvideo.h"

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 8;

// Makes a temporary directory and the three input clips in its constructor and removes them in its
// destructor. A failure leaves `ok` false with the reason in `error`, which the benchmarks pass to
// SkipWithError.
struct Clips {
  std::string dir, green, pq, vivid;
  bool ok = false;
  std::string error;
  Clips() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the XXXXXX in place, so it needs the
    // writable buffer of the string.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/nkvideo-bench-XXXXXX";
    if (!mkdtemp(templ.data())) {
      error = "no temporary directory";
      return;
    }
    dir = templ;
    green = dir + "/green1080.mp4";
    pq = dir + "/pq1080.mp4";
    vivid = dir + "/vivid1080.mp4";
    nkclips::HdrClip hdr;
    hdr.width = kW;
    hdr.height = kH;
    hdr.frames = kFrames;
    // The && stops at the first clip that fails, so its message is not overwritten by a later one.
    ok = nkclips::make_green_screen(green, kW, kH, kFrames, &error) && nkclips::make_hdr_clip(pq, hdr, &error);
    // Set only after the PQ clip is written, so the callback affects the Vivid clip alone. The
    // peak changes per frame, from 1000 at frame 0 to 1350 at frame 7, so the payload differs from
    // frame to frame.
    hdr.vivid = [](int i) {
      nk_hdrkit_tools::VividEncoderParams e;
      e.peak_nits = 1000 + 50 * i;
      e.average_nits = 60;
      e.target_nits = 100;
      e.low_spline = e.high_spline = true;
      return nk_hdrkit_tools::make_vivid_payload(e);
    };
    ok = ok && nkclips::make_hdr_clip(vivid, hdr, &error);
  }
  ~Clips() {
    // The error_code overload keeps remove_all from throwing out of a destructor. `dir` is still
    // empty when mkdtemp failed, and then nothing is removed.
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

// The clips are encoded on the first call and not at program load. Callers reach this before their
// timed loop, so the encoding is not measured; the directory goes away at normal program exit.
Clips& clips() {
  static Clips c;
  return c;
}

// Runs one command in process with its stderr (the summary line) put aside.
int run_quiet(const std::vector<std::string>& args) {
  // Flushed before and after the switch, so that text buffered on one side does not come out on
  // the other.
  std::fflush(stderr);
  // Keeps a duplicate of the real stderr, because dup2 below closes descriptor 2 before reusing
  // it.
  const int saved = dup(2);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  close(null);
  const int r = nkvideo::nkvideo_main(args);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return r;
}

// Runs the command once per iteration, adds up its own stage timings and divides by the total
// frames at the end. For example, 5 iterations of 8 frames with 0.2 s in the kit give kit_ms = 5
// and kit_fps = 200. `input` is a function, so that naming a clip does not create it before the
// `ok` check.
void command(benchmark::State& state, const std::string& cmd, const std::string& (*input)(),
             std::vector<std::string> extra) {
  Clips& c = clips();
  if (!c.ok) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  // Each iteration writes to this same path, inside the directory that ~Clips() removes.
  const std::string out = c.dir + "/out.mp4";
  nkvideo::RunStats sum;
  for (auto _ : state) {
    std::vector<std::string> args = {cmd, input(), out, "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (run_quiet(args) != 0) {
      state.SkipWithError("the command failed");
      return;
    }
    // Read straight after the run, since the statistics are those of the last command.
    const nkvideo::RunStats s = nkvideo::last_run_stats();
    sum.frames += s.frames;
    sum.seconds += s.seconds;
    sum.decode += s.decode;
    sum.upload += s.upload;
    sum.kit += s.kit;
    sum.readback += s.readback;
    sum.encode += s.encode;
  }
  const double f = static_cast<double>(sum.frames);
  state.SetItemsProcessed(sum.frames);
  state.counters["fps"] = f / sum.seconds;
  state.counters["kit_fps"] = f / sum.kit;
  state.counters["decode_ms"] = 1e3 * sum.decode / f;
  state.counters["upload_ms"] = 1e3 * sum.upload / f;
  state.counters["kit_ms"] = 1e3 * sum.kit / f;
  state.counters["readback_ms"] = 1e3 * sum.readback / f;
  state.counters["encode_ms"] = 1e3 * sum.encode / f;
}

const std::string& green() { return clips().green; }
const std::string& pq() { return clips().pq; }
const std::string& vivid() { return clips().vivid; }

void BM_Command_Tonemap_PQ(benchmark::State& s) { command(s, "tonemap", pq, {}); }
void BM_Command_Tonemap_Vivid(benchmark::State& s) { command(s, "tonemap", vivid, {}); }
// --over makes the key command composite instead of asking for alpha, which suits the .mp4 output
// path.
void BM_Command_Key(benchmark::State& s) { command(s, "key", green, {"--over", "000000"}); }
void BM_Command_Upscale_x2(benchmark::State& s) { command(s, "upscale", green, {"--scale", "2"}); }
void BM_Command_Probe(benchmark::State& s) {
  Clips& c = clips();
  if (!c.ok) return s.SkipWithError(c.error.c_str());
  long frames = 0;
  for (auto _ : s) {
    const int null = open("/dev/null", O_WRONLY);
    // Probe prints its JSON through stdout, which run_quiet() leaves alone, so descriptor 1 is
    // redirected here as well. Without the flush after the run, buffered JSON would come out in
    // the benchmark's own report.
    std::fflush(stdout);
    const int out = dup(1);
    dup2(null, 1);
    close(null);
    const int r = run_quiet({"probe", vivid(), "--quiet"});
    std::fflush(stdout);
    dup2(out, 1);
    close(out);
    // Checked only after stdout is restored, so that leaving early does not keep it on /dev/null.
    if (r != 0) return s.SkipWithError("probe failed");
    frames += nkvideo::last_run_stats().frames;
  }
  s.SetItemsProcessed(frames);
}

// A kit stage alone: one 1080p frame uploaded, drawn `iterations` times, each waited for.
void stage_alone(benchmark::State& state, nkvideo::KitStage& stage, const std::vector<uint8_t>& texels) {
  nkvideo::GpuSession gpu;
  std::string error;
  if (!gpu.init(&error)) return state.SkipWithError(error.c_str());
  int ow = 0, oh = 0;
  // The stage decides its output size, which differs from the input when it scales, so the output
  // texture is created from this answer.
  stage.output_size(kW, kH, &ow, &oh);
  const unsigned in = gpu.create_texture(kW, kH, stage.input_format());
  const unsigned out = gpu.create_texture(ow, oh, nkvideo::TextureFormat::RGBA8);
  gpu.upload(in, kW, kH, stage.input_format(), texels.data());
  if (!stage.start(in, out, kW, kH, &error)) return state.SkipWithError(error.c_str());
  if (!stage.draw(&error)) return state.SkipWithError(error.c_str());  // first frame: graph and engine set up
  gpu.finish();
  for (auto _ : state) {
    if (!stage.draw(&error)) return state.SkipWithError(error.c_str());
    gpu.finish();
  }
  state.SetItemsProcessed(state.iterations());
  // kIsRate divides the count by the elapsed time, which is wall time because the benchmarks are
  // registered with UseRealTime: 120 draws in 2 s give 60.
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Decodes one frame and returns it as texels. `fmt` has to equal the input_format() of the stage
// that will draw it, because stage_alone() uploads the bytes under that format without converting.
std::vector<uint8_t> first_frame(const std::string& path, nkvideo::TextureFormat fmt) {
  nkvideo::MediaReader r;
  std::string error;
  nkvideo::DecodedFrame f;
  std::vector<uint8_t> texels;
  nkvideo::FrameToTexture conv;
  if (r.open(path, &error) && r.next(&f, &error)) conv.convert(f.frame, fmt, &texels, &error);
  return texels;
}

void BM_Stage_Tonemap_PQ(benchmark::State& s) {
  if (!clips().ok) return s.SkipWithError(clips().error.c_str());
  nkvideo::ToneSettings t;
  t.content_type = nk_hdrkit::PQ;
  nkvideo::ToneStage stage(t);
  stage_alone(s, stage, first_frame(pq(), nkvideo::TextureFormat::RGB10A2));
}
void BM_Stage_Key(benchmark::State& s) {
  if (!clips().ok) return s.SkipWithError(clips().error.c_str());
  nkvideo::KeyStage stage{nkvideo::KeySettings{}};
  stage_alone(s, stage, first_frame(green(), nkvideo::TextureFormat::RGBA8));
}
void BM_Stage_Upscale_x2(benchmark::State& s) {
  if (!clips().ok) return s.SkipWithError(clips().error.c_str());
  std::string error;
  nkvideo::UpscaleSettings u;
  u.scale = 2;
  u.config_path = nkvideo::write_engine_config(2, &error);
  {
    // The inner block destroys the stage before the engine configuration it was given is deleted
    // from disk.
    nkvideo::UpscaleStage stage(u);
    stage_alone(s, stage, first_frame(green(), nkvideo::TextureFormat::RGBA8));
  }
  std::remove(u.config_path.c_str());
}

// The input conversion alone (decoded 1080p frame to texels), the tool's own YUV to RGB.
void BM_Convert_Yuv420p10_To_Rgb10a2(benchmark::State& s) {
  if (!clips().ok) return s.SkipWithError(clips().error.c_str());
  nkvideo::MediaReader r;
  std::string error;
  nkvideo::DecodedFrame f;
  // Opening and decoding stay outside the loop, so only convert() is timed.
  if (!r.open(pq(), &error) || !r.next(&f, &error)) return s.SkipWithError(error.c_str());
  nkvideo::FrameToTexture conv;
  std::vector<uint8_t> texels;
  for (auto _ : s) {
    conv.convert(f.frame, nkvideo::TextureFormat::RGB10A2, &texels, &error);
    benchmark::DoNotOptimize(texels.data());
  }
  s.SetItemsProcessed(s.iterations());
}

}  // namespace

// Real time is used because CPU time of the calling thread would leave out waits for the GPU and
// work done on other threads. Command and stage of the same kit stand next to each other for
// comparison.
BENCHMARK(BM_Command_Tonemap_PQ)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stage_Tonemap_PQ)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Command_Tonemap_Vivid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Command_Key)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stage_Key)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Command_Upscale_x2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stage_Upscale_x2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Command_Probe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Convert_Yuv420p10_To_Rgb10a2)->Unit(benchmark::kMillisecond)->UseRealTime();
