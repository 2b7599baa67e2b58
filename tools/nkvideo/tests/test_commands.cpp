// nkvideo end to end, on clips made here by real encoders (libx264, libx265): the probe's records
// against the values given to the encoder and against FFmpeg's own side data; every command's
// output decoded (frame count, size, colour tags) and one frame of it against the kit's
// texture-mode output for the same input frame, drawn here through the kit's host directly; the
// refusals (exit status, one line, no output left behind).
#include <GLES3/gl3.h>
#include <androidhost/gl_context.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/hdr_dynamic_vivid_metadata.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tonekit/HdrRenderAndroid.h>
#include <upscalekit/SrEngineCommon.h>
#include <upscalekit/SrRenderAndroid.h>
#include <keyerkit/VezorerIrarAndroid.h>
#include "VividEncoder.h"
#include "clips.h"
#include "convert.h"
#include "kits.h"
#include "media_in.h"

namespace fs = std::filesystem;

namespace {

// ---- reading probe's output: one JSON object a line, valid JSON with no key given twice

using Json = nlohmann::json;

// Parses one line; false when it is not JSON or an object repeats a key.
bool parse_json_line(const std::string& line, Json* out) {
  // Used as a stack: the parser reports events depth first, so the last set belongs to the
  // innermost open object. {"a":{"a":1}} passes because the inner "a" goes into a second set,
  // while {"a":1,"a":2} fails the second insert and sets the flag. The library itself would accept
  // the repeat without an error.
  std::vector<std::set<std::string>> keys;  // of each object open at that point
  bool repeated = false;
  const Json::parser_callback_t check = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) keys.emplace_back();
    if (event == Json::parse_event_t::object_end) keys.pop_back();
    if (event == Json::parse_event_t::key && !keys.back().insert(parsed.get<std::string>()).second) repeated = true;
    // True keeps the value just parsed. A repeated key does not stop the parse: it is only
    // remembered in the flag, so *out still holds the whole object when the function returns false
    // for that reason.
    return true;
  };
  *out = Json::parse(line, check, false);
  // Parsing runs with exceptions turned off, so a syntax error arrives as a discarded value
  // instead of a throw. Both kinds of failure therefore end in this one result.
  return !out->is_discarded() && !repeated;
}

// A line that fails to parse is recorded as a failure but still pushed, so entry i stays line i of
// the text and the size stays the number of lines. Tests compare that size with the frame count
// before they index. Empty text gives an empty vector; a blank line counts as a failure.
std::vector<Json> parse_lines(const std::string& text) {
  std::vector<Json> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    Json v;
    EXPECT_TRUE(parse_json_line(line, &v)) << "not JSON: " << line;
    out.push_back(v);
  }
  return out;
}

// ---- running the tool

struct ToolRun {
  // run() overwrites this with the exit status, or leaves the meaning at -1 when the command did
  // not exit normally, a value no exit status can have.
  int status = -1;
  std::string out, err;
  // Counts line ends, so text without a final newline is not counted. tool_err_lines() differs
  // there, because getline also returns an unterminated last line: "a\nb" is 1 here and 2 there.
  int err_lines() const { return static_cast<int>(std::count(err.begin(), err.end(), '\n')); }
  // The lines that are not the engine's own: with several GL contexts each engine's worker sets the
  // engine's process-wide log level, so one engine's init line may show.
  int tool_err_lines() const {
    int n = 0;
    std::istringstream in(err);
    // rfind with position 0 can only match at the start of the line, so a tool message that merely
    // mentions the prefix further on is still counted.
    for (std::string line; std::getline(in, line);) n += line.rfind("sharpen: ", 0) != 0;
    return n;
  }
};

// A file that cannot be opened gives an empty string, not a failure. Two missing files would thus
// compare equal, which is why the recorded-output and GL-context tests assert that the text is not
// empty before comparing it.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// ---- decoding outputs (FFmpeg directly, not the tool's reader)

struct Picture {
  // decode_all() fills exactly one of the two pixel stores: rgba for RGBA and RGB24 frames, planes
  // for any other format. Code that takes a Picture has to know which one it got, since the other
  // is empty. Samples in planes keep the depth of the format, so a 10-bit value runs to 1023.
  int w = 0, h = 0;
  AVPixelFormat fmt = AV_PIX_FMT_NONE;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic trc = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  std::vector<std::vector<uint16_t>> planes;  // full resolution per plane (chroma repeated)
  std::vector<uint8_t> rgba;                  // RGB formats: the pixels
};

// Every frame of the file's video stream; `decoder` forces a decoder by name.
std::vector<Picture> decode_all(const std::string& path, const char* decoder = nullptr) {
  std::vector<Picture> out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return out;
  }
  // Raw streams such as .h264 and .hevc have no container header with the codec parameters, so
  // FFmpeg reads some packets ahead here to fill them in. The stream choice and the decoder set-up
  // below work from the result.
  avformat_find_stream_info(fmt, nullptr);
  const int si = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec =
      decoder ? avcodec_find_decoder_by_name(decoder) : avcodec_find_decoder(fmt->streams[si]->codecpar->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, fmt->streams[si]->codecpar);
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* fr = av_frame_alloc();
  // Takes every frame the decoder has ready. One packet may yield none, while the decoder holds
  // pictures back for reordering, or several, so this runs after each packet and once more after
  // the flush. Frames come out in presentation order, which makes the index in the result the
  // frame number.
  auto take = [&]() {
    while (avcodec_receive_frame(ctx, fr) >= 0) {
      Picture p;
      p.w = fr->width;
      p.h = fr->height;
      p.fmt = static_cast<AVPixelFormat>(fr->format);
      p.primaries = fr->color_primaries;
      p.trc = fr->color_trc;
      p.matrix = fr->colorspace;
      p.range = fr->color_range;
      const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(p.fmt);
      if (p.fmt == AV_PIX_FMT_RGBA || p.fmt == AV_PIX_FMT_RGB24) {
        const int n = p.fmt == AV_PIX_FMT_RGBA ? 4 : 3;
        p.rgba.resize(static_cast<size_t>(p.w) * p.h * 4);
        // Rows are addressed through linesize because FFmpeg may pad them beyond the visible
        // width. RGB24 has three bytes a pixel, so its fourth output byte is set to 255, and both
        // formats end up with the same four-byte layout that compare() expects.
        for (int y = 0; y < p.h; ++y)
          for (int x = 0; x < p.w; ++x)
            for (int c = 0; c < 4; ++c)
              p.rgba[(static_cast<size_t>(y) * p.w + x) * 4 + c] =
                  c < n ? fr->data[0][y * fr->linesize[0] + x * n + c] : 255;
      } else {
        // Component number pl is read from plane number pl, so this holds for planar formats, such
        // as yuv420p, yuv444p and their variants with alpha. A format that interleaves chroma in
        // one plane would not fit.
        for (int pl = 0; pl < d->nb_components; ++pl) {
          std::vector<uint16_t> plane(static_cast<size_t>(p.w) * p.h);
          // Only components 1 and 2 are subsampled; luma and the alpha in component 3 have full
          // resolution. With 4:2:0 both shifts are 1, so the pixel at x 5, y 3 takes the chroma
          // sample at x 2, y 1. Repeating samples this way lets later code index all planes alike.
          const int sx = pl == 1 || pl == 2 ? d->log2_chroma_w : 0, sy = pl == 1 || pl == 2 ? d->log2_chroma_h : 0;
          for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
              // linesize counts bytes whatever the sample size, so the row is found on the byte
              // pointer first and only then read as 16-bit samples for deeper formats.
              const uint8_t* row = fr->data[pl] + (y >> sy) * fr->linesize[pl];
              plane[static_cast<size_t>(y) * p.w + x] =
                  d->comp[pl].depth > 8 ? reinterpret_cast<const uint16_t*>(row)[x >> sx] : row[x >> sx];
            }
          p.planes.push_back(std::move(plane));
        }
      }
      out.push_back(std::move(p));
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    // A file may also hold audio or a second video stream; their packets must not reach this
    // decoder.
    if (pkt->stream_index == si) {
      avcodec_send_packet(ctx, pkt);
      take();
    }
    av_packet_unref(pkt);
  }
  // An empty packet puts the decoder into draining mode, and it then hands out the pictures it
  // still holds for reordering. Without this step a clip with B-frames would come back some frames
  // short and the frame count checks would fail.
  avcodec_send_packet(ctx, nullptr);
  take();
  av_frame_free(&fr);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return out;
}

// A YUV picture (BT.709, limited range) to RGBA with the formula; alpha from the fourth plane.
std::vector<uint8_t> yuv709_to_rgba(const Picture& p) {
  // Reads planes, so it needs a picture from a YUV format with at least three components; one
  // decoded as RGB has no planes at all. The depth of the first component is taken for all of
  // them, alpha included.
  const int bits = av_pix_fmt_desc_get(p.fmt)->comp[0].depth;
  // s stretches the 8-bit code points to the depth at hand: for 10 bits it is 4, which puts black
  // at 64 and white at 940 instead of 16 and 235. Alpha uses the full range instead, so its
  // divisor amax is 1023 there.
  const double s = std::ldexp(1.0, bits - 8), amax = std::ldexp(1.0, bits) - 1;
  const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
  std::vector<uint8_t> out(static_cast<size_t>(p.w) * p.h * 4);
  for (size_t i = 0; i < static_cast<size_t>(p.w) * p.h; ++i) {
    // Luma becomes 0 to 1 and chroma about -0.5 to 0.5. An 8-bit sample of 235, 128, 128 gives y =
    // 219/219 = 1 with no chroma, which comes out as 255 in all three channels.
    const double y = (p.planes[0][i] - 16 * s) / (219 * s), cb = (p.planes[1][i] - 128 * s) / (224 * s),
                 cr = (p.planes[2][i] - 128 * s) / (224 * s);
    // Red and blue follow from the chroma differences. Green has no chroma plane of its own, so it
    // is solved from y = kr*r + kg*g + kb*b and has to come after the other two.
    const double r = y + 2 * (1 - kr) * cr, b = y + 2 * (1 - kb) * cb, g = (y - kr * r - kb * b) / kg;
    const double rgb[3] = {r, g, b};
    // Rounded YUV codes can land slightly outside the RGB cube. Without the clamp a value such as
    // 1.01 would be 258 and wrap round to a dark 2 in the byte, showing up as a huge difference.
    for (int c = 0; c < 3; ++c) out[i * 4 + c] = static_cast<uint8_t>(std::lround(std::clamp(rgb[c], 0.0, 1.0) * 255));
    out[i * 4 + 3] = p.planes.size() > 3 ? static_cast<uint8_t>(std::lround(p.planes[3][i] * 255.0 / amax)) : 255;
  }
  return out;
}

// The result of compare(): the largest absolute difference in any one channel, the mean over the
// channels compared, and text naming the first place where the largest one occurs. Tests judge by
// worst and print where when they fail.
struct Diff {
  int worst = 0;
  double mean = 0;
  std::string where;
};
// Per channel (the first `channels` of each RGBA pixel).
Diff compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int channels = 4) {
  Diff d;
  if (a.size() != b.size()) {
    // 1000 lies above the 255 that two bytes can differ by, so each "at most" check fails on a
    // size mismatch. A check that wants a difference would pass on it, so the tests make those
    // only after comparing the same picture with its proper reference.
    d.worst = 1000;
    d.where = "sizes differ";
    return d;
  }
  double sum = 0;
  long n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // With channels set to 3 the fourth byte of each pixel is skipped. That is for outputs without
    // alpha, where the decoded side has a filled-in 255 and the reference whatever the kit wrote.
    if (static_cast<int>(i % 4) >= channels) continue;
    const int e = std::abs(a[i] - b[i]);
    sum += e;
    ++n;
    if (e > d.worst) {
      d.worst = e;
      // The byte index turns into coordinates through the row width. With w 128, byte 1030 is
      // pixel 257, channel 2, reported as pixel (1,2). A wrong w leaves the figures right but
      // names the wrong place.
      const size_t px = i / 4;
      d.where = "pixel (" + std::to_string(px % w) + "," + std::to_string(px / w) + ") channel " +
                std::to_string(i % 4) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
    }
  }
  d.mean = n ? sum / n : 0;
  return d;
}

