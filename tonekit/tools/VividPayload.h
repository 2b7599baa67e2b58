// Writes HDR Vivid SEI payloads bit by bit, field by field, in the
// order the parser reads them, so that test cases and demo payloads read like the syntax.
#ifndef NK_HDRKIT_TOOLS_VIVIDPAYLOAD_H
#define NK_HDRKIT_TOOLS_VIVIDPAYLOAD_H

#include <cstdint>
#include <vector>

namespace nk_hdrkit_tools {

class BitWriter {
 public:
  BitWriter& put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (nbits_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80u >> (nbits_ % 8));
      ++nbits_;
    }
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  int bit_count() const { return nbits_; }

 private:
  std::vector<uint8_t> bytes_;
  int nbits_ = 0;
};

struct VividSegment {
  uint32_t th_mode = 0;
  uint32_t th_enable_mb = 0;  // written only for modes 0 and 2
  uint32_t th = 0, delta1 = 0, delta2 = 0;
  uint32_t strength = 0;
};

struct VividBase {
  uint32_t p = 0, m = 0, a = 0, b = 0, n = 0, k1 = 0, k2 = 0, k3 = 0;
  uint32_t delta_mode = 0, delta = 0;
};

struct VividSet {
  uint32_t target_pq = 0;
  bool base_enable = false;
  VividBase base;
  bool spline_enable = false;
  std::vector<VividSegment> segments;  // 1 or 2 when spline_enable
};

struct VividPayload {
  uint32_t country = 0x26, provider = 0x0004, oriented = 0x0005;
  uint32_t start_code = 1;
  uint32_t min_pq = 0, avg_pq = 0, var_pq = 0, max_pq = 0;
  bool tone_mapping = false;
  std::vector<VividSet> sets;  // 1 or 2 when tone_mapping
  bool saturation = false;
  std::vector<uint32_t> gains;  // 0..7 when saturation

  std::vector<uint8_t> build() const {
    BitWriter w;
    w.put(country, 8).put(provider, 16).put(oriented, 16).put(start_code, 8);
    w.put(min_pq, 12).put(avg_pq, 12).put(var_pq, 12).put(max_pq, 12);
    w.put(tone_mapping ? 1 : 0, 1);
    if (tone_mapping) {
      w.put(static_cast<uint32_t>(sets.size()) - 1, 1);
      for (const VividSet& s : sets) {
        w.put(s.target_pq, 12).put(s.base_enable ? 1 : 0, 1);
        if (s.base_enable) {
          const VividBase& b = s.base;
          w.put(b.p, 14).put(b.m, 6).put(b.a, 10).put(b.b, 10).put(b.n, 6);
          w.put(b.k1, 2).put(b.k2, 2).put(b.k3, 4).put(b.delta_mode, 3).put(b.delta, 7);
        }
        w.put(s.spline_enable ? 1 : 0, 1);
        if (s.spline_enable) {
          w.put(static_cast<uint32_t>(s.segments.size()) - 1, 1);
          for (const VividSegment& g : s.segments) {
            w.put(g.th_mode, 2);
            if (g.th_mode == 0 || g.th_mode == 2) w.put(g.th_enable_mb, 8);
            w.put(g.th, 12).put(g.delta1, 10).put(g.delta2, 10).put(g.strength, 8);
          }
        }
      }
    }
    w.put(saturation ? 1 : 0, 1);
    if (saturation) {
      w.put(static_cast<uint32_t>(gains.size()), 3);
      for (uint32_t g : gains) w.put(g, 8);
    }
    return w.bytes();
  }
};

// One set with the base curve, both spline segments and saturation gains: every part of the
// curve and of the saturation correction in one payload (600 cd/m2 target).
inline VividPayload rich_vivid_payload() {
  VividPayload p;
  p.min_pq = 10, p.avg_pq = 1800, p.var_pq = 400, p.max_pq = 3600;
  p.tone_mapping = true;
  VividSet s;
  s.target_pq = 2900;
  s.base_enable = true;
  s.base = VividBase{9000, 24, 900, 20, 10, 1, 1, 1, 0, 40};
  s.spline_enable = true;
  s.segments = {VividSegment{0, 0xF5, 300, 250, 250, 140}, VividSegment{1, 0, 2600, 200, 200, 100}};
  p.sets = {s};
  p.saturation = true;
  p.gains = {140, 0x81};
  return p;
}

}  // namespace nk_hdrkit_tools

#endif
