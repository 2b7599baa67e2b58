#include "LearnedUpscale.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Pool.h"
#include "Resample.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/interpreter_builder.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model_builder.h"

extern const unsigned char sharpen_sr_x2_data[];
extern const size_t sharpen_sr_x2_size;
extern const unsigned char sharpen_sr_x4_data[];
extern const size_t sharpen_sr_x4_size;

namespace sharpen {

namespace {

// Source pixels per tile: the tensors of a tile's network (about 83 floats a source pixel at x2,
// 1 MB in all) stay in a core's L2 cache.
constexpr int kTileRows = 32;
constexpr int kTileCols = 96;

uint8_t to_code(float v) { return static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, v + 0.5f))); }

const tflite::FlatBufferModel* model_for(int scale) {
  static const std::unique_ptr<tflite::FlatBufferModel> x2 = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(
      reinterpret_cast<const char*>(sharpen_sr_x2_data), sharpen_sr_x2_size);
  static const std::unique_ptr<tflite::FlatBufferModel> x4 = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(
      reinterpret_cast<const char*>(sharpen_sr_x4_data), sharpen_sr_x4_size);
  return scale == 2 ? x2.get() : scale == 4 ? x4.get() : nullptr;
}

// A thread's interpreter for one model, sized for one tile shape; rebuilt only when either changes.
struct TileNet {
  const tflite::FlatBufferModel* model = nullptr;
  std::unique_ptr<tflite::Interpreter> interpreter;
  int ph = 0, pw = 0, channels = 0;
};

// The calling thread's interpreter for `model` and a padded tile of ph x pw; null on failure
// (the reason on stderr).
tflite::Interpreter* tile_net(const tflite::FlatBufferModel* model, int scale, int ph, int pw, int* channels) {
  thread_local TileNet nets[2];
  TileNet& net = nets[scale == 4 ? 1 : 0];
  if (net.model != model || !net.interpreter) {
    net = TileNet();
    tflite::ops::builtin::BuiltinOpResolver resolver;
    if (tflite::InterpreterBuilder(*model, resolver)(&net.interpreter) != kTfLiteOk ||
        net.interpreter->inputs().size() != 1) {
      std::fprintf(stderr, "sharpen: learned model x%d cannot be built\n", scale);
      net.interpreter.reset();
      return nullptr;
    }
    const TfLiteIntArray* in_dims = net.interpreter->input_tensor(0)->dims;
    net.channels = in_dims->size == 4 ? in_dims->data[3] : 0;
    net.model = model;
  }
  if (net.ph != ph || net.pw != pw) {
    net.ph = net.pw = 0;
    if ((net.channels != 1 && net.channels != 3) ||
        net.interpreter->ResizeInputTensor(net.interpreter->inputs()[0], {1, ph, pw, net.channels}) != kTfLiteOk ||
        net.interpreter->AllocateTensors() != kTfLiteOk) {
      std::fprintf(stderr, "sharpen: learned model x%d cannot be prepared for %dx%d\n", scale, pw, ph);
      return nullptr;
    }
    net.ph = ph;
    net.pw = pw;
  }
  *channels = net.channels;
  return net.interpreter.get();
}

