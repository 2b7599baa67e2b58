// CONV_2D: NHWC float32 convolution. Filter [out_channels, kh, kw, in_channels], optional bias
// [out_channels]; SAME or VALID padding, strides, dilations and the fused clamp.
//   out[n][y][x][o] = act(bias[o] + sum_{ky,kx,i} in[n][y*sh + ky*dh - pad_t][x*sw + kx*dw - pad_l][i]
//                                              * filter[o][ky][kx][i])
// Taps outside the input count as zero (SAME padding).
#include <algorithm>
#include <vector>

#include "kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

struct Geometry {
  int batch, in_h, in_w, in_c;
  int out_h, out_w, out_c;
  int kh, kw, sh, sw, dh, dw;
  int pad_t, pad_l;
};

int OutputSize(Padding padding, int in, int k_eff, int stride) {
  return padding == Padding_VALID ? (in - k_eff + stride) / stride : (in + stride - 1) / stride;
}

TfLiteStatus ReadGeometry(OpContext& context, Geometry* g) {
  const TfLiteTensor* in = context.input(0);
  const TfLiteTensor* filter = context.input(1);
  const Conv2DOptions* options = Options<Conv2DOptions>(context, BuiltinOptions_Conv2DOptions);
  if (!options) return context.Error("Conv2DOptions missing");
  if (in->dims->size != 4 || filter->dims->size != 4) return context.Error("input and filter must be 4-D");
  g->batch = in->dims->data[0];
  g->in_h = in->dims->data[1];
  g->in_w = in->dims->data[2];
  g->in_c = in->dims->data[3];
  g->out_c = filter->dims->data[0];
  g->kh = filter->dims->data[1];
  g->kw = filter->dims->data[2];
  if (filter->dims->data[3] != g->in_c) {
    return context.Error("filter depth %d differs from input channels %d", filter->dims->data[3], g->in_c);
  }
  if (g->out_c <= 0 || g->kh <= 0 || g->kw <= 0) return context.Error("empty filter");
  g->sh = options->stride_h();
  g->sw = options->stride_w();
  g->dh = options->dilation_h_factor();
  g->dw = options->dilation_w_factor();
  if (g->sh < 1 || g->sw < 1 || g->dh < 1 || g->dw < 1) return context.Error("strides and dilations must be >= 1");
  if (options->padding() != Padding_SAME && options->padding() != Padding_VALID) {
    return context.Error("unknown padding %d", static_cast<int>(options->padding()));
  }
  const int kh_eff = (g->kh - 1) * g->dh + 1, kw_eff = (g->kw - 1) * g->dw + 1;
  g->out_h = std::max(0, OutputSize(options->padding(), g->in_h, kh_eff, g->sh));
  g->out_w = std::max(0, OutputSize(options->padding(), g->in_w, kw_eff, g->sw));
  if (options->padding() == Padding_SAME) {
    g->pad_t = std::max(0, (g->out_h - 1) * g->sh + kh_eff - g->in_h) / 2;
    g->pad_l = std::max(0, (g->out_w - 1) * g->sw + kw_eff - g->in_w) / 2;
  } else {
    g->pad_t = g->pad_l = 0;
  }
  return kTfLiteOk;
}

