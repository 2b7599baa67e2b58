// MediaWriter: encodes RGBA frames (rows top-down) into the output file with FFmpeg.
//
// Encodings: H.264 (libx264, 4:2:0, or 4:4:4 lossless), ProRes 4444 with alpha (prores_ks),
// VP9 with alpha (libvpx-vp9, 4:2:0 + alpha), PNG (one file or a numbered sequence). YUV output
// uses the BT.709 matrix in limited range and is tagged with it.
//
// Streams of the input can be copied into a container as they are (stream copy, no re-encode)
// where the container takes their codec; the video stream gets the input's side data given in
// OutputSettings (display matrix and the like). Every encoder runs on all cores.
//
// Nothing is left that looks complete before finish(): a file is written as "OUT.partial" and
// renamed at the end; PNG pictures are written as "NAME.partial" and all renamed at the end.
// Without finish(), or when it fails, every partial file is removed.
#ifndef NK_TOOLS_NKVIDEO_MEDIA_OUT_H
#define NK_TOOLS_NKVIDEO_MEDIA_OUT_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
}

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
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
  // Stream side data for the video stream (AVPacketSideDataType, bytes), written with the header.
  std::vector<std::pair<int, std::vector<uint8_t>>> side_data;
  // Input streams to copy; those the container cannot take are left (copy_refused()).
  std::vector<const AVStream*> copy;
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
  // write() in two steps that may run on several threads: the RGBA converted into a new frame in
  // the encoder's format (owned by the caller) with the caller's converter (one per thread), then
  // the frame encoded (one thread).
  AVFrame* make_frame(const uint8_t* rgba, RgbaToFrame* convert, std::string* error) const;
  bool write_frame(AVFrame* frame, int64_t pts, std::string* error);
  // A packet of copied input stream `input_index`, its timestamps shifted back by `offset`
  // (AV_TIME_BASE units); packets of streams not copied are dropped. Takes the packet.
  bool write_copy(AVPacket* pkt, int64_t offset, std::string* error);
  // The input streams copied and those the container refused (file indices).
  const std::vector<int>& copied() const { return copied_; }
  const std::vector<int>& copy_refused() const { return refused_; }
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
  void make_frame_pool();
  bool frame_buffer(AVFrame* f) const;  // f's buffer and planes, laid out as frame_'s

  OutputSettings out_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;
  AVFrame* frame_ = nullptr;
  // Buffers of the frames make_frame() hands out, laid out as frame_'s (plane offsets into one
  // buffer) and going back to the pool when the encoder lets go of them; null: frames get new
  // buffers.
  AVBufferPool* frame_pool_ = nullptr;
  ptrdiff_t plane_offset_[AV_NUM_DATA_POINTERS] = {};
  AVPacket* packet_ = nullptr;
  RgbaToFrame convert_;
  std::string partial_;                   // the one partial file (containers)
  std::vector<std::string> png_partial_;  // PNG pictures written
  std::vector<std::string> png_final_;
  std::vector<int> copied_, refused_;
  std::vector<std::pair<int, AVStream*>> copy_map_;  // input index -> output stream
  std::vector<AVRational> copy_in_tb_;
  bool finished_ = false;
  long frames_ = 0;
  int64_t last_pts_ = INT64_MIN;
};

}  // namespace nkvideo

#endif
