/*
 * Encodes tightly packed 8-bit RGB or RGBA rows as a PNG file through libpng. Both public
 * functions go through one shared writer and differ just in the channel count, which selects the
 * PNG colour type and the row stride.
 */
#include "png_write.h"

#include <png.h>

#include <cstdio>
#include <vector>

namespace nkdemo {

namespace {

bool write_png(const std::string& path, const uint8_t* pixels, int width, int height, int channels) {
  if (!pixels || width <= 0 || height <= 0) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports an error by longjmp, so a failure in a later call resumes here and returns
  // false; the partly written file stays on disk.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_const_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = pixels + static_cast<size_t>(y) * width * channels;
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk as late as the close, so its result decides success.
  return std::fclose(f) == 0;
}

}  // namespace

bool write_png_rgba(const std::string& path, const uint8_t* rgba, int width, int height) {
  return write_png(path, rgba, width, height, 4);
}

bool write_png_rgb(const std::string& path, const uint8_t* rgb, int width, int height) {
  return write_png(path, rgb, width, height, 3);
}

}  // namespace nkdemo