// ---- the kits, driven directly in texture mode (the reference of each command)

// Input pictures of a clip as the tool uploads them: decoded, converted, with their SEI.
struct InputFrame {
  // Four bytes a pixel in both texture formats: separate bytes for RGBA8, or one 32-bit word with
  // 10 bits a colour and 2 of alpha for RGB10A2. The same format value has to go to read_inputs(),
  // upload() and replace(), since nothing in the bytes tells them apart.
  std::vector<uint8_t> texels;
  nkvideo::AccessUnitSei sei;
};
// Uses the tool's own reader and converter, so that a comparison with the tool's output measures
// drawing and encoding and not two ways of decoding. w and h are set from the frames and stay as
// the caller left them when no frame is read.
std::vector<InputFrame> read_inputs(const std::string& path, nkvideo::TextureFormat fmt, int* w, int* h) {
  std::vector<InputFrame> out;
  nkvideo::MediaReader r;
  std::string error;
  EXPECT_TRUE(r.open(path, &error)) << error;
  nkvideo::DecodedFrame f;
  nkvideo::FrameToTexture conv;
  // Why next() returned false is not looked at here, so tests that depend on the whole clip check
  // the number of frames afterwards.
  while (r.next(&f, &error)) {
    InputFrame in;
    EXPECT_TRUE(conv.convert(f.frame, fmt, &in.texels, &error)) << error;
    in.sei = f.sei;
    *w = f.frame->width;
    *h = f.frame->height;
    out.push_back(std::move(in));
  }
  return out;
}

// Needs a current GL context and returns a texture name the caller has to delete. The reference
// functions call it once to create the storage and then change its contents with replace().
unsigned upload(const std::vector<uint8_t>& texels, int w, int h, nkvideo::TextureFormat fmt) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  // The packed type puts red in the lowest ten bits and alpha in the top two. GLES 3 accepts only
  // fixed pairs of internal format and type, so the two choices below must switch together.
  const bool ten = fmt == nkvideo::TextureFormat::RGB10A2;
  glTexImage2D(GL_TEXTURE_2D, 0, ten ? GL_RGB10_A2 : GL_RGBA8, w, h, 0, GL_RGBA,
               ten ? GL_UNSIGNED_INT_2_10_10_10_REV : GL_UNSIGNED_BYTE, texels.data());
  // The default minifying filter samples mipmaps. With only level 0 present the texture would be
  // incomplete and read as black, so a filter without mipmaps has to be set.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return t;
}

// Overwrites the storage made by upload() instead of creating a new texture, so the name already
// given to the host stays valid from frame to frame. Size and format must be those of the upload.
void replace(unsigned tex, const std::vector<uint8_t>& texels, int w, int h, nkvideo::TextureFormat fmt) {
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA,
                  fmt == nkvideo::TextureFormat::RGB10A2 ? GL_UNSIGNED_INT_2_10_10_10_REV : GL_UNSIGNED_BYTE,
                  texels.data());
}

// Frames 0..upto of the clip through the HDR kit, with each frame's SEI handed over first; the
// output of frame `upto`.
std::vector<uint8_t> kit_tonemap(const std::vector<InputFrame>& in, int w, int h, int upto, nk_hdrkit::ContentType type,
                                 bool pass_vivid, bool sdr_display) {
  // Declared first so that it is destroyed last: the host and the textures below need a current
  // context until they are released. The 16 x 16 surface has nothing to do with the picture, which
  // is drawn into the texture tout.
  androidhost::OffscreenContext ctx(16, 16);
  EXPECT_TRUE(ctx.make_current());
  const unsigned tin = upload(in[0].texels, w, h, nkvideo::TextureFormat::RGB10A2);
  const unsigned tout = androidhost::make_texture_rgba(w, h, nullptr);
  std::vector<uint8_t> result;
  {
    // The host lives in an inner block so that its destructor runs while the context is still
    // current and before its two textures are deleted.
    nk_hdrkit::HdrRenderAndroid host(nullptr, static_cast<int>(tin), nullptr, 9);
    host.set_output_texid(static_cast<int>(tout));
    host.set_width_height(w, h);
    host.set_video_size(w, h);
    host.set_content_type(type);
    // Starts at frame 0 even though only the last output is kept. x265 writes the static metadata
    // with the first picture alone, so a start at a later frame would draw without the mastering
    // peak, and the kit may carry state from one frame to the next.
    for (int i = 0; i <= upto; ++i) {
      replace(tin, in[i].texels, w, h, nkvideo::TextureFormat::RGB10A2);
      // Each message is copied by the loop, which gives the kit a writable buffer and leaves the
      // const input as it was read, ready for another reference run on the same frames.
      for (nkvideo::SeiMessage m : in[i].sei.static_metadata)
        host.set_hdr_static_metadata(m.payload_type, m.payload.data(), m.payload.size());
      // With pass_vivid false the payloads are held back even if the clip has them. That gives the
      // plain PQ picture of an HDR Vivid clip, against which a test can show that the payloads
      // made a difference.
      if (pass_vivid)
        for (nkvideo::SeiMessage m : in[i].sei.hdr_vivid)
          host.set_vivid_metadata(m.payload.data(), m.payload.size(), sdr_display);
      GRF::Matrix4x4<float> identity;
      EXPECT_EQ(host.draw_frame_from_texid(identity), 0);
    }
    result = androidhost::read_texture_rgba(tout, w, h);
  }
  GLuint t[2] = {tin, tout};
  glDeleteTextures(2, t);
  return result;
}

// The matte reference: same build-up as kit_tonemap(), with 8-bit textures and the key colour left
// to the kit. Frames 0 to upto are all drawn in order, because the tool does so on one context
// too; the test with several contexts expects the key command to stay on one.
std::vector<uint8_t> kit_key(const std::vector<InputFrame>& in, int w, int h, int upto, bool fine = false) {
  androidhost::OffscreenContext ctx(16, 16);
  EXPECT_TRUE(ctx.make_current());
  const unsigned tin = upload(in[0].texels, w, h, nkvideo::TextureFormat::RGBA8);
  const unsigned tout = androidhost::make_texture_rgba(w, h, nullptr);
  std::vector<uint8_t> result;
  {
    nk_vlkit::VezorerIrarAndroid host(nullptr, static_cast<int>(tin), nullptr, 9);
    host.set_output_texid(static_cast<int>(tout));
    host.set_width_height(w, h);
    host.set_video_size(w, h);
    host.set_auto_calculate(true);
    host.set_fine_matte(fine);
    for (int i = 0; i <= upto; ++i) {
      replace(tin, in[i].texels, w, h, nkvideo::TextureFormat::RGBA8);
      GRF::Matrix4x4<float> identity;
      EXPECT_EQ(host.draw_frame_from_texid(identity), 0);
    }
    result = androidhost::read_texture_rgba(tout, w, h);
  }
  GLuint t[2] = {tin, tout};
  glDeleteTextures(2, t);
  return result;
}

// The SR kit with a worker that takes its engine configuration from the test.
class ConfigWorker : public nk_srkit::SrEngineCommon {
 public:
  ConfigWorker(int w, int h, std::condition_variable& cv, std::mutex& m, std::string path)
      : SrEngineCommon(w, h, cv, m), path_(std::move(path)) {}
  // Has to stop the worker here and not leave it to the base class. Once this destructor is done,
  // path_ is gone and virtual calls no longer reach the overrides of this class, so a worker still
  // running could use either one too late.
  ~ConfigWorker() override { stop(); }
  // The engine asks for two files through this one method. The test's configuration answers the
  // ordinary request only; the request made for the power measurement gets no path.
  GRF::GRFString get_resource_path(int, int, bool for_power) override {
    return for_power ? GRF::GRFString() : GRF::GRFString(path_);
  }
  // Claims that the device's power is already known, and calc_device_power() below does nothing,
  // so no measurement is made through these overrides that could influence the result.
  bool has_device_power() override { return true; }
  void calc_device_power(long) override {}
  void notify_process_end(int, int, long) override {}
  void notify_engine_inited() override {}

 private:
  std::string path_;
};

class SrHost : public nk_srkit::SrRenderAndroid {
 public:
  SrHost(int t, std::string config) : nk_srkit::SrRenderAndroid(nullptr, t, nullptr, 9), config_(std::move(config)) {}
  // Stops rendering while this part of the object still exists, for the same reason as in
  // ConfigWorker: afterwards config_ and the create_worker() override are gone.
  ~SrHost() override { stop_render(); }

 protected:
  // The worker keeps working with the condition variable and mutex of this host, passed by
  // reference, so it must not outlive the host.
  nk_srkit::SrEngineCommon* create_worker(int w, int h) override {
    return new ConfigWorker(w, h, cv_, mutex_, config_);
  }

 private:
  std::string config_;
};

