/*
 * Pulls the HDR-related SEI payloads out of one H.264 or HEVC packet, working on plain byte
 * buffers. framing_from_extradata runs once per stream and decides how packets are cut;
 * read_access_unit_sei then takes that framing for a packet, splits it into NAL units, keeps the
 * prefix SEI units, strips their escape bytes and sorts the parsed messages into static metadata
 * and HDR Vivid. Spans are offsets into the caller's packet, while payloads are copied, so the
 * result outlives the packet. Damaged input yields warnings beside whatever could still be read.
 */
#include "sei_reader.h"

namespace nkvideo {

namespace {

constexpr int kHevcPrefixSei = 39;
constexpr int kH264Sei = 6;

// A configuration record accepted below begins with 1, so neither pattern can match one.
bool starts_with_start_code(const uint8_t* d, size_t n) {
  return (n >= 3 && d[0] == 0 && d[1] == 0 && d[2] == 1) ||
         (n >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1);
}

}  // namespace

bool framing_from_extradata(VideoCodec codec, const uint8_t* extradata, size_t size, NalFraming* out,
                            std::string* error) {
  *out = NalFraming{};
  if (size == 0 || extradata == nullptr || starts_with_start_code(extradata, size)) return true;
  if (extradata[0] != 1) {
    *error = "codec configuration record of unknown form (first byte " + std::to_string(extradata[0]) + ")";
    return false;
  }
  // hvcC: lengthSizeMinusOne in the low two bits of byte 21; avcC: of byte 4.
  const size_t at = codec == VideoCodec::HEVC ? 21 : 4;
  // Both minimum sizes lie beyond index `at`, which keeps the read of the length byte inside the
  // record.
  const size_t min_size = codec == VideoCodec::HEVC ? 23 : 7;
  if (size < min_size) {
    *error = std::string(codec == VideoCodec::HEVC ? "hvcC" : "avcC") + " record too short (" + std::to_string(size) +
             " bytes)";
    return false;
  }
  out->annex_b = false;
  // A byte of 0xFF gives (0xFF & 3) + 1 = 4 length bytes.
  out->length_size = (extradata[at] & 3) + 1;
  return true;
}

std::vector<NalSpan> split_annex_b(const uint8_t* data, size_t size) {
  std::vector<NalSpan> units;
  size_t i = 0;
  bool in_unit = false;
  size_t start = 0;
  // Adding to i instead of subtracting from size keeps a packet under three bytes from wrapping
  // the unsigned size.
  while (i + 2 < size) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if (in_unit) {
        // For 00 00 01 41 00 00 00 01 42 the second code is found at 5; the zero at 4 is trimmed,
        // leaving the unit {3, 1}.
        size_t end = i;
        while (end > start && data[end - 1] == 0) --end;  // trailing_zero_8bits, or the 4-byte code's zero
        if (end > start) units.push_back({start, end - start});
      }
      i += 3;
      start = i;
      in_unit = true;
      continue;
    }
    ++i;
  }
  // The last unit has no start code after it, so it is closed here; a packet that ends in a bare
  // start code adds nothing.
  if (in_unit && start < size) {
    size_t end = size;
    while (end > start && data[end - 1] == 0) --end;
    if (end > start) units.push_back({start, end - start});
  }
  return units;
}

bool split_length_prefixed(const uint8_t* data, size_t size, int length_size, std::vector<NalSpan>* out) {
  out->clear();
  if (length_size < 1 || length_size > 4) return false;
  size_t pos = 0;
  while (pos < size) {
    // pos never passes size, so the subtraction cannot wrap, whereas pos + length might.
    if (size - pos < static_cast<size_t>(length_size)) return false;
    size_t len = 0;
    for (int k = 0; k < length_size; ++k) len = (len << 8) | data[pos + k];
    pos += static_cast<size_t>(length_size);
    if (len > size - pos) return false;
    // A zero length is skipped without ending the split.
    if (len > 0) out->push_back({pos, len});
    pos += len;
  }
  return true;
}

int nal_header_size(VideoCodec codec) { return codec == VideoCodec::HEVC ? 2 : 1; }

int nal_unit_type(VideoCodec codec, const uint8_t* nal, size_t size) {
  if (size < static_cast<size_t>(nal_header_size(codec))) return -1;
  // HEVC first byte 0x4E gives 0x4E >> 1 = 39, a prefix SEI.
  return codec == VideoCodec::HEVC ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
}

