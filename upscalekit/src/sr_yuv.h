// The kit's exported copies of libyuv routines (prefix SR_). Same arguments and results as the
// libyuv functions they call: strides in bytes, sizes in pixels, 0 on success, -1 on bad
// arguments (null planes or non-positive sizes).
#ifndef NK_SRKIT_SR_YUV_H
#define NK_SRKIT_SR_YUV_H

#include <stdint.h>

#define SR_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

SR_API void SR_CopyPlane(const uint8_t* src_y, int src_stride_y, uint8_t* dst_y, int dst_stride_y, int width,
                         int height);
// Interleaved UV (width x height pairs) into separate U and V planes, and back.
SR_API void SR_SplitUVPlane(const uint8_t* src_uv, int src_stride_uv, uint8_t* dst_u, int dst_stride_u, uint8_t* dst_v,
                            int dst_stride_v, int width, int height);
SR_API void SR_MergeUVPlane(const uint8_t* src_u, int src_stride_u, const uint8_t* src_v, int src_stride_v,
                            uint8_t* dst_uv, int dst_stride_uv, int width, int height);
SR_API int SR_I420ToNV12(const uint8_t* src_y, int src_stride_y, const uint8_t* src_u, int src_stride_u,
                         const uint8_t* src_v, int src_stride_v, uint8_t* dst_y, int dst_stride_y, uint8_t* dst_uv,
                         int dst_stride_uv, int width, int height);
SR_API int SR_NV12ToI420(const uint8_t* src_y, int src_stride_y, const uint8_t* src_uv, int src_stride_uv,
                         uint8_t* dst_y, int dst_stride_y, uint8_t* dst_u, int dst_stride_u, uint8_t* dst_v,
                         int dst_stride_v, int width, int height);
// 4-byte pixels to 3-byte pixels keeping bytes 0, 1, 2 in order (R, G, B of a GL RGBA read-back).
SR_API int SR_ARGBToRGB24(const uint8_t* src_argb, int src_stride_argb, uint8_t* dst_rgb24, int dst_stride_rgb24,
                          int width, int height);

#ifdef __cplusplus
}
#endif

#endif