// Takes a single frame, unlike the other two references, since this kit draws each frame on its
// own. The scale argument only sizes the output texture; the engine takes its factor from the
// configuration file, so the caller has to keep both the same.
std::vector<uint8_t> kit_upscale(const InputFrame& in, int w, int h, int scale, const std::string& config) {
  androidhost::OffscreenContext ctx(16, 16);
  EXPECT_TRUE(ctx.make_current());
  const unsigned tin = upload(in.texels, w, h, nkvideo::TextureFormat::RGBA8);
  const unsigned tout = androidhost::make_texture_rgba(w * scale, h * scale, nullptr);
  std::vector<uint8_t> result;
  {
    SrHost host(static_cast<int>(tin), config);
    host.set_output_texid(static_cast<int>(tout));
    host.set_width_height(w * scale, h * scale);
    host.set_video_size(w, h);
    GRF::Matrix4x4<float> identity;
    EXPECT_EQ(host.render_from_texid(identity), 0);  // starts the worker
    // The engine starts up on its worker, so its readiness is polled: 5000 rounds of 2 ms, at
    // least ten seconds in the worst case. The check for a null worker comes first because there
    // may be none yet.
    for (int i = 0; i < 5000 && !(host.worker() && host.worker()->is_engine_inited()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(host.worker() && host.worker()->is_engine_inited());
    // Drawn a second time because the first call came before the engine was ready. Only this
    // output is read back and used as the reference.
    EXPECT_EQ(host.render_from_texid(identity), 0);
    result = androidhost::read_texture_rgba(tout, w * scale, h * scale);
  }
  GLuint t[2] = {tin, tout};
  glDeleteTextures(2, t);
  return result;
}

// ---- HDR Vivid payloads of the test clip: one per picture, each different

std::vector<uint8_t> vivid_payload(int index) {
  // Peak and average rise with the index (900 and 30 for picture 0, 1650 and 80 for picture 5), so
  // a payload attached to the wrong picture shows up as wrong values.
  nk_hdrkit_tools::VividEncoderParams e;
  e.peak_nits = 900 + 150 * index;
  e.average_nits = 30 + 10 * index;
  e.target_nits = 500;
  // Odd pictures get a second target, and pictures 2 and 5 have no high spline. Over six pictures
  // all four combinations occur: picture 0 has the spline only, 1 both, 2 neither and 5 the second
  // target only. The loops over sets and segments in the probe test thus see each layout.
  e.second_target_nits = index % 2 ? 100 : 0;
  e.low_spline = true;
  e.high_spline = index % 3 != 2;
  // The first gain carries the picture number in plain sight: 123 belongs to picture 3. The probe
  // test reads it back to prove that each payload arrived with its own picture.
  e.saturation_gains = {static_cast<uint8_t>(120 + index), 0x81};
  // Inside the NAL unit those bytes are written as 00 00 03 03. A reader that does not remove the
  // inserted byte, or removes the wrong one, shifts everything behind it, and the record no longer
  // matches.
  if (index == 0) e.average_pq = 3;  // min 0, average 3: the bytes 00 00 03 need escaping in the NAL unit
  return nk_hdrkit_tools::make_vivid_payload(e);
}

// SEI the kit refuses or the reader cannot follow: frame 1, a mastering display colour volume of
// 10 bytes (the kit needs 24), a valid content light level (300, 100), then a message declaring
// more bytes than its NAL unit holds; frame 3, a content light level of 2 bytes.
std::vector<uint8_t> malformed_sei(int index) {
  // Each message is a type byte, a size byte and the payload. 0x012C is 300 and 0x0064 is 100; the
  // last message claims 40 bytes but only three follow. Since the valid message stands between two
  // bad ones, the test also covers what happens to it after the first refusal.
  if (index == 1) return {137, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 144, 4, 0x01, 0x2C, 0x00, 0x64, 137, 40, 1, 2, 3};
  if (index == 3) return {144, 2, 0x01, 0x2C};
  return {};
}

// ---- fixture: the clips, made once

class Commands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An empty TMPDIR counts as unset; otherwise the directory would be made directly under the
    // root.
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/nkvideo-test-XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    // mkdtemp() has replaced the XXXXXX inside templ itself, so the real name is only known now.
    // dir_ stays empty when the call fails, and the tear-down relies on that to remove nothing.
    dir_ = templ;
    std::string error;
    ASSERT_TRUE(nkclips::make_green_screen(path("gs.mp4"), 128, 72, kFrames, &error)) << error;
    nkclips::HdrClip pq;
    pq.frames = kFrames;
    for (const char* name : {"pq.hevc", "pq.ts", "pq.mp4", "pq.mkv"})
      ASSERT_TRUE(nkclips::make_hdr_clip(path(name), pq, &error)) << name << ": " << error;
    nkclips::HdrClip vivid = pq;
    vivid.vivid = vivid_payload;
    for (const char* name : {"vivid.hevc", "vivid.mp4"})
      ASSERT_TRUE(nkclips::make_hdr_clip(path(name), vivid, &error)) << name << ": " << error;
    // Clips whose every probed value is fixed by what the test gives the encoder (frame types,
    // order and timestamps included), for probe's output byte for byte.
    nkclips::HdrClip fixed = pq;
    // Copied from the plain PQ clip before any payload is added, so the recorded outputs differ
    // between these clips only through the container, the HDR Vivid payloads or the malformed
    // messages.
    fixed.fixed_gop = true;
    for (const char* name : {"fixed.hevc", "fixed.ts", "fixed.mp4", "fixed.mkv"})
      ASSERT_TRUE(nkclips::make_hdr_clip(path(name), fixed, &error)) << name << ": " << error;
    nkclips::HdrClip fixed_vivid = fixed;
    fixed_vivid.vivid = vivid_payload;
    for (const char* name : {"fixed_vivid.hevc", "fixed_vivid.mkv"})
      ASSERT_TRUE(nkclips::make_hdr_clip(path(name), fixed_vivid, &error)) << name << ": " << error;
    nkclips::HdrClip malformed = fixed;
    malformed.sei = malformed_sei;
    for (const char* name : {"malformed.hevc", "malformed.mp4"})
      ASSERT_TRUE(nkclips::make_hdr_clip(path(name), malformed, &error)) << name << ": " << error;
    // The index is 2 of 5 and the size differs from the video clips, so a still input cannot be
    // mistaken for a frame of gs.mp4.
    const std::vector<uint8_t> still = nkclips::green_screen_frame(96, 64, 2, 5);
    ASSERT_TRUE(nkclips::write_png(path("still.png"), still.data(), 96, 64, &error)) << error;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // Any value keeps the directory, even an empty one, because only the presence of the variable
    // is tested.
    if (std::getenv("NKVIDEO_TEST_KEEP")) {
      std::printf("clips and outputs kept in %s\n", dir_.c_str());
      return;
    }
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  static std::string path(const std::string& name) { return dir_ + "/" + name; }

  // env: VAR=value words put before the command.
  static ToolRun run(const std::vector<std::string>& args, const std::string& env = "") {
    // The emulator text goes in without quotes, so it may be empty or several words. The binary
    // and each argument are put in single quotes, which means an argument must not contain one
    // itself. A call looks like: env NKVIDEO_GL_CONTEXTS=3 EMULATOR 'BIN' 'tonemap' 'IN' 'OUT'.
    std::string cmd =
        (env.empty() ? "" : "env " + env + " ") + std::string(NKVIDEO_EMULATOR) + " '" + NKVIDEO_BIN + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    // The same two files serve each run and are cut to nothing by the redirection, so their
    // contents are read into the ToolRun before the next run starts. Runs within one directory
    // must not overlap. Input comes from /dev/null so that the tool cannot wait for a terminal.
    const std::string out = path("run.out"), err = path("run.err");
    cmd += " >'" + out + "' 2>'" + err + "' </dev/null";
    ToolRun r;
    const int s = std::system(cmd.c_str());
    // system() returns a wait status and not the exit code; it has to be unpacked, and only a
    // normal exit has a code to unpack.
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  static bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }

  // Nothing of an output left behind: neither the file nor its partial.
  static void expect_no_output(const std::string& p) {
    EXPECT_FALSE(exists(p)) << p;
    EXPECT_FALSE(exists(p + ".partial")) << p << ".partial";
  }

  // Looks for the fixed words of the summary and leaves out the times, which change from run to
  // run. The noun is always plural, so for a single picture the text looked for is "nkvideo key: 1
  // frames in ".
  static void expect_summary(const ToolRun& r, const std::string& command, int frames) {
    const std::string head = "nkvideo " + command + ": " + std::to_string(frames) + " frames in ";
    EXPECT_NE(r.err.find(head), std::string::npos) << r.err;
    for (const char* part : {"fps): decode ", ", upload ", ", kit ", ", read-back ", ", encode "})
      EXPECT_NE(r.err.find(part), std::string::npos) << part << " in " << r.err;
  }

  // More depends on this number than the clips: tests pick frames by index up to 4, expect
  // key_0007.png not to exist, and compare with recorded probe files. Changing it means going
  // through all of those.
  static constexpr int kFrames = 6;
  static std::string dir_;
};
std::string Commands::dir_;

// ---- probe

TEST_F(Commands, ProbeReportsTheEncodersStaticMetadataInEveryContainer) {
  // The set-up encodes with the default values of this struct, so a default object holds exactly
  // what the encoder was told.
  const nkclips::HdrClip given;
  for (const char* name : {"pq.hevc", "pq.ts", "pq.mp4", "pq.mkv"}) {
    SCOPED_TRACE(name);
    const ToolRun r = run({"probe", path(name)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err_lines(), 1) << r.err;  // the summary
    const std::vector<Json> frames = parse_lines(r.out);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    for (size_t i = 0; i < frames.size(); ++i) {
      const Json& f = frames[i];
      EXPECT_EQ(f.at("frame").get<long long>(), static_cast<long long>(i));
      EXPECT_EQ(f.at("width").get<long long>(), 128);
      EXPECT_EQ(f.at("height").get<long long>(), 72);
      EXPECT_EQ(f.at("pix_fmt").get<std::string>(), "yuv420p10le");
      EXPECT_EQ(f.at("color_transfer").get<std::string>(), "smpte2084");
      EXPECT_EQ(f.at("color_primaries").get<std::string>(), "bt2020");
      // Presentation times are seconds counted from 0 at 25 frames a second, in raw streams as
      // well as containers: frame 3 is expected at 0.12. The tolerance only takes up decimal
      // rounding.
      EXPECT_NEAR(f.at("pts").get<double>(), i / 25.0, 1e-6);
      EXPECT_FALSE(f.contains("hdr_vivid"));
      // x265 writes the two messages in the access unit of the first picture only.
      EXPECT_EQ(f.contains("mastering_display_colour_volume"), i == 0);
      EXPECT_EQ(f.contains("content_light_level"), i == 0);
    }
    const Json& m = frames[0].at("mastering_display_colour_volume");
    // The two luminances come in different units. The peak is reported in whole cd/m2, so 10000000
    // steps of 0.0001 become 1000, while the minimum stays in coded steps and must read 50.
    EXPECT_EQ(m.at("max_display_mastering_luminance").get<long long>(), given.max_luminance / 10000);
    EXPECT_EQ(m.at("min_display_mastering_luminance").get<long long>(), given.min_luminance);
    // The record has the primaries as one flat list of x and y pairs in the order of the payload:
    // green, blue, red.
    const unsigned primaries[6] = {given.g[0], given.g[1], given.b[0], given.b[1], given.r[0], given.r[1]};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(m.at("display_primaries").at(k).get<long long>(), primaries[k]) << k;
    EXPECT_EQ(m.at("white_point").at(0).get<long long>(), given.wp[0]);
    EXPECT_EQ(m.at("white_point").at(1).get<long long>(), given.wp[1]);
    const Json& l = frames[0].at("content_light_level");
    EXPECT_EQ(l.at("max_content_light_level").get<long long>(), given.max_cll);
    EXPECT_EQ(l.at("max_pic_average_light_level").get<long long>(), given.max_fall);
  }
}

// probe's output byte for byte against files recorded from the tool (tests/probe/): the number
// forms, key order, the records, the curve, the kit's refusals and the reader's warnings.
TEST_F(Commands, ProbeOutputIsByteForByteTheRecordedOne) {
  // args starts with the clip's name inside the test directory, and any options follow it;
  // expected is the name of the recording. Two cases give the display options in different ways on
  // the same clip, one of them with both --hdr-display and --sdr-display, so the recording also
  // fixes what probe does with both.
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {{"fixed.hevc"}, "fixed.hevc.jsonl"},
      {{"fixed.ts"}, "fixed.ts.jsonl"},
      {{"fixed.mp4"}, "fixed.mp4.jsonl"},
      {{"fixed.mkv", "--frames", "4"}, "fixed.mkv.frames4.jsonl"},
      {{"fixed_vivid.hevc"}, "fixed_vivid.hevc.jsonl"},
      {{"fixed_vivid.mkv", "--display-nits", "300", "--hdr-display"}, "fixed_vivid.mkv.hdr300.jsonl"},
      {{"fixed_vivid.mkv", "--hdr-display", "--sdr-display", "--display-nits", "1000"},
       "fixed_vivid.mkv.sdr1000.jsonl"},
      {{"malformed.hevc"}, "malformed.hevc.jsonl"},
      {{"malformed.mp4"}, "malformed.mp4.jsonl"},
      {{"still.png"}, "still.png.jsonl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Only the first entry is turned into a path; the options are passed on unchanged.
    std::vector<std::string> args = {"probe", path(c.args[0])};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const ToolRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string want = slurp(std::string(NKVIDEO_PROBE_EXPECTED) + "/" + c.expected);
    ASSERT_FALSE(want.empty()) << "no recorded output " << c.expected;
    EXPECT_EQ(r.out, want);
  }
}

// FFmpeg's own reading of the same SEI: AVMasteringDisplayMetadata (primaries in R, G, B order,
// 1/50000 units; luminance in cd/m2 as a rational), AVContentLightMetadata, AVDynamicHDRVivid.
struct FfmpegSideData {
  // The flags tell a message that is absent from one whose fields are all zero, which the
  // zero-initialised structs alone could not do.
  bool mastering = false, light = false, vivid = false;
  AVMasteringDisplayMetadata md{};
  AVContentLightMetadata cll{};
  AVDynamicHDRVivid hv{};
};
// Returns one entry per decoded frame in presentation order, so entry i belongs to the same
// picture as line i of probe's output. A file that cannot be opened gives an empty vector, which
// the callers catch by checking the size.
std::vector<FfmpegSideData> ffmpeg_side_data(const std::string& path) {
  std::vector<FfmpegSideData> out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(fmt, nullptr);
  const int si = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = avcodec_find_decoder(fmt->streams[si]->codecpar->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, fmt->streams[si]->codecpar);
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* fr = av_frame_alloc();
  auto take = [&] {
    while (avcodec_receive_frame(ctx, fr) >= 0) {
      FfmpegSideData s;
      if (const AVFrameSideData* d = av_frame_get_side_data(fr, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
        s.mastering = true;
        // Copied by value because the side data belongs to the frame, and the next receive call
        // releases it.
        s.md = *reinterpret_cast<const AVMasteringDisplayMetadata*>(d->data);
      }
      if (const AVFrameSideData* d = av_frame_get_side_data(fr, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL)) {
        s.light = true;
        s.cll = *reinterpret_cast<const AVContentLightMetadata*>(d->data);
      }
      if (const AVFrameSideData* d = av_frame_get_side_data(fr, AV_FRAME_DATA_DYNAMIC_HDR_VIVID)) {
        s.vivid = true;
        s.hv = *reinterpret_cast<const AVDynamicHDRVivid*>(d->data);
      }
      out.push_back(s);
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == si) {
      avcodec_send_packet(ctx, pkt);
      take();
    }
    av_packet_unref(pkt);
  }
  avcodec_send_packet(ctx, nullptr);
  take();
  av_frame_free(&fr);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return out;
}

TEST_F(Commands, ProbeStaticMetadataAgreesWithFfmpegsSideData) {
  const ToolRun r = run({"probe", path("pq.mp4"), "--frames", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Json> frames = parse_lines(r.out);
  ASSERT_EQ(frames.size(), 1u);
  const std::vector<FfmpegSideData> ff = ffmpeg_side_data(path("pq.mp4"));
  ASSERT_FALSE(ff.empty());
  ASSERT_TRUE(ff[0].mastering && ff[0].light);
  const Json& m = frames[0].at("mastering_display_colour_volume");
  const AVMasteringDisplayMetadata& md = ff[0].md;
  // FFmpeg orders the primaries R, G, B; the payload (and the kit's record) G, B, R.
  const int from_payload[3] = {4, 0, 2};
  // Red is FFmpeg's index 0 but starts at entry 4 of the payload's flat list, green (1) starts at
  // 0 and blue (2) at 2; adding 1 gives the y value of each.
  for (int c = 0; c < 3; ++c) {
    // Numerators can only be compared with the coded integers if the denominator is the payload's
    // own unit: 0.00002 is 1/50000. The minimum luminance is checked against 10000 below for the
    // same reason.
    EXPECT_EQ(md.display_primaries[c][0].den, 50000);
    EXPECT_EQ(m.at("display_primaries").at(from_payload[c]).get<long long>(), md.display_primaries[c][0].num);
    EXPECT_EQ(m.at("display_primaries").at(from_payload[c] + 1).get<long long>(), md.display_primaries[c][1].num);
  }
  EXPECT_EQ(m.at("white_point").at(0).get<long long>(), md.white_point[0].num);
  // Here the rational is divided out, because probe gives the peak in whole cd/m2: 1000 for this
  // clip, whatever denominator FFmpeg chose.
  EXPECT_EQ(m.at("max_display_mastering_luminance").get<long long>(), md.max_luminance.num / md.max_luminance.den);
  EXPECT_EQ(md.min_luminance.den, 10000);
  EXPECT_EQ(m.at("min_display_mastering_luminance").get<long long>(), md.min_luminance.num);
  EXPECT_EQ(frames[0].at("content_light_level").at("max_content_light_level").get<long long>(), ff[0].cll.MaxCLL);
  EXPECT_EQ(frames[0].at("content_light_level").at("max_pic_average_light_level").get<long long>(), ff[0].cll.MaxFALL);
}

TEST_F(Commands, ProbeHdrVividPerFrameAsInsertedAsFfmpegReadsItAndAsTheKitComputes) {
  for (const char* name : {"vivid.hevc", "vivid.mp4"}) {
    SCOPED_TRACE(name);
    const ToolRun r = run({"probe", path(name), "--display-nits", "300", "--hdr-display"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Json> frames = parse_lines(r.out);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    const std::vector<FfmpegSideData> ff = ffmpeg_side_data(path(name));
    ASSERT_EQ(ff.size(), static_cast<size_t>(kFrames));

    // The kit's own computation over the same payload sequence.
    nk_hdrkit::HdrRenderCommon kit(5);
    // One kit object takes all the payloads in display order, so whatever it keeps from one to the
    // next matches the tool's run. The 300 here, and the false passed with each payload further
    // down, must agree with --display-nits 300 --hdr-display.
    kit.set_max_display_luminance(300);
    std::vector<uint8_t> mdcv;
    for (int i = 0; i < kFrames; ++i) {
      SCOPED_TRACE(i);
      const Json& f = frames[static_cast<size_t>(i)];
      ASSERT_TRUE(f.contains("hdr_vivid"));
      const Json& hv = f.at("hdr_vivid");
      // Made again from the index instead of being read from the file, so the expected values do
      // not depend on any reader.
      const std::vector<uint8_t> payload = vivid_payload(i);
      EXPECT_EQ(hv.at("payload_bytes").get<long long>(), static_cast<long long>(payload.size()));
      // Picture i shows the payload made for picture i (the clip has B-frames: decode order differs).
      nk_hdrkit::CuvaMetadata parsed;
      ASSERT_EQ(parsed.parse_metadata_from_sei(payload.data(), payload.size()), 0);
      const nk_hdrkit::CuvaHDRVividMetadata want = parsed.get_hdrvivid_metadata();
      const Json& rec = hv.at("record");
      EXPECT_EQ(rec.at("average_maxrgb_pq").get<long long>(), want.average_maxrgb_pq);
      EXPECT_EQ(rec.at("maximum_maxrgb_pq").get<long long>(), want.maximum_maxrgb_pq);
      EXPECT_EQ(rec.at("color_saturation_gain").at(0).get<long long>(), 120 + i);

      // FFmpeg's AVDynamicHDRVivid, on the fields both read the same way.
      ASSERT_TRUE(ff[static_cast<size_t>(i)].vivid);
      const AVDynamicHDRVivid& v = ff[static_cast<size_t>(i)].hv;
      const AVHDRVividColorTransformParams& p = v.params[0];
      EXPECT_EQ(rec.at("system_start_code").get<long long>(), v.system_start_code);
      // FFmpeg stores these fields as rationals. The numerator is the integer as coded, which is
      // what the record holds too; the denominator only carries the scale and is left out.
      EXPECT_EQ(rec.at("minimum_maxrgb_pq").get<long long>(), p.minimum_maxrgb.num);
      EXPECT_EQ(rec.at("average_maxrgb_pq").get<long long>(), p.average_maxrgb.num);
      EXPECT_EQ(rec.at("variance_maxrgb_pq").get<long long>(), p.variance_maxrgb.num);
      EXPECT_EQ(rec.at("maximum_maxrgb_pq").get<long long>(), p.maximum_maxrgb.num);
      EXPECT_EQ(rec.at("tone_mapping_enable_mode_flag").get<long long>(), p.tone_mapping_mode_flag);
      EXPECT_EQ(rec.at("tone_mapping_param_num").get<long long>(), p.tone_mapping_param_num);
      for (int s = 0; s < p.tone_mapping_param_num; ++s) {
        SCOPED_TRACE("set " + std::to_string(s));
        const AVHDRVividColorToneMappingParams& t = p.tm_params[s];
        EXPECT_EQ(rec.at("targeted_system_display_maximum_luminance_pq").at(s).get<long long>(),
                  t.targeted_system_display_maximum_luminance.num);
        EXPECT_EQ(rec.at("base_enable_flag").at(s).get<long long>(), t.base_enable_flag);
        // The base curve's parameters are present in a payload only when this flag is set, so
        // there is nothing to compare otherwise. The spline fields below are treated the same way.
        if (t.base_enable_flag) {
          EXPECT_EQ(rec.at("base_param_m_p").at(s).get<long long>(), t.base_param_m_p.num);
          EXPECT_EQ(rec.at("base_param_m_m").at(s).get<long long>(), t.base_param_m_m.num);
          EXPECT_EQ(rec.at("base_param_m_a").at(s).get<long long>(), t.base_param_m_a.num);
          EXPECT_EQ(rec.at("base_param_m_b").at(s).get<long long>(), t.base_param_m_b.num);
          EXPECT_EQ(rec.at("base_param_m_n").at(s).get<long long>(), t.base_param_m_n.num);
          EXPECT_EQ(rec.at("base_param_k1").at(s).get<long long>(), t.base_param_k1);
          EXPECT_EQ(rec.at("base_param_k2").at(s).get<long long>(), t.base_param_k2);
          EXPECT_EQ(rec.at("base_param_k3").at(s).get<long long>(), t.base_param_k3);
          EXPECT_EQ(rec.at("base_param_delta_enable_mode").at(s).get<long long>(), t.base_param_Delta_enable_mode);
          EXPECT_EQ(rec.at("base_param_enable_delta").at(s).get<long long>(), t.base_param_Delta.num);
        }
        EXPECT_EQ(rec.at("three_spline_enable_flag").at(s).get<long long>(), t.three_Spline_enable_flag);
        if (t.three_Spline_enable_flag) {
          EXPECT_EQ(rec.at("three_spline_num").at(s).get<long long>(), t.three_Spline_num);
          // FFmpeg keeps one segment per set: the last one it read.
          const int j = t.three_Spline_num - 1;
          EXPECT_EQ(rec.at("three_spline_th_mode").at(s).at(j).get<long long>(), t.three_Spline_TH_mode);
          // This value is coded only in modes 0 and 2; in the other modes neither side has read
          // one.
          if (t.three_Spline_TH_mode == 0 || t.three_Spline_TH_mode == 2) {
            EXPECT_EQ(rec.at("three_spline_th_enable_mb").at(s).at(j).get<long long>(),
                      t.three_Spline_TH_enable_MB.num);
          }
          EXPECT_EQ(rec.at("three_spline_th").at(s).at(j).at(0).get<long long>(), t.three_Spline_TH_enable.num);
          EXPECT_EQ(rec.at("three_spline_th").at(s).at(j).at(1).get<long long>(), t.three_Spline_TH_Delta1.num);
          EXPECT_EQ(rec.at("three_spline_th").at(s).at(j).at(2).get<long long>(), t.three_Spline_TH_Delta2.num);
          EXPECT_EQ(rec.at("three_spline_strength").at(s).at(j).get<long long>(), t.three_Spline_enable_Strength.num);
        }
      }
      EXPECT_EQ(rec.at("color_saturation_mapping_flag").get<long long>(), p.color_saturation_mapping_flag);
      if (p.color_saturation_mapping_flag) {
        EXPECT_EQ(rec.at("color_saturation_num").get<long long>(), p.color_saturation_num);
        for (int g = 0; g < p.color_saturation_num; ++g)
          EXPECT_EQ(rec.at("color_saturation_gain").at(g).get<long long>(), p.color_saturation_gain[g].num);
      }

      // The curve: exactly what the kit computes from the same sequence of payloads and the
      // mastering peak of the stream's static metadata.
      if (i == 0) {
        ASSERT_TRUE(f.contains("mastering_display_colour_volume"));
        // The colour volume x265 was given (G, B, R, white point, 1000 cd/m2, 0.005 cd/m2).
        mdcv = {0x33, 0xC2, 0x86, 0xC4, 0x1D, 0x4C, 0x0B, 0xB8, 0x84, 0xD0, 0x3E, 0x80,
                0x3D, 0x13, 0x40, 0x42, 0x00, 0x98, 0x96, 0x80, 0x00, 0x00, 0x00, 0x32};
        // The bytes are the big-endian payload written out by hand: 0x33C2 is 13250, 0x00989680 is
        // 10000000 and 0x00000032 is 50. This has to happen before the first HDR Vivid payload
        // goes in, because the mastering peak is an input of the curve.
        kit.set_hdr_static_metadata(137, mdcv.data(), mdcv.size());
      }
      std::vector<uint8_t> bytes = payload;
      kit.set_vivid_metadata(bytes.data(), bytes.size(), false);
      nk_hdrkit::CuvaTonemap t;
      ASSERT_TRUE(kit.get_curve(&t));
      const Json& c = hv.at("curve");
      EXPECT_EQ(hv.at("curve_inputs").at("mastering_nits").get<long long>(), 1000);
      EXPECT_EQ(hv.at("curve_inputs").at("display_nits").get<long long>(), 300);
      EXPECT_FALSE(hv.at("curve_inputs").at("sdr_display").get<bool>());
      // Compared for equality and not for nearness: the number probe prints must parse back to
      // exactly the value the kit computed, so a shorter number format in the output would fail
      // here.
      EXPECT_EQ(c.at("m_p").get<double>(), t.curve().m_p);
      EXPECT_EQ(c.at("m_a").get<double>(), t.curve().m_a);
      EXPECT_EQ(c.at("TH3").get<double>(), t.curve().TH3);
      EXPECT_EQ(c.at("md2").get<double>(), t.curve().md2);
      EXPECT_EQ(c.at("curve_mintiao_high_area").get<long long>(), t.curve().curve_mintiao_high_area);
      EXPECT_EQ(c.at("ma2_high").get<double>(), t.curve().ma2_high);
      EXPECT_EQ(c.at("RML").get<double>(), t.RML());
    }
  }
}

// ---- tonemap

TEST_F(Commands, TonemapPqLosslessEqualsTheKitAndIsTaggedBt709) {
  // Lossless output keeps chroma at full resolution, as the 4:4:4 check below confirms. What is
  // left between the decoded picture and the kit's is the rounding to 8-bit YUV and back, and the
  // tolerance of 2 allows for that.
  const std::string out = path("pq_tone.mp4");
  const ToolRun r = run({"tonemap", path("pq.mkv"), out, "--lossless", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err_lines(), 1) << r.err;
  expect_summary(r, "tonemap", kFrames);
  const std::vector<Picture> pics = decode_all(out);
  ASSERT_EQ(pics.size(), static_cast<size_t>(kFrames));
  for (const Picture& p : pics) {
    EXPECT_EQ(p.w, 128);
    EXPECT_EQ(p.h, 72);
    EXPECT_EQ(p.fmt, AV_PIX_FMT_YUV444P);
    EXPECT_EQ(p.primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(p.trc, AVCOL_TRC_BT709);
    EXPECT_EQ(p.matrix, AVCOL_SPC_BT709);
    EXPECT_EQ(p.range, AVCOL_RANGE_MPEG);
  }
  int w = 0, h = 0;
  const std::vector<InputFrame> in = read_inputs(path("pq.mkv"), nkvideo::TextureFormat::RGB10A2, &w, &h);
  ASSERT_EQ(in.size(), static_cast<size_t>(kFrames));
  const int k = 3;
  // The arguments mirror the command: PQ content, no payloads, and an SDR display. Frame 3 is far
  // enough in to show a mix-up of the frame order, which frame 0 alone might not.
  const std::vector<uint8_t> want = kit_tonemap(in, w, h, k, nk_hdrkit::PQ, false, true);
  const Diff d = compare(want, yuv709_to_rgba(pics[k]), w, 3);
  EXPECT_LE(d.worst, 2) << d.where;
}

TEST_F(Commands, TonemapHdrVividAutoFollowsThePerFrameMetadata) {
  const std::string out = path("vivid_%04d.png");
  const ToolRun r = run({"tonemap", path("vivid.mp4"), out, "--content", "auto", "--display-nits", "200"});
  ASSERT_EQ(r.status, 0) << r.err;
  int w = 0, h = 0;
  const std::vector<InputFrame> in = read_inputs(path("vivid.mp4"), nkvideo::TextureFormat::RGB10A2, &w, &h);
  // Picture 1 has a second target and picture 4 has none, so two different payload layouts are
  // checked. Output files are numbered from 1, so index 4 is found in vivid_0005.png.
  for (int k : {1, 4}) {
    SCOPED_TRACE(k);
    char name[32];
    std::snprintf(name, sizeof(name), "vivid_%04d.png", k + 1);  // numbered from 1
    const std::vector<Picture> pics = decode_all(path(name));
    ASSERT_EQ(pics.size(), 1u);
    ASSERT_FALSE(pics[0].rgba.empty());
    // The steps of kit_tonemap() are written out here because that function has no parameter for
    // the display luminance, which must be 200 as on the command line. The order within a frame is
    // the same: texels, static metadata, payloads, draw.
    androidhost::OffscreenContext ctx(16, 16);
    std::vector<uint8_t> want;
    {
      // The reference with the display setting of the command line.
      ctx.make_current();
      const unsigned tin = upload(in[0].texels, w, h, nkvideo::TextureFormat::RGB10A2);
      const unsigned tout = androidhost::make_texture_rgba(w, h, nullptr);
      nk_hdrkit::HdrRenderAndroid host(nullptr, static_cast<int>(tin), nullptr, 9);
      host.set_output_texid(static_cast<int>(tout));
      host.set_width_height(w, h);
      host.set_video_size(w, h);
      host.set_max_display_luminance(200);
      host.set_content_type(nk_hdrkit::HDR_VIVID);
      for (int i = 0; i <= k; ++i) {
        replace(tin, in[i].texels, w, h, nkvideo::TextureFormat::RGB10A2);
        for (nkvideo::SeiMessage m : in[i].sei.static_metadata)
          host.set_hdr_static_metadata(m.payload_type, m.payload.data(), m.payload.size());
        for (nkvideo::SeiMessage m : in[i].sei.hdr_vivid)
          host.set_vivid_metadata(m.payload.data(), m.payload.size(), true);
        GRF::Matrix4x4<float> identity;
        host.draw_frame_from_texid(identity);
      }
      want = androidhost::read_texture_rgba(tout, w, h);
      GLuint t[2] = {tin, tout};
      glDeleteTextures(2, t);
    }
    const Diff d = compare(want, pics[0].rgba, w, 3);
    EXPECT_LE(d.worst, 2) << d.where;
    // And it is the HDR Vivid picture, not the PQ one.
    const Diff pq = compare(kit_tonemap(in, w, h, k, nk_hdrkit::PQ, false, true), pics[0].rgba, w, 3);
    // Without this check a tool that ignored the payloads could pass wherever the two curves
    // happen to be close. The limit of 4 is twice the tolerance above.
    EXPECT_GT(pq.worst, 4);
  }
}

// Kits that draw each frame on its own run on several GL contexts, frames in turn; the output is
// the one-context output byte for byte. A PQ clip whose HDR Vivid payloads start at frame 3 goes
// to the first context from there (the kit then keeps one record for the stream).
TEST_F(Commands, SeveralGlContextsGiveTheOneContextOutput) {
  nkclips::HdrClip late;
  late.frames = kFrames;
  // Pictures 0 to 2 get an empty vector, which means no message at all, so the stream starts as
  // plain PQ and turns into HDR Vivid halfway.
  late.vivid = [](int i) { return i >= 3 ? vivid_payload(i) : std::vector<uint8_t>{}; };
  std::string error;
  ASSERT_TRUE(nkclips::make_hdr_clip(path("late_vivid.mkv"), late, &error)) << error;
  struct Case {
    const char* name;
    std::vector<std::string> args;  // IN OUT and options; OUT gets the context count in front
    bool several;                   // drawn on several contexts
  };
  const Case cases[] = {
      {"tonemap pq", {"tonemap", path("pq.mkv"), "tone.mp4"}, true},
      {"tonemap late vivid", {"tonemap", path("late_vivid.mkv"), "late.mp4"}, true},
      {"tonemap vivid", {"tonemap", path("vivid.mp4"), "vivid.mp4"}, false},
      {"tonemap bt2390", {"tonemap", path("pq.mkv"), "bt2390.mp4", "--tone-mapping", "bt2390"}, false},
      {"upscale", {"upscale", path("gs.mp4"), "up.mp4", "--scale", "2"}, true},
      {"key", {"key", path("gs.mp4"), "key.mov"}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string outs[2];
    for (int n : {1, 3}) {
      std::vector<std::string> args = k.args;
      // The prefix keeps the outputs of both runs apart and leaves the extension, and with it the
      // container, as it was. It also keeps the output named vivid.mp4 from landing on the input
      // clip of that name.
      args[2] = path("ctx" + std::to_string(n) + "_" + args[2]);
      args.push_back("--verbose");
      const ToolRun r = run(args, "NKVIDEO_GL_CONTEXTS=" + std::to_string(n));
      ASSERT_EQ(r.status, 0) << r.err;
      const bool several = r.err.find("3 GL contexts") != std::string::npos;
      // Asks for the message exactly when three contexts were requested and the kit can use them.
      // A kit that depends on earlier frames must stay on one context even though three were
      // offered.
      EXPECT_EQ(several, n == 3 && k.several) << r.err;
      // The comparison serves as the index: 0 for the run with one context, 1 for the run with
      // three.
      outs[n == 3] = slurp(args[2]);
    }
    ASSERT_FALSE(outs[0].empty());
    // Written as a plain truth check so that a failure does not print two whole video files.
    EXPECT_TRUE(outs[0] == outs[1]) << "outputs differ";
  }
}

TEST_F(Commands, TonemapDefaultOutputIsH264Bt709AndASheetIsDrawn) {
  const std::string out = path("pq_default.mp4"), sheet = path("pq_sheet.png");
  const ToolRun r = run({"tonemap", path("pq.hevc"), out, "--sheet", sheet});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Picture> pics = decode_all(out);
  ASSERT_EQ(pics.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(pics[0].fmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(pics[0].primaries, AVCOL_PRI_BT709);
  EXPECT_EQ(pics[0].trc, AVCOL_TRC_BT709);
  EXPECT_EQ(pics[0].matrix, AVCOL_SPC_BT709);
  const std::vector<Picture> s = decode_all(sheet);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_GT(s[0].w, 2 * 480);                         // two panels of about 480 pixels
  // Worked out from left to right in whole numbers this is 810: a 128 x 72 picture drawn 480 wide
  // is 270 high, and there are three of them. The sheet must be larger than that because it has
  // more on it than the pictures.
  EXPECT_GT(s[0].h, 3 * 128 * 72 * 480 / 128 / 128);  // three rows: first, middle, last
}

// ---- key

TEST_F(Commands, KeyPngSequenceEqualsTheKitFrameByFrame) {
  const ToolRun r = run({"key", path("gs.mp4"), path("key_%04d.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_summary(r, "key", kFrames);
  int w = 0, h = 0;
  const std::vector<InputFrame> in = read_inputs(path("gs.mp4"), nkvideo::TextureFormat::RGBA8, &w, &h);
  ASSERT_EQ(in.size(), static_cast<size_t>(kFrames));
  EXPECT_FALSE(exists(path("key_0000.png")));
  EXPECT_FALSE(exists(path("key_0007.png")));
  for (int k : {0, 3}) {
    SCOPED_TRACE(k);
    char name[32];
    std::snprintf(name, sizeof(name), "key_%04d.png", k + 1);
    const std::vector<Picture> pics = decode_all(path(name));
    ASSERT_EQ(pics.size(), 1u);
    EXPECT_EQ(pics[0].fmt, AV_PIX_FMT_RGBA);
    const std::vector<uint8_t> want = kit_key(in, w, h, k);
    // All four channels count here, since the PNG keeps the alpha. For that reason no channel
    // number is passed, unlike in the comparisons with opaque video.
    const Diff d = compare(want, pics[0].rgba, w);
    EXPECT_LE(d.worst, 2) << d.where;
    // The key did something: the green is transparent, the disc opaque.
    EXPECT_LT(pics[0].rgba[3], 20);
    // Counts the alpha bytes, which sit at 3, 7, 11 and so on. More than a tenth of the picture
    // must be opaque, that is over 921 of 9216 pixels, so a matte that removes everything cannot
    // pass.
    int opaque = 0;
    for (size_t i = 3; i < pics[0].rgba.size(); i += 4) opaque += pics[0].rgba[i] > 240;
    EXPECT_GT(opaque, w * h / 10);
  }
}

TEST_F(Commands, KeyFineMatteIsTheKitsFineMatteMode) {
  // Plain chroma is asked for because the fine matte would otherwise switch to luma-guided chroma,
  // while the reference takes its texels from the converter as it is by default. With --frames 3
  // the last file is number 0003, which is index 2.
  const ToolRun r = run(
      {"key", path("gs.mp4"), path("fine_%04d.png"), "--fine-matte", "--chroma-upsample", "plain", "--frames", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  int w = 0, h = 0;
  const std::vector<InputFrame> in = read_inputs(path("gs.mp4"), nkvideo::TextureFormat::RGBA8, &w, &h);
  const std::vector<Picture> pics = decode_all(path("fine_0003.png"));
  ASSERT_EQ(pics.size(), 1u);
  const std::vector<uint8_t> fine = kit_key(in, w, h, 2, true);
  const Diff d = compare(fine, pics[0].rgba, w);
  EXPECT_LE(d.worst, 2) << d.where;
  EXPECT_GT(compare(kit_key(in, w, h, 2, false), pics[0].rgba, w).worst, 2);  // not the default matte
}

// A keyed subject with fine strands over green, RGBA, and the same as 4:2:0 (BT.601 limited
// range, chroma sited left as MPEG-2: (1, 2, 1) across, the two rows averaged) in a .y4m of
// `frames` frames.
std::vector<uint8_t> strands_picture(int w, int h) {
  // Filled with 255 so that alpha is opaque everywhere; the loop below writes only the three
  // colours.
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double a = x < w / 3 ? 1.0 : 0.0;  // a solid brown body on the left
      // Strands 1 px wide, a few degrees off the vertical, opacity 0.5 to 0.9.
      const double u = x + 0.15 * y;
      // Strands repeat every 5 units of u and are centred on 5k + 2. At y 0 and x 42, u is 42 and
      // k is 8, so the distance is 0 and the opacity 0.5 + 0.1 * 3 = 0.8. The 0.15 in u moves a
      // strand 1.5 pixels to the left over ten rows.
      const int k = static_cast<int>(std::floor(u / 5));
      if (x >= w / 3 && std::fabs(u - 5 * k - 2) < 0.5) a = 0.5 + 0.1 * (k % 5);
      // The strand colour is mixed with the green by its opacity: at 0.8 the pixel becomes 96, 83,
      // 41. That blend is what the matte has to undo.
      const double fg[3] = {110, 60, 35}, bg[3] = {40, 175, 65};
      for (int c = 0; c < 3; ++c)
        rgba[(static_cast<size_t>(y) * w + x) * 4 + c] = static_cast<uint8_t>(std::lround(a * fg[c] + (1 - a) * bg[c]));
    }
  return rgba;
}
bool write_y4m_420(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h, int frames) {
  // Rounded up, so an odd width or height still has a chroma sample for its last column or row.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  // Colour is held in floating point at full resolution, so that chroma is averaged before it is
  // rounded, and only once.
  std::vector<double> yf(static_cast<size_t>(w) * h), bf(yf.size()), rf(yf.size());
  for (size_t i = 0; i < yf.size(); ++i) {
    const double r = rgba[i * 4], g = rgba[i * 4 + 1], b = rgba[i * 4 + 2];
    yf[i] = 0.299 * r + 0.587 * g + 0.114 * b;
    // The divisors are twice one minus the weight of the channel in luma: 2 * (1 - 0.114) is 1.772
    // and 2 * (1 - 0.299) is 1.402. They bring both differences into the range -127.5 to 127.5.
    bf[i] = (b - yf[i]) / 1.772;
    rf[i] = (r - yf[i]) / 1.402;
  }
  std::string out =
      "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip A1:1 C420mpeg2 XCOLORRANGE=LIMITED\n";
  std::string planes;
  // Limited range: 0 becomes 16 and 255 becomes 235. Values above 127 keep their bit pattern in
  // the char, and the bit pattern is what goes into the file.
  for (size_t i = 0; i < yf.size(); ++i) planes += static_cast<char>(std::lround(16 + yf[i] * 219 / 255));
  // Blue difference first, then red: the order of the planes in the format. Swapping them would
  // still give a readable file, but with wrong colours.
  for (const std::vector<double>* c : {&bf, &rf})
    for (int j = 0; j < ch; ++j)
      for (int i = 0; i < cw; ++i) {
        double sum = 0, wsum = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            // At the borders the nearest pixel is used again: for i 0 and dx -1 the column would
            // be -1 and becomes 0. The weights therefore add up to 8 everywhere.
            const int x = std::min(w - 1, std::max(0, 2 * i + dx)), y = std::min(h - 1, 2 * j + dy);
            const double wt = dx == 0 ? 2 : 1;
            sum += wt * (*c)[static_cast<size_t>(y) * w + x];
            wsum += wt;
          }
        planes += static_cast<char>(std::lround(128 + sum / wsum * 224 / 255));
      }
  // The same planes repeat for each frame, each behind its own FRAME line, so the clip is a still
  // picture and any change between output frames comes from the kit.
  for (int f = 0; f < frames; ++f) out += "FRAME\n" + planes;
  std::ofstream file(path, std::ios::binary);
  file << out;
  return static_cast<bool>(file);
}

// The fine matte on 4:2:0 keys closer to the matte of its 4:4:4 source with the luma-guided
// chroma (its default) than with plain bilinear chroma; the default chain keeps plain chroma,
// byte for byte, and each run says which it used.
TEST_F(Commands, KeyFineMatteOn420TakesLumaGuidedChroma) {
  const int w = 128, h = 72, frames = 3;
  const std::vector<uint8_t> source = strands_picture(w, h);
  ASSERT_TRUE(write_y4m_420(path("strands.y4m"), source, w, h, frames));
  // The reference gets the picture as it was drawn, before any chroma was thrown away, repeated as
  // often as the clip has frames so that the kit runs through the same number of them.
  std::vector<InputFrame> in(static_cast<size_t>(frames));
  for (InputFrame& f : in) f.texels = source;
  const std::vector<uint8_t> truth = kit_key(in, w, h, frames - 1, true);
  // Runs the command with the given options, checks that the summary names the chroma method used,
  // and returns the mean alpha error per pixel of the third frame against the reference. All calls
  // write to the same file names, so an output that is needed later must be read before the next
  // call.
  auto alpha_sad = [&](const std::vector<std::string>& options, const std::string& said) {
    std::vector<std::string> args = {"key", path("strands.y4m"), path("strands_%04d.png")};
    args.insert(args.end(), options.begin(), options.end());
    const ToolRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("; " + said + ";"), std::string::npos) << r.err;
    const std::vector<Picture> pics = decode_all(path("strands_0003.png"));
    EXPECT_EQ(pics.size(), 1u);
    // A lambda with a return value cannot use the fatal checks, so a missing picture returns a
    // huge error instead of going on to read pixels that are not there.
    if (pics.size() != 1 || pics[0].rgba.size() != truth.size()) return 1e9;
    double sad = 0;
    for (size_t i = 3; i < truth.size(); i += 4) sad += std::abs(pics[0].rgba[i] - truth[i]);
    return sad / (w * h);
  };
  const double guided = alpha_sad({"--fine-matte"}, "4:2:0 chroma guided by luma");
  const double plain = alpha_sad({"--fine-matte", "--chroma-upsample", "plain"}, "chroma plain");
  SCOPED_TRACE("mean alpha error: guided " + std::to_string(guided) + ", plain " + std::to_string(plain));
  EXPECT_GT(plain, 1.0);  // 4:2:0 costs the plain conversion something here
  // The gain has to be clear and not just measurable: with a plain error of 2.0 the guided one
  // must stay under 1.2.
  EXPECT_LT(guided, 0.6 * plain);
  // Without --fine-matte the chroma stays plain unless asked for.
  alpha_sad({}, "chroma plain");
  // Read at once, because the next call overwrites the file.
  const std::string default_chain = slurp(path("strands_0003.png"));
  alpha_sad({"--chroma-upsample", "plain"}, "chroma plain");
  EXPECT_EQ(slurp(path("strands_0003.png")), default_chain);
  alpha_sad({"--chroma-upsample", "guided"}, "4:2:0 chroma guided by luma");
  // Shows that the option also reaches the default chain. Without it the two equal results above
  // could simply mean that the option is ignored there.
  EXPECT_NE(slurp(path("strands_0003.png")), default_chain);
}

TEST_F(Commands, KeyWithAlphaToProResAndVp9) {
  int w = 0, h = 0;
  const std::vector<InputFrame> in = read_inputs(path("gs.mp4"), nkvideo::TextureFormat::RGBA8, &w, &h);
  // The last frame, so the kit's state has passed through the whole clip and frames still held by
  // the encoder at the end are covered too.
  const int k = kFrames - 1;
  const std::vector<uint8_t> want = kit_key(in, w, h, k);
  struct Case {
    const char* name;
    // Null lets FFmpeg choose. For WebM the libvpx decoder is forced because FFmpeg's built-in VP9
    // decoder does not read the separate alpha layer, and the picture would come back opaque.
    const char* decoder;
    int log2_chroma;    // 4:4:4 (ProRes) or 4:2:0 (VP9)
    int rgb_tolerance;  // lossy: colour where the picture is opaque (libvpx's SIMD paths differ
                        // between processors: 40 on x86-64, 41 on arm64), and alpha
    double alpha_mean;
  };
  for (const Case& c : {Case{"key.mov", nullptr, 0, 6, 1.0}, Case{"key.webm", "libvpx-vp9", 1, 48, 4.0}}) {
    SCOPED_TRACE(c.name);
    const ToolRun r = run({"key", path("gs.mp4"), path(c.name), "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Picture> pics = decode_all(path(c.name), c.decoder);
    ASSERT_EQ(pics.size(), static_cast<size_t>(kFrames));
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(pics[k].fmt);
    EXPECT_EQ(d->nb_components, 4) << av_get_pix_fmt_name(pics[k].fmt);  // with alpha
    EXPECT_EQ(d->log2_chroma_w, c.log2_chroma);
    EXPECT_EQ(pics[k].w, w);
    EXPECT_EQ(pics[k].h, h);
    EXPECT_EQ(pics[k].matrix, AVCOL_SPC_BT709);
    const std::vector<uint8_t> got = yuv709_to_rgba(pics[k]);
    // Alpha close everywhere; colour compared where both are opaque.
    double alpha_sum = 0;
    // Colour is judged only where the matte is solid. Below full opacity the stored colour matters
    // less the more transparent the pixel is. The decoded alpha may be as low as 251, since the
    // codec is lossy.
    int worst_rgb = 0;
    for (size_t i = 0; i < got.size(); i += 4) {
      alpha_sum += std::abs(got[i + 3] - want[i + 3]);
      if (want[i + 3] == 255 && got[i + 3] > 250)
        for (int ch = 0; ch < 3; ++ch) worst_rgb = std::max(worst_rgb, std::abs(got[i + ch] - want[i + ch]));
    }
    EXPECT_LT(alpha_sum / (w * h), c.alpha_mean);
    EXPECT_LE(worst_rgb, c.rgb_tolerance);
  }
}

TEST_F(Commands, KeyOverAColourIntoH264EqualsTheKitComposited) {
  const std::string out = path("key_over.mkv");
  const ToolRun r = run({"key", path("gs.mp4"), out, "--over", "2040C0", "--lossless"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Picture> pics = decode_all(out);
  ASSERT_EQ(pics.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(pics[0].w, 128);
  EXPECT_EQ(pics[0].h, 72);
  EXPECT_EQ(pics[0].matrix, AVCOL_SPC_BT709);
  EXPECT_EQ(pics[0].range, AVCOL_RANGE_MPEG);
  EXPECT_EQ(pics[0].primaries, AVCOL_PRI_BT709);  // the source's tags
  EXPECT_EQ(pics[0].trc, AVCOL_TRC_BT709);
  int w = 0, h = 0;
  const std::vector<InputFrame> in = read_inputs(path("gs.mp4"), nkvideo::TextureFormat::RGBA8, &w, &h);
  const int k = 2;
  const std::vector<uint8_t> keyed = kit_key(in, w, h, k);
  std::vector<uint8_t> bg(keyed.size()), want(keyed.size());
  // The same colour as 2040C0 on the command line, read as red, green, blue in hexadecimal, with
  // full alpha.
  for (size_t i = 0; i < bg.size(); i += 4) bg[i] = 0x20, bg[i + 1] = 0x40, bg[i + 2] = 0xC0, bg[i + 3] = 255;
  // The tool's own compositing function makes the reference, so this test covers how it is put to
  // use and how the result is encoded and tagged, not the blending formula.
  nkvideo::composite_over(keyed.data(), bg.data(), w, h, want.data());
  const Diff d = compare(want, yuv709_to_rgba(pics[k]), w, 3);
  EXPECT_LE(d.worst, 2) << d.where;
}

TEST_F(Commands, KeyStillPngToOnePng) {
  const std::string out = path("still_keyed.png");
  const ToolRun r = run({"key", path("still.png"), out});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_summary(r, "key", 1);
  const std::vector<Picture> pics = decode_all(out);
  ASSERT_EQ(pics.size(), 1u);
  int w = 0, h = 0;
  const std::vector<InputFrame> in = read_inputs(path("still.png"), nkvideo::TextureFormat::RGBA8, &w, &h);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(pics[0].w, 96);
  const Diff d = compare(kit_key(in, w, h, 0), pics[0].rgba, w);
  EXPECT_LE(d.worst, 2) << d.where;
}

// ---- upscale

TEST_F(Commands, UpscaleLosslessEqualsTheKitAndTheEngineConfigurationIsUsed) {
  const std::string out = path("up.mp4");
  const ToolRun r = run({"upscale", path("gs.mp4"), out, "--scale", "2", "--lossless"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_summary(r, "upscale", kFrames);
  const std::vector<Picture> pics = decode_all(out);
  ASSERT_EQ(pics.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(pics[0].w, 256);
  EXPECT_EQ(pics[0].h, 144);
  EXPECT_EQ(pics[0].primaries, AVCOL_PRI_BT709);
  EXPECT_EQ(pics[0].matrix, AVCOL_SPC_BT709);
  EXPECT_EQ(pics[0].range, AVCOL_RANGE_MPEG);
  int w = 0, h = 0;
  const std::vector<InputFrame> in = read_inputs(path("gs.mp4"), nkvideo::TextureFormat::RGBA8, &w, &h);
  const std::string ini = path("x2.ini");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // engine opens it. The command above had no --config, so equality also shows that --scale 2
  // alone amounts to this configuration.
  std::ofstream(ini) << "[superresolution]\nscale = 2\n";
  const int k = 4;
  const Diff d = compare(kit_upscale(in[k], w, h, 2, ini), yuv709_to_rgba(pics[k]), w * 2, 3);
  EXPECT_LE(d.worst, 2) << d.where;

  // A configuration file of our own: scale 4, box filter.
  const std::string ini4 = path("x4.ini"), out4 = path("up4_%04d.png");
  std::ofstream(ini4) << "[superresolution]\nscale = 4\nfilter = box\n";
  // No --scale here: the factor has to come from the file, which the width of 512 confirms (128 *
  // 4). Two frames are written, so 0002 holds index 1 and a file 0003 must not exist.
  const ToolRun r4 = run({"upscale", path("gs.mp4"), out4, "--config", ini4, "--frames", "2"});
  ASSERT_EQ(r4.status, 0) << r4.err;
  expect_summary(r4, "upscale", 2);
  const std::vector<Picture> p4 = decode_all(path("up4_0002.png"));
  ASSERT_EQ(p4.size(), 1u);
  EXPECT_EQ(p4[0].w, 512);
  EXPECT_FALSE(exists(path("up4_0003.png")));
  const Diff d4 = compare(kit_upscale(in[1], w, h, 4, ini4), p4[0].rgba, w * 4, 3);
  EXPECT_LE(d4.worst, 2) << d4.where;
}

// The sheet shows the kit's output at 1:1 beside the input, so that detail shows.
TEST_F(Commands, UpscaleSheetShowsADetailAtOneToOne) {
  const ToolRun r = run({"upscale", path("gs.mp4"), path("upsheet_%02d.png"), "--scale", "4", "--frames", "3",
                         "--sheet", path("upsheet.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Picture> out = decode_all(path("upsheet_03.png"));
  const std::vector<Picture> sheet = decode_all(path("upsheet.png"));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(sheet.size(), 1u);
  ASSERT_EQ(out[0].w, 512);
  // A 16 x 16 block from the middle of the last frame, found pixel for pixel in the sheet.
  const int bx = out[0].w / 2 - 8, by = out[0].h / 2 - 8, n = 16;
  // The block starts at (248, 136) in the 512 x 288 output. Only a part of the sheet copied
  // without scaling can match it in each pixel, which is the point of the test.
  const Picture& s = sheet[0];
  auto px = [](const Picture& p, int x, int y, int c) { return p.rgba[(static_cast<size_t>(y) * p.w + x) * 4 + c]; };
  // Stops at the first pixel that differs, so trying each position of the sheet costs little.
  auto block_at = [&](int sx, int sy) {
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        for (int c = 0; c < 3; ++c)
          if (px(s, sx + x, sy + y, c) != px(out[0], bx + x, by + y, c)) return false;
    return true;
  };
  int found = 0;
  for (int sy = 0; sy + n <= s.h; ++sy)
    for (int sx = 0; sx + n <= s.w; ++sx) found += block_at(sx, sy);
  // At least one and not exactly one, since a smooth block may match in more than one place.
  EXPECT_GE(found, 1);
  // Four columns: whole frames of 320 pixels (input, kit, lanczos, bilinear).
  EXPECT_GT(s.w, 4 * 320);
}

// Wording of the summary: what the content choice did, and nothing about metadata the stream
// does not have.
TEST_F(Commands, TonemapSaysWhatTheContentChoiceLeftOut) {
  struct Case {
    std::string in, content, says;
  };
  // The text looked for in the first case ends in "; streams", so nothing may stand between the
  // content choice and the next part of the summary.
  for (const Case& c : {Case{"pq.mp4", "pq", "content PQ (--content pq); streams"},
                        Case{"vivid.mp4", "pq", "content PQ (--content pq; the stream's HDR Vivid metadata not used)"},
                        Case{"vivid.mp4", "auto", "content HDR Vivid (HDR Vivid metadata in frame 0)"}}) {
    SCOPED_TRACE(c.in + " " + c.content);
    // All three cases write the same file. One frame is asked for because a single .png as output
    // holds only one picture.
    const ToolRun r = run({"tonemap", path(c.in), path("says.png"), "--content", c.content, "--frames", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.in == "pq.mp4") {
      // Stricter than the line above: for a clip without such metadata the words must not occur
      // anywhere on stderr.
      EXPECT_EQ(r.err.find("HDR Vivid"), std::string::npos) << r.err;
    }
  }
}

// ---- refusals: exit status, one line on stderr, nothing left behind

// ---- streams besides the picture: stream copy, side data, choice of the video stream

// What a file holds, read with FFmpeg directly: each stream's type and codec, the rotation of
// its display matrix (NaN without one) and the bytes of its packets in file order.
struct StreamInfo {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  AVCodecID codec = AV_CODEC_ID_NONE;
  // NaN means that there is no matrix, which keeps that apart from a matrix with a rotation of 0.
  // As NaN never equals itself, it has to be tested with isnan and not by comparison.
  double rotation = NAN;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<double> seconds;  // each packet's presentation time
};

// Only takes the container apart and decodes nothing, so the packets are the stored bytes and a
// stream copy can be checked exactly. Packets stay in file order, which for video with B-frames is
// not the order of display.
std::vector<StreamInfo> read_streams(const std::string& path) {
  std::vector<StreamInfo> out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return out;
  }
  avformat_find_stream_info(fmt, nullptr);
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    StreamInfo s;
    s.type = fmt->streams[i]->codecpar->codec_type;
    s.codec = fmt->streams[i]->codecpar->codec_id;
    const uint8_t* m = av_stream_get_side_data(fmt->streams[i], AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (m) s.rotation = av_display_rotation_get(reinterpret_cast<const int32_t*>(m));
    out.push_back(s);
  }
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    StreamInfo& s = out[static_cast<size_t>(pkt->stream_index)];
    s.packets.emplace_back(pkt->data, pkt->data + pkt->size);
    // Converted to seconds because each stream counts in its own time base, and the values are
    // compared between video and audio and across files.
    s.seconds.push_back(pkt->pts == AV_NOPTS_VALUE ? NAN
                                                   : pkt->pts * av_q2d(fmt->streams[pkt->stream_index]->time_base));
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return out;
}

TEST_F(Commands, AudioIsCopiedAndTheRotationKept) {
  std::string error;
  ASSERT_TRUE(nkclips::make_aac(path("tone.m4a"), 0.4, &error)) << error;
  ASSERT_TRUE(nkclips::merge_streams({path("gs.mp4"), path("tone.m4a")}, path("phone.mp4"), 90, &error)) << error;
  const std::vector<StreamInfo> in = read_streams(path("phone.mp4"));
  ASSERT_EQ(in.size(), 2u);
  ASSERT_FALSE(std::isnan(in[0].rotation));
  ASSERT_GT(in[1].packets.size(), 10u);

  struct Case {
    std::vector<std::string> args;
    bool audio;        // the AAC track is in the output, packet for packet
    bool rotation;     // the container carries the display matrix
    std::string note;  // the line saying what was left; empty: none
  };
  const std::vector<Case> cases = {
      {{"upscale", path("phone.mp4"), path("phone_up.mp4")}, true, true, ""},
      {{"tonemap", path("phone.mp4"), path("phone_tone.mov"), "--content", "pq"}, true, true, ""},
      {{"key", path("phone.mp4"), path("phone_key.mkv"), "--over", "000000"}, true, false, ""},
      {{"key", path("phone.mp4"), path("phone_key.webm")},
       false,
       false,
       "note: the webm container cannot take #1 audio (aac); left out"},
      {{"upscale", path("phone.mp4"), path("phone_quiet.mp4"), "--no-audio"}, false, true, ""},
      {{"key", path("phone.mp4"), path("phone_%02d.png")}, false, false, "note: a PNG output cannot take #1 audio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2]);
    std::vector<std::string> args = c.args;
    args.push_back("--quiet");
    const ToolRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // One line is the summary, and a second is allowed only when something had to be left out.
    // Engine lines are not counted, since one may show when several contexts are used.
    EXPECT_EQ(r.tool_err_lines(), c.note.empty() ? 1 : 2) << r.err;
    if (!c.note.empty()) {
      EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    }
    EXPECT_NE(r.err.find("streams: #0 video (h264) taken"), std::string::npos) << r.err;
    // The summary must agree with the case both ways: the copy is named exactly when it was made,
    // and the next line asks the same of the audio left out.
    EXPECT_EQ(r.err.find("#1 audio (aac) copied") != std::string::npos, c.audio) << r.err;
    EXPECT_EQ(r.err.find("left #1 audio (aac)") != std::string::npos, !c.audio) << r.err;
    // A PNG sequence is no container with streams, and the name here still has its number pattern
    // in it, so there is nothing to open.
    if (c.args[2].find(".png") != std::string::npos) continue;
    const std::vector<StreamInfo> out = read_streams(c.args[2]);
    ASSERT_EQ(out.size(), c.audio ? 2u : 1u);
    EXPECT_EQ(out[0].type, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(out[0].packets.size(), static_cast<size_t>(kFrames));
    if (c.rotation) {
      EXPECT_EQ(out[0].rotation, in[0].rotation);
    }
    if (c.audio) {
      EXPECT_EQ(out[1].codec, AV_CODEC_ID_AAC);
      EXPECT_EQ(out[1].packets, in[1].packets);  // stream copy: the same bytes
    }
  }

  // --frames 3: the audio ends with the third frame (the clip's audio is longer than its video).
  const ToolRun r = run({"upscale", path("phone.mp4"), path("phone_3.mp4"), "--frames", "3", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<StreamInfo> cut = read_streams(path("phone_3.mp4"));
  ASSERT_EQ(cut.size(), 2u);
  ASSERT_EQ(cut[0].packets.size(), 3u);
  ASSERT_GT(cut[1].packets.size(), 2u);
  EXPECT_LT(cut[1].packets.size(), in[1].packets.size());
  for (size_t i = 0; i < cut[1].packets.size(); ++i) EXPECT_EQ(cut[1].packets[i], in[1].packets[i]) << i;
  // The stored order of the video packets is decoding order, so the times are sorted before the
  // step between two frames is taken from the first two.
  std::vector<double> shown = in[0].seconds;  // presentation order
  std::sort(shown.begin(), shown.end());
  ASSERT_GT(shown.size(), 1u);
  const double frame = shown[1] - shown[0];
  // The last audio packet has to begin before the third frame ends; the extra millisecond allows
  // for the rounding of times in the container. The loop above has already shown that the kept
  // packets are the first ones, unchanged.
  EXPECT_LT(cut[1].seconds.back(), 3 * frame + 1e-3);
}

TEST_F(Commands, StreamChoosesTheVideoStream) {
  std::string error;
  // An SDR stream first, the PQ one second.
  ASSERT_TRUE(nkclips::merge_streams({path("gs.mp4"), path("pq.mkv")}, path("two.mkv"), 0, &error)) << error;

  // Without --stream the first video stream is read, here the SDR one. That gives two lines: the
  // note about the choice and then the refusal, because the stream is not HDR.
  const ToolRun first = run({"tonemap", path("two.mkv"), path("two_first.mkv"), "--quiet"});
  EXPECT_EQ(first.status, 1) << first.err;
  EXPECT_EQ(first.err_lines(), 2) << first.err;
  EXPECT_NE(first.err.find("note: " + path("two.mkv") + " has 2 video streams; reading the first (#0)"),
            std::string::npos)
      << first.err;
  EXPECT_NE(first.err.find("transfer bt709 is neither PQ nor HLG"), std::string::npos) << first.err;

  const ToolRun second = run({"tonemap", path("two.mkv"), path("two_second.mkv"), "--stream", "1", "--lossless"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err_lines(), 1) << second.err;
  EXPECT_NE(second.err.find("content PQ (transfer smpte2084)"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("streams: #1 video (hevc) taken; left #0 video (h264)"), std::string::npos) << second.err;
  // The same HEVC stream from its own file serves as the reference. Since it was copied into the
  // two-stream file, the input pictures are identical, and the lossless outputs must match sample
  // for sample with no tolerance.
  const ToolRun alone = run({"tonemap", path("pq.mkv"), path("pq_alone.mkv"), "--lossless", "--quiet"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  const std::vector<Picture> a = decode_all(path("two_second.mkv")), b = decode_all(path("pq_alone.mkv"));
  ASSERT_EQ(a.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(b.size(), a.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].planes, b[i].planes) << "frame " << i;

  const ToolRun probe = run({"probe", path("two.mkv"), "--stream", "1", "--frames", "1"});
  ASSERT_EQ(probe.status, 0) << probe.err;
  const std::vector<Json> frames = parse_lines(probe.out);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].at("pix_fmt").get<std::string>(), "yuv420p10le");

  // Streams are numbered from 0, so 2 is the first number past the end of a file with two.
  const ToolRun beyond = run({"tonemap", path("two.mkv"), path("two_third.mkv"), "--stream", "2"});
  EXPECT_EQ(beyond.status, 1);
  EXPECT_EQ(beyond.err_lines(), 1) << beyond.err;
  EXPECT_NE(beyond.err.find("--stream 2: the file has 2 video streams (0 to 1)"), std::string::npos) << beyond.err;
  expect_no_output(path("two_third.mkv"));
}

TEST_F(Commands, KeyOddSizeToVp9WithAlpha) {
  std::string error;
  // At 4:2:0 this needs chroma planes of 17 x 9, rounded up. The H.264 output refuses such a size,
  // as the refusals test shows, while this route has to keep it exactly.
  const int w = 33, h = 17;
  const std::vector<uint8_t> odd = nkclips::green_screen_frame(w, h, 0, 1);
  ASSERT_TRUE(nkclips::write_png(path("odd_key.png"), odd.data(), w, h, &error)) << error;
  const ToolRun r = run({"key", path("odd_key.png"), path("odd.webm"), "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Picture> pics = decode_all(path("odd.webm"), "libvpx-vp9");
  ASSERT_EQ(pics.size(), 1u);
  EXPECT_EQ(pics[0].w, w);
  EXPECT_EQ(pics[0].h, h);
  EXPECT_EQ(pics[0].fmt, AV_PIX_FMT_YUVA420P);
  int iw = 0, ih = 0;
  const std::vector<InputFrame> in = read_inputs(path("odd_key.png"), nkvideo::TextureFormat::RGBA8, &iw, &ih);
  const std::vector<uint8_t> want = kit_key(in, iw, ih, 0);
  const std::vector<uint8_t> got = yuv709_to_rgba(pics[0]);
  // The alpha plane is the kit's matte, not a plane of one value.
  double alpha_sum = 0;
  // The spread is taken from the reference and not from the output. It must exceed 60, or else a
  // constant alpha plane might come close enough to stay under the mean error allowed below.
  int lo = 255, hi = 0;
  for (size_t i = 3; i < got.size(); i += 4) {
    alpha_sum += std::abs(got[i] - want[i]);
    lo = std::min<int>(lo, want[i]);
    hi = std::max<int>(hi, want[i]);
  }
  EXPECT_GT(hi - lo, 60);
  EXPECT_LT(alpha_sum / (w * h), 8.0);
}

TEST_F(Commands, AnInputEndingEarlySaysHowManyFramesItHad) {
  // An MP4 whose header (at the front) gives 6 frames, cut short in its media data.
  const ToolRun whole = run({"key", path("gs.mp4"), path("whole.mp4"), "--over", "000000", "--quiet"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string bytes = slurp(path("whole.mp4"));
  // Cutting by share of the size keeps the header and loses the last pictures. How many survive
  // depends on the encoder, so the test does not fix the number but takes it from the output it
  // decodes below.
  std::ofstream(path("cut.mp4"), std::ios::binary) << bytes.substr(0, bytes.size() * 85 / 100);
  const ToolRun r = run({"key", path("cut.mp4"), path("cut.mkv"), "--over", "000000", "--quiet"});
  // A cut input is not an error: the frames that could be read are written, the status is 0 and a
  // note tells of the loss.
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Picture> pics = decode_all(path("cut.mkv"));
  ASSERT_GT(pics.size(), 0u);
  ASSERT_LT(pics.size(), static_cast<size_t>(kFrames));
  // With four frames left the text would be "cut.mp4 ended early: 4 frames of the 6 its header or
  // duration gives"; with one, the noun is singular.
  const std::string note = "cut.mp4 ended early: " + std::to_string(pics.size()) + " frame" +
                           (pics.size() == 1 ? "" : "s") + " of the " + std::to_string(kFrames) +
                           " its header or duration gives";
  EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
  // The whole file: no such note.
  EXPECT_EQ(whole.err.find("note:"), std::string::npos) << whole.err;
}

TEST_F(Commands, RefusalsAreOneLineAndLeaveNoOutput) {
  std::ofstream(path("notes.txt")) << "not a video\n";
  std::ofstream(path("bad.ini")) << "[superresolution]\nscale = 9\n";
  std::string error;
  ASSERT_TRUE(nkclips::make_size_change_h264(path("sizes.h264"), 3, 3, &error)) << error;
  const std::vector<uint8_t> odd = nkclips::green_screen_frame(33, 17, 0, 1);
  ASSERT_TRUE(nkclips::write_png(path("odd.png"), odd.data(), 33, 17, &error)) << error;
  ASSERT_TRUE(nkclips::make_green_screen(path("sdr.mp4"), 64, 48, 2, &error)) << error;

  struct Case {
    // The words after the program name; then the exit status, a part of the message, and the
    // output that must not exist afterwards. Status 2 goes with a command line the tool will not
    // take, 1 with a file it cannot work with. An empty output means that there is none to check.
    std::vector<std::string> args;
    int status;
    std::string message;
    std::string output;
  };
  // Many cases share this name. That works only because each refusal must leave nothing behind; a
  // file left by one case would also fail the cases after it.
  const std::string o = path("refused.mp4");
  std::vector<Case> cases = {
      {{"probe", path("missing.mp4")}, 1, "missing.mp4: no such file", ""},
      {{"tonemap", path("missing.mp4"), o}, 1, "missing.mp4: no such file", o},
      {{"key", path("notes.txt"), path("k.mov")}, 1, "not a readable media file", path("k.mov")},
      {{"key", path("gs.mp4"), o}, 2, ".mp4 cannot carry alpha", o},
      {{"key", path("gs.mp4"), path("one.png")}, 2, "a single .png holds one picture", path("one.png")},
      {{"tonemap", path("sdr.mp4"), o}, 1, "transfer bt709 is neither PQ nor HLG", o},
      {{"tonemap", path("pq.mp4"), o, "--content", "sdr"}, 2, "--content takes auto, pq, hlg or vivid", o},
      {{"upscale", path("gs.mp4"), o, "--config", path("bad.ini")}, 1, "value out of range", o},
      {{"upscale", path("gs.mp4"), o, "--scale", "3"}, 2, "--scale takes 2 or 4", o},
      {{"key", path("odd.png"), o, "--over", "000000"}, 1, "needs an even width and height", o},
      {{"key", path("sizes.h264"), o, "--over", "000000"}, 1, "the picture size changes at frame 3", o},
      {{"upscale", path("gs.mp4"), o, "--sharpness"}, 2, "unknown option --sharpness", o},
      {{"tonemap", path("pq.mp4"), path("pq.mp4")}, 1, "would overwrite the input", ""},
      {{"transcode", path("gs.mp4"), o}, 2, "unknown command", o},
      {{"upscale", path("gs.mp4"), o, "--preset", "turbo"}, 2, "--preset takes an x264 preset", o},
      {{"key", path("gs.mp4"), path("k.webm"), "--frames", "0"}, 2, "--frames takes a whole number", path("k.webm")},
      {{"key", path("gs.mp4"), path("k.webm"), "--key", "00FF0"}, 2, "--key takes auto or a colour", path("k.webm")},
      {{"tonemap", path("pq.mp4"), o, "--display-nits", "0"}, 2, "--display-nits takes a whole number", o},
      {{"tonemap", path("pq.mp4"), o, "--crf", "x"}, 2, "--crf takes a whole number from 0 to 51", o},
      {{"tonemap", path("pq.mp4"), o, "--frames"}, 2, "--frames needs a value", o},
      {{"tonemap", path("pq.mp4")}, 2, "tonemap takes IN OUT", ""},
      {{"probe", path("pq.mp4"), o}, 2, "probe takes IN", o},
      {{"probe", path("pq.mp4"), "--over", "000000"}, 2, "unknown option --over for probe", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " -> " + c.message);
    const ToolRun r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err_lines(), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    if (!c.output.empty()) expect_no_output(c.output);
  }
  // The case that names its input as its output has no output to check in the loop, since that
  // file has to survive.
  EXPECT_TRUE(exists(path("pq.mp4")));
}

// --help anywhere, or the help command: the usage on stdout, status 0. No command: the usage on
// stderr, status 2.
TEST_F(Commands, HelpIsTheUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool on_stdout;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, true},
      {{"help"}, 0, true},
      {{"tonemap", "--help"}, 0, true},
      {{"key", path("gs.mp4"), path("k.mov"), "--no-shrink", "--help"}, 0, true},
      {{}, 2, false},
  };
  for (const Case& c : cases) {
    // The command may be empty in the last case, where taking the first or last word would not be
    // allowed.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " ... " + c.args.back());
    const ToolRun r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    const std::string& usage = c.on_stdout ? r.out : r.err;
    // Position 0 limits the search to the start, so nothing may be printed ahead of the usage.
    EXPECT_EQ(usage.rfind("usage: nkvideo COMMAND IN [OUT] [options]\n", 0), 0u) << usage;
    for (const char* line : {"  probe IN ", "  tonemap IN OUT ", "  key IN OUT ", "  upscale IN OUT ", "--frames N"})
      EXPECT_NE(usage.find(line), std::string::npos) << line;
    // The usage goes to one stream only, so a script reading stdout gets either the help or
    // nothing.
    EXPECT_TRUE((c.on_stdout ? r.err : r.out).empty());
  }
  // One case gives --help behind a complete key command; the help must win without the command
  // being run.
  expect_no_output(path("k.mov"));
}

}  // namespace
