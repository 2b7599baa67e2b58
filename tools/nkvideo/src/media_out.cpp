/*
 * Encodes RGBA pictures into a container file or into PNG files, and can pass through packets
 * copied from another file. choose_encoding() maps a file name to an encoding, and open() prepares
 * encoder, container and a template frame. Pictures then go through make_frame() and write_frame()
 * to encode(), which hands packets to the muxer or to write_png_packet(); a null format_ selects
 * the PNG route. Output is written under ".partial" names, and finish() must be called to flush
 * the encoder and rename them. A writer destroyed before that removes its partial files through
 * abort().
 */
#include "media_out.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "media_in.h"

namespace nkvideo {

namespace {

// Only the path is lowered, so the suffix must be given in lower case: "A.PNG" matches ".png". The
// cast matters because tolower() is undefined for negative char values.
bool ends_with(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

std::string extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory, so "a.b/clip" has no extension, while
  // "a.b/clip.mkv" gives ".mkv" with its dot.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

}  // namespace

const char* encoding_name(Encoding e) {
  switch (e) {
    case Encoding::H264:
      return "H.264";
    case Encoding::ProRes4444:
      return "ProRes 4444";
    case Encoding::VP9Alpha:
      return "VP9 with alpha";
    case Encoding::PngSequence:
      return "PNG sequence";
    case Encoding::PngSingle:
      return "PNG";
  }
  return "?";
}

// PNG is decided first because it can hold pictures with or without alpha. After that, alpha
// limits the choice to two containers, and anything else is H.264 in whatever container the name
// suggests.
bool choose_encoding(const std::string& path, bool want_alpha, Encoding* out, std::string* error) {
  if (ends_with(path, ".png")) {
    *out = path.find('%') != std::string::npos ? Encoding::PngSequence : Encoding::PngSingle;
    if (*out == Encoding::PngSequence) {
      char probe[1024];
      // Expands the pattern once as a trial, so a name with no number field or with several is
      // refused before any picture is encoded.
      if (av_get_frame_filename2(probe, sizeof(probe), path.c_str(), 1, 0) < 0) {
        *error = path + ": a PNG sequence needs one number pattern such as %04d";
        return false;
      }
    }
    return true;
  }
  if (want_alpha) {
    if (ends_with(path, ".mov")) {
      *out = Encoding::ProRes4444;
      return true;
    }
    if (ends_with(path, ".webm")) {
      *out = Encoding::VP9Alpha;
      return true;
    }
    const std::string ext = extension(path);
    *error = path + ": " + (ext.empty() ? std::string("no extension") : ext) +
             " cannot carry alpha; use .mov (ProRes 4444), .webm (VP9 with alpha), a %04d.png pattern, or --over";
    return false;
  }
  const AVOutputFormat* f = av_guess_format(nullptr, path.c_str(), nullptr);
  if (!f) {
    *error = path + ": no container known for this file name; use .mp4, .mkv or .mov";
    return false;
  }
  // The query returns 1 only for a codec the container is known to accept; 0 and the negative
  // "unknown" answer are both refused.
  if (avformat_query_codec(f, AV_CODEC_ID_H264, FF_COMPLIANCE_NORMAL) != 1) {
    *error = path + ": the " + f->name + " container cannot carry H.264; use .mp4, .mkv or .mov";
    return false;
  }
  *out = Encoding::H264;
  return true;
}

MediaWriter::~MediaWriter() {
  // finished_ is set only at the very end of finish(), so a failure anywhere before it leads to
  // cleanup here.
  if (!finished_) abort();
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&codec_);
  av_buffer_pool_uninit(&frame_pool_);  // freed once the last frame of it is
}

// For PNG the list grows as packets are written, so it is complete only after finish() has flushed
// the encoder.
std::vector<std::string> MediaWriter::final_paths() const {
  if (out_.encoding == Encoding::PngSequence || out_.encoding == Encoding::PngSingle) return png_final_;
  return {out_.path};
}

// The steps depend on each other: pixel format, encoder settings, container, encoder start, stream
// parameters, and last the header, which fixes the set of streams. A failure leaves the pieces
// built so far to the destructor.
bool MediaWriter::open(const OutputSettings& settings, std::string* error) {
  out_ = settings;
  const bool png = settings.encoding == Encoding::PngSequence || settings.encoding == Encoding::PngSingle;
  const char* encoder_name = nullptr;
  AVPixelFormat pix = AV_PIX_FMT_YUV420P;
  switch (settings.encoding) {
    case Encoding::H264:
      encoder_name = "libx264";
      pix = settings.lossless ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
      break;
    case Encoding::ProRes4444:
      encoder_name = "prores_ks";
      pix = AV_PIX_FMT_YUVA444P10LE;
      break;
    case Encoding::VP9Alpha:
      encoder_name = "libvpx-vp9";
      pix = AV_PIX_FMT_YUVA420P;
      break;
    case Encoding::PngSequence:
    case Encoding::PngSingle:
      encoder_name = "png";
      pix = settings.alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
      break;
  }
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(pix);
  // libvpx codes odd sizes (its chroma planes round up); x264 does not.
  const bool odd_ok = settings.encoding == Encoding::VP9Alpha;
  // A nonzero chroma shift means that direction is subsampled by two or more. A 1919x1080 H.264
  // picture in 4:2:0 is refused, but passes with lossless, whose 4:4:4 format has both shifts at
  // 0.
  if (!odd_ok && ((d->log2_chroma_w && (settings.width & 1)) || (d->log2_chroma_h && (settings.height & 1)))) {
    *error = settings.path + ": " + encoding_name(settings.encoding) + " 4:2:0 needs an even width and height (got " +
             std::to_string(settings.width) + "x" + std::to_string(settings.height) + ")" +
             (settings.encoding == Encoding::H264 ? "; --lossless writes 4:4:4, or use a %04d.png pattern" : "");
    return false;
  }
  const AVCodec* enc = avcodec_find_encoder_by_name(encoder_name);
  if (!enc) {
    *error = std::string("this FFmpeg has no ") + encoder_name + " encoder";
    return false;
  }
  codec_ = avcodec_alloc_context3(enc);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!codec_ || !frame_ || !packet_) {
    *error = "out of memory";
    return false;
  }
  codec_->width = settings.width;
  codec_->height = settings.height;
  codec_->pix_fmt = pix;
  // The pts values given to write() and write_frame() are counted in this unit.
  codec_->time_base = settings.time_base;
  codec_->framerate = settings.frame_rate;
  codec_->sample_aspect_ratio = AVRational{1, 1};
  codec_->thread_count = 0;  // one per core (x264, prores_ks, libvpx)
  if (!png) {
    codec_->color_primaries = settings.primaries;
    codec_->color_trc = settings.transfer;
    codec_->colorspace = AVCOL_SPC_BT709;
    codec_->color_range = AVCOL_RANGE_MPEG;
  }
  switch (settings.encoding) {
    case Encoding::H264:
      av_opt_set(codec_->priv_data, "preset", settings.preset.c_str(), 0);
      // x264 is lossless at a quantizer of 0, so crf is set only in the other case.
      if (settings.lossless)
        av_opt_set_int(codec_->priv_data, "qp", 0, 0);
      else
        av_opt_set_double(codec_->priv_data, "crf", settings.crf, 0);
      break;
    case Encoding::ProRes4444:
      av_opt_set(codec_->priv_data, "profile", "4444", 0);
      break;
    case Encoding::VP9Alpha:
      // For libvpx, a bit rate of 0 together with crf selects constant quality; a nonzero rate
      // would act as a cap.
      codec_->bit_rate = 0;
      av_opt_set_int(codec_->priv_data, "crf", 24, 0);
      av_opt_set(codec_->priv_data, "deadline", "good", 0);
      av_opt_set_int(codec_->priv_data, "cpu-used", 4, 0);
      av_opt_set_int(codec_->priv_data, "row-mt", 1, 0);
      break;
    default:
      break;
  }

