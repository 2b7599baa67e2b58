// The SEI reader on hand-made NAL units: framing (Annex B, length-prefixed, from the codec
// configuration record), emulation prevention, sei_message() headers with 0xFF runs, several
// messages in one unit, cut and malformed input.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sei_reader.h"

using namespace nkvideo;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// sei_message(): payloadType and payloadSize coded with 0xFF runs, then the payload.
Bytes message(int type, const Bytes& payload) {
  Bytes out;
  for (int t = type;; t -= 255) {
    if (t >= 255) {
      out.push_back(0xFF);
      continue;
    }
    out.push_back(static_cast<uint8_t>(t));
    break;
  }
  for (size_t s = payload.size();; s -= 255) {
    if (s >= 255) {
      out.push_back(0xFF);
      continue;
    }
    out.push_back(static_cast<uint8_t>(s));
    break;
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// HEVC prefix SEI NAL unit (header 0x4E 0x01) holding the given RBSP bytes (+ trailing bits),
// with emulation prevention written by hand into `escaped` when given.
Bytes hevc_sei(const Bytes& rbsp_messages) {
  Bytes rbsp = rbsp_messages;
  rbsp.push_back(0x80);
  return cat({{0x4E, 0x01}, add_emulation_prevention(rbsp.data(), rbsp.size())});
}

Bytes mdcv_payload() {
  // G, B, R primaries, white point, 1000.0000 cd/m2 max, 0.0050 min: big-endian.
  return {0x33, 0xC2, 0x86, 0xC4, 0x1D, 0x4C, 0x0B, 0xB8, 0x84, 0xD0, 0x3E, 0x80,
          0x3D, 0x13, 0x40, 0x42, 0x00, 0x98, 0x96, 0x80, 0x00, 0x00, 0x00, 0x32};
}

Bytes vivid_payload() { return {0x26, 0x00, 0x04, 0x00, 0x05, 0x01, 0x00, 0x00, 0x03, 0x12, 0x34}; }

}  // namespace

TEST(SeiEmulationPrevention, RemovesEveryThreeAfterTwoZerosAndRoundTrips) {
  struct Case {
    Bytes escaped, raw;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
      {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00}},
      {{0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}},                          // an escaped 0x03 in the data
      {{0x12, 0x00, 0x00, 0x04, 0x00}, {0x12, 0x00, 0x00, 0x04, 0x00}},        // nothing to remove
      {{0x00, 0x03, 0x00, 0x00, 0x03, 0x02}, {0x00, 0x03, 0x00, 0x00, 0x02}},  // one zero before 03 is data
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remove_emulation_prevention(c.escaped.data(), c.escaped.size()), c.raw);
    // Writing adds exactly the 0x03 bytes the reader removes (for data that needs them).
    const Bytes again = add_emulation_prevention(c.raw.data(), c.raw.size());
    EXPECT_EQ(remove_emulation_prevention(again.data(), again.size()), c.raw);
  }
  const Bytes zeros = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(add_emulation_prevention(zeros.data(), zeros.size()), (Bytes{0, 0, 3, 0, 0, 3, 0, 0}));
}

TEST(SeiMessages, TypesAndSizesWithFfRunsAndSeveralMessages) {
  const Bytes big(300, 0xAB);  // payloadSize 300 = 0xFF + 45
  const Bytes rbsp = cat({message(137, mdcv_payload()),
                          message(144, {0x03, 0xE8, 0x01, 0x90}),
                          message(4, vivid_payload()),
                          message(300, big),
                          {0x80}});
  std::string error;
  const std::vector<SeiMessage> m = parse_sei_rbsp(rbsp.data(), rbsp.size(), &error);
  EXPECT_TRUE(error.empty()) << error;
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].payload_type, 137);
  EXPECT_EQ(m[0].payload, mdcv_payload());
  EXPECT_EQ(m[1].payload_type, 144);
  EXPECT_EQ(m[1].payload, (Bytes{0x03, 0xE8, 0x01, 0x90}));
  EXPECT_EQ(m[2].payload_type, 4);
  EXPECT_EQ(m[3].payload_type, 300);  // 0xFF 0x2D
  EXPECT_EQ(m[3].payload, big);
  EXPECT_EQ(rbsp[rbsp.size() - 1 - 300 - 4], 0xFF);  // the type's 0xFF run
}

