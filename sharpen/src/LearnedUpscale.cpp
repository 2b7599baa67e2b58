#include "LearnedUpscale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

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

constexpr double kPi = 3.14159265358979323846;
constexpr int kTaps = 6;
constexpr int64_t kBandPixels = 256 * 1024;

double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (x <= -3.0 || x >= 3.0) return 0.0;
  return 3.0 * std::sin(kPi * x) * std::sin(kPi * x / 3.0) / (kPi * kPi * x * x);
}

// Per output coordinate: its six source indices (edges repeated) and their weights.
struct Axis {
  std::vector<int> index;     // size * kTaps, clamped to [0, in - 1]
  std::vector<float> weight;  // size * kTaps
};

Axis make_axis(int in, int scale) {
  Axis a;
  const int out = in * scale;
  a.index.resize(static_cast<size_t>(out) * kTaps);
  a.weight.resize(static_cast<size_t>(out) * kTaps);
  for (int j = 0; j < out; ++j) {
    const double u = (j + 0.5) / scale - 0.5;
    const int base = static_cast<int>(std::floor(u));
    double w[kTaps], sum = 0.0;
    for (int k = 0; k < kTaps; ++k) sum += (w[k] = lanczos3(u - (base + k - 2)));
    for (int k = 0; k < kTaps; ++k) {
      a.index[j * kTaps + k] = std::min(in - 1, std::max(0, base + k - 2));
      a.weight[j * kTaps + k] = static_cast<float>(w[k] / sum);
    }
  }
  return a;
}

uint8_t to_code(float v) { return static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, v + 0.5f))); }

// Lanczos3 of the output rows [oy0, oy1) into `dst` (float RGB, rows of 3 w scale), from the
// horizontal pass of the source rows it needs.
void lanczos_rows(const uint8_t* in, int w, int scale, const Axis& ax, const Axis& ay, int oy0, int oy1,
                  std::vector<float>* hbuf, float* dst) {
  const int ow = w * scale, row = ow * 3;
  const int ry0 = ay.index[static_cast<size_t>(oy0) * kTaps],
            ry1 = ay.index[static_cast<size_t>(oy1 - 1) * kTaps + kTaps - 1];
  hbuf->resize(static_cast<size_t>(ry1 - ry0 + 1) * row);
  for (int ry = ry0; ry <= ry1; ++ry) {
    const uint8_t* src = in + static_cast<size_t>(ry) * w * 3;
    float* hr = hbuf->data() + static_cast<size_t>(ry - ry0) * row;
    for (int x = 0; x < ow; ++x) {
      const int* ix = &ax.index[static_cast<size_t>(x) * kTaps];
      const float* wx = &ax.weight[static_cast<size_t>(x) * kTaps];
      float r = 0.0f, g = 0.0f, b = 0.0f;
      for (int k = 0; k < kTaps; ++k) {
        const uint8_t* p = src + ix[k] * 3;
        r += wx[k] * p[0];
        g += wx[k] * p[1];
        b += wx[k] * p[2];
      }
      hr[3 * x] = r;
      hr[3 * x + 1] = g;
      hr[3 * x + 2] = b;
    }
  }
  for (int oy = oy0; oy < oy1; ++oy) {
    float* d = dst + static_cast<size_t>(oy - oy0) * row;
    std::fill(d, d + row, 0.0f);
    for (int k = 0; k < kTaps; ++k) {
      const float wk = ay.weight[static_cast<size_t>(oy) * kTaps + k];
      const float* s = hbuf->data() + static_cast<size_t>(ay.index[static_cast<size_t>(oy) * kTaps + k] - ry0) * row;
      for (int i = 0; i < row; ++i) d[i] += wk * s[i];
    }
  }
}

const tflite::FlatBufferModel* model_for(int scale) {
  static const std::unique_ptr<tflite::FlatBufferModel> x2 = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(
      reinterpret_cast<const char*>(sharpen_sr_x2_data), sharpen_sr_x2_size);
  static const std::unique_ptr<tflite::FlatBufferModel> x4 = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(
      reinterpret_cast<const char*>(sharpen_sr_x4_data), sharpen_sr_x4_size);
  return scale == 2 ? x2.get() : scale == 4 ? x4.get() : nullptr;
}

