// srmodel_gen --scale 2|4 [--quick] [--photos DIR] [--threads N] [--quiet] OUTPUT.tflite
//   (experiments: [--steps N] [--batch N] [--channels C1 C2] [--picture-channels 1|3])
// Trains the super-resolution network on the training photographs with a fixed seed and writes
// it as a .tflite model. The same binary on any machine writes the same bytes, whatever the
// thread count. --quick runs a few steps only (the reproduction check). Exits 77 when the
// photographs are missing.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Resample.h"
#include "image.h"
#include "model_writer.h"
#include "net.h"
#include "train.h"

namespace {

using namespace srmodel;

// Debian package mate-backgrounds; the other photographs of that folder are held out for testing.
const char* const kTrainPhotos[] = {"Aqua.jpg", "Dune.jpg", "Garden.jpg", "Storm.jpg", "TwoWings.jpg", "Wood.jpg"};
constexpr const char* kDefaultPhotos = "/usr/share/backgrounds/mate/nature";
constexpr int kSkip = 77;

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

int Usage(const char* argv0) {
  std::fprintf(stderr,
               "usage: %s --scale 2|4 [--quick] [--photos DIR] [--threads N] [--quiet] [--steps N] [--batch N] "
               "[--channels C1 C2] [--picture-channels 1|3] OUTPUT.tflite\n",
               argv0);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int scale = 0, threads = 4, steps = 0, batch = 0, c1 = 0, c2 = 0, channels = 0;
  bool quick = false, quiet = false;
  std::string photos = kDefaultPhotos, output;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scale" && i + 1 < argc) {
      scale = std::atoi(argv[++i]);
    } else if (a == "--photos" && i + 1 < argc) {
      photos = argv[++i];
    } else if (a == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (a == "--steps" && i + 1 < argc) {
      steps = std::atoi(argv[++i]);
    } else if (a == "--batch" && i + 1 < argc) {
      batch = std::atoi(argv[++i]);
    } else if (a == "--channels" && i + 2 < argc) {
      c1 = std::atoi(argv[++i]);
      c2 = std::atoi(argv[++i]);
    } else if (a == "--picture-channels" && i + 1 < argc) {
      channels = std::atoi(argv[++i]);
    } else if (a == "--quick") {
      quick = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (!a.empty() && a[0] != '-' && output.empty()) {
      output = a;
    } else {
      return Usage(argv[0]);
    }
  }
  if ((scale != 2 && scale != 4) || output.empty() || threads < 1) return Usage(argv[0]);
  // x2 reads and corrects RGB (the colour detail is most of what lanczos misses there); x4, with
  // 16 outputs per pixel, luma.
  if (channels == 0) channels = scale == 2 ? 3 : 1;
  if (channels != 1 && channels != 3) return Usage(argv[0]);
  if (c1 <= 0 || c2 <= 0) {  // x2: a wider first layer (the network runs on 4 times more pixels)
    c1 = scale == 2 ? 32 : 16;
    c2 = 16;
  }

  std::vector<Example> examples;
  for (const char* name : kTrainPhotos) {
    const std::string path = photos + "/" + name;
    if (!Exists(path)) {
      std::fprintf(stderr, "srmodel_gen: %s is missing (Debian package mate-backgrounds)\n", path.c_str());
      return kSkip;
    }
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    if (!LoadJpegRgb(path, &w, &h, &rgb)) return 1;
    // The engine sees 8-bit frames: the low-resolution picture is the rounded block mean of each
    // channel, and the network reads its luma.
    const int hw = w / scale * scale, hh = h / scale * scale, lw = hw / scale, lh = hh / scale;
    std::vector<uint8_t> hr_rgb(static_cast<size_t>(hw) * hh * 3), lr_rgb(static_cast<size_t>(lw) * lh * 3);
    for (int y = 0; y < hh; ++y) {
      std::copy_n(&rgb[static_cast<size_t>(y) * w * 3], hw * 3, &hr_rgb[static_cast<size_t>(y) * hw * 3]);
    }
    for (int y = 0; y < lh; ++y) {
      for (int x = 0; x < lw; ++x) {
        for (int c = 0; c < 3; ++c) {
          int sum = 0;
          for (int j = 0; j < scale; ++j) {
            for (int i = 0; i < scale; ++i)
              sum += hr_rgb[((static_cast<size_t>(y) * scale + j) * hw + x * scale + i) * 3 + c];
          }
          lr_rgb[(static_cast<size_t>(y) * lw + x) * 3 + c] =
              static_cast<uint8_t>((sum + scale * scale / 2) / (scale * scale));
        }
      }
    }
    // The residual of the original over the engine's default upscale (1/64 code steps), per
    // channel with an RGB network; for a luma network, the mean of the three channels' residuals
    // (what one value added to R, G and B should be for the least RGB error).
    std::vector<int16_t> base(hr_rgb.size());
    sharpen::resample_rgb_fine(lr_rgb.data(), lw, lh, base.data(), hw, hh,
                               {sharpen::Kernel::lanczos3, sharpen::Kernel::lanczos3}, sharpen::kLanczosSharpen,
                               sharpen::kLanczosHaloMargin, threads);
    const float step = 1.0f / (255.0f * sharpen::kFineScale);
    Example e;
    if (channels == 1) {
      e.low = Luma(lr_rgb.data(), lw, lh);
      e.residual.w = hw;
      e.residual.h = hh;
      e.residual.v.resize(static_cast<size_t>(hw) * hh);
      for (size_t k = 0; k < e.residual.v.size(); ++k) {
        float sum = 0.0f;
        for (int c = 0; c < 3; ++c) sum += hr_rgb[3 * k + c] / 255.0f - base[3 * k + c] * step;
        e.residual.v[k] = sum / 3.0f;
      }
    } else {
      e.low.w = lw;
      e.low.h = lh;
      e.low.c = 3;
      e.low.v.resize(lr_rgb.size());
      for (size_t k = 0; k < lr_rgb.size(); ++k) e.low.v[k] = lr_rgb[k] / 255.0f;
      e.residual.w = hw;
      e.residual.h = hh;
      e.residual.c = 3;
      e.residual.v.resize(hr_rgb.size());
      for (size_t k = 0; k < hr_rgb.size(); ++k) e.residual.v[k] = hr_rgb[k] / 255.0f - base[k] * step;
    }
    if (!quiet) std::printf("%s: %dx%d\n", name, w, h);
    examples.push_back(std::move(e));
  }

  Rng rng(0x73726D6F64656C00ull + static_cast<uint64_t>(scale));  // "srmodel" + scale
  Net net;
  InitNet(rng, scale, channels, c1, c2, &net);
  TrainConfig config;
  config.threads = threads;
  config.verbose = !quiet;
  config.steps = 20000;
  config.batch = 32;
  if (quick) {
    config.steps = 40;
    config.batch = 4;
  }
  if (steps > 0) config.steps = steps;
  if (batch > 0) config.batch = batch;
  Train(examples, config, rng, &net);

  const std::vector<uint8_t> bytes = WriteModel(net);
  FILE* f = std::fopen(output.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "srmodel_gen: cannot write %s\n", output.c_str());
    return 1;
  }
  if (!quiet) std::printf("wrote %s (%zu bytes)\n", output.c_str(), bytes.size());
  return 0;
}
