/*
 * Makes small synthetic clips: green-screen H.264, HDR HEVC, H.264 that changes size midway, an
 * AAC tone and a PNG, and remuxes several files into one. Pictures are computed from pixel
 * position and frame index, so equal arguments give equal pictures. For video, a picture is
 * converted to YUV straight into the buffer of Writer::frame(), goes through Writer::send() to the
 * encoder, and its packets go to a container or a bare bitstream file. A Writer needs open(), then
 * frame() and send() per picture, then finish(); its destructor releases everything on early
 * returns too.
 */
#include "clips.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace nkclips {

namespace {

std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, buf, sizeof(buf));
  return buf;
}

double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

// Deterministic value noise in [0, 1].
double hash_noise(int x, int y, int seed) {
  // Unsigned arithmetic is essential here: the products wrap modulo 2^32, where signed ones would
  // overflow with undefined behaviour.
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
               static_cast<uint32_t>(seed) * 2246822519u;
  // The shifts carry high bits down, since the result is taken from the low 16 bits alone.
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return (h & 0xFFFF) / 65535.0;
}

// Soft disc coverage: 1 inside, 0 outside, a smooth ramp `soft` pixels wide at the edge.
double disc(double x, double y, double cx, double cy, double r, double soft) {
  const double d = std::hypot(x - cx, y - cy);
  // The ramp is centred on the radius: with r = 10 and soft = 4, t is 1 at distance 8, 0.5 at 10
  // and 0 at 12. soft must be above zero.
  const double t = clamp01((r + soft * 0.5 - d) / soft);
  // Smoothstep: the slope is zero at both ends, so the edge has no visible crease.
  return t * t * (3 - 2 * t);
}

// An encoder and, unless raw, a muxer around it. Raw outputs get the bitstream as the encoder
// writes it (parameter sets in the keyframe packets).
class Writer {
 public:
  // Works after an open() that stopped halfway, because handles not yet created are still null.
  // The file is closed before the format context that points to it is freed.
  ~Writer() {
    avcodec_free_context(&enc_);
    if (fmt_) {
      if (fmt_->pb) avio_closep(&fmt_->pb);
      avformat_free_context(fmt_);
    }
    if (raw_) std::fclose(raw_);
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
  }