// One band: the low-resolution rows [y0, y1) to output rows [y0 * scale, y1 * scale).
bool run_band(const tflite::FlatBufferModel* model, const uint8_t* in, int w, int h, int scale, const Axis& ax,
              const Axis& ay, int y0, int y1, uint8_t* out) {
  const int ow = w * scale, row = ow * 3;
  const int oy0 = y0 * scale, oy1 = y1 * scale;
  std::vector<float> hbuf, base(static_cast<size_t>(oy1 - oy0) * row);
  lanczos_rows(in, w, scale, ax, ay, oy0, oy1, &hbuf, base.data());
  const float* residual = nullptr;
  std::unique_ptr<tflite::Interpreter> interpreter;
  if (model) {
    tflite::ops::builtin::BuiltinOpResolver resolver;
    const int ph = y1 - y0 + 2 * kLearnedHalo, pw = w + 2 * kLearnedHalo;
    if (tflite::InterpreterBuilder(*model, resolver)(&interpreter) != kTfLiteOk ||
        interpreter->ResizeInputTensor(interpreter->inputs()[0], {1, ph, pw, 1}) != kTfLiteOk ||
        interpreter->AllocateTensors() != kTfLiteOk) {
      std::fprintf(stderr, "sharpen: learned model x%d cannot be prepared for %dx%d\n", scale, pw, ph);
      return false;
    }
    float* luma = interpreter->typed_input_tensor<float>(0);
    for (int py = 0; py < ph; ++py) {
      const uint8_t* src = in + static_cast<size_t>(std::min(h - 1, std::max(0, y0 + py - kLearnedHalo))) * w * 3;
      for (int px = 0; px < pw; ++px) {
        const uint8_t* p = src + std::min(w - 1, std::max(0, px - kLearnedHalo)) * 3;
        luma[static_cast<size_t>(py) * pw + px] = (0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]) / 255.0f;
      }
    }
    if (interpreter->Invoke() != kTfLiteOk) {
      std::fprintf(stderr, "sharpen: learned model x%d failed\n", scale);
      return false;
    }
    residual = interpreter->typed_output_tensor<float>(0);
  }
  for (int oy = oy0; oy < oy1; ++oy) {
    const float* b = base.data() + static_cast<size_t>(oy - oy0) * row;
    uint8_t* d = out + static_cast<size_t>(oy) * row;
    if (residual) {
      const float* r = residual + static_cast<size_t>(oy - oy0) * ow;
      for (int x = 0; x < ow; ++x) {
        const float delta = 255.0f * r[x];  // the luma residual, added to each channel
        d[3 * x] = to_code(b[3 * x] + delta);
        d[3 * x + 1] = to_code(b[3 * x + 1] + delta);
        d[3 * x + 2] = to_code(b[3 * x + 2] + delta);
      }
    } else {
      for (int i = 0; i < row; ++i) d[i] = to_code(b[i]);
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
  const Axis ax = make_axis(w, scale), ay = make_axis(h, scale);
  if (threads <= 0) threads = static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
  // At least one band per thread, bands of at most kBandPixels source pixels (the interpreter's
  // tensors stay small), and at least 8 rows per band.
  const int64_t by_size = (static_cast<int64_t>(w) * h + kBandPixels - 1) / kBandPixels;
  const int bands =
      static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(std::max<int64_t>(threads, by_size), h / 8)));
  threads = std::min(threads, bands);
  std::vector<char> ok(bands, 0);
  auto work = [&](int first) {
    for (int i = first; i < bands; i += threads) {
      const int y0 = static_cast<int>(static_cast<int64_t>(h) * i / bands);
      const int y1 = static_cast<int>(static_cast<int64_t>(h) * (i + 1) / bands);
      ok[i] = run_band(model, in, w, h, scale, ax, ay, y0, y1, out);
    }
  };
  std::vector<std::thread> workers;
  for (int t = 1; t < threads; ++t) workers.emplace_back(work, t);
  work(0);
  for (std::thread& t : workers) t.join();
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
