// CONV_2D: NHWC float32 convolution. Filter [out_channels, kh, kw, in_channels], optional bias
// [out_channels]; SAME or VALID padding, strides, dilations and the fused clamp.
//   out[n][y][x][o] = act(bias[o] + sum_{ky,kx,i} in[n][y*sh + ky*dh - pad_t][x*sw + kx*dw - pad_l][i]
//                                              * filter[o][ky][kx][i])
// Taps outside the input count as zero (SAME padding).
#include "conv_2d.h"

#include <algorithm>
#include <atomic>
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

// The filter repacked as [kh][kw][in_c][ocp], ocp = out_c rounded up to the vector width, the
// padding channels zero, and the bias as [ocp] (zero without one). The inner loops then load the
// weights of V consecutive output channels as one vector.
struct Packed {
  const float* w;
  const float* bias;
  int ocp;
};

// Vector of V floats (GCC/Clang vector extension): AVX-512, AVX2 or baseline registers, as the
// function it is inlined into is compiled.
template <int V>
struct VecOf {
  typedef float type __attribute__((vector_size(V * sizeof(float))));
};

// Output pixels [ox, ox + P) of one row, output channels [c0, c0 + NV * V), taps of the rows
// [ky_lo, ky_hi) only. With P > 1 every other tap lies inside the input; with P == 1 taps outside
// are skipped. Each output is bias + the products in (ky, kx, i) order, the order of the plain
// definition, so every path gives the same bits.
template <int V, int NV, int P>
inline __attribute__((always_inline)) void ConvBlock(const Geometry& g, const float* in, const Packed& pk, int oy,
                                                     int ky_lo, int ky_hi, int ox, int c0, float lo, float hi,
                                                     float* out_row) {
  typedef typename VecOf<V>::type vf;
  vf acc[P][NV];
#pragma GCC unroll 16
  for (int j = 0; j < NV; ++j) {
    vf b;
    __builtin_memcpy(&b, pk.bias + c0 + j * V, sizeof b);
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) acc[p][j] = b;
  }
  const int in_c = g.in_c;
  const int64_t pstep = static_cast<int64_t>(g.sw) * in_c;
  for (int ky = ky_lo; ky < ky_hi; ++ky) {
    const int iy = oy * g.sh + ky * g.dh - g.pad_t;
    const float* in_row = in + static_cast<int64_t>(iy) * g.in_w * in_c;
    for (int kx = 0; kx < g.kw; ++kx) {
      const int ix0 = ox * g.sw + kx * g.dw - g.pad_l;
      if (P == 1 && (ix0 < 0 || ix0 >= g.in_w)) continue;
      const float* px = in_row + static_cast<int64_t>(ix0) * in_c;
      const float* wk = pk.w + (static_cast<int64_t>(ky) * g.kw + kx) * in_c * pk.ocp + c0;
      for (int i = 0; i < in_c; ++i) {
        vf wv[NV];
#pragma GCC unroll 16
        for (int j = 0; j < NV; ++j)
          __builtin_memcpy(&wv[j], wk + static_cast<int64_t>(i) * pk.ocp + j * V, sizeof(vf));
#pragma GCC unroll 16
        for (int p = 0; p < P; ++p) {
          const float v = px[p * pstep + i];
#pragma GCC unroll 16
          for (int j = 0; j < NV; ++j) acc[p][j] += v * wv[j];
        }
      }
    }
  }
  const int n = std::min(NV * V, g.out_c - c0);
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) {
    float lanes[NV * V];
    __builtin_memcpy(lanes, acc[p], sizeof lanes);
    float* dst = out_row + static_cast<int64_t>(ox + p) * g.out_c + c0;
    for (int o = 0; o < n; ++o) dst[o] = std::min(hi, std::max(lo, lanes[o]));
  }
}

// Output columns whose taps all lie inside the input: [*x_lo, *x_hi).
inline void InsideColumns(const Geometry& g, int* x_lo, int* x_hi) {
  const int first = (g.pad_l + g.sw - 1) / g.sw;                 // ox * sw - pad_l >= 0
  const int last_ok = g.in_w - 1 + g.pad_l - (g.kw - 1) * g.dw;  // ox * sw <= last_ok
  *x_lo = std::min(first, g.out_w);
  *x_hi = last_ok < 0 ? *x_lo : std::max(*x_lo, std::min(g.out_w, last_ok / g.sw + 1));
}

