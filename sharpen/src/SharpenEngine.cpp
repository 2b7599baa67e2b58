// The stand-in enhancement engine: INI configuration, libyuv resampling of packed RGB and an
// optional unsharp mask.
#include <kop_videoenhance/IVideoenhanceEngine.h>

#include <fcntl.h>
#include <ini.h>
#include <libyuv/scale.h>
#include <libyuv/scale_rgb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "LearnedUpscale.h"

namespace kop_videoenhance {
namespace {

// Frames larger than this on either side are refused (keeps every byte count within int32).
constexpr int kMaxSide = 8192;

struct LogSettings {
  std::mutex mutex;
  int level = 1;
  std::string path;
  bool console = true;
};

LogSettings& log_settings() {
  static LogSettings s;
  return s;
}

void engine_log(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void engine_log(int level, const char* fmt, ...) {
  LogSettings& s = log_settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (level > s.level) return;
  char msg[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  if (s.console) std::fprintf(stderr, "sharpen: %s\n", msg);
  if (!s.path.empty()) {
    if (FILE* f = std::fopen(s.path.c_str(), "a")) {
      std::fprintf(f, "sharpen: %s\n", msg);
      std::fclose(f);
    }
  }
}

struct Config {
  int scale = 2;
  libyuv::FilterMode filter = libyuv::kFilterBilinear;
  float sharpen = 0.0f;
  bool learned = false;  // filter = learned: LearnedUpscale.h
};

struct ParseState {
  Config config;
  int error = VE_OK;  // first error seen by the handler
  std::string detail;
};

bool parse_int(const char* s, int* out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0') return false;
  if (v < -1000000 || v > 1000000) v = -1;  // far out of any range
  *out = static_cast<int>(v);
  return true;
}

bool parse_float(const char* s, float* out) {
  char* end = nullptr;
  float v = std::strtof(s, &end);
  if (end == s || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

int handle_entry(void* user, const char* section, const char* name, const char* value) {
  ParseState* st = static_cast<ParseState*>(user);
  auto fail = [&](int code) {
    if (st->error == VE_OK) {
      st->error = code;
      st->detail = std::string(section) + "." + name + " = " + value;
    }
    return 0;
  };
  if (std::strcmp(section, "superresolution") != 0) return fail(VE_ERR_CONFIG_MALFORMED);
  if (std::strcmp(name, "scale") == 0) {
    int v = 0;
    if (!parse_int(value, &v)) return fail(VE_ERR_CONFIG_RANGE);
    if (v < 1 || v > 4) return fail(VE_ERR_CONFIG_RANGE);
    st->config.scale = v;
  } else if (std::strcmp(name, "filter") == 0) {
    st->config.learned = std::strcmp(value, "learned") == 0;
    if (st->config.learned) {
      // resampled by LearnedUpscale.h, not libyuv
    } else if (std::strcmp(value, "none") == 0) {
      st->config.filter = libyuv::kFilterNone;
    } else if (std::strcmp(value, "linear") == 0) {
      st->config.filter = libyuv::kFilterLinear;
    } else if (std::strcmp(value, "bilinear") == 0) {
      st->config.filter = libyuv::kFilterBilinear;
    } else if (std::strcmp(value, "box") == 0) {
      st->config.filter = libyuv::kFilterBox;
    } else {
      return fail(VE_ERR_CONFIG_RANGE);
    }
  } else if (std::strcmp(name, "sharpen") == 0) {
    float v = 0.0f;
    if (!parse_float(value, &v)) return fail(VE_ERR_CONFIG_RANGE);
    if (v < 0.0f || v > 2.0f) return fail(VE_ERR_CONFIG_RANGE);
    st->config.sharpen = v;
  } else {
    return fail(VE_ERR_CONFIG_MALFORMED);
  }
  return 1;
}

// out = in + amount * (in - box3x3(in)), per channel, clamped; edge pixels replicate their
// neighbours. `rgb` is w x h packed RGB; `tmp` receives a copy of the unsharpened picture.
void unsharp_mask(uint8_t* rgb, int w, int h, float amount, std::vector<uint8_t>* tmp) {
  const size_t stride = static_cast<size_t>(w) * 3;
  tmp->assign(rgb, rgb + stride * h);
  const uint8_t* src = tmp->data();
  const int k = static_cast<int>(std::lround(amount * 256.0f));  // amount in 1/256 steps
  for (int y = 0; y < h; ++y) {
    const uint8_t* rows[3] = {src + stride * std::max(y - 1, 0), src + stride * y,
                              src + stride * std::min(y + 1, h - 1)};
    uint8_t* dst = rgb + stride * y;
    for (int x = 0; x < w; ++x) {
      const int xs[3] = {std::max(x - 1, 0), x, std::min(x + 1, w - 1)};
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (const uint8_t* row : rows)
          for (int xi : xs) sum += row[xi * 3 + c];
        const int centre = rows[1][x * 3 + c];
        // (centre - sum / 9) * k / 256, in integers: (9 centre - sum) * k / (9 * 256)
        const int detail = ((9 * centre - sum) * k) / (9 * 256);
        dst[x * 3 + c] = static_cast<uint8_t>(std::clamp(centre + detail, 0, 255));
      }
    }
  }
}

// The configuration file for reading, or null unless `path` names a regular file that can be read
// (a directory opens, but reads as an empty file). Opened without blocking, so that a FIFO does not
// wait for a writer, and looked at through the descriptor.
FILE* open_regular_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  FILE* file = fdopen(fd, "r");
  if (!file) close(fd);
  return file;
}

class SharpenEngine final : public IVideoenhanceEngine {
 public:
  int init(const std::string& config_path) override {
    if (inited_) return VE_ERR_STATE;
    ParseState st;
    FILE* file = open_regular_file(config_path);
    if (!file) {
      engine_log(1, "cannot open configuration %s (not a readable regular file)", config_path.c_str());
      return VE_ERR_CONFIG_MISSING;
    }
    const int r = ini_parse_file(file, handle_entry, &st);
    std::fclose(file);
    if (r != 0) {
      const int code = st.error != VE_OK ? st.error : VE_ERR_CONFIG_MALFORMED;
      engine_log(1, "configuration %s line %d refused (%s)", config_path.c_str(), r, st.detail.c_str());
      return code;
    }
    config_ = st.config;
    inited_ = true;
    engine_log(2, "init scale %d filter %d sharpen %.3f", config_.scale, static_cast<int>(config_.filter),
               config_.sharpen);
    return VE_OK;
  }

  int prepare(const std::string& category, const std::string& function) override {
    if (!inited_) return -VE_ERR_STATE;
    if (category != "VideoEnhance" || function != "SuperResolution") return -VE_ERR_UNSUPPORTED;
    return calibrate();
  }

  // Uninitialising an engine that is not initialised (its init failed, or it was never
  // initialised) has nothing to undo; it succeeds so that the owner can destroy the engine.
  int uninit() override {
    inited_ = false;
    std::vector<uint8_t>().swap(scratch_);
    return VE_OK;
  }

  int process(const VideoFrameRequest* request, int /*flags*/, SuperresolutionResponse* response) override {
    if (!request || !response || !request->data) return VE_ERR_BAD_REQUEST;
    if (request->width < 1 || request->height < 1) return VE_ERR_BAD_REQUEST;
    if (request->format != VE_PIXFMT_RGB24) return VE_ERR_FORMAT;
    if (!inited_) return VE_ERR_STATE;
    // Input sides first, so that the products below cannot overflow.
    if (request->width > kMaxSide || request->height > kMaxSide) return VE_ERR_BAD_REQUEST;
    const int ow = request->width * config_.scale;
    const int oh = request->height * config_.scale;
    if (ow > kMaxSide || oh > kMaxSide) return VE_ERR_BAD_REQUEST;
    response->data.resize(static_cast<size_t>(ow) * oh * 3);
    if (config_.learned) {
      if (!sharpen::learned_upscale_rgb(request->data, request->width, request->height, config_.scale,
                                        response->data.data())) {
        return VE_ERR_BAD_REQUEST;
      }
    } else {
      const int r = libyuv::RGBScale(request->data, request->width * 3, request->width, request->height,
                                     response->data.data(), ow * 3, ow, oh, config_.filter);
      if (r != 0) return VE_ERR_BAD_REQUEST;
    }
    if (config_.sharpen > 0.0f) unsharp_mask(response->data.data(), ow, oh, config_.sharpen, &scratch_);
    response->width = ow;
    response->height = oh;
    return VE_OK;
  }

 private:
  // Output megapixels per second over a few runs on a 320 x 180 test pattern (about 20 ms).
  int calibrate() {
    const int w = 320, h = 180;
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &frame[(static_cast<size_t>(y) * w + x) * 3];
        p[0] = static_cast<uint8_t>(x * 255 / (w - 1));
        p[1] = static_cast<uint8_t>(y * 255 / (h - 1));
        p[2] = static_cast<uint8_t>(((x / 4 + y / 4) & 1) ? 230 : 20);
      }
    VideoFrameRequest req{frame.data(), w, h, VE_PIXFMT_RGB24, 0};
    SuperresolutionResponse resp;
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    double pixels = 0.0;
    int runs = 0;
    while (runs < 3 || (clock::now() - start < std::chrono::milliseconds(20) && runs < 200)) {
      if (process(&req, 0, &resp) != VE_OK) return -VE_ERR_STATE;
      pixels += static_cast<double>(resp.width) * resp.height;
      ++runs;
    }
    const double seconds = std::chrono::duration<double>(clock::now() - start).count();
    const double mps = pixels / 1e6 / std::max(seconds, 1e-9);
    return static_cast<int>(std::clamp(mps, 1.0, 1e9));
  }

  bool inited_ = false;
  Config config_;
  std::vector<uint8_t> scratch_;
};

}  // namespace

IVideoenhanceEngine::~IVideoenhanceEngine() = default;

void IVideoenhanceEngine::set_log(int level, const std::string& path, bool console) {
  LogSettings& s = log_settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.level = level;
  s.path = path;
  s.console = console;
}

IVideoenhanceEngine* IVideoenhanceEngine::create() { return new (std::nothrow) SharpenEngine(); }

void IVideoenhanceEngine::destroy(IVideoenhanceEngine** engine) {
  if (!engine || !*engine) return;
  delete *engine;
  *engine = nullptr;
}

}  // namespace kop_videoenhance