  // The container comes before avcodec_open2() because its format decides whether codec headers go
  // into extradata, and the encoder reads that flag when it opens.
  if (!png && !open_container(error)) return false;
  if (!png && (format_->oformat->flags & AVFMT_GLOBALHEADER)) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int r = avcodec_open2(codec_, enc, nullptr);
  if (r < 0) {
    *error = std::string("cannot open the ") + encoder_name + " encoder (" + av_error_text(r) + ")";
    return false;
  }
  // frame_ is never encoded. It serves as the template whose format, size, line sizes and plane
  // layout the real frames take over.
  frame_->format = pix;
  frame_->width = settings.width;
  frame_->height = settings.height;
  if (av_frame_get_buffer(frame_, 0) < 0) {
    *error = "out of memory";
    return false;
  }
  make_frame_pool();
  if (png) return true;

  stream_->time_base = codec_->time_base;
  stream_->avg_frame_rate = settings.frame_rate;
  // Has to follow avcodec_open2(), which fills in the extradata that the container header needs.
  if (avcodec_parameters_from_context(stream_->codecpar, codec_) < 0) {
    *error = "cannot set up the output stream";
    return false;
  }
  for (const auto& sd : settings.side_data) {
    uint8_t* dst = av_stream_new_side_data(stream_, static_cast<AVPacketSideDataType>(sd.first), sd.second.size());
    if (!dst) {
      *error = "out of memory";
      return false;
    }
    std::memcpy(dst, sd.second.data(), sd.second.size());
  }
  for (const AVStream* in : settings.copy) {
    // A stream the container cannot hold is noted in refused_ and left out, and the rest of the
    // output goes ahead.
    if (avformat_query_codec(format_->oformat, in->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
      refused_.push_back(in->index);
      continue;
    }
    AVStream* st = avformat_new_stream(format_, nullptr);
    if (!st || avcodec_parameters_copy(st->codecpar, in->codecpar) < 0) {
      *error = "cannot set up a copied stream";
      return false;
    }
    // Tags differ between containers, so the source's tag is cleared and the muxer picks its own.
    st->codecpar->codec_tag = 0;
    st->time_base = in->time_base;
    st->disposition = in->disposition;
    av_dict_copy(&st->metadata, in->metadata, 0);
    for (int k = 0; k < in->nb_side_data; ++k) {
      uint8_t* dst = av_stream_new_side_data(st, in->side_data[k].type, in->side_data[k].size);
      if (dst) std::memcpy(dst, in->side_data[k].data, in->side_data[k].size);
    }
    copied_.push_back(in->index);
    // copy_map_ and copy_in_tb_ run in parallel: write_copy() uses one index for both, so they
    // must be extended together.
    copy_map_.emplace_back(in->index, st);
    copy_in_tb_.push_back(in->time_base);
  }
  // With faststart the muxer moves the index to the front of the file while writing the trailer,
  // so part of the work falls in finish().
  AVDictionary* opts = nullptr;
  if (std::strcmp(format_->oformat->name, "mp4") == 0 || std::strcmp(format_->oformat->name, "mov") == 0)
    av_dict_set(&opts, "movflags", "+faststart", 0);
  r = avformat_write_header(format_, &opts);
  av_dict_free(&opts);
  if (r < 0) {
    *error = settings.path + ": cannot write the container header (" + av_error_text(r) + ")";
    return false;
  }
  return true;
}

bool MediaWriter::open_container(std::string* error) {
  // The format is guessed from the final name, since "clip.mp4.partial" has an extension no muxer
  // claims.
  const AVOutputFormat* f = av_guess_format(nullptr, out_.path.c_str(), nullptr);
  partial_ = out_.path + ".partial";
  int r = avformat_alloc_output_context2(&format_, f, nullptr, partial_.c_str());
  if (r < 0 || !format_) {
    *error = out_.path + ": cannot set up the container (" + av_error_text(r) + ")";
    return false;
  }
  // Created before any copied stream, so the encoded video is stream 0.
  stream_ = avformat_new_stream(format_, nullptr);
  if (!stream_) {
    *error = "out of memory";
    return false;
  }
  r = avio_open(&format_->pb, partial_.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) {
    *error = out_.path + ": cannot write (" + av_error_text(r) + ")";
    // Nothing was opened, so the name is forgotten and abort() will not delete a file this writer
    // did not create.
    partial_.clear();
    return false;
  }
  return true;
}

bool MediaWriter::write_png_packet(const AVPacket* pkt, std::string* error) {
  // One packet is one picture, so an entry already in png_final_ means a second picture has
  // arrived.
  if (out_.encoding == Encoding::PngSingle && !png_final_.empty()) {
    *error = out_.path + ": a single .png holds one picture; use a pattern such as out_%04d.png for a clip";
    return false;
  }
  std::string name = out_.path;
  if (out_.encoding == Encoding::PngSequence) {
    char buf[4096];
    // Numbers start at 1 and follow the files already recorded: out_%04d.png gives out_0001.png
    // first and out_0003.png third.
    if (av_get_frame_filename2(buf, sizeof(buf), out_.path.c_str(), static_cast<int>(png_final_.size()) + 1, 0) < 0) {
      *error = out_.path + ": bad number pattern";
      return false;
    }
    name = buf;
  }
  const std::string partial = name + ".partial";
  FILE* f = std::fopen(partial.c_str(), "wb");
  if (!f) {
    *error = partial + ": cannot write";
    return false;
  }
  // Recorded as soon as the file exists, so that abort() also removes one whose write fails. Both
  // lists must keep the same order, as finish() pairs them by index.
  png_partial_.push_back(partial);
  png_final_.push_back(name);
  const bool ok = std::fwrite(pkt->data, 1, static_cast<size_t>(pkt->size), f) == static_cast<size_t>(pkt->size);
  // fclose() comes first in the test so that it runs even after a short write; it can also report
  // an error from flushing buffered data.
  if (std::fclose(f) != 0 || !ok) {
    *error = partial + ": write failed";
    return false;
  }
  return true;
}

// One frame may yield no packet or several, so packets are taken until the encoder has none. A
// null frame starts the final flush, which ends with AVERROR_EOF; EAGAIN merely means more frames
// are needed.
bool MediaWriter::encode(AVFrame* frame, std::string* error) {
  int r = avcodec_send_frame(codec_, frame);
  if (r < 0) {
    *error = std::string("encoding failed (") + av_error_text(r) + ")";
    return false;
  }
  for (;;) {
    r = avcodec_receive_packet(codec_, packet_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      *error = std::string("encoding failed (") + av_error_text(r) + ")";
      return false;
    }
    if (!format_) {
      const bool ok = write_png_packet(packet_, error);
      av_packet_unref(packet_);
      if (!ok) return false;
      continue;
    }
    // Containers with edit lists (MP4, MOV) need every sample's duration, the last one too.
    if (packet_->duration <= 0)
      packet_->duration = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(out_.frame_rate), codec_->time_base));
    // The muxer may have replaced the stream's time base when the header was written. Going from
    // 1/25 to 1/12800, for example, pts 3 becomes 1536.
    av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    r = av_interleaved_write_frame(format_, packet_);
    av_packet_unref(packet_);
    if (r < 0) {
      *error = out_.path + ": write failed (" + av_error_text(r) + ")";
      return false;
    }
  }
}

