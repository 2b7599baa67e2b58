// The embedded model's outputs on fixed windows equal, bit for bit, the ones stored in
// heading_windows.txt: the same file on every processor and compiler, so any platform whose
// arithmetic differs (a libm call, a fused multiply-add, extended precision) fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <yawcore/yawcore.h>

namespace {

struct Window {
  int line = 0;
  float x[45] = {};  // the predictor hands over 15 rows; the model reads the first 10
  uint32_t expected[3] = {};
};

float float_of(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

uint32_t bits_of(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Distance in representable floats between two finite floats.
int64_t ulps_apart(uint32_t a, uint32_t b) {
  auto ordered = [](uint32_t u) {
    return (u & 0x80000000u) ? -static_cast<int64_t>(u & 0x7FFFFFFFu) : static_cast<int64_t>(u);
  };
  const int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

bool parse_hex(const std::string& word, uint32_t* out) {
  if (word.size() != 8 || word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  *out = static_cast<uint32_t>(std::stoul(word, nullptr, 16));
  return true;
}

// Reads the file; a malformed line fails the test naming it.
std::vector<Window> read_windows(const char* path) {
  std::vector<Window> out;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string word;
    Window w;
    w.line = number;
    bool ok = true;
    for (int i = 0; i < 30 && ok; ++i) {
      uint32_t u = 0;
      ok = (words >> word) && parse_hex(word, &u);
      w.x[i] = float_of(u);
    }
    ok = ok && (words >> word) && word == "=";
    for (int o = 0; o < 3 && ok; ++o) ok = (words >> word) && parse_hex(word, &w.expected[o]);
    ok = ok && !(words >> word);
    EXPECT_TRUE(ok) << path << ":" << number << ": expected 30 hex floats, '=', 3 hex floats";
    if (ok) out.push_back(w);
  }
  return out;
}

TEST(YawcoreModelBits, OutputsEqualTheStoredBits) {
  const std::vector<Window> windows = read_windows(YAWCORE_WINDOWS_FILE);
  ASSERT_GE(windows.size(), 100u) << "too few windows in " << YAWCORE_WINDOWS_FILE;
  nRelease();
  ASSERT_EQ(nCreate(0), 1);
  int differing = 0;
  int64_t worst = 0;
  for (const Window& w : windows) {
    Window copy = w;  // nCopyToInput takes a non-const pointer
    nCopyToInput(copy.x, 0, 0);
    ASSERT_EQ(nInvokeModel(), 0) << "line " << w.line;
    const float* y = nGetOutputTensor();
    ASSERT_NE(y, nullptr);
    for (int o = 0; o < 3; ++o) {
      const uint32_t got = bits_of(y[o]);
      if (got == w.expected[o]) continue;
      ++differing;
      const int64_t d = ulps_apart(got, w.expected[o]);
      if (d > worst) worst = d;
      if (differing <= 10)
        ADD_FAILURE() << "line " << w.line << " output " << o << ": got " << std::hex << got << " (" << y[o]
                      << "), stored " << w.expected[o] << " (" << float_of(w.expected[o]) << "), " << std::dec << d
                      << " ulp apart";
    }
  }
  EXPECT_EQ(differing, 0) << "outputs differ from the stored bits by up to " << worst << " ulp";
  nRelease();
}

}  // namespace
