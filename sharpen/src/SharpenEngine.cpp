// The stand-in enhancement engine: INI configuration, then per frame an optional sharpening of the
// input and a separable resampling of packed RGB (Resample.h).
#include <kop_videoenhance/IVideoenhanceEngine.h>

#include <fcntl.h>
#include <ini.h>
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
#include "Resample.h"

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

enum class Filter { none, linear, bilinear, box, lanczos, learned };

using sharpen::kLanczosHaloMargin;
using sharpen::kLanczosSharpen;

struct Config {
  int scale = 2;
  Filter filter = Filter::lanczos;
  float sharpen = -1.0f;      // < 0: the filter's own amount
  int halo_limit = -1;        // < 0: the filter's own choice; 0 off, 1 on
  float halo_margin = -1.0f;  // < 0: the filter's own

  // The learned mode's base is the default filter as its network was trained on: fixed.
  float sharpen_amount() const {
    if (filter == Filter::learned) return kLanczosSharpen;
    if (sharpen >= 0.0f) return sharpen;
    return filter == Filter::lanczos ? kLanczosSharpen : 0.0f;
  }
  bool limits_halo() const {
    if (filter == Filter::learned) return true;
    return halo_limit >= 0 ? halo_limit == 1 : filter == Filter::lanczos;
  }
  // The margin handed to the resampler: < 0 without a halo limit.
  float margin() const {
    if (!limits_halo()) return -1.0f;
    if (filter == Filter::learned) return kLanczosHaloMargin;
    if (halo_margin >= 0.0f) return halo_margin;
    return filter == Filter::lanczos ? kLanczosHaloMargin : 0.0f;
  }
};

const char* filter_name(Filter f) {
  switch (f) {
    case Filter::none:
      return "none";
    case Filter::linear:
      return "linear";
    case Filter::bilinear:
      return "bilinear";
    case Filter::box:
      return "box";
    case Filter::lanczos:
      return "lanczos";
    case Filter::learned:
      return "learned";
  }
  return "?";
}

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
    bool known = false;
    for (Filter f : {Filter::none, Filter::linear, Filter::bilinear, Filter::box, Filter::lanczos, Filter::learned}) {
      if (std::strcmp(value, filter_name(f)) == 0) {
        st->config.filter = f;
        known = true;
      }
    }
    if (!known) return fail(VE_ERR_CONFIG_RANGE);
  } else if (std::strcmp(name, "sharpen") == 0) {
    float v = 0.0f;
    if (!parse_float(value, &v)) return fail(VE_ERR_CONFIG_RANGE);
    if (v < 0.0f || v > 2.0f) return fail(VE_ERR_CONFIG_RANGE);
    st->config.sharpen = v;
  } else if (std::strcmp(name, "halo_margin") == 0) {
    float v = 0.0f;
    if (!parse_float(value, &v)) return fail(VE_ERR_CONFIG_RANGE);
    if (v < 0.0f || v > 1.0f) return fail(VE_ERR_CONFIG_RANGE);
    st->config.halo_margin = v;
  } else if (std::strcmp(name, "halo_limit") == 0) {
    if (std::strcmp(value, "on") == 0) {
      st->config.halo_limit = 1;
    } else if (std::strcmp(value, "off") == 0) {
      st->config.halo_limit = 0;
    } else {
      return fail(VE_ERR_CONFIG_RANGE);
    }
  } else {
    return fail(VE_ERR_CONFIG_MALFORMED);
  }
  return 1;
}

// One frame through a resampling filter: `in` is iw x ih packed RGB, `out` ow x oh.
bool resample_filter(const Config& config, const uint8_t* in, int iw, int ih, uint8_t* out, int ow, int oh,
                     int threads) {
  sharpen::ResampleKernels kernels;
  switch (config.filter) {
    case Filter::learned:  // lanczos3 plus the network's residual (LearnedUpscale.h)
      return sharpen::learned_upscale_rgb(in, iw, ih, config.scale, out);
    case Filter::none:
      kernels = {sharpen::Kernel::nearest, sharpen::Kernel::nearest};
      break;
    case Filter::linear:
      kernels = {sharpen::Kernel::triangle, sharpen::Kernel::nearest};
      break;
    case Filter::bilinear:
    case Filter::box:  // box averaging reduces; at scales >= 1 it interpolates linearly
      kernels = {sharpen::Kernel::triangle, sharpen::Kernel::triangle};
      break;
    case Filter::lanczos:
      kernels = {sharpen::Kernel::lanczos3, sharpen::Kernel::lanczos3};
      break;
  }
  sharpen::resample_rgb(in, iw, ih, out, ow, oh, kernels, config.sharpen_amount(), config.margin(), threads);
  return true;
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
    engine_log(2, "init scale %d filter %s sharpen %.3f halo_limit %s margin %.3f", config_.scale,
               filter_name(config_.filter), config_.sharpen_amount(), config_.limits_halo() ? "on" : "off",
               config_.margin());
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
    if (!resample_filter(config_, request->data, request->width, request->height, response->data.data(), ow, oh,
                         sharpen::resample_threads(static_cast<long long>(ow) * oh))) {
      return VE_ERR_BAD_REQUEST;
    }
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
