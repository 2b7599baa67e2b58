// Minimal PNG writer for the demo programs (libpng).
#ifndef NK_TOOLS_PNG_WRITE_H
#define NK_TOOLS_PNG_WRITE_H

#include <cstdint>
#include <string>

namespace nkdemo {

// rgba: width * height * 4 bytes, rows from the top down. Returns false on any error.
bool write_png_rgba(const std::string& path, const uint8_t* rgba, int width, int height);

}  // namespace nkdemo

#endif