bool MediaWriter::write(const uint8_t* rgba, int64_t pts, std::string* error) {
  AVFrame* f = make_frame(rgba, &convert_, error);
  if (!f) return false;
  const bool ok = write_frame(f, pts, error);
  // The encoder holds its own references to the data it still needs, so the frame can be freed
  // right after sending.
  av_frame_free(&f);
  return ok;
}

void MediaWriter::make_frame_pool() {
  // Only for frames whose planes all lie in one buffer (as av_frame_get_buffer lays them out).
  const AVBufferRef* whole = frame_->buf[0];
  // Each early return leaves frame_pool_ null, and frame_buffer() then allocates frames one by
  // one.
  if (!whole) return;
  for (int i = 1; i < AV_NUM_DATA_POINTERS; ++i)
    if (frame_->buf[i]) return;
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    if (!frame_->data[i]) continue;
    // Offsets are kept instead of pointers because every pooled buffer starts at a different
    // address but shares this layout.
    const ptrdiff_t offset = frame_->data[i] - whole->data;
    if (offset < 0 || static_cast<size_t>(offset) >= whole->size) return;
    plane_offset_[i] = offset;
  }
  frame_pool_ = av_buffer_pool_init(whole->size, av_buffer_alloc);
}

// The caller must already have set format, width and height, which the path without a pool relies
// on.
bool MediaWriter::frame_buffer(AVFrame* f) const {
  if (!frame_pool_) return av_frame_get_buffer(f, 0) >= 0;
  // A buffer returns to the pool when its last reference goes. While the encoder holds frames
  // back, the pool allocates more, so it grows to the number in use at once.
  f->buf[0] = av_buffer_pool_get(frame_pool_);
  if (!f->buf[0]) return false;
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    f->data[i] = frame_->data[i] ? f->buf[0]->data + plane_offset_[i] : nullptr;
    f->linesize[i] = frame_->linesize[i];
  }
  f->extended_data = f->data;
  return true;
}