// One chunk of NV vectors of output channels over the whole output: blocks of P pixels (then of
// 4) where all taps are inside, single pixels at the borders.
template <int V, int NV, int P>
inline __attribute__((always_inline)) void ConvChunk(const Geometry& g, const float* in, const Packed& pk, int c0,
                                                     float lo, float hi, float* out) {
  constexpr int kTail = P > 4 ? 4 : 1;  // blocks for what whole blocks of P leave of a row
  int x_lo, x_hi;
  InsideColumns(g, &x_lo, &x_hi);
  const int64_t in_image = static_cast<int64_t>(g.in_h) * g.in_w * g.in_c;
  const int64_t out_row = static_cast<int64_t>(g.out_w) * g.out_c;
  for (int n = 0; n < g.batch; ++n) {
    const float* image = in + n * in_image;
    for (int oy = 0; oy < g.out_h; ++oy) {
      float* row = out + (static_cast<int64_t>(n) * g.out_h + oy) * out_row;
      int ky_lo = 0, ky_hi = g.kh;  // rows of taps inside the input
      while (ky_lo < ky_hi && oy * g.sh + ky_lo * g.dh - g.pad_t < 0) ++ky_lo;
      while (ky_hi > ky_lo && oy * g.sh + (ky_hi - 1) * g.dh - g.pad_t >= g.in_h) --ky_hi;
      int ox = 0;
      for (; ox < x_lo; ++ox) ConvBlock<V, NV, 1>(g, image, pk, oy, ky_lo, ky_hi, ox, c0, lo, hi, row);
      for (; ox + P <= x_hi; ox += P) ConvBlock<V, NV, P>(g, image, pk, oy, ky_lo, ky_hi, ox, c0, lo, hi, row);
      for (; ox + kTail <= x_hi; ox += kTail) {
        ConvBlock<V, NV, kTail>(g, image, pk, oy, ky_lo, ky_hi, ox, c0, lo, hi, row);
      }
      for (; ox < g.out_w; ++ox) ConvBlock<V, NV, 1>(g, image, pk, oy, ky_lo, ky_hi, ox, c0, lo, hi, row);
    }
  }
}

// All output channels, in chunks of up to four vectors. With Regs vector registers the pixels per
// block are as many as leave room for the accumulators, the weights and a broadcast.
template <int V, int Regs>
inline __attribute__((always_inline)) void ConvAllBody(const Geometry& g, const float* in, const Packed& pk, float lo,
                                                       float hi, float* out) {
  constexpr int kMaxP = 12;
  for (int c0 = 0; c0 < g.out_c;) {
    const int nv = std::min(4, (pk.ocp - c0) / V);
    switch (nv) {
      case 1:
        ConvChunk<V, 1, std::min(kMaxP, Regs - 3)>(g, in, pk, c0, lo, hi, out);
        break;
      case 2:
        ConvChunk<V, 2, std::min(kMaxP, (Regs - 3) / 2)>(g, in, pk, c0, lo, hi, out);
        break;
      case 3:
        ConvChunk<V, 3, std::min(kMaxP, (Regs - 4) / 3)>(g, in, pk, c0, lo, hi, out);
        break;
      default:
        ConvChunk<V, 4, std::min(kMaxP, (Regs - 4) / 4)>(g, in, pk, c0, lo, hi, out);
        break;
    }
    c0 += nv * V;
  }
}

// The baseline build (four lanes: SSE2 on x86-64, NEON on arm64), and on x86-64 the same loops
// built for AVX2 and AVX-512, chosen at run time. No FMA on any path (the build turns contraction
// off): the paths agree bit for bit.
void ConvBaseline(const Geometry& g, const float* in, const Packed& pk, float lo, float hi, float* out) {
#if defined(__aarch64__)
  ConvAllBody<4, 32>(g, in, pk, lo, hi, out);
#else
  ConvAllBody<4, 16>(g, in, pk, lo, hi, out);
#endif
}

#if defined(__x86_64__) && defined(__GNUC__)
#define CONV_HAVE_X86_PATHS 1
__attribute__((target("avx2"))) void ConvAvx2(const Geometry& g, const float* in, const Packed& pk, float lo, float hi,
                                              float* out) {
  ConvAllBody<8, 16>(g, in, pk, lo, hi, out);
}
__attribute__((target("avx512f"))) void ConvAvx512(const Geometry& g, const float* in, const Packed& pk, float lo,
                                                   float hi, float* out) {
  ConvAllBody<16, 32>(g, in, pk, lo, hi, out);
}
#endif

