// CONV_2D's instruction-set paths, for the tests and benchmarks that compare them. Every path gives
// the same bits; the fastest one the CPU runs is the default.
#ifndef TFLITE_COMPAT_KERNELS_CONV_2D_H_
#define TFLITE_COMPAT_KERNELS_CONV_2D_H_

namespace tflite {
namespace ops {
namespace builtin {

enum class ConvIsa { kAuto, kBaseline, kAvx2, kAvx512 };

// The path of the CONV_2D evaluations that follow, process-wide (kAuto: the fastest available).
void ForceConvIsa(ConvIsa isa);
// Whether this build and CPU run `isa`.
bool ConvIsaAvailable(ConvIsa isa);

}  // namespace builtin
}  // namespace ops
}  // namespace tflite

#endif
