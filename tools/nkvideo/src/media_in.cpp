/*
 * Turns a media file into decoded video frames, pairing each frame with the SEI data parsed from
 * its packet. open() picks the stream and builds the demuxer and decoder; copy_streams() depends
 * on the tables open() fills, so it comes after. next() drives the work: it asks receive() for a
 * finished frame and feeds one more packet only when there is none. The two halves are tied by a
 * packet sequence number, which travels through the decoder and is the key into pending_sei_.
 * draining_ and finished_ record how far the end of input has progressed.
 */
#include "media_in.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <sys/stat.h>

#include <cmath>
#include <cstring>

namespace nkvideo {

std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, buf, sizeof(buf));
  return buf;
}

// The FFmpeg free functions accept null pointers, so a reader whose open() stopped half way is
// released by the same path.
MediaReader::~MediaReader() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&codec_);
  avformat_close_input(&format_);
}

bool MediaReader::open(const std::string& path, std::string* error, int video) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *error = path + ": no such file";
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = path + ": is a directory";
    return false;
  }
  int r = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
  if (r < 0) {
    *error = path + ": not a readable media file (" + av_error_text(r) + ")";
    return false;
  }
  r = avformat_find_stream_info(format_, nullptr);
  if (r < 0) {
    *error = path + ": cannot read stream information (" + av_error_text(r) + ")";
    return false;
  }
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVStream* st = format_->streams[i];
    // Cover art is also stored as a video stream, so the disposition test keeps it from being
    // chosen or counted.
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      video_indices_.push_back(static_cast<int>(i));
  }
  if (video_indices_.empty()) {
    *error = path + ": no video stream";
    return false;
  }
  // The size is cast to int so that -1 compares as a signed number. With two video streams, 2 is
  // refused and the message gives the range 0 to 1.
  if (video >= static_cast<int>(video_indices_.size())) {
    *error = path + ": --stream " + std::to_string(video) + ": the file has " + std::to_string(video_indices_.size()) +
             " video stream" + (video_indices_.size() == 1 ? "" : "s") + " (0 to " +
             std::to_string(video_indices_.size() - 1) + ")";
    return false;
  }
  video_ordinal_ = video < 0 ? 0 : video;
  // Maps the ordinal among video streams to the index in the file: with audio at 0 and video at 1
  // and 2, ordinal 1 gives stream 2.
  stream_ = video_indices_[static_cast<size_t>(video_ordinal_)];
  copied_.assign(format_->nb_streams, false);
  // Other streams are dropped inside the demuxer until copy_streams() turns the wanted ones back
  // on.
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    if (static_cast<int>(i) != stream_) format_->streams[i]->discard = AVDISCARD_ALL;
  const AVCodecParameters* par = format_->streams[stream_]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (!decoder) {
    *error = path + ": no decoder for video codec " + avcodec_get_name(par->codec_id);
    return false;
  }
  codec_ = avcodec_alloc_context3(decoder);
  if (!codec_ || avcodec_parameters_to_context(codec_, par) < 0) {
    *error = path + ": cannot set up the " + decoder->name + " decoder";
    return false;
  }
  codec_->thread_count = 0;
  codec_->pkt_timebase = format_->streams[stream_]->time_base;
#if LIBAVCODEC_VERSION_MAJOR >= 60
  // Without this flag the decoder would not carry packet->opaque over to the frame, and receive()
  // could not tell which packet a frame came from.
  codec_->flags |= AV_CODEC_FLAG_COPY_OPAQUE;