std::atomic<int> g_forced_isa{static_cast<int>(ConvIsa::kAuto)};

ConvIsa ChosenIsa() {
  const ConvIsa forced = static_cast<ConvIsa>(g_forced_isa.load(std::memory_order_relaxed));
  if (forced != ConvIsa::kAuto) return forced;
#ifdef CONV_HAVE_X86_PATHS
  static const ConvIsa best = __builtin_cpu_supports("avx512f") ? ConvIsa::kAvx512
                              : __builtin_cpu_supports("avx2")  ? ConvIsa::kAvx2
                                                                : ConvIsa::kBaseline;
  return best;
#else
  return ConvIsa::kBaseline;
#endif
}

int LanesOf(ConvIsa isa) { return isa == ConvIsa::kAvx512 ? 16 : isa == ConvIsa::kAvx2 ? 8 : 4; }

// Packs the filter and bias for `lanes`-wide vectors into the node's kernel_data (tag = lanes).
void PackFilter(OpContext& context, const Geometry& g, int lanes) {
  const TfLiteTensor* filter = context.input(1);
  const TfLiteTensor* bias = context.input(2);
  const int ocp = (g.out_c + lanes - 1) / lanes * lanes;
  const int taps = g.kh * g.kw * g.in_c;
  std::vector<float>& data = context.node().kernel_data;
  data.assign(static_cast<size_t>(taps + 1) * ocp, 0.0f);
  for (int o = 0; o < g.out_c; ++o) {
    for (int t = 0; t < taps; ++t) data[static_cast<size_t>(t) * ocp + o] = filter->data.f[o * taps + t];
    if (bias) data[static_cast<size_t>(taps) * ocp + o] = bias->data.f[o];
  }
  context.node().kernel_tag = lanes;
}

bool FilterConstant(OpContext& context) {
  return context.is_constant(1) && (!context.input(2) || context.is_constant(2));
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
  // A constant filter is packed once, here.
  context.node().kernel_tag = 0;
  if (FilterConstant(context)) PackFilter(context, g, LanesOf(ChosenIsa()));
  const int dims[4] = {g.batch, g.out_h, g.out_w, g.out_c};
  return context.ResizeOutput(0, dims, 4);
}

TfLiteStatus Eval(OpContext& context) {
  Geometry g;
  if (ReadGeometry(context, &g) != kTfLiteOk) return kTfLiteError;
  const Conv2DOptions* options = Options<Conv2DOptions>(context, BuiltinOptions_Conv2DOptions);
  float lo, hi;
  ActivationRange(options->fused_activation_function(), &lo, &hi);
  const ConvIsa isa = ChosenIsa();
  const int lanes = LanesOf(isa);
  // A filter or bias computed by the graph is packed at every run.
  if (context.node().kernel_tag != lanes || !FilterConstant(context)) PackFilter(context, g, lanes);
  if (g.batch == 0 || g.out_h == 0 || g.out_w == 0) return kTfLiteOk;
  const std::vector<float>& data = context.node().kernel_data;
  const int ocp = (g.out_c + lanes - 1) / lanes * lanes;
  const Packed pk{data.data(), data.data() + static_cast<size_t>(g.kh) * g.kw * g.in_c * ocp, ocp};
  const float* in = context.input(0)->data.f;
  float* out = context.output(0)->data.f;
  switch (isa) {
#ifdef CONV_HAVE_X86_PATHS
    case ConvIsa::kAvx512:
      ConvAvx512(g, in, pk, lo, hi, out);
      break;
    case ConvIsa::kAvx2:
      ConvAvx2(g, in, pk, lo, hi, out);
      break;
#endif
    default:
      ConvBaseline(g, in, pk, lo, hi, out);
      break;
  }
  return kTfLiteOk;
}

}  // namespace

void ForceConvIsa(ConvIsa isa) { g_forced_isa.store(static_cast<int>(isa), std::memory_order_relaxed); }

bool ConvIsaAvailable(ConvIsa isa) {
  switch (isa) {
    case ConvIsa::kAuto:
    case ConvIsa::kBaseline:
      return true;
#ifdef CONV_HAVE_X86_PATHS
    case ConvIsa::kAvx2:
      return __builtin_cpu_supports("avx2");
    case ConvIsa::kAvx512:
      return __builtin_cpu_supports("avx512f");
#endif
    default:
      return false;
  }
}

const TfLiteRegistration* Register_CONV_2D() {
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_CONV_2D, "CONV_2D", 1, 1};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
