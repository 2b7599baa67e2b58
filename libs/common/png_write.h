// The PNG writer of the demo programs and tools (libpng).
#ifndef NK_TOOLS_PNG_WRITE_H
#define NK_TOOLS_PNG_WRITE_H

#include <cstdint>
#include <string>

namespace nkdemo {

// rgba: width * height * 4 bytes, rows from the top down. Returns false on any error.
bool write_png_rgba(const std::string& path, const uint8_t* rgba, int width, int height);
// rgb: width * height * 3 bytes, rows from the top down.
bool write_png_rgb(const std::string& path, const uint8_t* rgb, int width, int height);

}  // namespace nkdemo

#endif
