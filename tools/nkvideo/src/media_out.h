// MediaWriter: encodes RGBA frames (rows top-down) into the output file with FFmpeg.
//
// Encodings: H.264 (libx264, 4:2:0, or 4:4:4 lossless), ProRes 4444 with alpha (prores_ks),
// VP9 with alpha (libvpx-vp9, 4:2:0 + alpha), PNG (one file or a numbered sequence). YUV output
// uses the BT.709 matrix in limited range and is tagged with it.
//
// Nothing is left that looks complete before finish(): a file is written as "OUT.partial" and
// renamed at the end; PNG pictures are written as "NAME.partial" and all renamed at the end.
// Without finish(), or when it fails, every partial file is removed.
#ifndef NK_TOOLS_NKVIDEO_MEDIA_OUT_H
#define NK_TOOLS_NKVIDEO_MEDIA_OUT_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <string>
#include <vector>

#include "convert.h"

namespace nkvideo {

enum class Encoding { H264, ProRes4444, VP9Alpha, PngSequence, PngSingle };

struct OutputSettings {
  std::string path;
  Encoding encoding = Encoding::H264;
  bool alpha = false;  // PNG: write RGBA (else RGB)
  int width = 0, height = 0;
  AVRational frame_rate{25, 1};
  AVRational time_base{1, 25};  // of the pts handed to write()
  // Tags of the picture (the matrix written is BT.709 whatever these say).
  AVColorPrimaries primaries = AVCOL_PRI_BT709;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_BT709;
  // H.264
  bool lossless = false;  // 4:4:4, qp 0
  int crf = 18;
  std::string preset = "medium";
};

// Encoding for an output path: "%" + ".png" a sequence, ".png" one picture, ".mov" ProRes 4444
// and ".webm" VP9 when alpha is wanted, anything else H.264 in the container its extension names.
// false with a one-line reason for a path no encoding fits.
bool choose_encoding(const std::string& path, bool want_alpha, Encoding* out, std::string* error);
const char* encoding_name(Encoding e);

class MediaWriter {
 public:
  MediaWriter() = default;
  ~MediaWriter();  // removes partial files unless finish() succeeded
  MediaWriter(const MediaWriter&) = delete;
  MediaWriter& operator=(const MediaWriter&) = delete;

  bool open(const OutputSettings& settings, std::string* error);
  // One frame: width * height * 4 bytes of RGBA; pts in settings.time_base, increasing.
  bool write(const uint8_t* rgba, int64_t pts, std::string* error);
  // Flushes, writes the trailer and renames the partial files to their final names.
  bool finish(std::string* error);
  void abort();
  long frames_written() const { return frames_; }
  // Final file names written so far (PNG: one per picture; otherwise the one file).
  std::vector<std::string> final_paths() const;

 private:
  bool open_container(std::string* error);
  bool encode(AVFrame* frame, std::string* error);
  bool write_png_packet(const AVPacket* pkt, std::string* error);

  OutputSettings out_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  RgbaToFrame convert_;
  std::string partial_;                   // the one partial file (containers)
  std::vector<std::string> png_partial_;  // PNG pictures written
  std::vector<std::string> png_final_;
  bool finished_ = false;
  long frames_ = 0;
  int64_t last_pts_ = INT64_MIN;
};

}  // namespace nkvideo

#endif