#endif
  r = avcodec_open2(codec_, decoder, nullptr);
  if (r < 0) {
    *error = path + ": cannot open the " + decoder->name + " decoder (" + av_error_text(r) + ")";
    return false;
  }
  if (par->width <= 0 || par->height <= 0) {
    *error = path + ": video stream without a picture size";
    return false;
  }
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!packet_ || !frame_) {
    *error = "out of memory";
    return false;
  }

  const char* demuxer = format_->iformat->name;
  // An image2 path containing '%' is taken as a numbered sequence, not a still. Single images may
  // instead be opened by demuxers named like png_pipe.
  still_ = (std::strcmp(demuxer, "image2") == 0 && path.find('%') == std::string::npos) ||
           std::strstr(demuxer, "_pipe") != nullptr;

  if (par->codec_id == AV_CODEC_ID_HEVC || par->codec_id == AV_CODEC_ID_H264) {
    sei_codec_ = par->codec_id == AV_CODEC_ID_HEVC ? VideoCodec::HEVC : VideoCodec::H264;
    std::string why;
    // The framing found here is what next() uses to split packets into NAL units, so a failure
    // ends open(), and sei_codec_known_ is set only once it has succeeded.
    if (!framing_from_extradata(sei_codec_, par->extradata, static_cast<size_t>(par->extradata_size), &framing_,
                                &why)) {
      *error = path + ": " + why;
      return false;
    }
    sei_codec_known_ = true;
  }
  return true;
}

void MediaReader::copy_streams(const std::vector<int>& streams, std::function<void(AVPacket*)> sink) {
  sink_ = std::move(sink);
  for (int i : streams) {
    // Indices outside the file are ignored, and so is the decoded stream, whose packets go to the
    // decoder and never to the sink.
    if (i < 0 || i >= static_cast<int>(copied_.size()) || i == stream_) continue;
    copied_[static_cast<size_t>(i)] = true;
    format_->streams[i]->discard = AVDISCARD_DEFAULT;
  }
}

int MediaReader::width() const { return format_->streams[stream_]->codecpar->width; }
int MediaReader::height() const { return format_->streams[stream_]->codecpar->height; }
AVRational MediaReader::time_base() const { return format_->streams[stream_]->time_base; }
const AVCodecParameters* MediaReader::codecpar() const { return format_->streams[stream_]->codecpar; }
std::string MediaReader::codec_name() const { return avcodec_get_name(codecpar()->codec_id); }

AVRational MediaReader::frame_rate() const {
  AVRational r = av_guess_frame_rate(format_, format_->streams[stream_], nullptr);
  // The fallback also keeps the rate above zero, which receive() needs because it divides by it.
  if (r.num <= 0 || r.den <= 0) r = AVRational{25, 1};
  return r;
}

// Takes the container's own count first, then duration times frame rate, with the stream's
// duration preferred to the file's. For example, 10 seconds at 24000/1001 is 239.76 and rounds to
// 240.
long MediaReader::frame_count_estimate() const {
  if (still_) return 1;
  const AVStream* s = format_->streams[stream_];
  if (s->nb_frames > 0) return static_cast<long>(s->nb_frames);
  const AVRational fps = frame_rate();
  double seconds = 0;
  if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
    seconds = static_cast<double>(s->duration) * av_q2d(s->time_base);
  else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
    seconds = static_cast<double>(format_->duration) / AV_TIME_BASE;
  if (seconds <= 0) return 0;
  return static_cast<long>(std::lround(seconds * av_q2d(fps)));
}