TEST(SeiMessages, CutPayloadKeepsTheCompleteMessagesAndSaysWhatWasCut) {
  Bytes rbsp = cat({message(144, {0x03, 0xE8, 0x01, 0x90}), message(137, mdcv_payload())});
  rbsp.resize(rbsp.size() - 5);  // the colour volume loses its last bytes, no trailing bits
  std::string error;
  const std::vector<SeiMessage> m = parse_sei_rbsp(rbsp.data(), rbsp.size(), &error);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].payload_type, 144);
  EXPECT_NE(error.find("payload type 137 declares 24 bytes, 19 left"), std::string::npos) << error;

  const Bytes header_only = {0xFF, 0xFF};
  EXPECT_TRUE(parse_sei_rbsp(header_only.data(), header_only.size(), &error).empty());
  EXPECT_NE(error.find("cut short"), std::string::npos);
}

TEST(SeiAccessUnit, AnnexBUnitWithEmulationPreventionInsideThePayload) {
  // The vivid payload carries 00 00 03 12 of its own: the NAL unit escapes it as 00 00 03 03 12.
  const Bytes vivid = vivid_payload();
  const Bytes sei = hevc_sei(cat({message(4, vivid), message(5, {0x11, 0x22}), message(137, mdcv_payload())}));
  ASSERT_GT(sei.size(), 2u + 2 + vivid.size() + 4 + 2 + 24 + 1);  // escape bytes were added
  const Bytes vps = {0x40, 0x01, 0x0C, 0x01}, slice = {0x26, 0x01, 0xAF, 0x00, 0x00, 0x03, 0x01};
  // 4-byte and 3-byte start codes, a trailing zero byte before the next start code.
  const Bytes au = cat({{0, 0, 0, 1}, vps, {0, 0, 1}, sei, {0x00}, {0, 0, 0, 1}, slice});
  const AccessUnitSei r = read_access_unit_sei(VideoCodec::HEVC, NalFraming{}, au.data(), au.size());
  EXPECT_TRUE(r.warnings.empty());
  ASSERT_EQ(r.hdr_vivid.size(), 1u);
  EXPECT_EQ(r.hdr_vivid[0].payload, vivid);
  ASSERT_EQ(r.static_metadata.size(), 1u);
  EXPECT_EQ(r.static_metadata[0].payload_type, 137);
  EXPECT_EQ(r.static_metadata[0].payload, mdcv_payload());

  const std::vector<NalSpan> units = split_annex_b(au.data(), au.size());
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[1].size, sei.size());  // the trailing zero is not part of the SEI unit
  EXPECT_EQ(nal_unit_type(VideoCodec::HEVC, au.data() + units[0].offset, units[0].size), 32);
  EXPECT_EQ(nal_unit_type(VideoCodec::HEVC, au.data() + units[1].offset, units[1].size), 39);
}

TEST(SeiAccessUnit, LengthPrefixedUnitsOnlyPrefixSeiAndOnlyHdrVividT35) {
  // Suffix SEI (type 40) and a T.35 payload of another provider are not handed on.
  const Bytes other_t35 = {0xB5, 0x00, 0x3C, 0x00, 0x01, 0x04};
  const Bytes prefix = hevc_sei(cat({message(4, other_t35), message(144, {0x03, 0xE8, 0x01, 0x90})}));
  Bytes suffix = hevc_sei(message(4, vivid_payload()));
  suffix[0] = 40 << 1;
  auto prefixed = [](const Bytes& nal, int size_bytes) {
    Bytes out;
    for (int i = size_bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(nal.size() >> (8 * i)));
    out.insert(out.end(), nal.begin(), nal.end());
    return out;
  };
  for (int length_size : {1, 2, 4}) {
    SCOPED_TRACE(length_size);
    const Bytes au = cat({prefixed(prefix, length_size), prefixed(suffix, length_size)});
    NalFraming framing{false, length_size};
    const AccessUnitSei r = read_access_unit_sei(VideoCodec::HEVC, framing, au.data(), au.size());
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_TRUE(r.hdr_vivid.empty());
    ASSERT_EQ(r.static_metadata.size(), 1u);
    EXPECT_EQ(r.static_metadata[0].payload_type, 144);

    // A length running past the end: what came before is read, and a warning says so.
    Bytes cut = au;
    cut.resize(au.size() - 3);
    const AccessUnitSei c = read_access_unit_sei(VideoCodec::HEVC, framing, cut.data(), cut.size());
    EXPECT_EQ(c.static_metadata.size(), 1u);
    ASSERT_EQ(c.warnings.size(), 1u);
  }
}

