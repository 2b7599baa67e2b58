// StaticMetadata: the two static HDR records of a stream, parsed from the raw
// SEI payloads (mastering display colour volume, type 137; content light level,
// type 144). A failed parse leaves its record as it was.
#ifndef NK_HDRKIT_STATICMETADATA_H
#define NK_HDRKIT_STATICMETADATA_H

#include <cstddef>
#include <cstdint>

namespace nk_hdrkit {

// SEI payload types of the two records (ITU-T H.265 Annex D).
constexpr int kSeiMasteringDisplayColourVolume = 137;
constexpr int kSeiContentLightLevel = 144;
// SEI payload type of ITU-T T.35 user data, which carries HDR Vivid metadata.
constexpr int kSeiUserDataRegisteredItuTT35 = 4;

struct MasteringColorVolume {
  uint16_t display_primaries[6];             // x0, y0, x1, y1, x2, y2 as coded (0.00002 units)
  uint16_t white_point[2];                   // x, y as coded
  uint32_t max_display_mastering_luminance;  // whole cd/m2 (coded value / 10000, truncated)
  uint32_t min_display_mastering_luminance;  // as coded, 0.0001 cd/m2
};

struct ContentLightLevel {
  uint16_t max_content_light_level;      // MaxCLL, cd/m2
  uint16_t max_pic_average_light_level;  // MaxFALL, cd/m2
};

class StaticMetadata {
 public:
  StaticMetadata();

  // 0, or -1 when the payload is shorter than 24 bytes.
  int parse_color_volume(const unsigned char* data, size_t len);
  // 0, or -1 when the payload is shorter than 4 bytes.
  int parse_content_level(const unsigned char* data, size_t len);

  MasteringColorVolume get_color_volume() const { return color_volume_; }
  ContentLightLevel get_content_level() const { return content_level_; }

 private:
  MasteringColorVolume color_volume_;
  ContentLightLevel content_level_;
};

}  // namespace nk_hdrkit

#endif