// A true result with *got false means no frame this time: the decoder wants input, has reached its
// end, or reported a damaged packet. Only false is a failure.
bool MediaReader::receive(DecodedFrame* out, std::string* error, bool* got) {
  *got = false;
  const int r = avcodec_receive_frame(codec_, frame_);
  if (r == AVERROR(EAGAIN)) return true;
  if (r == AVERROR_EOF) {
    finished_ = true;
    return true;
  }
  if (r == AVERROR_INVALIDDATA) {  // a damaged packet, reported by a frame-threaded decoder
    ++damaged_;
    return true;
  }
  if (r < 0) {
    *error = "decoding failed (" + av_error_text(r) + ")";
    return false;
  }
#if LIBAVCODEC_VERSION_MAJOR >= 60
  const int64_t seq = reinterpret_cast<intptr_t>(frame_->opaque);
#else
  const int64_t seq = frame_->reordered_opaque;
#endif
  out->frame = frame_;
  out->index = next_index_++;
  out->sei = AccessUnitSei{};
  // Frames leave the decoder in presentation order while packets enter in decoding order, so the
  // lookup goes by number and not by position. Finding nothing is normal, since next() stores only
  // entries with content.
  auto it = pending_sei_.find(seq);
  if (it != pending_sei_.end()) {
    out->sei = std::move(it->second);
    pending_sei_.erase(it);
  }
  // Access units whose picture was never output (skipped by the decoder) go after a while.
  while (!pending_sei_.empty() && pending_sei_.begin()->first + 256 < packet_seq_)
    pending_sei_.erase(pending_sei_.begin());

  out->pts = frame_->best_effort_timestamp;
  // Time zero is the first timestamp seen. With a time base of 1/90000, a first pts of 1800 puts
  // pts 5400 at 3600/90000 = 0.04 seconds. A frame without a timestamp is placed by its index
  // instead: index 50 at 25/1 is 2.0 seconds.
  if (out->pts != AV_NOPTS_VALUE && first_pts_ == AV_NOPTS_VALUE) first_pts_ = out->pts;
  if (out->pts != AV_NOPTS_VALUE)
    out->seconds = static_cast<double>(out->pts - first_pts_) * av_q2d(time_base());
  else
    out->seconds = static_cast<double>(out->index) / av_q2d(frame_rate());
  *got = true;
  return true;
}

bool MediaReader::next(DecodedFrame* out, std::string* error) {
  error->clear();
  // Releases the picture handed out by the previous call, as DecodedFrame only borrows frame_.
  av_frame_unref(frame_);
  while (!finished_) {
    bool got = false;
    if (!receive(out, error, &got)) return false;
    if (got) return true;
    if (finished_) break;
    if (draining_) {
      // The decoder asks for input while draining: nothing more will come.
      finished_ = true;
      break;
    }
    const int r = av_read_frame(format_, packet_);
    if (r == AVERROR_EOF) {
      draining_ = true;
      // A null packet starts draining. The loop then goes on calling receive() until the frames
      // still held for reordering or threading are out.
      avcodec_send_packet(codec_, nullptr);
      continue;
    }
    if (r < 0) {
      *error = "reading failed (" + av_error_text(r) + ")";
      return false;
    }
    if (packet_->stream_index != stream_) {
      if (sink_ && packet_->stream_index < static_cast<int>(copied_.size()) && copied_[packet_->stream_index]) {
        AVPacket* p = av_packet_clone(packet_);
        if (p) sink_(p);
      }
      av_packet_unref(packet_);
      continue;
    }
    // Counts packets of the decoded stream only, including those without SEI; the 256-packet
    // expiry in receive() is measured on this counter.
    const int64_t seq = packet_seq_++;
    if (sei_codec_known_) {
      AccessUnitSei sei = read_access_unit_sei(sei_codec_, framing_, packet_->data, static_cast<size_t>(packet_->size));
      if (!sei.empty() || !sei.warnings.empty()) pending_sei_[seq] = std::move(sei);
    }
#if LIBAVCODEC_VERSION_MAJOR >= 60
    packet_->opaque = reinterpret_cast<void*>(static_cast<intptr_t>(seq));
#else
    codec_->reordered_opaque = seq;
#endif
    const int s = avcodec_send_packet(codec_, packet_);
    av_packet_unref(packet_);
    if (s < 0 && s != AVERROR(EAGAIN)) {
      // A damaged packet: the decoder reports it and goes on with the next one.
      if (s == AVERROR_INVALIDDATA) {
        ++damaged_;
        continue;
      }
      *error = "decoding failed (" + av_error_text(s) + ")";
      return false;
    }
  }
  // Reached only at the end of the stream, with *error still empty from the clear at the top.
  return false;
}

}  // namespace nkvideo