  // raw: write packets to the file as they are (Annex B elementary stream).
  bool open(const std::string& path, const char* codec, AVPixelFormat pix, int w, int h, bool raw,
            const std::function<void(AVCodecContext*)>& configure, std::string* error) {
    const AVCodec* c = avcodec_find_encoder_by_name(codec);
    if (!c) {
      *error = std::string("no encoder ") + codec;
      return false;
    }
    enc_ = avcodec_alloc_context3(c);
    enc_->width = w;
    enc_->height = h;
    enc_->pix_fmt = pix;
    enc_->time_base = AVRational{1, 25};
    enc_->framerate = AVRational{25, 1};
    // Runs before avcodec_open2, which reads the options; settings made after it would come too
    // late.
    configure(enc_);
    if (raw) {
      // Append mode lets several Writers in turn add sequences to one file, as
      // make_size_change_h264 does. Callers therefore delete an old file first.
      raw_ = std::fopen(path.c_str(), "ab");
      if (!raw_) {
        *error = path + ": cannot write";
        return false;
      }
    } else {
      int r = avformat_alloc_output_context2(&fmt_, nullptr, nullptr, path.c_str());
      if (r < 0 || !fmt_) {
        *error = path + ": no container (" + av_text(r) + ")";
        return false;
      }
      // Has to be set before the encoder opens: it makes the encoder put its parameter sets in
      // extradata, where such containers expect them, instead of in the keyframe packets.
      if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    int r = avcodec_open2(enc_, c, nullptr);
    if (r < 0) {
      *error = std::string("cannot open ") + codec + " (" + av_text(r) + ")";
      return false;
    }
    if (fmt_) {
      st_ = avformat_new_stream(fmt_, nullptr);
      st_->time_base = enc_->time_base;
      // Copied after the encoder is open, since the extradata exists only from then on.
      avcodec_parameters_from_context(st_->codecpar, enc_);
      r = avio_open(&fmt_->pb, path.c_str(), AVIO_FLAG_WRITE);
      // Writing the header may replace st_->time_base with one the container prefers, which is why
      // send() rescales timestamps rather than assuming 1/25.
      if (r >= 0) r = avformat_write_header(fmt_, nullptr);
      if (r < 0) {
        *error = path + ": cannot write (" + av_text(r) + ")";
        return false;
      }
    }
    frame_ = av_frame_alloc();
    frame_->format = pix;
    frame_->width = w;
    frame_->height = h;
    // Allocates the planes from the format and size set just above, so those must come first.
    av_frame_get_buffer(frame_, 0);
    pkt_ = av_packet_alloc();
    return true;
  }

  // The picture to fill for the next send(). The encoder may still hold a reference to the
  // previous picture's buffer; in that case make_writable switches to a fresh copy. Planes and
  // line sizes must be read anew from the returned frame each time.
  AVFrame* frame() {
    av_frame_make_writable(frame_);
    return frame_;
  }

  // Packet hook: may rewrite the packet's bytes (SEI insertion).
  std::function<void(AVPacket*)> on_packet;

  // Feeds one picture and writes out the packets that are ready. A null frame starts the flush,
  // after which the encoder takes no more pictures.
  bool send(AVFrame* f, std::string* error) {
    int r = avcodec_send_frame(enc_, f);
    if (r < 0) {
      *error = "encode: " + av_text(r);
      return false;
    }
    // One picture in may give no packet or several out, because encoders hold pictures back for
    // lookahead and B-frames.
    while ((r = avcodec_receive_packet(enc_, pkt_)) >= 0) {
      if (on_packet) on_packet(pkt_);
      if (raw_) {
        std::fwrite(pkt_->data, 1, static_cast<size_t>(pkt_->size), raw_);
      } else {
        if (pkt_->duration <= 0) pkt_->duration = 1;  // one frame at 1/25 s
        // Converts from frame counts to the container's units: with a stream time base of 1/12800,
        // pts 3 becomes 3 * 512 = 1536.
        av_packet_rescale_ts(pkt_, enc_->time_base, st_->time_base);
        pkt_->stream_index = st_->index;
        // Takes over the packet's reference and leaves it blank, so the unref below matters for
        // the raw branch.
        r = av_interleaved_write_frame(fmt_, pkt_);
        if (r < 0) {
          *error = "mux: " + av_text(r);
          return false;
        }
      }
      av_packet_unref(pkt_);
    }
    // EAGAIN means the encoder wants another picture, EOF that the flush is complete; both are
    // normal ends of the loop.
    return r == AVERROR(EAGAIN) || r == AVERROR_EOF;
  }

  // Must be called after the last picture: it drains the pictures the encoder still holds, then
  // writes the trailer. Raw output has no trailer.
  bool finish(std::string* error) {
    if (!send(nullptr, error)) return false;
    if (fmt_ && av_write_trailer(fmt_) < 0) {
      *error = "trailer";
      return false;
    }
    return true;
  }

 private:
  AVCodecContext* enc_ = nullptr;
  // Stays null for raw output, while raw_ stays null for a container; send() and finish() choose
  // their branch by this.
  AVFormatContext* fmt_ = nullptr;
  // Owned by fmt_ and freed with it.
  AVStream* st_ = nullptr;
  FILE* raw_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
};

bool ends_with(const std::string& s, const std::string& x) {
  // The size test comes first because the unsigned subtraction would wrap for a string shorter
  // than the suffix.
  return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
}

// BT.709 limited-range 4:2:0 from RGBA (chroma: mean of each 2 x 2 block).
void rgba_to_yuv420_709(const std::vector<uint8_t>& rgba, int w, int h, AVFrame* f) {
  // The weights add up to 1, so a grey pixel (r = g = b) gets zero chroma. w and h should be even,
  // as the chroma loops cover w / 2 by h / 2 blocks.
  const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
  std::vector<double> cb(static_cast<size_t>(w) * h), cr(cb.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      const double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
      const double yy = kr * r + kg * g + kb * b;
      // Luma spans 16 for black to 235 for white. Rows are addressed through linesize, which may
      // exceed the width because of padding.
      f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(std::lround(16 + 219 * yy));
      // The divisor brings the difference into -0.5 to 0.5: for pure blue, yy = 0.0722 and (1 -
      // 0.0722) / 1.8556 = 0.5.
      cb[static_cast<size_t>(y) * w + x] = (b - yy) / (2 * (1 - kb));
      cr[static_cast<size_t>(y) * w + x] = (r - yy) / (2 * (1 - kr));
    }
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      double sb = 0, sr = 0;
      for (int k = 0; k < 4; ++k) {
        // k walks the block: 0 and 1 are the upper two pixels, 2 and 3 the lower two.
        const size_t i = static_cast<size_t>(2 * y + k / 2) * w + 2 * x + k % 2;
        sb += cb[i];
        sr += cr[i];
      }
      // Chroma is centred on 128 and reaches 112 either way, giving 16 to 240.
      f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(std::lround(128 + 224 * sb / 4));
      f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(std::lround(128 + 224 * sr / 4));
    }
}

