// srmodel_run MODEL.tflite OUT.f32: runs a model through our interpreter on a fixed picture at the
// model's own input shape, writing the input to OUT.f32.in, its shape (1 h w c) to OUT.f32.shape
// and the first output to OUT.f32 (little-endian float32), for check_litert.mjs.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/interpreter_builder.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model_builder.h"

namespace {

bool write_floats(const std::string& path, const float* data, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  return f && std::fwrite(data, sizeof(float), n, f) == n && std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MODEL.tflite OUT.f32\n", argv[0]);
    return 2;
  }
  FILE* f = std::fopen(argv[1], "rb");
  if (!f) return 1;
  std::vector<char> bytes;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  auto model = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(bytes.data(), bytes.size());
  tflite::ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interpreter;
  if (!model || tflite::InterpreterBuilder(*model, resolver)(&interpreter) != kTfLiteOk ||
      interpreter->AllocateTensors() != kTfLiteOk) {
    return 1;
  }
  TfLiteTensor* in = interpreter->input_tensor(0);
  const int h = in->dims->data[1], w = in->dims->data[2], c = in->dims->data[3];
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {  // edges, texture and flat parts, in [0, 1]; each channel its own
      for (int k = 0; k < c; ++k) {
        const double v = 0.5 + 0.3 * std::sin(0.4 * x + 0.1 * y * y / 8.0 + k) * (x > w / 3 ? 1.0 : 0.0) +
                         (y > h / 2 ? 0.15 : 0.0) - 0.1 * k * (x < w / 5 ? 1.0 : 0.0);
        in->data.f[(y * w + x) * c + k] = static_cast<float>(v);
      }
    }
  }
  if (interpreter->Invoke() != kTfLiteOk) return 1;
  const TfLiteTensor* out = interpreter->output_tensor(0);
  const std::string path = argv[2];
  if (!write_floats(path + ".in", in->data.f, in->bytes / 4) || !write_floats(path, out->data.f, out->bytes / 4)) {
    return 1;
  }
  FILE* shape = std::fopen((path + ".shape").c_str(), "w");
  if (!shape || std::fprintf(shape, "1 %d %d %d\n", h, w, c) < 0 || std::fclose(shape) != 0) return 1;
  std::printf("input %dx%dx%d, %zu outputs\n", w, h, c, out->bytes / 4);
  return 0;
}
