// DEPTH_TO_SPACE: NHWC [n, h, w, c * b * b] -> [n, h * b, w * b, c];
//   out[n][y * b + i][x * b + j][k] = in[n][y][x][(i * b + j) * c + k].
#include <cstring>

#include "kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

// Settles every type, option and shape question so that Eval can run unchecked. The output shape
// depends only on the input's dimensions and the block size, so it is fixed here and no dynamic
// output is needed.
TfLiteStatus Prepare(OpContext& context) {
  if (CheckCounts(context, 1, 1, 1) != kTfLiteOk || CheckPresent(context, 0, 1) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* in = context.input(0);
  if ((in->type != kTfLiteFloat32 && in->type != kTfLiteInt32) || context.output(0)->type != in->type) {
    return context.Error("input and output must both be float32 or int32");
  }
  const DepthToSpaceOptions* options = Options<DepthToSpaceOptions>(context, BuiltinOptions_DepthToSpaceOptions);
  // Eval dereferences the options without a null test, which holds only because a node lacking
  // them is rejected here.
  if (!options) return context.Error("DepthToSpaceOptions missing");
  const int b = options->block_size();
  if (b < 1) return context.Error("block_size must be >= 1, got %d", b);
  if (in->dims->size != 4) return context.Error("input must be 4-D");
  const int c = in->dims->data[3];
  if (c % (b * b) != 0) return context.Error("channels %d are not a multiple of %d", c, b * b);
  // Widened to 64 bits before multiplying, so an oversized product is caught by the next check
  // instead of wrapping in int.
  const int64_t h = static_cast<int64_t>(in->dims->data[1]) * b, w = static_cast<int64_t>(in->dims->data[2]) * b;
  if (h > INT32_MAX || w > INT32_MAX) return context.Error("output too large");
  const int dims[4] = {in->dims->data[0], static_cast<int>(h), static_cast<int>(w), c / (b * b)};
  return context.ResizeOutput(0, dims, 4);
}

// Reads the input strictly front to back and scatters it: each input pixel holds b runs of b *
// oc_bytes, one for each output row it covers.
TfLiteStatus Eval(OpContext& context) {
  const TfLiteTensor* in = context.input(0);
  const int b = Options<DepthToSpaceOptions>(context, BuiltinOptions_DepthToSpaceOptions)->block_size();
  const int n = in->dims->data[0], h = in->dims->data[1], w = in->dims->data[2];
  const size_t oc_bytes = static_cast<size_t>(in->dims->data[3] / (b * b)) * 4;  // 4-byte elements
  const char* src = in->data.raw_const;
  char* dst = context.output(0)->data.raw;
  const size_t out_row = static_cast<size_t>(w) * b * oc_bytes;
  for (int img = 0; img < n; ++img) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int i = 0; i < b; ++i) {
          // With b = 2, w = 3 and one output channel, out_row is 24 bytes; input pixel y = 0, x =
          // 1 writes its second run (i = 1) at 1 * 24 + 1 * 2 * 4 = 32.
          char* d =
              dst + ((static_cast<size_t>(img) * h + y) * b + i) * out_row + static_cast<size_t>(x) * b * oc_bytes;
          std::memcpy(d, src, b * oc_bytes);  // the b sub-pixels of row i are contiguous on both sides
          src += b * oc_bytes;
        }
      }
    }
  }
  return kTfLiteOk;
}

}  // namespace

// The static lives for the whole program, so the returned pointer never dangles.
const TfLiteRegistration* Register_DEPTH_TO_SPACE() {
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_DEPTH_TO_SPACE, "DEPTH_TO_SPACE", 1, 2};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
