// GRFString: the framework's byte-string value type (shader sources, uniform
// names, class paths, map keys). Ordered byte-wise; a proper prefix sorts first.
#ifndef GRF_GRFSTRING_H
#define GRF_GRFSTRING_H

#include <string>

namespace GRF {

class GRFString {
 public:
  GRFString() = default;
  GRFString(const char* s) : s_(s ? s : "") {}  // NOLINT: implicit by design, like a literal
  GRFString(const std::string& s) : s_(s) {}    // NOLINT
  GRFString(const GRFString&) = default;
  GRFString(GRFString&&) noexcept = default;
  GRFString& operator=(const GRFString&) = default;
  GRFString& operator=(GRFString&&) noexcept = default;

  GRFString operator+(const GRFString& o) const { return GRFString(s_ + o.s_); }
  bool operator<(const GRFString& o) const { return s_ < o.s_; }  // std::string compares bytes as unsigned char
  bool operator>(const GRFString& o) const { return o < *this; }
  bool operator==(const GRFString& o) const { return s_ == o.s_; }
  bool operator!=(const GRFString& o) const { return !(*this == o); }

  const char* c_str() const { return s_.c_str(); }
  size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  const std::string& str() const { return s_; }

  // "%f" text of the value: 0.5 -> "0.500000".
  static GRFString number(float v);

 private:
  std::string s_;
};

}  // namespace GRF

#endif