// PQ (or HLG) R'G'B' codes in [0, 1] of the HDR test picture.
void hdr_pixel(int x, int y, int w, int h, int index, int frames, double rgb[3]) {
  // Sampled at pixel centres, so u and v stay strictly between 0 and 1.
  const double u = (x + 0.5) / w, v = (y + 0.5) / h;
  // Ramp from deep shadow to bright grey, slightly warm at the top.
  double base = 0.15 + 0.55 * u;
  rgb[0] = base + 0.03 * (1 - v);
  rgb[1] = base;
  rgb[2] = base - 0.03 * (1 - v);
  // Saturated patches in the lower left and lower right corners.
  if (v > 0.7 && u < 0.2) rgb[0] = 0.75, rgb[1] = 0.35, rgb[2] = 0.3;
  if (v > 0.7 && u > 0.8) rgb[0] = 0.3, rgb[1] = 0.4, rgb[2] = 0.72;
  // A highlight (about 2000 cd/m2 in PQ) crossing the picture.
  const double cx = w * (0.2 + 0.6 * index / std::max(1, frames - 1)), cy = h * 0.4;
  // The centre moves from 0.2 w in the first frame to 0.8 w in the last; the max(1, ...) above
  // keeps a one-frame clip from dividing by zero.
  const double a = disc(x, y, cx, cy, h * 0.18, 3.0);
  // Blends towards code 0.85 by the coverage: a base of 0.45 at a = 0.5 becomes 0.225 + 0.425 =
  // 0.65.
  for (int c = 0; c < 3; ++c) rgb[c] = clamp01(rgb[c] * (1 - a) + 0.85 * a);
}

// Annex B NAL unit start positions (after the start code) and their ends.
struct Nal {
  // Offsets into the scanned buffer; end is exclusive.
  size_t start, end;
};
std::vector<Nal> annex_b_units(const uint8_t* d, size_t n) {
  std::vector<Nal> out;
  size_t i = 0;
  // Written as i + 3 <= n, not i <= n - 3, because n is unsigned and may be below 3.
  while (i + 3 <= n) {
    // Matches the three-byte start code. A four-byte one matches one byte later, and its leading
    // zero is then trimmed from the end of the unit before it.
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      if (!out.empty()) {
        size_t e = i;
        while (e > out.back().start && d[e - 1] == 0) --e;
        out.back().end = e;
      }
      // The end is provisional: it holds for the last unit and is replaced when another start code
      // turns up.
      out.push_back({i + 3, n});
      i += 3;
    } else {
      ++i;
    }
  }
  return out;
}

