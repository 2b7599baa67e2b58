// Runs det_logisticf and det_tanhf over every float and prints the inputs that need a closer look:
// those whose result differs from the float nearest to an 80-bit (long double) reference, and
// those whose reference lies so near a halfway point between two floats that 80 bits cannot say
// which float is nearest. Each line: "<logistic|tanh> <input bits> <result bits>" in hex.
// check.py settles every line at 120 significant digits. Not part of the build: check.py compiles
// and runs it (about a minute on 4 cores).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tflite_compat/det_math.h"

namespace {

float from_bits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

uint32_t to_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// True when `ref` (the 80-bit reference) does not settle the correctly rounded float: the
// float nearest to it is not `result`, or ref lies within 2^-30 ulp of a halfway point. The
// reference is within a few ulp of long double, that is a few 2^-40 ulp of a float: a thousand
// times inside that band.
bool needs_look(long double ref, float result) {
  if (std::isnan(ref)) return !std::isnan(result);
  const float nearest = static_cast<float>(ref);
  if (to_bits(nearest) != to_bits(result) && !(nearest == 0.0f && result == 0.0f)) return true;
  const float up = std::nextafter(nearest, INFINITY), down = std::nextafter(nearest, -INFINITY);
  const long double half_up = (static_cast<long double>(nearest) + up) / 2;
  const long double half_down = (static_cast<long double>(nearest) + down) / 2;
  const long double ulp = static_cast<long double>(up) - nearest;
  const long double tol = std::ldexp(ulp, -30);
  return std::fabs(ref - half_up) <= tol || std::fabs(ref - half_down) <= tol;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::stoi(argv[1]) : 4;
  std::mutex out;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([t, threads, &out] {
      std::vector<std::string> lines;
      char buf[64];
      for (uint64_t b = static_cast<uint64_t>(t); b <= 0xffffffffull; b += static_cast<uint64_t>(threads)) {
        const float x = from_bits(static_cast<uint32_t>(b));
        const long double lx = x;
        const float lg = tflite_compat::det_logisticf(x);
        if (needs_look(1.0L / (1.0L + std::exp(-lx)), lg)) {
          std::snprintf(buf, sizeof buf, "logistic %08x %08x\n", static_cast<unsigned>(b), to_bits(lg));
          lines.emplace_back(buf);
        }
        const float th = tflite_compat::det_tanhf(x);
        if (needs_look(std::tanh(lx), th)) {
          std::snprintf(buf, sizeof buf, "tanh %08x %08x\n", static_cast<unsigned>(b), to_bits(th));
          lines.emplace_back(buf);
        }
      }
      std::lock_guard<std::mutex> lock(out);
      for (const std::string& l : lines) std::fputs(l.c_str(), stdout);
    });
  }
  for (std::thread& th : pool) th.join();
  return 0;
}
