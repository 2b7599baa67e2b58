// wProcessTflite throughput: type-4 packets on a full window (the model runs on every packet),
// and type-0 heading reports for comparison.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <yawcore/yawcore.h>

namespace {

// Benchmark fixture keys; they match no device.
const unsigned char kPacketKey[14] = "bench-pkt-key";
const unsigned char kResultKey[26] = "bench-result-key-01234567";
const unsigned char kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

std::vector<std::vector<unsigned char>> make_packets(uint8_t type, int count) {
  uint8_t key[32] = {};
  std::memcpy(key, kPacketKey, sizeof kPacketKey);
  std::vector<std::vector<unsigned char>> out;
  for (int i = 0; i < count; ++i) {
    // A slow turn: steps of a few tenths, never a gap.
    const uint16_t ref = static_cast<uint16_t>(1800 + std::lround(400 * std::sin(i * 2 * M_PI / count)));
    std::vector<unsigned char> p(32, 0);
    p[1] = 0xC3;
    p[2] = type;
    p[4] = static_cast<unsigned char>((ref - 3) & 0xFF);
    p[5] = static_cast<unsigned char>((ref - 3) >> 8);
    p[11] = ref & 0xFF;
    p[12] = ref >> 8;
    AES_ctx ctx;
    AES_init_ctx_iv(&ctx, key, kIv);
    AES_CBC_encrypt_buffer(&ctx, &p[4], 16);
    const uint16_t crc = _crc16(0, &p[1], 27);
    p[28] = crc & 0xFF;
    p[29] = crc >> 8;
    out.push_back(p);
  }
  return out;
}

void run(benchmark::State& state, uint8_t type) {
  wSetAesKeyMaterial(kPacketKey, 14, kResultKey, 26, kIv, 16);
  if (wInitTflite() != 1) {
    state.SkipWithError("model not ready");
    return;
  }
  const auto packets = make_packets(type, 512);
  unsigned char rec[16];
  for (const auto& p : packets) wProcessTflite(p.data(), 32, rec, 1);  // fills the window
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = packets[i++ % packets.size()];
    benchmark::DoNotOptimize(wProcessTflite(p.data(), 32, rec, 1));
    benchmark::ClobberMemory();
  }
  if (type == 4 && g_tf_size != 15) state.SkipWithError("window not full: the model did not run");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  wReleaseTflite();
}

void BM_ProcessPredictionRequest(benchmark::State& state) { run(state, 4); }
void BM_ProcessHeadingReport(benchmark::State& state) { run(state, 0); }

}  // namespace

BENCHMARK(BM_ProcessPredictionRequest);
BENCHMARK(BM_ProcessHeadingReport);
