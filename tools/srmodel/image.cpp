/*
 * Decodes a JPEG file to packed 8-bit RGB, reduces such pixels to a float luma plane, and shrinks
 * a plane by a whole factor. The steps chain through their outputs: the decoded size and buffer
 * fit the luma step, whose plane feeds the downscale. They share no state, and a libjpeg error
 * ends the decode with false instead of ending the process.
 */
#include "image.h"

#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>

namespace srmodel {

namespace {

// mgr must stay the first member: the error handler gets a pointer to it and casts that back to
// the whole struct to reach jump.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg requires error_exit not to return, hence the jump. The message is formatted first, while
// cinfo is still intact.
void OnJpegError(j_common_ptr cinfo) {
  char message[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, message);
  std::fprintf(stderr, "jpeg: %s\n", message);
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

}  // namespace

// On false the outputs may already be changed, since the size and buffer are set before the
// scanlines are read.
bool LoadJpegRgb(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgb) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return false;
  }
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  // Set between reading the header, which fills in defaults, and starting decompression, which
  // fixes the output format.
  cinfo.out_color_space = JCS_RGB;
  cinfo.dct_method = JDCT_ISLOW;  // exact integer IDCT: the same pixels everywhere
  jpeg_start_decompress(&cinfo);
  *w = static_cast<int>(cinfo.output_width);
  *h = static_cast<int>(cinfo.output_height);
  rgb->assign(static_cast<size_t>(*w) * *h * 3, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = rgb->data() + static_cast<size_t>(cinfo.output_scanline) * *w * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  return true;
}

Plane Luma(const uint8_t* rgb, int w, int h) {
  Plane p;
  p.w = w;
  p.h = h;
  p.v.resize(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < p.v.size(); ++i) {
    const float y = 0.299f * rgb[3 * i] + 0.587f * rgb[3 * i + 1] + 0.114f * rgb[3 * i + 2];
    p.v[i] = y / 255.0f;
  }
  return p;
}

// Sides round down, so leftover columns and rows are dropped: 10 x 7 with s = 4 gives 2 x 1. s
// must not be zero.
Plane AreaDown(const Plane& p, int s) {
  Plane d;
  d.w = p.w / s;
  d.h = p.h / s;
  d.v.resize(static_cast<size_t>(d.w) * d.h);
  const float inv = 1.0f / static_cast<float>(s * s);
  for (int y = 0; y < d.h; ++y) {
    for (int x = 0; x < d.w; ++x) {
      float sum = 0.0f;
      for (int j = 0; j < s; ++j) {
        for (int i = 0; i < s; ++i) sum += p.at(x * s + i, y * s + j);
      }
      d.v[static_cast<size_t>(y) * d.w + x] = sum * inv;
    }
  }
  return d;
}

}  // namespace srmodel
