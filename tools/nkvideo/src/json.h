// A small JSON object writer for probe's one-object-per-line output.
#ifndef NK_TOOLS_NKVIDEO_JSON_H
#define NK_TOOLS_NKVIDEO_JSON_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace nkvideo {

// Appends JSON text straight to one string as the calls arrive, with no tree in between. A single
// flag places the commas: opening a container sets it, so the first member gets none, and closing
// one clears it, so the next sibling does. Thus an object with a = 1 and b = 2 comes out as
// {"a":1,"b":2}. Callers pair each begin with its end, and pass a key inside objects and a null
// key for array elements.
class Json {
 public:
  Json& begin_object(const char* key = nullptr) {
    sep(key);
    out_ += '{';
    first_ = true;
    return *this;
  }
  Json& end_object() {
    out_ += '}';
    first_ = false;
    return *this;
  }
  Json& begin_array(const char* key) {
    sep(key);
    out_ += '[';
    first_ = true;
    return *this;
  }
  Json& end_array() {
    out_ += ']';
    first_ = false;
    return *this;
  }
  Json& value(const char* key, long long v) {
    sep(key);
    out_ += std::to_string(v);
    return *this;
  }
  Json& value(const char* key, int v) { return value(key, static_cast<long long>(v)); }
  Json& value(const char* key, unsigned v) { return value(key, static_cast<long long>(v)); }
  Json& value(const char* key, long v) { return value(key, static_cast<long long>(v)); }
  Json& value(const char* key, unsigned long v) { return value(key, static_cast<long long>(v)); }
  Json& value(const char* key, bool v) {
    sep(key);
    out_ += v ? "true" : "false";
    return *this;
  }
  // Shortest text that reads back as the same double; null when not finite.
  Json& value(const char* key, double v) {
    sep(key);
    // JSON has no spelling for NaN or infinity.
    if (!std::isfinite(v)) {
      out_ += "null";
      return *this;
    }
    char buf[40];
    // 0.1 already reads back at 6 digits and prints as 0.1, while 1/3 needs 16; 17 significant
    // digits are enough for any double.
    for (int precision = 6; precision <= 17; ++precision) {
      std::snprintf(buf, sizeof(buf), "%.*g", precision, v);
      if (std::strtod(buf, nullptr) == v) break;
    }
    out_ += buf;
    return *this;
  }
  Json& value(const char* key, const std::string& v) {
    sep(key);
    out_ += '"';
    for (char c : v) {
      // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and taken for control
      // characters; they pass through unchanged.
      const unsigned char u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += c;
      } else if (u < 0x20) {
        char esc[8];
        std::snprintf(esc, sizeof(esc), "\\u%04x", u);
        out_ += esc;
      } else {
        out_ += c;
      }
    }
    out_ += '"';
    return *this;
  }
  // Without this overload a string literal would convert to bool and print true.
  Json& value(const char* key, const char* v) { return v ? value(key, std::string(v)) : null(key); }
  Json& null(const char* key) {
    sep(key);
    out_ += "null";
    return *this;
  }
  const std::string& str() const { return out_; }

 private:
  // The key is written unescaped, unlike string values, so it must not contain quotes, backslashes
  // or control characters.
  void sep(const char* key) {
    if (!first_) out_ += ',';
    first_ = false;
    if (key) {
      out_ += '"';
      out_ += key;
      out_ += "\":";
    }
  }
  std::string out_;
  bool first_ = true;
};

}  // namespace nkvideo

#endif