TfLiteStatus Prepare(OpContext& context) {
  if (CheckCounts(context, 2, 3, 1) != kTfLiteOk || CheckPresent(context, 0, 2) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* in = context.input(0);
  const TfLiteTensor* filter = context.input(1);
  const TfLiteTensor* bias = context.input(2);
  if (in->type != kTfLiteFloat32 || filter->type != kTfLiteFloat32 || context.output(0)->type != kTfLiteFloat32 ||
      (bias && bias->type != kTfLiteFloat32)) {
    return context.Error("input, filter, bias and output must be float32");
  }
  const Conv2DOptions* options = Options<Conv2DOptions>(context, BuiltinOptions_Conv2DOptions);
  float lo, hi;
  if (!ActivationRange(options ? options->fused_activation_function() : 0, &lo, &hi)) {
    return context.Error("unsupported fused activation");
  }
  Geometry g;
  if (ReadGeometry(context, &g) != kTfLiteOk) return kTfLiteError;
  if (bias && NumElements(bias) != g.out_c) return context.Error("bias must hold %d values", g.out_c);
  const int dims[4] = {g.batch, g.out_h, g.out_w, g.out_c};
  return context.ResizeOutput(0, dims, 4);
}

// One output row. w is the filter repacked as [kh][kw][in_c][out_c]; OC > 0 fixes the channel
// count at compile time so that the accumulators stay in registers.
template <int OC>
inline __attribute__((always_inline)) void ConvRow(const Geometry& g, const float* in, const float* w,
                                                   const float* bias, int oy, float lo, float hi, float* out) {
  const int out_c = OC > 0 ? OC : g.out_c;
  constexpr int kMaxStack = OC > 0 ? OC : 1;
  float stack_acc[kMaxStack];
  std::vector<float> heap_acc(OC > 0 ? 0 : out_c);
  float* acc = OC > 0 ? stack_acc : heap_acc.data();
  for (int ox = 0; ox < g.out_w; ++ox) {
    for (int o = 0; o < out_c; ++o) acc[o] = bias ? bias[o] : 0.0f;
    for (int ky = 0; ky < g.kh; ++ky) {
      const int iy = oy * g.sh + ky * g.dh - g.pad_t;
      if (iy < 0 || iy >= g.in_h) continue;
      const float* in_row = in + static_cast<int64_t>(iy) * g.in_w * g.in_c;
      for (int kx = 0; kx < g.kw; ++kx) {
        const int ix = ox * g.sw + kx * g.dw - g.pad_l;
        if (ix < 0 || ix >= g.in_w) continue;
        const float* px = in_row + static_cast<int64_t>(ix) * g.in_c;
        const float* wk = w + (static_cast<int64_t>(ky) * g.kw + kx) * g.in_c * out_c;
        for (int i = 0; i < g.in_c; ++i) {
          const float v = px[i];
          const float* wi = wk + static_cast<int64_t>(i) * out_c;
          for (int o = 0; o < out_c; ++o) acc[o] += v * wi[o];
        }
      }
    }
    float* dst = out + static_cast<int64_t>(ox) * out_c;
    for (int o = 0; o < out_c; ++o) dst[o] = std::min(hi, std::max(lo, acc[o]));
  }
}

#define CONV_ALL_BODY                                                        \
  const int64_t in_image = static_cast<int64_t>(g.in_h) * g.in_w * g.in_c;   \
  const int64_t out_row = static_cast<int64_t>(g.out_w) * g.out_c;           \
  for (int n = 0; n < g.batch; ++n) {                                        \
    for (int oy = 0; oy < g.out_h; ++oy) {                                   \
      ConvRow<OC>(g, in + n * in_image, w, bias, oy, lo, hi,                 \
                  out + (static_cast<int64_t>(n) * g.out_h + oy) * out_row); \
    }                                                                        \
  }

template <int OC>
void ConvAll(const Geometry& g, const float* in, const float* w, const float* bias, float lo, float hi, float* out) {
  CONV_ALL_BODY
}

// The same loops compiled for AVX2 (8 lanes, no FMA: every output is the same sum in the same
// order, so the results are bit-identical to the baseline build), chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__)
#define CONV_HAVE_AVX2 1
template <int OC>
__attribute__((target("avx2"))) void ConvAllAvx2(const Geometry& g, const float* in, const float* w, const float* bias,
                                                 float lo, float hi, float* out) {
  CONV_ALL_BODY
}
#endif
#undef CONV_ALL_BODY

template <int OC>
void ConvDispatch(const Geometry& g, const float* in, const float* w, const float* bias, float lo, float hi,
                  float* out) {
#ifdef CONV_HAVE_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return ConvAllAvx2<OC>(g, in, w, bias, lo, hi, out);
#endif
  ConvAll<OC>(g, in, w, bias, lo, hi, out);
}

TfLiteStatus Eval(OpContext& context) {
  Geometry g;
  if (ReadGeometry(context, &g) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* filter = context.input(1);
  const TfLiteTensor* bias = context.input(2);
  const Conv2DOptions* options = Options<Conv2DOptions>(context, BuiltinOptions_Conv2DOptions);
  float lo, hi;
  ActivationRange(options->fused_activation_function(), &lo, &hi);
  // [out_c][kh][kw][in_c] -> [kh][kw][in_c][out_c]: the inner loop runs over output channels.
  std::vector<float> w(static_cast<size_t>(NumElements(filter)));
  const int taps = g.kh * g.kw * g.in_c;
  for (int o = 0; o < g.out_c; ++o) {
    for (int t = 0; t < taps; ++t) w[static_cast<size_t>(t) * g.out_c + o] = filter->data.f[o * taps + t];
  }
  const float* in = context.input(0)->data.f;
  const float* b = bias ? bias->data.f : nullptr;
  float* out = context.output(0)->data.f;
  switch (g.out_c) {
    case 4:
      ConvDispatch<4>(g, in, w.data(), b, lo, hi, out);
      break;
    case 8:
      ConvDispatch<8>(g, in, w.data(), b, lo, hi, out);
      break;
    case 12:
      ConvDispatch<12>(g, in, w.data(), b, lo, hi, out);
      break;
    case 16:
      ConvDispatch<16>(g, in, w.data(), b, lo, hi, out);
      break;
    case 32:
      ConvDispatch<32>(g, in, w.data(), b, lo, hi, out);
      break;
    default:
      ConvDispatch<0>(g, in, w.data(), b, lo, hi, out);
      break;
  }
  return kTfLiteOk;
}

}  // namespace

const TfLiteRegistration* Register_CONV_2D() {
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_CONV_2D, "CONV_2D", 1, 1};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