// A prefix SEI NAL unit (with its 4-byte start code) holding the given sei_message bytes.
std::vector<uint8_t> sei_nal(const std::vector<uint8_t>& messages) {
  std::vector<uint8_t> rbsp = messages;
  rbsp.push_back(0x80);  // rbsp_trailing_bits
  // Start code, then the two-byte HEVC header: type 39 (prefix SEI) sits in bits 1 to 6 of the
  // first byte, and the second byte says layer 0 and temporal id 0.
  std::vector<uint8_t> nal = {0, 0, 0, 1, 39 << 1, 1};
  int zeros = 0;
  for (uint8_t b : rbsp) {
    // Emulation prevention: a byte of 0 to 3 after two zeros gets a 3 put before it, so the
    // content can't look like a start code. 00 00 01 becomes 00 00 03 01.
    if (zeros >= 2 && b <= 3) {
      nal.push_back(3);
      zeros = 0;
    }
    nal.push_back(b);
    // Counts the byte just written, also after an insertion: four zeros come out as 00 00 03 00
    // 00.
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return nal;
}

// A prefix SEI NAL unit holding one T.35 message.
std::vector<uint8_t> vivid_sei_nal(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> message;
  message.push_back(4);  // user_data_registered_itu_t_t35
  size_t size = payload.size();
  // The size is coded as a run of 0xFF bytes plus a remainder below 255: 300 gives FF 2D, and 255
  // gives FF 00. It counts the payload before emulation prevention, which sei_nal adds later.
  while (size >= 255) {
    message.push_back(0xFF);
    size -= 255;
  }
  message.push_back(static_cast<uint8_t>(size));
  message.insert(message.end(), payload.begin(), payload.end());
  return sei_nal(message);
}

}  // namespace

std::vector<uint8_t> green_screen_frame(int w, int h, int index, int frames) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  // The subject crosses from 0.25 w to 0.75 w while bobbing up to 0.1 h around 0.45 h. A one-frame
  // clip stays at the starting x.
  const double cx = w * (0.25 + 0.5 * index / std::max(1, frames - 1)), cy = h * (0.45 + 0.1 * std::sin(index));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
      // Uneven green: lit from the top left, two soft blotches, a little grain.
      const double light = 0.85 + 0.15 * (1 - u) * (1 - v) - 0.1 * disc(x, y, w * 0.8, h * 0.3, h * 0.3, h * 0.4);
      // Up to 0.02 either way. The seed is fixed and the frame index is not used, so the grain
      // stands still through the clip.
      const double grain = (hash_noise(x, y, 7) - 0.5) * 0.04;
      double r = (0.16 + grain) * light, g = (0.70 + grain) * light, b = (0.22 + grain) * light;
      // Subject: an orange disc with a darker rim, soft edge.
      const double a = disc(x, y, cx, cy, h * 0.28, 4.0);
      // Full brightness up to 0.18 h from the centre, falling to 0.75 at 0.28 h, the radius of the
      // disc.
      const double rim = 1 - 0.25 * clamp01((std::hypot(x - cx, y - cy) - h * 0.18) / (h * 0.1));
      r = r * (1 - a) + 0.92 * rim * a;
      g = g * (1 - a) + 0.55 * rim * a;
      b = b * (1 - a) + 0.25 * rim * a;
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(std::lround(clamp01(r) * 255));
      p[1] = static_cast<uint8_t>(std::lround(clamp01(g) * 255));
      p[2] = static_cast<uint8_t>(std::lround(clamp01(b) * 255));
      p[3] = 255;
    }
  return px;
}

bool make_green_screen(const std::string& path, int w, int h, int frames, std::string* error) {
  // Needed for raw output, which appends: an earlier clip would otherwise stay in front of the new
  // one.
  std::remove(path.c_str());
  Writer wr;
  const bool raw = ends_with(path, ".h264");
  if (!wr.open(
          path, "libx264", AV_PIX_FMT_YUV420P, w, h, raw,
          [](AVCodecContext* c) {
            // These tags have to agree with the matrix and range of rgba_to_yuv420_709, or a
            // player would decode the colours wrongly.
            c->color_primaries = AVCOL_PRI_BT709;
            c->color_trc = AVCOL_TRC_BT709;
            c->colorspace = AVCOL_SPC_BT709;
            c->color_range = AVCOL_RANGE_MPEG;
            c->thread_count = 1;
            av_opt_set(c->priv_data, "preset", "veryfast", 0);
            av_opt_set_double(c->priv_data, "crf", 12, 0);
          },
          error))
    return false;
  for (int i = 0; i < frames; ++i) {
    AVFrame* f = wr.frame();
    rgba_to_yuv420_709(green_screen_frame(w, h, i, frames), w, h, f);
    // In units of the encoder's time base, 1/25 s, so the frame index is the timestamp.
    f->pts = i;
    if (!wr.send(f, error)) return false;
  }
  return wr.finish(error);
}

