// Key material provisioning: set by the host through wSetAesKeyMaterial, or read from the file
// named by YAWCORE_KEY_FILE. Error texts never contain key bytes.
#include <yawcore/yawcore.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"

namespace yawcore {
namespace {

// Meaningful only while g_material_set is true; load_key_material then never looks at the key
// file.
KeyMaterial g_material;
bool g_material_set = false;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes exactly n bytes of hex digits (no separators).
bool decode_hex(const std::string& text, uint8_t* out, size_t n) {
  // Checking the length first keeps the digit reads below in range: n = 14 needs exactly 28
  // characters.
  if (text.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // The first digit is the high half: "3f" gives 3 << 4 | 15 = 63. Bytes decoded before a bad
    // digit stay in out, so the caller has to discard them.
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Accepts the three names in any order, each exactly once, and decodes straight into out. The
// first error ends the loop and its text is kept; any error after the file is open also wipes out,
// so no partly read keys are left.
bool parse_key_file(const char* path, KeyMaterial* out, std::string* error) {
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) {
    *error = "cannot open the key file named by YAWCORE_KEY_FILE";
    return false;
  }
  struct Field {
    const char* name;
    uint8_t* dst;
    size_t len;
    bool seen;
  } fields[] = {{"packet_key", out->packet_key, kPacketKeyLen, false},
                {"result_key", out->result_key, kResultKeyLen, false},
                {"iv", out->iv, kIvLen, false}};
  bool ok = true;
  std::string line;
  int line_no = 0;
  // c is declared outside the inner read so that it still tells, after the line is handled,
  // whether a newline or the end of the file stopped it.
  for (int c = 0; ok;) {
    line.clear();
    while ((c = std::fgetc(f)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    // Nothing read before the end means the file is empty or ended with a newline. A last line
    // without a newline goes on to be parsed, and the check at the bottom then leaves the loop.
    if (c == EOF && line.empty()) break;
    ++line_no;
    const std::string t = trim(line);
    if (!t.empty() && t[0] != '#') {
      const size_t eq = t.find('=');
      // Without an equals sign the whole text becomes the name, and the line is refused below even
      // if that name is known.
      const std::string name = eq == std::string::npos ? t : trim(t.substr(0, eq));
      Field* field = nullptr;
      for (Field& fd : fields)
        if (name == fd.name) field = &fd;
      if (eq == std::string::npos || field == nullptr) {
        *error = "key file line " + std::to_string(line_no) + ": expected packet_key=, result_key= or iv=";
        ok = false;
      } else if (field->seen) {
        *error = "key file line " + std::to_string(line_no) + ": " + field->name + " given twice";
        ok = false;
      } else if (!decode_hex(trim(t.substr(eq + 1)), field->dst, field->len)) {
        *error = "key file line " + std::to_string(line_no) + ": " + field->name + " must be " +
                 std::to_string(field->len) + " bytes as " + std::to_string(2 * field->len) + " hex digits";
        ok = false;
      } else {
        field->seen = true;
      }
    }
    secure_wipe(&line[0], line.size());
    if (c == EOF) break;
  }
  std::fclose(f);
  for (const Field& fd : fields) {
    // Testing ok keeps an earlier error text, and limits the report to the first missing name when
    // several are absent.
    if (ok && !fd.seen) {
      *error = std::string("key file has no ") + fd.name + " line";
      ok = false;
    }
  }
  if (!ok) secure_wipe(out, sizeof *out);
  return ok;
}

}  // namespace

bool load_key_material(KeyMaterial* out, std::string* error) {
  if (g_material_set) {
    *out = g_material;
    return true;
  }
  const char* path = std::getenv("YAWCORE_KEY_FILE");
  if (path == nullptr || *path == '\0') {
    *error = "no AES key material provisioned (call wSetAesKeyMaterial or set YAWCORE_KEY_FILE)";
    return false;
  }
  return parse_key_file(path, out, error);
}

}  // namespace yawcore

// Three null pointers clear the material, whatever the lengths. Otherwise all three must come with
// their exact lengths, or -1 is returned and the earlier material stays, because the checks
// precede the copies. New material reaches the key slots at the next wInitTflite.
extern "C" int wSetAesKeyMaterial(const unsigned char* packet_key, int packet_key_len, const unsigned char* result_key,
                                  int result_key_len, const unsigned char* iv, int iv_len) {
  using namespace yawcore;
  if (packet_key == nullptr && result_key == nullptr && iv == nullptr) {
    secure_wipe(&g_material, sizeof g_material);
    g_material_set = false;
    return 0;
  }
  if (packet_key == nullptr || result_key == nullptr || iv == nullptr || packet_key_len != kPacketKeyLen ||
      result_key_len != kResultKeyLen || iv_len != kIvLen)
    return -1;
  std::memcpy(g_material.packet_key, packet_key, kPacketKeyLen);
  std::memcpy(g_material.result_key, result_key, kResultKeyLen);
  std::memcpy(g_material.iv, iv, kIvLen);
  g_material_set = true;
  return 0;
}
