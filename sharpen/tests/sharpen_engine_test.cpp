/*
 * Drives the video enhancement engine through its public interface and checks return codes and
 * output pixels. Tests write small .ini texts to the temp directory, hand the path to init, then
 * send RGB24 frames through process and compare the response with values worked out from the input
 * image. The engine has a call order: process and prepare are refused until init succeeds, and a
 * second init is refused until uninit. Image tests go through make_engine, make_image and run,
 * while tests of refusals call the engine directly so that they can expect error codes.
 */
#include <kop_videoenhance/IVideoenhanceEngine.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace kop_videoenhance;

namespace {

// The file name depends only on `name`, so a repeated name overwrites the earlier file. The stream
// is a temporary that is closed at the end of its statement, so the text is on disk before the
// path is returned.
std::string write_config(const std::string& name, const std::string& text) {
  std::string path = ::testing::TempDir() + "sharpen_" + name + ".ini";
  std::ofstream(path) << text;
  return path;
}

// Lets unique_ptr release engines through the interface's own destroy, which takes the address of
// a pointer. That address is of the by-value parameter `e`, so whatever destroy writes there does
// not reach the unique_ptr.
struct EngineDeleter {
  void operator()(IVideoenhanceEngine* e) const { IVideoenhanceEngine::destroy(&e); }
};
using EnginePtr = std::unique_ptr<IVideoenhanceEngine, EngineDeleter>;

EnginePtr make_engine(const std::string& config_text) {
  EnginePtr e(IVideoenhanceEngine::create());
  EXPECT_TRUE(e);
  // Numbers the files across calls (cfg0, cfg1, ...), so two engines alive in one test do not
  // share a configuration file.
  static int n = 0;
  EXPECT_EQ(e->init(write_config("cfg" + std::to_string(n++), config_text)), VE_OK);
  return e;
}

// Packed RGB with no padding between rows: pixel (1, 2) of a 7 wide image starts at byte (2 * 7 +
// 1) * 3 = 45. at() does not check bounds.
struct Image {
  int w, h;
  std::vector<uint8_t> rgb;
  uint8_t* at(int x, int y) { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};

// `f` is a plain function pointer, so the lambdas passed in must not capture anything.
Image make_image(int w, int h, uint8_t (*f)(int x, int y, int c)) {
  Image im{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) im.at(x, y)[c] = f(x, y, c);
  return im;
}

SuperresolutionResponse run(IVideoenhanceEngine* e, Image& im) {
  VideoFrameRequest req{im.rgb.data(), im.w, im.h, VE_PIXFMT_RGB24, 0};
  SuperresolutionResponse resp;
  EXPECT_EQ(e->process(&req, 0, &resp), VE_OK);
  return resp;
}

class SharpenEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { IVideoenhanceEngine::set_log(0, "", false); }
};

TEST_F(SharpenEngineTest, ConfigurationErrorsHaveDistinctCodes) {
  // Broken structure and unknown names count as malformed, while a known key with an unusable
  // value is a range error, even when it is text such as "two". NaN needs its own case because it
  // compares false with both limits. An empty file is accepted, so no key is mandatory.
  struct Case {
    const char* name;
    const char* text;  // null: file does not exist
    int expected;
  } cases[] = {
      {"missing", nullptr, VE_ERR_CONFIG_MISSING},
      {"no_equals", "[superresolution]\nscale 2\n", VE_ERR_CONFIG_MALFORMED},
      {"unknown_key", "[superresolution]\nzoom = 2\n", VE_ERR_CONFIG_MALFORMED},
      {"unknown_section", "[other]\nscale = 2\n", VE_ERR_CONFIG_MALFORMED},
      {"no_section", "scale = 2\n", VE_ERR_CONFIG_MALFORMED},
      {"broken_section", "[superresolution\nscale = 2\n", VE_ERR_CONFIG_MALFORMED},
      {"scale_zero", "[superresolution]\nscale = 0\n", VE_ERR_CONFIG_RANGE},
      {"scale_five", "[superresolution]\nscale = 5\n", VE_ERR_CONFIG_RANGE},
      {"scale_text", "[superresolution]\nscale = two\n", VE_ERR_CONFIG_RANGE},
      {"scale_huge", "[superresolution]\nscale = 99999999999\n", VE_ERR_CONFIG_RANGE},
      {"filter_bicubic", "[superresolution]\nfilter = bicubic\n", VE_ERR_CONFIG_RANGE},
      {"sharpen_negative", "[superresolution]\nsharpen = -0.1\n", VE_ERR_CONFIG_RANGE},
      {"sharpen_big", "[superresolution]\nsharpen = 2.5\n", VE_ERR_CONFIG_RANGE},
      {"sharpen_nan", "[superresolution]\nsharpen = nan\n", VE_ERR_CONFIG_RANGE},
      {"good", "; comment\n[superresolution]\nscale = 4\nfilter = box\nsharpen = 2.0\n", VE_OK},
      {"empty_file", "", VE_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.text ? write_config(c.name, c.text) : ::testing::TempDir() + "sharpen_absent.ini";
    // A file left at this path would turn the missing case into an ordinary load.
    if (!c.text) std::remove(path.c_str());
    EnginePtr e(IVideoenhanceEngine::create());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->init(path), c.expected);
    // A refused configuration leaves the engine uninitialised; uninit then has nothing to undo.
    uint8_t px[3] = {1, 2, 3};
    VideoFrameRequest req{px, 1, 1, VE_PIXFMT_RGB24, 0};
    SuperresolutionResponse resp;
    EXPECT_EQ(e->process(&req, 0, &resp), c.expected == VE_OK ? VE_OK : VE_ERR_STATE);
    EXPECT_EQ(e->uninit(), VE_OK);
  }
}

// Paths that open but are not configuration files: a directory reads as an empty file, a FIFO
// would block the reader.
TEST_F(SharpenEngineTest, ConfigurationMustBeARegularFile) {
  const std::string dir = ::testing::TempDir() + "sharpen_config_dir";
  mkdir(dir.c_str(), 0755);
  const std::string fifo = ::testing::TempDir() + "sharpen_config_fifo";
  // mkfifo fails if the path exists, so a leftover from an interrupted run has to go first. The
  // mkdir above needs no such step, since its result is ignored and an existing directory serves
  // as well.
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const std::string& path : {dir, fifo}) {
    SCOPED_TRACE(path);
    EnginePtr e(IVideoenhanceEngine::create());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->init(path), VE_ERR_CONFIG_MISSING);
    EXPECT_LT(e->prepare("VideoEnhance", "SuperResolution"), 0);  // still uninitialised
  }
  unlink(fifo.c_str());
  rmdir(dir.c_str());
}