// Encodes a single picture. Failures only clear ok, so every path reaches the same release calls
// at the end.
bool write_png(const std::string& path, const uint8_t* rgba, int w, int h, std::string* error) {
  const AVCodec* c = avcodec_find_encoder(AV_CODEC_ID_PNG);
  AVCodecContext* enc = avcodec_alloc_context3(c);
  enc->width = w;
  enc->height = h;
  enc->pix_fmt = AV_PIX_FMT_RGBA;
  enc->time_base = AVRational{1, 25};
  bool ok = avcodec_open2(enc, c, nullptr) >= 0;
  AVFrame* f = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  if (ok) {
    f->format = AV_PIX_FMT_RGBA;
    f->width = w;
    f->height = h;
    av_frame_get_buffer(f, 0);
    // Copied row by row because the frame's rows may be padded beyond w * 4 bytes.
    for (int y = 0; y < h; ++y) std::copy(rgba + y * w * 4, rgba + (y + 1) * w * 4, f->data[0] + y * f->linesize[0]);
    // The flush straight after the picture makes the encoder hand over its packet without waiting
    // for more input.
    ok = avcodec_send_frame(enc, f) >= 0 && avcodec_send_frame(enc, nullptr) >= 0 &&
         avcodec_receive_packet(enc, pkt) >= 0;
  }
  if (ok) {
    FILE* out = std::fopen(path.c_str(), "wb");
    ok = out && std::fwrite(pkt->data, 1, static_cast<size_t>(pkt->size), out) == static_cast<size_t>(pkt->size);
    if (out) std::fclose(out);
  }
  if (!ok) *error = path + ": PNG not written";
  av_packet_free(&pkt);
  av_frame_free(&f);
  avcodec_free_context(&enc);
  return ok;
}

