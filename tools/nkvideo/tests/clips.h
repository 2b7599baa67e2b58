// Test clips made at run time with libavcodec (no binary fixtures in the tree): small pictures,
// a few frames, written by the real encoders (libx264, libx265) into real containers.
#ifndef NK_TOOLS_NKVIDEO_TESTS_CLIPS_H
#define NK_TOOLS_NKVIDEO_TESTS_CLIPS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nkclips {

// 8-bit H.264 (4:2:0, BT.709 limited range, tagged): a soft-edged orange disc moving over an
// uneven green (gradient, low-frequency blotches, a little fixed-seed noise). Container by
// extension (.mp4, .mkv, .h264 raw, ...). Returns false with a reason.
bool make_green_screen(const std::string& path, int w, int h, int frames, std::string* error);

// The same picture as frame `index` of that clip, RGBA rows top-down.
std::vector<uint8_t> green_screen_frame(int w, int h, int index, int frames);

// A picture as a PNG (RGBA).
bool write_png(const std::string& path, const uint8_t* rgba, int w, int h, std::string* error);

struct HdrClip {
  int width = 128, height = 72, frames = 6;
  // x265 master-display (G, B, R primaries, white point in 0.00002 units; luminance in 0.0001
  // cd/m2) and max-cll; none written when max_luminance is 0.
  unsigned g[2] = {13250, 34500}, b[2] = {7500, 3000}, r[2] = {34000, 16000}, wp[2] = {15635, 16450};
  unsigned max_luminance = 10000000, min_luminance = 50;
  unsigned max_cll = 1000, max_fall = 400;
  bool hlg = false;  // transfer arib-std-b67 instead of smpte2084
  // I P P P ...: no B-frames and no scene cuts, so the frame types and order come from keyint
  // alone, whatever x265's decisions in its version.
  bool fixed_gop = false;
  // HDR Vivid payload (T.35, from the country code on) for the access unit of the picture shown
  // at position `index`, inserted as a prefix SEI NAL unit before its first slice; empty: none.
  std::function<std::vector<uint8_t>(int index)> vivid;
  // Further sei_message bytes as coded (type, size, payload; well-formed or not) for that access
  // unit, in a prefix SEI NAL unit of their own after the HDR Vivid one; empty: none.
  std::function<std::vector<uint8_t>(int index)> sei;
};

// 10-bit HEVC (libx265, 4:2:0, BT.2020 non-constant luminance, limited range) of a PQ (or HLG)
// test picture: ramps, a bright highlight moving across, saturated patches. Container by
// extension (.hevc raw Annex B, .ts, .mp4, .mkv).
bool make_hdr_clip(const std::string& path, const HdrClip& clip, std::string* error);

// Two clips of different sizes one after the other in one raw H.264 stream (the picture size
// changes at frame `frames_a`).
bool make_size_change_h264(const std::string& path, int frames_a, int frames_b, std::string* error);

// Every stream of every input, one input after the other, into one file (stream copy). When
// `rotation` is not 0 the first video stream gets a display matrix rotating it by that many
// degrees (counter-clockwise), as a phone writes it.
bool merge_streams(const std::vector<std::string>& inputs, const std::string& path, double rotation,
                   std::string* error);

// A tone as AAC (FFmpeg's encoder) in an .m4a, `seconds` long.
bool make_aac(const std::string& path, double seconds, std::string* error);

}  // namespace nkclips

#endif