TEST_F(SharpenEngineTest, CallOrderIsEnforced) {
  EnginePtr e(IVideoenhanceEngine::create());
  uint8_t px[3] = {1, 2, 3};
  VideoFrameRequest req{px, 1, 1, VE_PIXFMT_RGB24, 0};
  SuperresolutionResponse resp;
  EXPECT_EQ(e->process(&req, 0, &resp), VE_ERR_STATE);
  // prepare returns its measurement as a positive number, so its errors come back as negated
  // codes.
  EXPECT_EQ(e->prepare("VideoEnhance", "SuperResolution"), -VE_ERR_STATE);
  EXPECT_EQ(e->uninit(), VE_OK);  // nothing to undo; the owner may destroy the engine
  const std::string path = write_config("order", "[superresolution]\nscale = 2\n");
  ASSERT_EQ(e->init(path), VE_OK);
  EXPECT_EQ(e->init(path), VE_ERR_STATE);
  EXPECT_EQ(e->uninit(), VE_OK);
  EXPECT_EQ(e->init(path), VE_OK);  // re-initialisable after uninit
  EXPECT_EQ(e->process(&req, 0, &resp), VE_OK);
  EXPECT_EQ(resp.width, 2);
  EXPECT_EQ(resp.height, 2);
}

TEST_F(SharpenEngineTest, PrepareMeasuresDevicePower) {
  EnginePtr e = make_engine("[superresolution]\nscale = 2\n");
  EXPECT_EQ(e->prepare("VideoEnhance", "Denoise"), -VE_ERR_UNSUPPORTED);
  EXPECT_EQ(e->prepare("Other", "SuperResolution"), -VE_ERR_UNSUPPORTED);
  const int power = e->prepare("VideoEnhance", "SuperResolution");
  // Any real machine upscales more than 1 and far less than 100000 megapixels per second.
  EXPECT_GE(power, 1);
  EXPECT_LT(power, 100000);
}

