// sr_upscale W H SCALE IN.rgb OUT.rgb [--base]: upscales a raw packed RGB picture with the
// learned mode (or its base alone, the engine's default filter), for evaluate.py.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "LearnedUpscale.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s W H SCALE IN.rgb OUT.rgb [--base]\n", argv[0]);
    return 2;
  }
  const int w = std::atoi(argv[1]), h = std::atoi(argv[2]), s = std::atoi(argv[3]);
  const bool base = argc > 6 && std::string(argv[6]) == "--base";
  if (w < 1 || h < 1 || s < 1 || s > 4) return 2;
  std::vector<uint8_t> in(static_cast<size_t>(w) * h * 3), out(in.size() * s * s);
  FILE* f = std::fopen(argv[4], "rb");
  if (!f || std::fread(in.data(), 1, in.size(), f) != in.size()) {
    std::fprintf(stderr, "sr_upscale: cannot read %s\n", argv[4]);
    return 1;
  }
  std::fclose(f);
  if (base) {
    sharpen::lanczos3_upscale_rgb(in.data(), w, h, s, out.data());
  } else if (!sharpen::learned_upscale_rgb(in.data(), w, h, s, out.data())) {
    return 1;
  }
  f = std::fopen(argv[5], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) return 1;
  return 0;
}
