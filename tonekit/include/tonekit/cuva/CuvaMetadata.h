// CuvaMetadata: parser of the HDR Vivid dynamic metadata carried in an ITU-T
// T.35 user data SEI payload (country code 0x26, provider code 0x0004).
#ifndef NK_HDRKIT_CUVAMETADATA_H
#define NK_HDRKIT_CUVAMETADATA_H

#include <cstddef>
#include <cstdint>

namespace nk_hdrkit {

// One syntax element per field, right-aligned. PQ codes are 12-bit (0..4095).
struct CuvaHDRVividMetadata {
  uint32_t system_start_code;
  uint32_t minimum_maxrgb_pq;
  uint32_t average_maxrgb_pq;
  uint32_t variance_maxrgb_pq;
  uint32_t maximum_maxrgb_pq;
  uint32_t tone_mapping_enable_mode_flag;
  uint32_t tone_mapping_param_num;  // coded value + 1 (1 or 2)
  uint32_t targeted_system_display_maximum_luminance_pq[2];
  uint32_t base_enable_flag[2];
  uint32_t base_param_m_p[2];  // p = 10 * code / 16383
  uint32_t base_param_m_m[2];  // m = code / 10
  uint32_t base_param_m_a[2];  // a = code / 1023
  uint32_t base_param_m_b[2];  // b = code / 4092
  uint32_t base_param_m_n[2];  // n = code / 10
  uint32_t base_param_k1[2];
  uint32_t base_param_k2[2];
  uint32_t base_param_k3[2];  // 2 selects the normalised maximum maxRGB
  uint32_t base_param_delta_enable_mode[2];
  uint32_t base_param_enable_delta[2];  // strength = code / 127
  uint32_t three_spline_enable_flag[2];
  uint32_t three_spline_num[2];  // coded value + 1
  uint32_t three_spline_th_mode[2][4];
  uint32_t three_spline_th_enable_mb[2][4];  // coded only for modes 0 and 2
  uint32_t three_spline_th[2][4][3];         // threshold (12 bits), delta 1, delta 2 (10 bits each)
  uint32_t three_spline_strength[2][4];
  uint32_t color_saturation_mapping_flag;
  uint32_t color_saturation_num;  // 0..7
  uint32_t color_saturation_gain[8];
};

class CuvaMetadata {
 public:
  CuvaMetadata();

  // 0, or -1 when the payload is shorter than 2 bytes or the country or provider code is wrong.
  // Elements the payload does not carry keep their previous values.
  int parse_metadata_from_sei(const unsigned char* data, size_t len);
  CuvaHDRVividMetadata get_hdrvivid_metadata() const { return metadata_; }

 private:
  CuvaHDRVividMetadata metadata_;
};

}  // namespace nk_hdrkit

#endif