bool is_prefix_sei(VideoCodec codec, int nal_type) {
  return codec == VideoCodec::HEVC ? nal_type == kHevcPrefixSei : nal_type == kH264Sei;
}

std::vector<uint8_t> remove_emulation_prevention(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  int zeros = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    // The dropped byte restarts the zero count, so 00 00 03 00 00 03 becomes four zero bytes.
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

std::vector<uint8_t> add_emulation_prevention(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size + size / 64 + 4);
  int zeros = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    // Three zeros become 00 00 03 00; the last one then counts as the first of a new run.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

std::vector<SeiMessage> parse_sei_rbsp(const uint8_t* rbsp, size_t size, std::string* error) {
  std::vector<SeiMessage> messages;
  size_t pos = 0;
  // 0x80 could also open a message of type 128, so it ends the list only when nothing but zeros
  // follow.
  auto only_trailing_bits = [&] {
    // rbsp_trailing_bits: one 1 bit then zero bits to the byte boundary (0x80), then nothing but zeros.
    if (pos >= size) return true;
    if (rbsp[pos] != 0x80) return false;
    for (size_t k = pos + 1; k < size; ++k)
      if (rbsp[k] != 0) return false;
    return true;
  };
  // FF FF 05 reads as 255 + 255 + 5 = 515.
  auto read_ff_coded = [&](size_t* value) {
    size_t v = 0;
    while (pos < size && rbsp[pos] == 0xFF) {
      v += 255;
      ++pos;
    }
    if (pos >= size) return false;
    v += rbsp[pos++];
    *value = v;
    return true;
  };
  while (!only_trailing_bits()) {
    size_t type = 0, length = 0;
    if (!read_ff_coded(&type) || !read_ff_coded(&length)) {
      *error = "SEI message header cut short after " + std::to_string(messages.size()) + " message(s)";
      break;
    }
    if (length > size - pos) {
      *error = "SEI payload type " + std::to_string(type) + " declares " + std::to_string(length) + " bytes, " +
               std::to_string(size - pos) + " left";
      break;
    }
    SeiMessage m;
    m.payload_type = static_cast<int>(type);
    m.payload.assign(rbsp + pos, rbsp + pos + length);
    messages.push_back(std::move(m));
    pos += length;
  }
  return messages;
}

bool is_hdr_vivid_t35(const uint8_t* p, size_t n) {
  return n >= 5 && p[0] == 0x26 && p[1] == 0x00 && p[2] == 0x04 && p[3] == 0x00 && p[4] == 0x05;
}

AccessUnitSei read_access_unit_sei(VideoCodec codec, const NalFraming& framing, const uint8_t* data, size_t size) {
  AccessUnitSei au;
  std::vector<NalSpan> units;
  if (framing.annex_b) {
    units = split_annex_b(data, size);
  } else if (!split_length_prefixed(data, size, framing.length_size, &units)) {
    au.warnings.push_back("NAL unit length runs past the end of the packet (" + std::to_string(size) + " bytes)");
  }
  const size_t header = static_cast<size_t>(nal_header_size(codec));
  for (const NalSpan& u : units) {
    const uint8_t* nal = data + u.offset;
    // A unit too short for its header has type -1 and is skipped here, so the size subtraction
    // below cannot wrap.
    if (!is_prefix_sei(codec, nal_unit_type(codec, nal, u.size))) continue;
    // Payload sizes count unescaped bytes, so the escapes must go before parsing.
    const std::vector<uint8_t> rbsp = remove_emulation_prevention(nal + header, u.size - header);
    std::string error;
    for (SeiMessage& m : parse_sei_rbsp(rbsp.data(), rbsp.size(), &error)) {
      if (m.payload_type == kSeiMasteringDisplayColourVolume || m.payload_type == kSeiContentLightLevel) {
        au.static_metadata.push_back(std::move(m));
      } else if (m.payload_type == kSeiUserDataRegisteredT35 && is_hdr_vivid_t35(m.payload.data(), m.payload.size())) {
        au.hdr_vivid.push_back(std::move(m));
      }
    }
    if (!error.empty()) au.warnings.push_back(error);
  }
  return au;
}

}  // namespace nkvideo
