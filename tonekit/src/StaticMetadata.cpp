/*
 * Unpacks two fixed-size static HDR records, the mastering colour volume and the content light
 * levels, from raw bytes into member structs. Each parser checks the length first; on short or
 * null input it logs, returns -1 and leaves the stored record as it was. The constructor zeroes
 * both records, so one that was never parsed reads as zeros.
 */
#include <tonekit/StaticMetadata.h>

#include <grf/GRFLog.h>

#include <cstring>

#include "BitStream.h"

namespace nk_hdrkit {

StaticMetadata::StaticMetadata() {
  std::memset(&color_volume_, 0, sizeof(color_volume_));
  std::memset(&content_level_, 0, sizeof(content_level_));
}

int StaticMetadata::parse_color_volume(const unsigned char* data, size_t len) {
  BitStream bs(data, len);
  if (data == nullptr || len < 24) {  // fewer than 192 bits
    GRF_LOG("Error: color volume static data len too short!\n");
    return -1;
  }
  MasteringColorVolume v;
  for (auto& p : v.display_primaries) p = static_cast<uint16_t>(bs.bs_read_u(16));
  for (auto& w : v.white_point) w = static_cast<uint16_t>(bs.bs_read_u(16));
  // The integer division drops any fraction: 10000000 becomes 1000 and 9999 becomes 0. The minimum
  // below stays in the coded unit, so the two fields have different scales.
  v.max_display_mastering_luminance = bs.bs_read_u(32) / 10000u;
  v.min_display_mastering_luminance = bs.bs_read_u(32);
  color_volume_ = v;
  GRF_LOG("Master display lum max is %d, min is %d\n", static_cast<int>(v.max_display_mastering_luminance),
          static_cast<int>(v.min_display_mastering_luminance));
  return 0;
}

int StaticMetadata::parse_content_level(const unsigned char* data, size_t len) {
  BitStream bs(data, len);
  if (data == nullptr || len < 4) {  // fewer than 32 bits
    GRF_LOG("Error: content light level static data len too short!\n");
    return -1;
  }
  content_level_.max_content_light_level = static_cast<uint16_t>(bs.bs_read_u(16));
  content_level_.max_pic_average_light_level = static_cast<uint16_t>(bs.bs_read_u(16));
  GRF_LOG("MaxCLL is %d, MaxFALL is %d\n", content_level_.max_content_light_level,
          content_level_.max_pic_average_light_level);
  return 0;
}

}  // namespace nk_hdrkit
