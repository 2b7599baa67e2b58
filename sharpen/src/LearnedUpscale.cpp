#include "LearnedUpscale.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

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

constexpr int64_t kBandPixels = 256 * 1024;

uint8_t to_code(float v) { return static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, v + 0.5f))); }

const tflite::FlatBufferModel* model_for(int scale) {
  static const std::unique_ptr<tflite::FlatBufferModel> x2 = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(
      reinterpret_cast<const char*>(sharpen_sr_x2_data), sharpen_sr_x2_size);
  static const std::unique_ptr<tflite::FlatBufferModel> x4 = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(
      reinterpret_cast<const char*>(sharpen_sr_x4_data), sharpen_sr_x4_size);
  return scale == 2 ? x2.get() : scale == 4 ? x4.get() : nullptr;
}

// One band: the low-resolution rows [y0, y1) to output rows [y0 * scale, y1 * scale), from the
// base upscale `base` (whole frame, 1/kFineScale code steps).
bool run_band(const tflite::FlatBufferModel* model, const uint8_t* in, int w, int h, int scale, const int16_t* base,
              int y0, int y1, uint8_t* out) {
  const int ow = w * scale, row = ow * 3;
  const int oy0 = y0 * scale, oy1 = y1 * scale;
  constexpr float kStep = 1.0f / kFineScale;
  if (!model) {
    for (size_t i = static_cast<size_t>(oy0) * row; i < static_cast<size_t>(oy1) * row; ++i)
      out[i] = to_code(base[i] * kStep);
    return true;
  }
  tflite::ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interpreter;
  const int ph = y1 - y0 + 2 * kLearnedHalo, pw = w + 2 * kLearnedHalo;
  if (tflite::InterpreterBuilder(*model, resolver)(&interpreter) != kTfLiteOk || interpreter->inputs().size() != 1) {
    std::fprintf(stderr, "sharpen: learned model x%d cannot be built\n", scale);
    return false;
  }
  const TfLiteIntArray* in_dims = interpreter->input_tensor(0)->dims;
  const int channels = in_dims->size == 4 ? in_dims->data[3] : 0;
  if ((channels != 1 && channels != 3) ||
      interpreter->ResizeInputTensor(interpreter->inputs()[0], {1, ph, pw, channels}) != kTfLiteOk ||
      interpreter->AllocateTensors() != kTfLiteOk) {
    std::fprintf(stderr, "sharpen: learned model x%d cannot be prepared for %dx%d\n", scale, pw, ph);
    return false;
  }
  float* low = interpreter->typed_input_tensor<float>(0);
  for (int py = 0; py < ph; ++py) {
    const uint8_t* src = in + static_cast<size_t>(std::min(h - 1, std::max(0, y0 + py - kLearnedHalo))) * w * 3;
    for (int px = 0; px < pw; ++px) {
      const uint8_t* p = src + std::min(w - 1, std::max(0, px - kLearnedHalo)) * 3;
      float* d = low + (static_cast<size_t>(py) * pw + px) * channels;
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
  if (out_dims->size != 4 || out_dims->data[1] != oy1 - oy0 || out_dims->data[2] != ow ||
      out_dims->data[3] != channels) {
    std::fprintf(stderr, "sharpen: learned model x%d gives an output of another shape\n", scale);
    return false;
  }
  const float* residual = interpreter->typed_output_tensor<float>(0);
  for (int oy = oy0; oy < oy1; ++oy) {
    const int16_t* b = base + static_cast<size_t>(oy) * row;
    uint8_t* d = out + static_cast<size_t>(oy) * row;
    const float* r = residual + static_cast<size_t>(oy - oy0) * ow * channels;
    if (channels == 1) {
      for (int x = 0; x < ow; ++x) {
        const float delta = 255.0f * r[x];  // one residual for the three channels
        d[3 * x] = to_code(b[3 * x] * kStep + delta);
        d[3 * x + 1] = to_code(b[3 * x + 1] * kStep + delta);
        d[3 * x + 2] = to_code(b[3 * x + 2] * kStep + delta);
      }
    } else {
      for (int i = 0; i < row; ++i) d[i] = to_code(b[i] * kStep + 255.0f * r[i]);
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
  // At least one band per thread, bands of at most kBandPixels source pixels (the interpreter's
  // tensors stay small), and at least 8 rows per band.
  const int64_t by_size = (static_cast<int64_t>(w) * h + kBandPixels - 1) / kBandPixels;
  const int bands =
      static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(std::max<int64_t>(threads, by_size), h / 8)));
  std::vector<int16_t> base(static_cast<size_t>(w) * scale * h * scale * 3);
  resample_rgb_fine(in, w, h, base.data(), w * scale, h * scale, {Kernel::lanczos3, Kernel::lanczos3}, kLanczosSharpen,
                    kLanczosHaloMargin, threads);
  threads = std::min(threads, bands);
  std::vector<char> ok(bands, 0);
  auto work = [&](int first) {
    for (int i = first; i < bands; i += threads) {
      const int y0 = static_cast<int>(static_cast<int64_t>(h) * i / bands);
      const int y1 = static_cast<int>(static_cast<int64_t>(h) * (i + 1) / bands);
      ok[i] = run_band(model, in, w, h, scale, base.data(), y0, y1, out);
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
