// Shared pieces of the render host tests: a host whose worker the test chooses, a worker around
// an engine that needs no Java, and a CPU reference of GL's bilinear texture sampling.
#ifndef NK_SRKIT_TESTS_RENDER_TEST_SUPPORT_H
#define NK_SRKIT_TESTS_RENDER_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <upscalekit/SrEngineCommon.h>
#include <upscalekit/SrRenderAndroid.h>

namespace srtest {

// Worker whose configuration path comes from the test; the power figure counts as known.
class PathWorker : public nk_srkit::SrEngineCommon {
 public:
  PathWorker(int w, int h, std::condition_variable& cv, std::mutex& m, std::string path,
             std::function<void()> before_init = nullptr)
      : SrEngineCommon(w, h, cv, m), path_(std::move(path)), before_init_(std::move(before_init)) {}
  ~PathWorker() override { stop(); }

  GRF::GRFString get_resource_path(int, int, bool for_power) override {
    if (before_init_) before_init_();
    return for_power ? GRF::GRFString() : GRF::GRFString(path_);
  }
  bool has_device_power() override { return true; }
  void calc_device_power(long) override {}
  void notify_process_end(int w, int h, long) override {
    last_w = w;
    last_h = h;
    ++processed;
  }
  void notify_engine_inited() override {}

  std::atomic<int> processed{0};
  std::atomic<int> last_w{0}, last_h{0};

 private:
  std::string path_;
  std::function<void()> before_init_;
};

// Host whose worker is a PathWorker made by the test's factory.
class TestHost : public nk_srkit::SrRenderAndroid {
 public:
  using Factory = std::function<nk_srkit::SrEngineCommon*(int, int, std::condition_variable&, std::mutex&)>;
  TestHost(void* window, int texid, Factory f) : SrRenderAndroid(window, texid, nullptr, 0), factory_(std::move(f)) {}
  ~TestHost() override { stop_render(); }
  using GRF::GRFRenderHost::frame_matrix;

 protected:
  nk_srkit::SrEngineCommon* create_worker(int w, int h) override { return factory_(w, h, cv_, mutex_); }

 private:
  Factory factory_;
};

// RGBA picture with GL row order (row 0 is texture t = 0).
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; }
};

// GL_LINEAR sampling with edge clamping at texture coordinate (u, v), channel c.
inline double sample_linear(const uint8_t* px, int stride_px, int bytes_per_px, int w, int h, double u, double v,
                            int c) {
  const double x = u * w - 0.5, y = v * h - 0.5;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  auto texel = [&](int xi, int yi) {
    xi = std::clamp(xi, 0, w - 1);
    yi = std::clamp(yi, 0, h - 1);
    return static_cast<double>(px[(static_cast<size_t>(yi) * stride_px + xi) * bytes_per_px + c]);
  };
  const double top = texel(x0, y0) * (1 - fx) + texel(x0 + 1, y0) * fx;
  const double bottom = texel(x0, y0 + 1) * (1 - fx) + texel(x0 + 1, y0 + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

// Expected output of a stretched draw of an RGBA picture over w x h (same row order), alpha 255.
inline Picture stretch_rgba(const Picture& src, int w, int h) {
  Picture out{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* o = &out.rgba[(static_cast<size_t>(y) * w + x) * 4];
      for (int c = 0; c < 3; ++c)
        o[c] = static_cast<uint8_t>(
            std::lround(sample_linear(src.rgba.data(), src.w, 4, src.w, src.h, (x + 0.5) / w, (y + 0.5) / h, c)));
      o[3] = 255;
    }
  return out;
}

// Packed RGB rows top to bottom (as the engine gets and gives them) to an RGBA picture in GL row
// order with the top row last, alpha 255.
inline Picture rgb_top_down_to_gl(const uint8_t* rgb, int w, int h) {
  Picture out{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* s = &rgb[(static_cast<size_t>(h - 1 - y) * w + x) * 3];
      uint8_t* o = &out.rgba[(static_cast<size_t>(y) * w + x) * 4];
      o[0] = s[0];
      o[1] = s[1];
      o[2] = s[2];
      o[3] = 255;
    }
  return out;
}

// GL-row-order RGBA to packed RGB top to bottom: what the kit's read-back hands the engine.
inline std::vector<uint8_t> gl_to_rgb_top_down(const Picture& p) {
  std::vector<uint8_t> rgb(static_cast<size_t>(p.w) * p.h * 3);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x)
      for (int c = 0; c < 3; ++c) rgb[(static_cast<size_t>(y) * p.w + x) * 3 + c] = p.at(x, p.h - 1 - y)[c];
  return rgb;
}

// Largest per-channel difference (RGBA), with the place of the first worst pixel in `where`.
inline int max_diff(const Picture& a, const std::vector<uint8_t>& b, std::string* where) {
  int worst = 0;
  for (size_t i = 0; i < a.rgba.size() && i < b.size(); ++i) {
    const int d = std::abs(static_cast<int>(a.rgba[i]) - static_cast<int>(b[i]));
    if (d > worst) {
      worst = d;
      const size_t p = i / 4;
      *where = "pixel (" + std::to_string(p % a.w) + "," + std::to_string(p / a.w) + ") channel " +
               std::to_string(i % 4) + ": expected " + std::to_string(a.rgba[i]) + " got " + std::to_string(b[i]);
    }
  }
  if (a.rgba.size() != b.size()) return 1000;
  return worst;
}

}  // namespace srtest

#endif