bool make_hdr_clip(const std::string& path, const HdrClip& clip, std::string* error) {
  std::remove(path.c_str());
  const int w = clip.width, h = clip.height;
  const bool raw = ends_with(path, ".hevc");
  std::string params = "log-level=error:pools=none:frame-threads=1:keyint=60";
  // With fixed_gop, scene cuts add no keyframes and packets leave in display order; otherwise
  // B-frames make decode order differ from it.
  params += clip.fixed_gop ? ":bframes=0:scenecut=0" : ":bframes=2";
  params += std::string(":colorprim=bt2020:colormatrix=bt2020nc:range=limited:transfer=") +
            (clip.hlg ? "arib-std-b67" : "smpte2084");
  // A max_luminance of zero leaves out both the mastering display and the content light level.
  if (clip.max_luminance) {
    char md[256];
    std::snprintf(md, sizeof(md), ":master-display=G(%u,%u)B(%u,%u)R(%u,%u)WP(%u,%u)L(%u,%u):max-cll=%u,%u", clip.g[0],
                  clip.g[1], clip.b[0], clip.b[1], clip.r[0], clip.r[1], clip.wp[0], clip.wp[1], clip.max_luminance,
                  clip.min_luminance, clip.max_cll, clip.max_fall);
    params += md;
  }
  Writer wr;
  if (!wr.open(
          path, "libx265", AV_PIX_FMT_YUV420P10LE, w, h, raw,
          [&](AVCodecContext* c) {
            c->color_primaries = AVCOL_PRI_BT2020;
            c->color_trc = clip.hlg ? AVCOL_TRC_ARIB_STD_B67 : AVCOL_TRC_SMPTE2084;
            c->colorspace = AVCOL_SPC_BT2020_NCL;
            c->color_range = AVCOL_RANGE_MPEG;
            av_opt_set(c->priv_data, "preset", "ultrafast", 0);
            av_opt_set(c->priv_data, "x265-params", params.c_str(), 0);
            av_opt_set_double(c->priv_data, "crf", 10, 0);
          },
          error))
    return false;
  if (clip.vivid || clip.sei) {
    // Called from send(), also during the flush in finish(). It captures clip by reference, which
    // holds because wr ends with this function.
    wr.on_packet = [&](AVPacket* pkt) {
      // The hook runs before timestamps are rescaled, so pts is still the frame index. Counting
      // packets would not do, as B-frames arrive out of display order.
      const int index = static_cast<int>(pkt->pts);
      const std::vector<uint8_t> payload = clip.vivid ? clip.vivid(index) : std::vector<uint8_t>();
      const std::vector<uint8_t> more = clip.sei ? clip.sei(index) : std::vector<uint8_t>();
      if (payload.empty() && more.empty()) return;
      const std::vector<Nal> units = annex_b_units(pkt->data, static_cast<size_t>(pkt->size));
      // Without a slice unit in the packet, the messages go at its end.
      size_t at = static_cast<size_t>(pkt->size);
      for (const Nal& u : units) {
        // The HEVC unit type is in bits 1 to 6 of the first header byte: 0x26 gives 19. Types
        // below 32 carry picture slices, and a prefix SEI must precede them.
        const int type = (pkt->data[u.start] >> 1) & 0x3F;
        if (type < 32) {  // first VCL unit: back to its start code
          at = u.start - 3;
          // Includes the extra zero of a four-byte start code, so the insertion doesn't split it.
          if (at > 0 && pkt->data[at - 1] == 0) --at;
          break;
        }
      }
      std::vector<uint8_t> bytes(pkt->data, pkt->data + at);
      if (!payload.empty()) {
        const std::vector<uint8_t> sei = vivid_sei_nal(payload);
        bytes.insert(bytes.end(), sei.begin(), sei.end());
      }
      if (!more.empty()) {
        const std::vector<uint8_t> sei = sei_nal(more);
        bytes.insert(bytes.end(), sei.begin(), sei.end());
      }
      bytes.insert(bytes.end(), pkt->data + at, pkt->data + pkt->size);
      AVPacket* copy = av_packet_alloc();
      av_new_packet(copy, static_cast<int>(bytes.size()));
      std::copy(bytes.begin(), bytes.end(), copy->data);
      // Carries over timestamps, flags and side data, which the muxer needs. The old packet is
      // then released before the move, since av_packet_move_ref overwrites its target without
      // freeing it.
      av_packet_copy_props(copy, pkt);
      av_packet_unref(pkt);
      av_packet_move_ref(pkt, copy);
      av_packet_free(&copy);
    };
  }
  const double kr = 0.2627, kb = 0.0593, kg = 1 - kr - kb;
  std::vector<double> cb(static_cast<size_t>(w) * h), cr(cb.size());
  for (int i = 0; i < clip.frames; ++i) {
    AVFrame* f = wr.frame();
    for (int y = 0; y < h; ++y) {
      // linesize counts bytes, so the row offset is applied before the cast to 16-bit samples.
      uint16_t* row = reinterpret_cast<uint16_t*>(f->data[0] + y * f->linesize[0]);
      for (int x = 0; x < w; ++x) {
        double p[3];
        // The same codes serve PQ and HLG; the two clips differ in the signalled transfer.
        hdr_pixel(x, y, w, h, i, clip.frames, p);
        const double yy = kr * p[0] + kg * p[1] + kb * p[2];
        // Ten-bit limited range: 64 for black to 940 for white, with chroma below at 512 plus or
        // minus 448.
        row[x] = static_cast<uint16_t>(std::lround(64 + 876 * yy));
        cb[static_cast<size_t>(y) * w + x] = (p[2] - yy) / (2 * (1 - kb));
        cr[static_cast<size_t>(y) * w + x] = (p[0] - yy) / (2 * (1 - kr));
      }
    }
    for (int y = 0; y < h / 2; ++y) {
      uint16_t* u = reinterpret_cast<uint16_t*>(f->data[1] + y * f->linesize[1]);
      uint16_t* v = reinterpret_cast<uint16_t*>(f->data[2] + y * f->linesize[2]);
      for (int x = 0; x < w / 2; ++x) {
        double sb = 0, sr = 0;
        for (int k = 0; k < 4; ++k) {
          const size_t idx = static_cast<size_t>(2 * y + k / 2) * w + 2 * x + k % 2;
          sb += cb[idx];
          sr += cr[idx];
        }
        u[x] = static_cast<uint16_t>(std::lround(512 + 896 * sb / 4));
        v[x] = static_cast<uint16_t>(std::lround(512 + 896 * sr / 4));
      }
    }
    f->pts = i;
    if (!wr.send(f, error)) return false;
  }
  return wr.finish(error);
}

