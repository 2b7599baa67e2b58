// Separable resampling of packed RGB with pixel centres mapped onto pixel centres: output pixel x
// samples the input at (x + 0.5) * in / out - 0.5; outside the picture the edge pixels repeat.
// Weights are normalised in fixed point so that a flat colour comes out unchanged.
#ifndef SHARPEN_RESAMPLE_H
#define SHARPEN_RESAMPLE_H

#include <cstdint>
#include <memory>
#include <vector>

namespace sharpen {

enum class Kernel {
  nearest,   // the input pixel under the output pixel's centre
  triangle,  // linear interpolation (GL's GL_LINEAR)
  lanczos3,  // sinc(t) sinc(t / 3), |t| < 3
};

// Per-axis kernels: the "linear" filter interpolates along x only.
struct ResampleKernels {
  Kernel x = Kernel::triangle;
  Kernel y = Kernel::triangle;
};

// Resamples `in` (iw x ih packed RGB) to `out` (ow x oh, allocated by the caller; ow a multiple of
// iw, oh >= 1), the input
// first sharpened: in + sharpen * (in - blur(in)) per channel, with blur the 3x3 binomial
// [1 2 1]^2 / 16 and edge pixels repeated. With `halo_margin` >= 0 each sharpened value is clamped
// to the range of its 3x3 neighbourhood widened by halo_margin times that range on each side, so an
// edge steepens with at most that much of a bright or dark rim (none at 0). A flat area is
// unchanged. Work is split over up to `threads` threads (>= 1) by bands of output rows.
void resample_rgb(const uint8_t* in, int iw, int ih, uint8_t* out, int ow, int oh, ResampleKernels kernels,
                  float sharpen, float halo_margin, int threads);

// The same resampling without the final rounding: `out` in 1/kFineScale code steps, not clamped
// (a lanczos overshoot stays outside [0, 255]). Rounding it to codes gives resample_rgb's output
// within one code.
constexpr int kFineScale = 64;
void resample_rgb_fine(const uint8_t* in, int iw, int ih, int16_t* out, int ow, int oh, ResampleKernels kernels,
                       float sharpen, float halo_margin, int threads);

// resample_rgb_fine by bands of output rows, for callers that share out the work themselves:
// rows(in, out, begin, end) writes the output rows [begin, end) of `out`, the same values as
// resample_rgb_fine's. Bands may run at once on several threads.
class FinePlan {
 public:
  FinePlan(int iw, int ih, int ow, int oh, ResampleKernels kernels, float sharpen, float halo_margin);
  ~FinePlan();
  FinePlan(const FinePlan&) = delete;
  FinePlan& operator=(const FinePlan&) = delete;
  void rows(const uint8_t* in, int16_t* out, int begin, int end) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int iw_, ih_, ow_, k_, margin_;
};

// The engine's default filter: lanczos3 on an input sharpened by this amount, halo-limited with
// this margin (chosen on the training photographs, TRAIN in the shared photograph list).
constexpr float kLanczosSharpen = 0.2f;
constexpr float kLanczosHaloMargin = 0.1f;

// The fixed-point weights of one axis, for references: output index o takes the input indices
// index[o n .. o n + n) (clamped into the picture) with the weights weight[o n ..], in 1/16384,
// adding up to 16384. The resampling sums, per output value, along x
// h = (128 + sum of weight * code) >> 8 (1/64 code steps), then along y
// (sum of weight * h + 2^19) >> 20 clamped to [0, 255] (or + 2^13 >> 14, the fine output).
struct AxisWeights {
  int n = 1;
  std::vector<int> index;
  std::vector<int32_t> weight;
};
AxisWeights axis_weights(int in, int out, Kernel kernel);

// Whether the resampler may use its AVX2 loops where the CPU has them (default true); false runs
// the plain loops, which give the same integers. For tests on machines with AVX2.
void set_vector_loops(bool allowed);

// Threads worth using for a picture of `pixels` output pixels on this machine.
int resample_threads(long long pixels);

}  // namespace sharpen

#endif
