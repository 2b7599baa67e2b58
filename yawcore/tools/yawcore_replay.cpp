// yawcore_replay [--packets N] [--raw FILE] [--windows FILE]
// Replays the demo's packet stream (N packets, default 100000) through wProcessTflite and prints
// SHA-256 digests of the packets sent, of the result records and of the model's raw outputs
// (the three floats of every window the model ran on, before the predictor's clamp), so that
// two builds (two processors, two compilers) can be compared by three lines of text.
//   --raw FILE      also writes every model run as "<packet> <out0> <out1> <out2>" (hex bits)
//   --windows FILE  writes the fixed windows and their outputs that yawcore_model_bits_test
//                   checks (yawcore/tests/heading_windows.txt)

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <yawcore/yawcore.h>

#include "demo_stream.h"

namespace {

constexpr int kWindowFloats = 45;  // the window the predictor hands over; the model reads 30
constexpr int kModelFloats = 30;
constexpr int kOutputs = 3;

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(const void* p, size_t n) { EVP_DigestUpdate(ctx_, p, n); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, md, &n);
    std::string s;
    char b[3];
    for (unsigned int i = 0; i < n; ++i) {
      std::snprintf(b, sizeof b, "%02x", md[i]);
      s += b;
    }
    return s;
  }

 private:
  EVP_MD_CTX* ctx_;
};

uint32_t bits_of(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// The model's raw outputs on the window as the predictor left it.
bool run_model(const float* window, float out[kOutputs]) {
  float copy[kWindowFloats];
  std::memcpy(copy, window, sizeof copy);
  nCopyToInput(copy, 0, 0);
  if (nInvokeModel() != 0) return false;
  const float* y = nGetOutputTensor();
  if (!y) return false;
  std::memcpy(out, y, kOutputs * sizeof(float));
  return true;
}

// SplitMix64, for the arbitrary windows of the fixed set.
uint64_t splitmix(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void write_window(FILE* f, const float* x, const float* y) {
  for (int i = 0; i < kModelFloats; ++i) std::fprintf(f, "%08x ", bits_of(x[i]));
  std::fprintf(f, "=");
  for (int o = 0; o < kOutputs; ++o) std::fprintf(f, " %08x", bits_of(y[o]));
  std::fprintf(f, "\n");
}

// Every 1000th window of the replay (rows as the predictor builds them: value, 0, 0), then
// windows of arbitrary values in [-4, 4) on all three features, which drive the gates into
// saturation.
bool write_windows(const char* path, const std::vector<std::vector<float>>& replay_windows) {
  FILE* f = std::fopen(path, "w");
  if (!f) return false;
  std::fprintf(f,
               "# Heading model: fixed input windows and the outputs the library must give for them, bit for bit,\n"
               "# on every platform. One window per line: the 30 input floats (10 rows of 3), '=', the 3 output\n"
               "# floats, each as the hexadecimal bits of an IEEE-754 float. Written by yawcore_replay --windows.\n");
  for (size_t k = 0; k < replay_windows.size(); k += 1000) {
    float y[kOutputs];
    if (!run_model(replay_windows[k].data(), y)) return std::fclose(f), false;
    write_window(f, replay_windows[k].data(), y);
  }
  uint64_t state = 0x68656164696e67ull;  // "heading"
  for (int w = 0; w < 32; ++w) {
    float x[kWindowFloats] = {};
    for (int i = 0; i < kModelFloats; ++i) {
      x[i] = static_cast<float>(splitmix(&state) >> 40) * 0x1p-21f - 4.0f;
    }
    float y[kOutputs];
    if (!run_model(x, y)) return std::fclose(f), false;
    write_window(f, x, y);
  }
  return std::fclose(f) == 0;
}

int usage(const char* argv0) {
  std::fprintf(stderr, "usage: %s [--packets N] [--raw FILE] [--windows FILE]\n", argv0);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int packets = 100000;
  const char* raw_path = nullptr;
  const char* windows_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage(argv[0]);
    if (a == "--packets") {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || v < 1 || v > 100000000) return usage(argv[0]);
      packets = static_cast<int>(v);
    } else if (a == "--raw") {
      raw_path = argv[++i];
    } else if (a == "--windows") {
      windows_path = argv[++i];
    } else {
      return usage(argv[0]);
    }
  }

  if (yawdemo::provision_demo_keys() != 0) return 1;
  if (wInitTflite() != 1) {
    std::fprintf(stderr, "yawcore_replay: the model is not ready\n");
    return 1;
  }
  FILE* raw = raw_path ? std::fopen(raw_path, "w") : nullptr;
  if (raw_path && !raw) {
    std::fprintf(stderr, "yawcore_replay: cannot write %s\n", raw_path);
    return 1;
  }

  const yawdemo::Trajectory traj = yawdemo::make_trajectory(packets);
  Sha256 sent_digest, record_digest, output_digest;
  int accepted = 0, refused = 0, runs = 0;
  std::vector<std::vector<float>> windows;
  for (int i = 0; i < packets; ++i) {
    const auto pkt = yawdemo::stream_packet(traj, i);
    sent_digest.add(pkt.data(), pkt.size());
    unsigned char rec[16] = {};
    const int size_before = g_tf_size;
    const int rc = wProcessTflite(pkt.data(), static_cast<int>(pkt.size()), rec, 1);
    const int32_t rc32 = rc;
    record_digest.add(&rc32, sizeof rc32);
    if (rc != 0) {
      ++refused;
      continue;
    }
    ++accepted;
    record_digest.add(rec, sizeof rec);
    if (yawdemo::is_report(i) || size_before < 12 || g_tf_size != 15) continue;
    // The model ran on this packet: run it again on the same window for its unclamped outputs.
    ++runs;
    float y[kOutputs];
    if (!run_model(&g_tf_data[0][0], y)) {
      std::fprintf(stderr, "yawcore_replay: the model failed on packet %d\n", i);
      return 1;
    }
    const int32_t index = i;
    output_digest.add(&index, sizeof index);
    output_digest.add(y, sizeof y);
    if (raw) std::fprintf(raw, "%d %08x %08x %08x\n", i, bits_of(y[0]), bits_of(y[1]), bits_of(y[2]));
    if (windows_path) windows.emplace_back(&g_tf_data[0][0], &g_tf_data[0][0] + kWindowFloats);
  }
  if (raw && std::fclose(raw) != 0) {
    std::fprintf(stderr, "yawcore_replay: cannot write %s\n", raw_path);
    return 1;
  }
  if (windows_path && !write_windows(windows_path, windows)) {
    std::fprintf(stderr, "yawcore_replay: cannot write %s\n", windows_path);
    return 1;
  }
  std::printf("packets %d: accepted %d, refused %d; the model ran %d times\n", packets, accepted, refused, runs);
  std::printf("sha256 packets      %s\n", sent_digest.hex().c_str());
  std::printf("sha256 records      %s\n", record_digest.hex().c_str());
  std::printf("sha256 model output %s\n", output_digest.hex().c_str());
  wReleaseTflite();
  return 0;
}