bool make_size_change_h264(const std::string& path, int frames_a, int frames_b, std::string* error) {
  std::remove(path.c_str());
  const int sizes[2][2] = {{64, 48}, {96, 64}};
  const int counts[2] = {frames_a, frames_b};
  for (int part = 0; part < 2; ++part) {
    const int w = sizes[part][0], h = sizes[part][1];
    // Scoped to the loop body: its destructor closes the file, and so writes out the buffered
    // bytes, before the next part opens it for appending.
    Writer wr;
    // Raw whatever the file name: each part's own encoder starts with parameter sets and a
    // keyframe, which announce the new size to a decoder.
    if (!wr.open(
            path, "libx264", AV_PIX_FMT_YUV420P, w, h, true,
            [](AVCodecContext* c) {
              c->thread_count = 1;
              av_opt_set(c->priv_data, "preset", "veryfast", 0);
            },
            error))
      return false;
    for (int i = 0; i < counts[part]; ++i) {
      AVFrame* f = wr.frame();
      rgba_to_yuv420_709(green_screen_frame(w, h, i, counts[part]), w, h, f);
      f->pts = i;
      if (!wr.send(f, error)) return false;
    }
    if (!wr.finish(error)) return false;
  }
  return true;
}

bool merge_streams(const std::vector<std::string>& inputs, const std::string& path, double rotation,
                   std::string* error) {
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, nullptr, path.c_str()) < 0) {
    *error = path + ": no container";
    return false;
  }
  std::vector<AVFormatContext*> ins;
  // Shared clean-up for the returns below; it passes its argument through so that they can return
  // its result.
  auto done = [&](bool ok) {
    for (AVFormatContext*& f : ins) avformat_close_input(&f);
    if (out->pb) avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
  };
  // Output indices run on across inputs: if the first has two streams, they become 0 and 1, and
  // the second input starts at 2.
  std::vector<std::vector<int>> map;  // input -> stream -> output index
  bool rotated = false;
  for (const std::string& name : inputs) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, name.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(in, nullptr) < 0) {
      *error = name + ": cannot read";
      return done(false);
    }
    ins.push_back(in);
    map.emplace_back();
    for (unsigned i = 0; i < in->nb_streams; ++i) {
      AVStream* st = avformat_new_stream(out, nullptr);
      avcodec_parameters_copy(st->codecpar, in->streams[i]->codecpar);
      // A tag from the source container may not be valid in this one; zero lets the muxer choose.
      st->codecpar->codec_tag = 0;
      st->time_base = in->streams[i]->time_base;
      // The rotation goes to the first video stream found, as a 3 x 3 matrix of 32-bit integers
      // (36 bytes).
      if (rotation != 0 && !rotated && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        auto* m = reinterpret_cast<int32_t*>(av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * 4));
        av_display_rotation_set(m, rotation);
        rotated = true;
      }
      map.back().push_back(st->index);
    }
  }
  // The header comes after all streams have been added, and may change their time bases; the
  // packet loop reads them afterwards.
  if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0) {
    *error = path + ": cannot write";
    return done(false);
  }
  AVPacket* pkt = av_packet_alloc();
  for (size_t k = 0; k < ins.size(); ++k) {
    // Inputs are read one after another to their ends; the muxer's interleaving queue does the
    // ordering between streams.
    while (av_read_frame(ins[k], pkt) >= 0) {
      AVStream* from = ins[k]->streams[pkt->stream_index];
      AVStream* to = out->streams[map[k][static_cast<size_t>(pkt->stream_index)]];
      av_packet_rescale_ts(pkt, from->time_base, to->time_base);
      pkt->stream_index = to->index;
      // The byte position belonged to the source file and means nothing in the output.
      pkt->pos = -1;
      // Leaves pkt blank, ready for the next read, so no unref is needed.
      av_interleaved_write_frame(out, pkt);
    }
  }
  av_packet_free(&pkt);
  if (av_write_trailer(out) < 0) {
    *error = path + ": cannot finish";
    return done(false);
  }
  return done(true);
}

