// The learned quality mode of the stand-in engine (`filter = learned`): the engine's default
// upscale (Resample.h: lanczos3 with halo-limited sharpening, kept at 1/64 code) plus, at x2 and
// x4, a residual (RGB at x2, one for the three channels at x4) predicted by a small convolutional
// network (sharpen/model/sr_x{2,4}.tflite, trained by tools/srmodel, embedded in the library and
// run by the TensorFlow Lite interpreter). Other scales get the base alone.
#ifndef SHARPEN_LEARNED_UPSCALE_H_
#define SHARPEN_LEARNED_UPSCALE_H_

#include <cstddef>
#include <cstdint>

namespace sharpen {

// Pixels of context the network reads on each side of a low-resolution pixel.
constexpr int kLearnedHalo = 4;

// The embedded model for `scale` (2 or 4); {nullptr, 0} for other scales.
struct ModelBytes {
  const unsigned char* data;
  size_t size;
};
ModelBytes learned_model(int scale);

// Upscales packed RGB `in` (w x h, rows of 3 w bytes) by `scale` (1..4) into `out`
// ((w * scale) x (h * scale), rows of 3 w scale bytes). Output pixel centres map onto input pixel
// centres; edges repeat. The network runs over tiles of the frame on the calling thread and up to
// `threads` - 1 workers of a pool kept for the process (`threads` <= 0: as the machine has cores,
// up to 16), each thread with interpreters it keeps between calls; callers from several threads
// take turns. The result depends neither on the tiles nor on the threads. False when the model
// cannot be loaded or run (the reason on stderr).
bool learned_upscale_rgb(const uint8_t* in, int w, int h, int scale, uint8_t* out, int threads = 0);

// The base of the learned mode alone: the engine's default lanczos3 upscale, without the residual.
void lanczos3_upscale_rgb(const uint8_t* in, int w, int h, int scale, uint8_t* out);

}  // namespace sharpen

#endif
