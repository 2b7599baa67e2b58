// libsharpen: video enhancement engine. One engine object is used by one thread at a time.
//
// Life of an engine: create() -> init(config) -> prepare(category, function) -> process()... ->
// uninit() -> destroy(). init() may be called again after uninit().
//
// Configuration file (INI, parsed with inih), section [superresolution]:
//   scale      = 1..4                                output size = scale x input size (default 2)
//   filter     = none | linear | bilinear | box | lanczos | learned
//                                                    resampling filter (default lanczos, lanczos3);
//                                                    "learned" is the default lanczos (its fixed
//                                                    sharpening and halo limit: the keys below do
//                                                    not change it) plus, at x2 and x4, the residual
//                                                    of a small embedded convolutional network;
//                                                    "none" is point sampling, "linear" interpolates
//                                                    along rows only, "box" (area averaging) equals
//                                                    bilinear at these scales. Every filter maps
//                                                    pixel centres onto pixel centres: output x
//                                                    samples the input at (x + 0.5) / scale - 0.5,
//                                                    edge pixels repeating; a flat colour is kept.
//   sharpen    = 0.0..2.0                            sharpening of the input before resampling,
//                                                    in + amount * (in - 3x3 binomial blur) (default
//                                                    0.2 with lanczos, 0 with the other filters)
//   halo_limit = on | off                            clamp each sharpened pixel to the range of its
//                                                    3x3 neighbourhood widened by halo_margin, so
//                                                    that edges get at most that much of a bright or
//                                                    dark rim (default on with lanczos, off with the
//                                                    other filters)
//   halo_margin = 0.0..1.0                           the rim allowed, as a fraction of the range on
//                                                    each side (default 0.1 with lanczos, else 0)
// Lines starting with ';' or '#' are comments. Unknown sections or keys are malformed lines.
#ifndef KOP_VIDEOENHANCE_IVIDEOENHANCEENGINE_H
#define KOP_VIDEOENHANCE_IVIDEOENHANCEENGINE_H

#include <cstdint>
#include <string>
#include <vector>

#define KOP_VE_API __attribute__((visibility("default")))

namespace kop_videoenhance {

// Results of the engine operations (0 = success).
enum EngineResult : int {
  VE_OK = 0,
  VE_ERR_CONFIG_MISSING = 1,    // the configuration path is not a regular file that can be read
  VE_ERR_CONFIG_MALFORMED = 2,  // a line is not "key = value", or names an unknown section or key
  VE_ERR_CONFIG_RANGE = 3,      // a value is out of its range or not one of the allowed words
  VE_ERR_STATE = 4,             // call out of order (process before init, init twice, ...)
  VE_ERR_BAD_REQUEST = 5,       // null record, null data, size < 1 or too large (this engine: an
                                // input or output side above 8192 pixels)
  VE_ERR_FORMAT = 6,            // pixel format code the engine does not take
  VE_ERR_UNSUPPORTED = 8,       // unknown category or function name in prepare
};

// Pixel format codes of a request.
enum PixelFormat : int {
  VE_PIXFMT_RGB24 = 4,  // packed 24-bit RGB, 3 bytes per pixel, R first
};

// One input frame: rows top to bottom, width x 3 bytes per row, no padding.
struct VideoFrameRequest {
  unsigned char* data;
  int32_t width;
  int32_t height;
  int32_t format;    // PixelFormat
  int32_t reserved;  // not read by this engine
};

// Output of process(): packed 24-bit RGB, rows top to bottom, width x 3 bytes per row.
struct SuperresolutionResponse {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> data;
};

class KOP_VE_API IVideoenhanceEngine {
 public:
  // Log verbosity: 0 silent, 1 errors, 2 errors and information. path: a file to append log lines
  // to (empty: none). console: also write them to stderr. Applies to every engine of the process.
  static void set_log(int level, const std::string& path, bool console);
  // A new engine, or null when none can be made.
  static IVideoenhanceEngine* create();
  // Releases *engine and sets it to null; null or *engine null is a no-op.
  static void destroy(IVideoenhanceEngine** engine);

  // Reads the configuration; 0 or EngineResult. The engine stays uninitialised on failure.
  virtual int init(const std::string& config_path) = 0;
  // category "VideoEnhance", function "SuperResolution": runs a short calibration with the loaded
  // configuration and returns the device power, in output megapixels per second (>= 1).
  // Negative EngineResult on a call before init or an unknown category / function.
  virtual int prepare(const std::string& category, const std::string& function) = 0;
  // Back to the uninitialised state; 0 also when it was not initialised.
  virtual int uninit() = 0;
  // Upscales one frame into *response (size and data replaced). flags: 0.
  virtual int process(const VideoFrameRequest* request, int flags, SuperresolutionResponse* response) = 0;

  virtual ~IVideoenhanceEngine();
};

}  // namespace kop_videoenhance

#endif