TEST(SeiAccessUnit, H264SeiUnits) {
  Bytes rbsp = cat({message(137, mdcv_payload()), message(4, vivid_payload()), {0x80}});
  const Bytes nal = cat({{0x06}, add_emulation_prevention(rbsp.data(), rbsp.size())});
  const Bytes au = cat({{0, 0, 0, 1, 0x09, 0xF0}, {0, 0, 0, 1}, nal, {0, 0, 1, 0x65, 0x88, 0x84}});
  const AccessUnitSei r = read_access_unit_sei(VideoCodec::H264, NalFraming{}, au.data(), au.size());
  ASSERT_EQ(r.static_metadata.size(), 1u);
  ASSERT_EQ(r.hdr_vivid.size(), 1u);
  EXPECT_EQ(r.hdr_vivid[0].payload, vivid_payload());
}

TEST(SeiFraming, FromTheCodecConfigurationRecord) {
  struct Case {
    VideoCodec codec;
    Bytes extradata;
    bool ok, annex_b;
    int length_size;
  };
  Bytes hvcc(23, 0);
  hvcc[0] = 1;
  hvcc[21] = 0xF0 | 3;  // lengthSizeMinusOne 3
  Bytes hvcc2 = hvcc;
  hvcc2[21] = 0xF0 | 1;
  const Bytes avcc = {1, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00};
  const Case cases[] = {
      {VideoCodec::HEVC, {}, true, true, 4},
      {VideoCodec::HEVC, {0, 0, 0, 1, 0x40, 0x01}, true, true, 4},
      {VideoCodec::HEVC, {0, 0, 1, 0x40, 0x01}, true, true, 4},
      {VideoCodec::HEVC, hvcc, true, false, 4},
      {VideoCodec::HEVC, hvcc2, true, false, 2},
      {VideoCodec::HEVC, Bytes(hvcc.begin(), hvcc.begin() + 20), false, true, 4},
      {VideoCodec::HEVC, {7, 1, 2}, false, true, 4},
      {VideoCodec::H264, avcc, true, false, 4},
  };
  for (const Case& c : cases) {
    NalFraming f;
    std::string error;
    EXPECT_EQ(framing_from_extradata(c.codec, c.extradata.data(), c.extradata.size(), &f, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(f.annex_b, c.annex_b);
    if (!c.annex_b) {
      EXPECT_EQ(f.length_size, c.length_size);
    }
  }
}

TEST(SeiT35, HdrVividHeaderOnly) {
  const Bytes ok = {0x26, 0x00, 0x04, 0x00, 0x05};
  EXPECT_TRUE(is_hdr_vivid_t35(ok.data(), ok.size()));
  for (int i = 0; i < 5; ++i) {
    Bytes bad = ok;
    bad[static_cast<size_t>(i)] ^= 0x01;
    EXPECT_FALSE(is_hdr_vivid_t35(bad.data(), bad.size())) << i;
  }
  EXPECT_FALSE(is_hdr_vivid_t35(ok.data(), 4));
}

// Arbitrary bytes: every unit and payload found lies inside the buffer (ASan builds check each read).
TEST(SeiAccessUnit, ArbitraryBytesStayInBounds) {
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 24;
  };
  for (int round = 0; round < 3000; ++round) {
    Bytes data(next() % 200);
    for (uint8_t& b : data) {
      const uint32_t r = next();
      b = r < 96    ? 0
          : r < 128 ? (r & 3)
          : r < 150 ? 0x4E
                    : static_cast<uint8_t>(next());  // start codes and SEI headers
    }
    for (const NalSpan& u : split_annex_b(data.data(), data.size())) ASSERT_LE(u.offset + u.size, data.size());
    for (int length_size : {0, 1, 2, 4}) {
      const NalFraming framing{length_size == 0, length_size == 0 ? 4 : length_size};
      for (VideoCodec codec : {VideoCodec::HEVC, VideoCodec::H264}) {
        const AccessUnitSei au = read_access_unit_sei(codec, framing, data.data(), data.size());
        size_t total = 0;
        for (const SeiMessage& m : au.static_metadata) total += m.payload.size();
        for (const SeiMessage& m : au.hdr_vivid) {
          total += m.payload.size();
          EXPECT_TRUE(is_hdr_vivid_t35(m.payload.data(), m.payload.size()));
        }
        ASSERT_LE(total, data.size());
      }
    }
  }
}