TEST_F(SharpenEngineTest, RefusesBadRequests) {
  EnginePtr e = make_engine("[superresolution]\nscale = 2\n");
  uint8_t px[12] = {};
  SuperresolutionResponse resp;
  // A marker value: if a refused call wrote to the response, the check after the loop would no
  // longer find 77.
  resp.width = 77;
  // Each row breaks one thing. `px` holds just one 2x2 frame (12 bytes), so the 5000 wide row,
  // which claims 30000, must be refused before any pixel is read. At scale 2 a side of 1 << 30
  // becomes 2^31, one more than a 32-bit int holds.
  struct Case {
    const char* name;
    VideoFrameRequest req;
    bool null_request;
    bool null_response;
    int expected;
  } cases[] = {
      {"null request", {px, 2, 2, 4, 0}, true, false, VE_ERR_BAD_REQUEST},
      {"null response", {px, 2, 2, 4, 0}, false, true, VE_ERR_BAD_REQUEST},
      {"null data", {nullptr, 2, 2, 4, 0}, false, false, VE_ERR_BAD_REQUEST},
      {"zero width", {px, 0, 2, 4, 0}, false, false, VE_ERR_BAD_REQUEST},
      {"zero height", {px, 2, 0, 4, 0}, false, false, VE_ERR_BAD_REQUEST},
      {"negative size", {px, -2, 2, 4, 0}, false, false, VE_ERR_BAD_REQUEST},
      {"too large", {px, 5000, 2, 4, 0}, false, false, VE_ERR_BAD_REQUEST},
      {"side whose output size overflows int", {px, 1 << 30, 2, 4, 0}, false, false, VE_ERR_BAD_REQUEST},
      {"format 5", {px, 2, 2, 5, 0}, false, false, VE_ERR_FORMAT},
      {"format 0", {px, 2, 2, 0, 0}, false, false, VE_ERR_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(e->process(c.null_request ? nullptr : &c.req, 0, c.null_response ? nullptr : &resp), c.expected);
  }
  EXPECT_EQ(resp.width, 77);  // untouched by refused calls
  EXPECT_TRUE(resp.data.empty());
}

TEST_F(SharpenEngineTest, ScaleOneWithoutSharpeningIsIdentity) {
  EnginePtr e = make_engine("[superresolution]\nscale = 1\nfilter = box\n");
  // Sums above 255 wrap in the cast, which is harmless because the output is compared with the
  // same stored bytes.
  Image im = make_image(7, 5, [](int x, int y, int c) { return static_cast<uint8_t>(x * 31 + y * 17 + c * 80); });
  SuperresolutionResponse out = run(e.get(), im);
  ASSERT_EQ(out.width, 7);
  ASSERT_EQ(out.height, 5);
  EXPECT_EQ(out.data, im.rgb);
}

TEST_F(SharpenEngineTest, PointSamplingReplicatesPixels) {
  for (int scale = 2; scale <= 4; ++scale) {
    SCOPED_TRACE(scale);
    EnginePtr e = make_engine("[superresolution]\nfilter = none\nscale = " + std::to_string(scale) + "\n");
    Image im = make_image(6, 4, [](int x, int y, int c) { return static_cast<uint8_t>(x * 40 + y * 9 + c * 70); });
    SuperresolutionResponse out = run(e.get(), im);
    ASSERT_EQ(out.width, 6 * scale);
    // Integer division maps each output pixel back to its source: at scale 3, columns 3, 4 and 5
    // all come from input column 1.
    ASSERT_EQ(out.height, 4 * scale);
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(out.data[(static_cast<size_t>(y) * out.width + x) * 3 + c], im.at(x / scale, y / scale)[c])
              << x << "," << y << "," << c;
  }
}

TEST_F(SharpenEngineTest, FiltersKeepFlatAreasAndInterpolateRamps) {
  for (const char* filter : {"linear", "bilinear", "box"}) {
    SCOPED_TRACE(filter);
    EnginePtr e = make_engine(std::string("[superresolution]\nscale = 3\nsharpen = 1.5\nfilter = ") + filter + "\n");
    // Sharpening is on here because a flat area has no local contrast to amplify, so even 1.5 must
    // leave the levels 60, 110 and 160 in place.
    Image flat = make_image(9, 6, [](int, int, int c) { return static_cast<uint8_t>(60 + c * 50); });
    SuperresolutionResponse out = run(e.get(), flat);
    // libyuv's 7-bit upsampling filters scale a flat level by about 127/128 (160 -> 158).
    for (size_t i = 0; i < out.data.size(); ++i) ASSERT_NEAR(out.data[i], 60 + (i % 3) * 50, 2) << i;

    // No sharpening for the ramp: overshoot could break the monotone order checked below.
    EnginePtr smooth = make_engine(std::string("[superresolution]\nscale = 3\nfilter = ") + filter + "\n");
    Image ramp = make_image(16, 4, [](int x, int, int) { return static_cast<uint8_t>(x * 16); });
    out = run(smooth.get(), ramp);
    ASSERT_EQ(out.width, 48);
    // Starts at 1 for the level of the first pixel. As the row never decreases, each change in row
    // 0 is a new level; plain pixel copying would end at exactly 16 and fail the final check.
    int distinct = 1;
    for (int y = 0; y < out.height; ++y) {
      for (int x = 1; x < out.width; ++x) {
        const uint8_t a = out.data[(static_cast<size_t>(y) * 48 + x - 1) * 3];
        const uint8_t b = out.data[(static_cast<size_t>(y) * 48 + x) * 3];
        ASSERT_LE(a, b) << "not monotone at " << x;
        if (y == 0 && a != b) ++distinct;
      }
    }
    // Interpolation creates in-between levels: more than the 16 input levels.
    EXPECT_GT(distinct, 16);
  }
}

TEST_F(SharpenEngineTest, SharpeningSteepensEdges) {
  EnginePtr soft = make_engine("[superresolution]\nscale = 2\nfilter = bilinear\n");
  EnginePtr sharp = make_engine("[superresolution]\nscale = 2\nfilter = bilinear\nsharpen = 1.0\n");
  // Levels 50 and 200 leave room on both sides, so undershoot and overshoot are not clipped away
  // at 0 and 255.
  Image step = make_image(16, 4, [](int x, int, int) { return static_cast<uint8_t>(x < 8 ? 50 : 200); });
  SuperresolutionResponse a = run(soft.get(), step);
  SuperresolutionResponse b = run(sharp.get(), step);
  ASSERT_EQ(a.data.size(), b.data.size());
  int soft_lo = 255, soft_hi = 0, lo = 255, hi = 0;
  for (size_t i = 0; i < b.data.size(); ++i) {
    soft_lo = std::min<int>(soft_lo, a.data[i]);
    soft_hi = std::max<int>(soft_hi, a.data[i]);
    lo = std::min<int>(lo, b.data[i]);
    hi = std::max<int>(hi, b.data[i]);
    // Far from the edge the picture is unchanged.
    const int x = static_cast<int>((i / 3) % 32);
    // The step between input columns 7 and 8 falls between output columns 15 and 16. Columns 10 to
    // 21, six on each side, may differ; the rest must match exactly.
    if (x < 10 || x > 21) {
      ASSERT_EQ(a.data[i], b.data[i]) << x;
    }
  }
  EXPECT_LT(lo, soft_lo - 5);  // undershoot on the dark side
  EXPECT_GT(hi, soft_hi + 5);  // overshoot on the bright side
}

}  // namespace