bool make_aac(const std::string& path, double seconds, std::string* error) {
  const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_AAC);
  AVFormatContext* fmt = nullptr;
  // The muxer is named outright, so the path's extension doesn't decide the format.
  if (!enc || avformat_alloc_output_context2(&fmt, nullptr, "ipod", path.c_str()) < 0) {
    *error = "no AAC encoder or .m4a muxer";
    return false;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(enc);
  ctx->sample_rate = 48000;
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&ctx->ch_layout, 1);
  ctx->bit_rate = 64000;
  // One tick is one sample, which lets the sample offset serve as pts below.
  ctx->time_base = AVRational{1, 48000};
  if (fmt->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  bool ok = avcodec_open2(ctx, enc, nullptr) >= 0;
  // From here each step runs only if the one before it succeeded; ok carries the result down to
  // the clean-up.
  AVStream* st = ok ? avformat_new_stream(fmt, nullptr) : nullptr;
  ok = st && avcodec_parameters_from_context(st->codecpar, ctx) >= 0;
  if (ok) st->time_base = ctx->time_base;
  ok = ok && avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(fmt, nullptr) >= 0;
  AVFrame* fr = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  auto drain = [&]() {
    while (avcodec_receive_packet(ctx, pkt) >= 0) {
      av_packet_rescale_ts(pkt, ctx->time_base, st->time_base);
      pkt->stream_index = st->index;
      av_interleaved_write_frame(fmt, pkt);
    }
  };
  const long total = std::lround(seconds * ctx->sample_rate);
  // Sends whole encoder frames, so the length is rounded up: 0.5 s is 24000 samples, which at 1024
  // per frame takes 24 frames, or 24576 samples.
  for (long at = 0; ok && at < total; at += ctx->frame_size) {
    // The fields are set again on each pass because av_frame_unref below resets them along with
    // the buffer.
    fr->nb_samples = ctx->frame_size;
    fr->format = ctx->sample_fmt;
    av_channel_layout_copy(&fr->ch_layout, &ctx->ch_layout);
    fr->sample_rate = ctx->sample_rate;
    ok = av_frame_get_buffer(fr, 0) >= 0;
    auto* samples = reinterpret_cast<float*>(fr->data[0]);
    for (int i = 0; ok && i < fr->nb_samples; ++i)
      samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(at + i) / 48000.0));
    // The sine above is computed from at + i, the position in the whole clip, so its phase runs on
    // without clicks between frames.
    fr->pts = at;
    ok = ok && avcodec_send_frame(ctx, fr) >= 0;
    av_frame_unref(fr);
    drain();
  }
  if (ok) {
    // Flushes the samples the encoder holds back; they must be written before the trailer.
    avcodec_send_frame(ctx, nullptr);
    drain();
    ok = av_write_trailer(fmt) >= 0;
  }
  av_frame_free(&fr);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  if (fmt->pb) avio_closep(&fmt->pb);
  avformat_free_context(fmt);
  if (!ok) *error = path + ": cannot write the AAC clip";
  return ok;
}

}  // namespace nkclips

// libx265 3.5 keeps a few strings and buffers of every encoder it opens (its own leak, not ours);
// LeakSanitizer builds of the programs that make clips ignore them, on top of the project's list.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this function up by name, hence the C linkage and default visibility. The
  // pattern is matched against the module and function names in a leak's stack.
  return "leak:libx265.so\n";
}
