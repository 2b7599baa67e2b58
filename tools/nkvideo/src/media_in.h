// MediaReader: demuxes and decodes the video stream of a file with FFmpeg (libavformat,
// libavcodec) and gives its frames in presentation order, each with the HDR SEI payloads of the
// access unit it was decoded from (HEVC and H.264; read from the packets by sei_reader).
//
// A still image (PNG, JPEG, ...) is a one-frame input. Packets of the other streams chosen with
// copy_streams() go to a sink as they are read (for stream copy). One thread.
#ifndef NK_TOOLS_NKVIDEO_MEDIA_IN_H
#define NK_TOOLS_NKVIDEO_MEDIA_IN_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sei_reader.h"

namespace nkvideo {

struct DecodedFrame {
  AVFrame* frame = nullptr;      // owned by the reader; valid until the next call of next()
  long index = 0;                // presentation order, from 0
  int64_t pts = AV_NOPTS_VALUE;  // best-effort timestamp in the stream's time base
  double seconds = 0;            // pts in seconds from the stream's start (0 without timestamps)
  AccessUnitSei sei;             // SEI payloads of this frame's access unit
};

class MediaReader {
 public:
  MediaReader() = default;
  ~MediaReader();
  MediaReader(const MediaReader&) = delete;
  MediaReader& operator=(const MediaReader&) = delete;

  // Opens the file and the decoder of its video stream number `video` (counting video streams
  // only, from 0; -1: the first); false with a one-line reason.
  bool open(const std::string& path, std::string* error, int video = -1);
  // Packets of `streams` (file indices) are handed to `sink` as they are read, in file order; the
  // sink takes ownership of the packet.
  void copy_streams(const std::vector<int>& streams, std::function<void(AVPacket*)> sink);
  // The next frame; false at the end of the stream (error empty) or on a failure (error set).
  bool next(DecodedFrame* out, std::string* error);

  int width() const;
  int height() const;
  AVRational time_base() const;
  // Frame rate of the stream (guessed by libavformat); 25/1 when none is known.
  AVRational frame_rate() const;
  // Frames in the stream as the container states them or as its duration implies; 0 when unknown.
  long frame_count_estimate() const;
  bool is_still_image() const { return still_; }
  // Whether SEI payloads are read for this stream (HEVC or H.264).
  bool reads_sei() const { return sei_codec_known_; }
  std::string codec_name() const;
  const AVCodecParameters* codecpar() const;
  const AVFormatContext* format() const { return format_; }
  const AVStream* stream() const { return format_->streams[stream_]; }
  int stream_index() const { return stream_; }
  // Video streams in the file (attached pictures not counted) and which of them is read.
  int video_streams() const { return static_cast<int>(video_indices_.size()); }
  int video_ordinal() const { return video_ordinal_; }
  // Packets the decoder refused as damaged (skipped; decoding goes on with the next one).
  long damaged_packets() const { return damaged_; }

 private:
  bool receive(DecodedFrame* out, std::string* error, bool* got);

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  std::vector<int> video_indices_;
  int video_ordinal_ = 0;
  std::vector<bool> copied_;  // by file stream index
  std::function<void(AVPacket*)> sink_;
  bool still_ = false;
  bool sei_codec_known_ = false;
  VideoCodec sei_codec_ = VideoCodec::HEVC;
  NalFraming framing_;
  bool draining_ = false;
  bool finished_ = false;
  int64_t packet_seq_ = 0;
  std::map<int64_t, AccessUnitSei> pending_sei_;  // by packet sequence number
  long next_index_ = 0;
  long damaged_ = 0;
  int64_t first_pts_ = AV_NOPTS_VALUE;
};

// FFmpeg error code as text.
std::string av_error_text(int code);

}  // namespace nkvideo

#endif
