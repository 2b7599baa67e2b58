// yawcore_demo <out.png>: a turning device sends enciphered packets; each goes through
// wProcessTflite, the records are deciphered as the receiver would, statistics are printed and
// the device heading, the reference and the prediction are plotted over time.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <yawcore/yawcore.h>

#include "png_write.h"

namespace {

// DEMO KEYS: for this demo only. Real deployments provision their own material.
const unsigned char kDemoPacketKey[14] = "demo-pkt-key!";
const unsigned char kDemoResultKey[26] = "demo-result-key-000000000";
const unsigned char kDemoIv[16] = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
                                   0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};

void slot_key(const unsigned char* key, size_t len, uint8_t out[32]) {
  std::memset(out, 0, 32);
  std::memcpy(out, key, len);
}

void put_u16(unsigned char* p, uint16_t v) {
  p[0] = v & 0xFF;
  p[1] = v >> 8;
}

// What the device sends: a type-4 prediction request or a type-0 heading report.
std::vector<unsigned char> device_packet(uint8_t type, uint16_t heading, uint16_t reference, int16_t second) {
  std::vector<unsigned char> p(32, 0);
  p[0] = 0xAA;
  p[1] = 0xC3;
  p[2] = type;
  put_u16(&p[4], heading);
  if (type == 4) {
    put_u16(&p[11], reference);
    p[13] = 1;
    put_u16(&p[14], static_cast<uint16_t>(second));
  } else {
    put_u16(&p[7], static_cast<uint16_t>(second));
  }
  uint8_t key[32];
  slot_key(kDemoPacketKey, sizeof kDemoPacketKey, key);
  AES_ctx ctx;
  AES_init_ctx_iv(&ctx, key, kDemoIv);
  AES_CBC_encrypt_buffer(&ctx, &p[4], 16);
  const uint16_t crc = _crc16(0, &p[1], 27);
  put_u16(&p[28], crc);
  return p;
}

// What the receiver does with a record.
void open_record(const unsigned char* enc, float* heading, float* second) {
  uint8_t buf[16], key[32];
  std::memcpy(buf, enc, 16);
  slot_key(kDemoResultKey, sizeof kDemoResultKey, key);
  AES_ctx ctx;
  AES_init_ctx_iv(&ctx, key, kDemoIv);
  AES_CBC_decrypt_buffer(&ctx, buf, 16);
  std::memcpy(heading, buf, 4);
  std::memcpy(second, buf + 4, 4);
}

