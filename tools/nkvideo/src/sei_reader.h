// SEI reader: the raw SEI payloads of one access unit, as an Android application hands them to the
// HDR kit (the kit parses the payload bytes itself; FFmpeg's public API only gives parsed side data).
//
// Access units come either in Annex B form (start codes, as in .hevc / .h264 / .ts) or
// length-prefixed (ISO BMFF / Matroska: each NAL unit preceded by a big-endian length of 1 to 4
// bytes, the size given by the codec configuration record). Prefix SEI NAL units (HEVC type 39;
// H.264 type 6) have their emulation-prevention bytes removed and are split into sei_message()s:
// payloadType and payloadSize each coded as a run of 0xFF bytes plus a final byte.
//
// Plain C++ on byte buffers, no FFmpeg. Nothing here keeps pointers into the caller's buffers.
#ifndef NK_TOOLS_NKVIDEO_SEI_READER_H
#define NK_TOOLS_NKVIDEO_SEI_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nkvideo {

enum class VideoCodec { HEVC, H264 };

// How NAL units are delimited in the packets of a stream.
struct NalFraming {
  bool annex_b = true;
  int length_size = 4;  // bytes of each NAL length prefix when !annex_b (1 to 4)
};

// Framing from the codec configuration record (AVCodecParameters::extradata): an hvcC / avcC
// record (first byte 1) gives length-prefixed units with its length size; empty extradata or
// extradata in Annex B form (starting with a start code) gives Annex B. false with a message for
// a record that is too short or of an unknown form.
bool framing_from_extradata(VideoCodec codec, const uint8_t* extradata, size_t size, NalFraming* out,
                            std::string* error);

// A NAL unit inside a packet: offset and size of its bytes (header included, start code or length
// prefix excluded).
struct NalSpan {
  size_t offset = 0;
  size_t size = 0;
};

// Splits Annex B data at 3- and 4-byte start codes; zero bytes before a start code
// (trailing_zero_8bits) are not part of the preceding unit. Bytes before the first start code are
// ignored.
std::vector<NalSpan> split_annex_b(const uint8_t* data, size_t size);
// Splits length-prefixed data; false (with the units read so far) when a length runs past the end.
bool split_length_prefixed(const uint8_t* data, size_t size, int length_size, std::vector<NalSpan>* out);

// NAL unit header size and type: HEVC two bytes, type = bits 1..6 of the first byte; H.264 one
// byte, type = low five bits. -1 for a unit too short to hold a header.
int nal_header_size(VideoCodec codec);
int nal_unit_type(VideoCodec codec, const uint8_t* nal, size_t size);
bool is_prefix_sei(VideoCodec codec, int nal_type);

// NAL unit payload (or any byte string) with every emulation_prevention_three_byte removed: in
// each 0x00 0x00 0x03 sequence the 0x03 is dropped.
std::vector<uint8_t> remove_emulation_prevention(const uint8_t* data, size_t size);
// The inverse, for writing NAL units: inserts 0x03 after every 0x00 0x00 followed by a byte <= 3.
std::vector<uint8_t> add_emulation_prevention(const uint8_t* data, size_t size);

struct SeiMessage {
  int payload_type = 0;
  std::vector<uint8_t> payload;
};

// sei_rbsp() of one SEI NAL unit (RBSP bytes, after the NAL header, emulation prevention already
// removed): every sei_message() up to the rbsp_trailing_bits. A message whose payloadSize runs past
// the end of the RBSP ends the list: the complete messages before it are returned and *error says
// what was cut.
std::vector<SeiMessage> parse_sei_rbsp(const uint8_t* rbsp, size_t size, std::string* error);

// ITU-T T.35 user data (payload type 4) carrying HDR Vivid metadata: country code 0x26, terminal
// provider code 0x0004, terminal provider oriented code 0x0005.
bool is_hdr_vivid_t35(const uint8_t* payload, size_t size);

enum SeiPayloadType : int {
  kSeiUserDataRegisteredT35 = 4,
  kSeiMasteringDisplayColourVolume = 137,
  kSeiContentLightLevel = 144,
};

// The SEI payloads of one access unit that the HDR kit takes, in bitstream order.
struct AccessUnitSei {
  std::vector<SeiMessage> static_metadata;  // types 137 and 144
  std::vector<SeiMessage> hdr_vivid;        // type 4, HDR Vivid T.35 payloads
  std::vector<std::string> warnings;        // malformed units or messages, one line each
  bool empty() const { return static_metadata.empty() && hdr_vivid.empty(); }
};

// Reads every prefix SEI NAL unit of one packet (one access unit).
AccessUnitSei read_access_unit_sei(VideoCodec codec, const NalFraming& framing, const uint8_t* data, size_t size);

}  // namespace nkvideo

#endif