// One tile. The network runs over the source rectangle at (x0, y0) of tw x th pixels widened by
// kLearnedHalo on each side (edges repeated), and its result is written for the source pixels
// [wx0, wx1) x [wy0, wy1) inside it, over the base upscale `base` (whole frame, 1/kFineScale code
// steps). The halo covers the network's reach, so a pixel's result does not depend on its tile.
bool run_tile(const tflite::FlatBufferModel* model, const uint8_t* in, int w, int h, int scale, const int16_t* base,
              int x0, int y0, int tw, int th, int wx0, int wy0, int wx1, int wy1, uint8_t* out) {
  const int ow = w * scale, row = ow * 3;
  constexpr float kStep = 1.0f / kFineScale;
  if (!model) {
    for (int oy = wy0 * scale; oy < wy1 * scale; ++oy) {
      const size_t first = static_cast<size_t>(oy) * row + static_cast<size_t>(wx0) * scale * 3;
      for (size_t i = first; i < first + static_cast<size_t>(wx1 - wx0) * scale * 3; ++i)
        out[i] = to_code(base[i] * kStep);
    }
    return true;
  }
  const int ph = th + 2 * kLearnedHalo, pw = tw + 2 * kLearnedHalo;
  int channels = 0;
  tflite::Interpreter* interpreter = tile_net(model, scale, ph, pw, &channels);
  if (!interpreter) return false;
  float* low = interpreter->typed_input_tensor<float>(0);
  for (int py = 0; py < ph; ++py) {
    const uint8_t* src = in + static_cast<size_t>(std::min(h - 1, std::max(0, y0 + py - kLearnedHalo))) * w * 3;
    float* d = low + static_cast<size_t>(py) * pw * channels;
    for (int px = 0; px < pw; ++px, d += channels) {
      const uint8_t* p = src + std::min(w - 1, std::max(0, x0 + px - kLearnedHalo)) * 3;
      if (channels == 1) {
        d[0] = (0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]) / 255.0f;
      } else {
        for (int c = 0; c < 3; ++c) d[c] = p[c] / 255.0f;
      }
    }
  }
  if (interpreter->Invoke() != kTfLiteOk) {
    std::fprintf(stderr, "sharpen: learned model x%d failed\n", scale);
    return false;
  }
  const TfLiteIntArray* out_dims = interpreter->output_tensor(0)->dims;
  const int rw = tw * scale;  // residual row, in pixels
  if (out_dims->size != 4 || out_dims->data[1] != th * scale || out_dims->data[2] != rw ||
      out_dims->data[3] != channels) {
    std::fprintf(stderr, "sharpen: learned model x%d gives an output of another shape\n", scale);
    return false;
  }
  const float* residual = interpreter->typed_output_tensor<float>(0);
  const int ox0 = wx0 * scale, ox1 = wx1 * scale;
  for (int oy = wy0 * scale; oy < wy1 * scale; ++oy) {
    const int16_t* b = base + static_cast<size_t>(oy) * row;
    uint8_t* d = out + static_cast<size_t>(oy) * row;
    const float* r = residual + static_cast<size_t>(oy - y0 * scale) * rw * channels;
    const int rx0 = x0 * scale;  // the residual's first column
    if (channels == 1) {
      for (int x = ox0; x < ox1; ++x) {
        const float delta = 255.0f * r[x - rx0];  // one residual for the three channels
        d[3 * x] = to_code(b[3 * x] * kStep + delta);
        d[3 * x + 1] = to_code(b[3 * x + 1] * kStep + delta);
        d[3 * x + 2] = to_code(b[3 * x + 2] * kStep + delta);
      }
    } else {
      for (int i = 3 * ox0; i < 3 * ox1; ++i) d[i] = to_code(b[i] * kStep + 255.0f * r[i - 3 * rx0]);
    }
  }
  return true;
}

bool upscale(const uint8_t* in, int w, int h, int scale, uint8_t* out, int threads, bool learned) {
  if (!in || !out || w < 1 || h < 1 || scale < 1 || scale > 4) return false;
  const tflite::FlatBufferModel* model = learned ? model_for(scale) : nullptr;
  if (learned && (scale == 2 || scale == 4) && !model) {
    std::fprintf(stderr, "sharpen: embedded learned model x%d is invalid\n", scale);
    return false;
  }
  if (threads <= 0) threads = static_cast<int>(std::min(16u, std::max(1u, std::thread::hardware_concurrency())));
  // Tiles of one shape (the interpreters keep their size): the last row and column of tiles
  // are moved back inside the frame and write only what the others leave.
  const int th = std::min(kTileRows, h), tw = std::min(kTileCols, w);
  const int ny = (h + th - 1) / th, nx = (w + tw - 1) / tw;
  // One job: first the base upscale by bands, one per row of tiles, then the tiles, each
  // waiting (rarely: the bands are all taken before any tile) for its band of the base.
  const FinePlan plan(w, h, w * scale, h * scale, {Kernel::lanczos3, Kernel::lanczos3}, kLanczosSharpen,
                      kLanczosHaloMargin);
  std::vector<int16_t> base(static_cast<size_t>(w) * scale * h * scale * 3);
  std::unique_ptr<std::atomic<bool>[]> band_done(new std::atomic<bool>[ny]);
  for (int i = 0; i < ny; ++i) band_done[i].store(false);
  std::vector<char> ok(static_cast<size_t>(ny) * nx, 0);
  const std::function<void(int)> work = [&](int i) {
    if (i < ny) {
      plan.rows(in, base.data(), i * th * scale, std::min(h, (i + 1) * th) * scale);
      band_done[i].store(true, std::memory_order_release);
      return;
    }
    i -= ny;
    const int ty = i / nx, tx = i % nx;
    while (!band_done[ty].load(std::memory_order_acquire)) std::this_thread::yield();
    const int wy0 = ty * th, wx0 = tx * tw;
    const int wy1 = std::min(h, wy0 + th), wx1 = std::min(w, wx0 + tw);
    ok[i] = run_tile(model, in, w, h, scale, base.data(), std::min(wx0, w - tw), std::min(wy0, h - th), tw, th, wx0,
                     wy0, wx1, wy1, out);
  };
  Pool::get().run(ny + static_cast<int>(ok.size()), threads - 1, work);
  return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}

}  // namespace

ModelBytes learned_model(int scale) {
  if (scale == 2) return {sharpen_sr_x2_data, sharpen_sr_x2_size};
  if (scale == 4) return {sharpen_sr_x4_data, sharpen_sr_x4_size};
  return {nullptr, 0};
}

bool learned_upscale_rgb(const uint8_t* in, int w, int h, int scale, uint8_t* out, int threads) {
  return upscale(in, w, h, scale, out, threads, true);
}

void lanczos3_upscale_rgb(const uint8_t* in, int w, int h, int scale, uint8_t* out) {
  upscale(in, w, h, scale, out, 0, false);
}

}  // namespace sharpen
