/*
 * Forwards each exported call to the libyuv routine of the same name once its pointers are
 * non-null and its size is positive. The plane copies, splits and merges return nothing, so a
 * refused call leaves the destination untouched without a sign; the format conversions report it
 * as -1. Strides are passed on unchecked, and no state is kept between calls.
 */
#include "sr_yuv.h"

#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

namespace {
// libyuv takes a negative height as a request to flip the picture vertically. Refusing it here
// means callers of the kit cannot ask for a flip that way.
bool bad_size(int width, int height) { return width <= 0 || height <= 0; }
}  // namespace

extern "C" {

void SR_CopyPlane(const uint8_t* src_y, int src_stride_y, uint8_t* dst_y, int dst_stride_y, int width, int height) {
  if (!src_y || !dst_y || bad_size(width, height)) return;
  libyuv::CopyPlane(src_y, src_stride_y, dst_y, dst_stride_y, width, height);
}

void SR_SplitUVPlane(const uint8_t* src_uv, int src_stride_uv, uint8_t* dst_u, int dst_stride_u, uint8_t* dst_v,
                     int dst_stride_v, int width, int height) {
  // Width counts UV pairs, so a source row holds 2 * width bytes; the chroma of a 640x360 4:2:0
  // frame is passed as 320x180.
  if (!src_uv || !dst_u || !dst_v || bad_size(width, height)) return;
  libyuv::SplitUVPlane(src_uv, src_stride_uv, dst_u, dst_stride_u, dst_v, dst_stride_v, width, height);
}

void SR_MergeUVPlane(const uint8_t* src_u, int src_stride_u, const uint8_t* src_v, int src_stride_v, uint8_t* dst_uv,
                     int dst_stride_uv, int width, int height) {
  if (!src_u || !src_v || !dst_uv || bad_size(width, height)) return;
  libyuv::MergeUVPlane(src_u, src_stride_u, src_v, src_stride_v, dst_uv, dst_stride_uv, width, height);
}

int SR_I420ToNV12(const uint8_t* src_y, int src_stride_y, const uint8_t* src_u, int src_stride_u, const uint8_t* src_v,
                  int src_stride_v, uint8_t* dst_y, int dst_stride_y, uint8_t* dst_uv, int dst_stride_uv, int width,
                  int height) {
  // Width and height are those of the luma plane. libyuv rounds the chroma size up, so a 5x3 frame
  // needs 3x2 chroma samples.
  if (!src_y || !src_u || !src_v || !dst_y || !dst_uv || bad_size(width, height)) return -1;
  return libyuv::I420ToNV12(src_y, src_stride_y, src_u, src_stride_u, src_v, src_stride_v, dst_y, dst_stride_y, dst_uv,
                            dst_stride_uv, width, height);
}

int SR_NV12ToI420(const uint8_t* src_y, int src_stride_y, const uint8_t* src_uv, int src_stride_uv, uint8_t* dst_y,
                  int dst_stride_y, uint8_t* dst_u, int dst_stride_u, uint8_t* dst_v, int dst_stride_v, int width,
                  int height) {
  if (!src_y || !src_uv || !dst_y || !dst_u || !dst_v || bad_size(width, height)) return -1;
  return libyuv::NV12ToI420(src_y, src_stride_y, src_uv, src_stride_uv, dst_y, dst_stride_y, dst_u, dst_stride_u, dst_v,
                            dst_stride_v, width, height);
}

int SR_ARGBToRGB24(const uint8_t* src_argb, int src_stride_argb, uint8_t* dst_rgb24, int dst_stride_rgb24, int width,
                   int height) {
  if (!src_argb || !dst_rgb24 || bad_size(width, height)) return -1;
  return libyuv::ARGBToRGB24(src_argb, src_stride_argb, dst_rgb24, dst_stride_rgb24, width, height);
}

}  // extern "C"