// Changes no member of the writer; the conversion state is the caller's, and write() passes
// convert_. The caller owns the returned frame and frees it, while a failure returns null with
// *error set.
AVFrame* MediaWriter::make_frame(const uint8_t* rgba, RgbaToFrame* convert, std::string* error) const {
  AVFrame* f = av_frame_alloc();
  if (f) {
    f->format = frame_->format;
    f->width = frame_->width;
    f->height = frame_->height;
  }
  if (!f || !frame_buffer(f)) {
    av_frame_free(&f);
    *error = "out of memory";
    return nullptr;
  }
  if (!convert->convert(rgba, out_.width, out_.height, f, error)) {
    av_frame_free(&f);
    return nullptr;
  }
  // Gives the frame the same colour tags open() put on the encoder; PNG pictures stay RGB and get
  // none.
  if (format_) {
    f->color_primaries = out_.primaries;
    f->color_trc = out_.transfer;
    f->colorspace = AVCOL_SPC_BT709;
    f->color_range = AVCOL_RANGE_MPEG;
  }
  return f;
}

bool MediaWriter::write_frame(AVFrame* frame, int64_t pts, std::string* error) {
  // Timestamps must rise strictly, so a repeated or earlier one is moved just past the last: after
  // 7, both 5 and 7 become 8. The caller's frame is changed, but not freed.
  if (pts <= last_pts_) pts = last_pts_ + 1;
  last_pts_ = pts;
  frame->pts = pts;
  if (!encode(frame, error)) return false;
  ++frames_;
  return true;
}