struct Image {
  int w, h;
  std::vector<uint8_t> rgb;
  Image(int w_, int h_) : w(w_), h(h_), rgb(static_cast<size_t>(w_) * h_ * 3, 255) {}
  void set(int x, int y, const uint8_t c[3]) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    std::memcpy(&rgb[(static_cast<size_t>(y) * w + x) * 3], c, 3);
  }
  // Bresenham line, `thick` pixels wide.
  void line(int x0, int y0, int x1, int y1, const uint8_t c[3], int thick = 1) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
      for (int t = 0; t < thick; ++t) set(x0, y0 + t, c);
      if (x0 == x1 && y0 == y1) break;
      const int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }
  bool write_png(const char* path) const { return nkdemo::write_png_rgb(path, rgb.data(), w, h); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <out.png | output folder>\n", argv[0]);
    return 2;
  }
  // A folder argument (as the demo command passes) gets the plot under a fixed name.
  std::string out_path = argv[1];
  struct stat st;
  if (stat(out_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out_path += "/yawcore_heading.png";
  if (wSetAesKeyMaterial(kDemoPacketKey, 14, kDemoResultKey, 26, kDemoIv, 16) != 0) return 1;
  const int model_ready = wInitTflite();
  std::printf("yawcore demo: model %s\n", model_ready ? "ready" : "NOT ready (predictions fall back to the reference)");

  // A device turning back and forth, with a faster weave on top (tenths of a degree per packet;
  // steps stay well below the 100-tenth gap limit).
  const int n = 600;
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 4.0);
  std::vector<double> reference(n), device(n), predicted(n, NAN);
  for (int i = 0; i < n; ++i) {
    reference[i] = 1800.0 + 800.0 * std::sin(i * 2.0 * M_PI / 300.0) + 300.0 * std::sin(i * 2.0 * M_PI / 70.0);
    device[i] = reference[i] + noise(rng);
  }

  int sent = 0, accepted = 0, refused = 0, reports = 0, requests = 0, corrupted = 0, modelled = 0;
  double err_pred = 0, err_base = 0;
  int err_count = 0;
  for (int i = 0; i < n; ++i) {
    const bool report = i % 25 == 24;
    const uint16_t ref = static_cast<uint16_t>(std::lround(std::clamp(reference[i], 0.0, 3600.0)));
    const uint16_t hd = static_cast<uint16_t>(std::lround(std::clamp(device[i], 0.0, 3600.0)));
    auto pkt = device_packet(report ? 0 : 4, hd, ref, static_cast<int16_t>(50));
    if (i % 97 == 50) {
      pkt[9] ^= 0x10;  // a transmission error
      ++corrupted;
    }
    ++sent;
    unsigned char rec[16];
    const int size_before = g_tf_size;
    if (wProcessTflite(pkt.data(), static_cast<int>(pkt.size()), rec, 1) != 0) {
      ++refused;
      continue;
    }
    ++accepted;
    float heading = 0, second = 0;
    open_record(rec, &heading, &second);
    if (report) {
      ++reports;
      continue;
    }
    ++requests;
    if (size_before >= 12 && g_tf_size == 15) ++modelled;
    // The record carries the prediction less 180 degrees, wrapped to 0..360.
    predicted[i] = std::fmod(heading * 10.0 + 1800.0, 3600.0);
    if (size_before >= 12 && i + 1 < n) {
      err_pred += std::fabs(predicted[i] - reference[i]);
      err_base += std::fabs(reference[i - 1] - reference[i]);
      ++err_count;
    }
  }
  std::printf("packets sent %d: accepted %d (prediction requests %d, heading reports %d), refused %d "
              "(%d corrupted in transit)\n",
              sent, accepted, requests, reports, refused, corrupted);
  std::printf("model ran on %d requests; mean |prediction - reference| %.2f tenths, previous reference %.2f tenths\n",
              modelled, err_count ? err_pred / err_count : 0.0, err_count ? err_base / err_count : 0.0);

  // Plot 0..360 degrees over time.
  Image img(1200, 480);
  const int left = 40, right = img.w - 10, top = 10, bottom = img.h - 30;
  auto px = [&](int i) { return left + (right - left) * i / (n - 1); };
  auto py = [&](double tenths) { return bottom - static_cast<int>((bottom - top) * tenths / 3600.0); };
  const uint8_t grid[3] = {225, 225, 225}, axis[3] = {0, 0, 0}, c_dev[3] = {150, 150, 150},
                c_ref[3] = {30, 90, 220}, c_pred[3] = {220, 60, 30};
  for (int deg = 0; deg <= 360; deg += 45) img.line(left, py(deg * 10.0), right, py(deg * 10.0), grid);
  for (int i = 0; i < n; i += 50) img.line(px(i), top, px(i), bottom, grid);
  img.line(left, bottom, right, bottom, axis);
  img.line(left, top, left, bottom, axis);
  auto polyline = [&](const std::vector<double>& v, const uint8_t* c, int thick) {
    for (int i = 1; i < n; ++i)
      if (!std::isnan(v[i - 1]) && !std::isnan(v[i])) img.line(px(i - 1), py(v[i - 1]), px(i), py(v[i]), c, thick);
  };
  polyline(reference, c_ref, 3);
  polyline(device, c_dev, 1);
  polyline(predicted, c_pred, 1);
  // Legend: grey device heading, blue reference, red prediction.
  const uint8_t* legend[3] = {c_dev, c_ref, c_pred};
  for (int k = 0; k < 3; ++k) img.line(right - 150, top + 12 + 14 * k, right - 110, top + 12 + 14 * k, legend[k], 3);
  if (!img.write_png(out_path.c_str())) {
    std::fprintf(stderr, "cannot write %s\n", out_path.c_str());
    return 1;
  }
  std::printf("plot written to %s (grey: device heading, blue: reference, red: prediction)\n", out_path.c_str());
  wReleaseTflite();
  return 0;
}
