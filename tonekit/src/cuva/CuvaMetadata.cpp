/*
 * Reads an HDR Vivid SEI payload bit by bit into the stored metadata record. The header codes are
 * checked first, and a mismatch returns -1 before the record is touched. After that the fields
 * follow in stream order, and flags decide which groups are present, so leaving out or moving a
 * single read shifts every later field.
 */
#include <tonekit/cuva/CuvaMetadata.h>

#include <grf/GRFLog.h>

#include <cstring>

#include "BitStream.h"

namespace nk_hdrkit {

// With all flags zero, a record that was never parsed shows no parameter sets, splines or
// saturation gains.
CuvaMetadata::CuvaMetadata() { std::memset(&metadata_, 0, sizeof(metadata_)); }

int CuvaMetadata::parse_metadata_from_sei(const unsigned char* data, size_t len) {
  BitStream bs(data, data ? len : 0);
  if (len < 2 || data == nullptr) {  // get_left_bit() <= 9
    GRF_LOG("SEI too short!\n");
    return -1;
  }
  if (bs.bs_read_u8() != 0x26) {
    GRF_LOG("SEI country code error!\n");
    return -1;
  }
  if (bs.bs_read_u(16) != 0x0004) {
    GRF_LOG("SEI provider code error!\n");
    return -1;
  }
  // The value is not used, but the read must stay to move past its 16 bits.
  bs.bs_read_u(16);  // terminal provider oriented code

  CuvaHDRVividMetadata& m = metadata_;
  m.system_start_code = bs.bs_read_u8();
  m.minimum_maxrgb_pq = bs.bs_read_u(12);
  m.average_maxrgb_pq = bs.bs_read_u(12);
  m.variance_maxrgb_pq = bs.bs_read_u(12);
  m.maximum_maxrgb_pq = bs.bs_read_u(12);
  m.tone_mapping_enable_mode_flag = bs.bs_read_u1();
  if (m.tone_mapping_enable_mode_flag) {
    // One bit plus one gives 1 or 2 sets, so i stays at 0 or 1.
    m.tone_mapping_param_num = bs.bs_read_u1() + 1;
    for (uint32_t i = 0; i < m.tone_mapping_param_num; ++i) {
      m.targeted_system_display_maximum_luminance_pq[i] = bs.bs_read_u(12);
      m.base_enable_flag[i] = bs.bs_read_u1();
      if (m.base_enable_flag[i]) {
        m.base_param_m_p[i] = bs.bs_read_u(14);
        m.base_param_m_m[i] = bs.bs_read_u(6);
        m.base_param_m_a[i] = bs.bs_read_u(10);
        m.base_param_m_b[i] = bs.bs_read_u(10);
        m.base_param_m_n[i] = bs.bs_read_u(6);
        m.base_param_k1[i] = bs.bs_read_u(2);
        m.base_param_k2[i] = bs.bs_read_u(2);
        m.base_param_k3[i] = bs.bs_read_u(4);
        m.base_param_delta_enable_mode[i] = bs.bs_read_u(3);
        m.base_param_enable_delta[i] = bs.bs_read_u(7);
      }
      m.three_spline_enable_flag[i] = bs.bs_read_u1();
      if (m.three_spline_enable_flag[i]) {
        m.three_spline_num[i] = bs.bs_read_u1() + 1;
        for (uint32_t j = 0; j < m.three_spline_num[i]; ++j) {
          m.three_spline_th_mode[i][j] = bs.bs_read_u(2);
          // Only modes 0 and 2 carry this extra byte. Reading it for modes 1 or 3 would take 8
          // bits of the threshold that follows.
          if (m.three_spline_th_mode[i][j] == 0 || m.three_spline_th_mode[i][j] == 2)
            m.three_spline_th_enable_mb[i][j] = bs.bs_read_u8();
          m.three_spline_th[i][j][0] = bs.bs_read_u(12);
          m.three_spline_th[i][j][1] = bs.bs_read_u(10);
          m.three_spline_th[i][j][2] = bs.bs_read_u(10);
          m.three_spline_strength[i][j] = bs.bs_read_u8();
        }
      }
    }
  }
  m.color_saturation_mapping_flag = bs.bs_read_u1();
  if (m.color_saturation_mapping_flag) {
    m.color_saturation_num = bs.bs_read_u(3);
    for (uint32_t k = 0; k < m.color_saturation_num; ++k) m.color_saturation_gain[k] = bs.bs_read_u8();
  }
  return 0;
}

}  // namespace nk_hdrkit