// Takes ownership of pkt and frees it on every path. offset is in microseconds (AV_TIME_BASE
// units) and is subtracted from the source timestamps.
bool MediaWriter::write_copy(AVPacket* pkt, int64_t offset, std::string* error) {
  AVStream* st = nullptr;
  AVRational tb{1, 1};
  for (size_t i = 0; i < copy_map_.size(); ++i)
    if (copy_map_[i].first == pkt->stream_index) {
      st = copy_map_[i].second;
      tb = copy_in_tb_[i];
    }
  // Packets of a stream that was refused or never mapped are dropped, and this counts as success.
  if (!st || !format_) {
    av_packet_free(&pkt);
    return true;
  }
  // The shift is worked out in the source time base, so it has to be applied before the rescale.
  // An offset of 500000 with a time base of 1/48000 takes 24000 off pts and dts.
  const int64_t shift = av_rescale_q(offset, AVRational{1, AV_TIME_BASE}, tb);
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= shift;
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts -= shift;
  av_packet_rescale_ts(pkt, tb, st->time_base);
  pkt->stream_index = st->index;
  // The byte position refers to the source file and means nothing in the new one.
  pkt->pos = -1;
  const int r = av_interleaved_write_frame(format_, pkt);
  av_packet_free(&pkt);
  if (r < 0) {
    *error = out_.path + ": write failed (" + av_error_text(r) + ")";
    return false;
  }
  return true;
}

bool MediaWriter::finish(std::string* error) {
  if (!codec_) {
    *error = "nothing to finish";
    return false;
  }
  // Delayed packets must come out before the trailer closes the container, and in PNG mode this
  // flush may still create files.
  if (!encode(nullptr, error)) return false;
  if (format_) {
    int r = av_write_trailer(format_);
    if (r < 0) {
      *error = out_.path + ": cannot finish the container (" + av_error_text(r) + ")";
      return false;
    }
    // Closing flushes the last buffered bytes, so a late write error shows up here, before the
    // file gets its final name.
    r = avio_closep(&format_->pb);
    if (r < 0) {
      *error = out_.path + ": write failed (" + av_error_text(r) + ")";
      return false;
    }
    avformat_free_context(format_);
    // Cleared before the rename: if that fails, abort() will not free the context again, but still
    // finds partial_ and removes the file.
    format_ = nullptr;
    if (std::rename(partial_.c_str(), out_.path.c_str()) != 0) {
      *error = out_.path + ": cannot rename " + partial_;
      return false;
    }
    partial_.clear();
  } else {
    for (size_t i = 0; i < png_partial_.size(); ++i) {
      if (std::rename(png_partial_[i].c_str(), png_final_[i].c_str()) != 0) {
        *error = png_final_[i] + ": cannot rename " + png_partial_[i];
        for (size_t k = 0; k < i; ++k) std::remove(png_final_[k].c_str());  // not a complete sequence
        return false;
      }
      // An empty entry tells abort() that this file has been renamed. If the rename at index 2
      // fails, files 0 and 1 are deleted here, and the partials from 2 on are left to abort().
      png_partial_[i].clear();
    }
  }
  finished_ = true;
  return true;
}

// Handles a writer stopped at any stage and may run twice, since what it releases is reset. The
// file is closed before it is removed, and no trailer is written.
void MediaWriter::abort() {
  if (format_) {
    if (format_->pb) avio_closep(&format_->pb);
    avformat_free_context(format_);
    format_ = nullptr;
  }
  if (!partial_.empty()) std::remove(partial_.c_str());
  partial_.clear();
  for (const std::string& p : png_partial_)
    if (!p.empty()) std::remove(p.c_str());
  png_partial_.clear();
}

}  // namespace nkvideo
