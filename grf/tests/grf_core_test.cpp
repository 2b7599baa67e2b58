// GRFString, the matrices, the log line and GRF2DCrop: plain CPU code.
#include <grf/GRF2DCrop.h>
#include <grf/GRFLog.h>
#include <grf/GRFMagicData.h>
#include <grf/GRFMatrix.h>
#include <grf/GRFString.h>

#include <androidhost/log_capture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

using GRF::GRFString;
using GRF::Matrix;
using GRF::Matrix4x4;

// ---- GRFString ----

struct OrderCase {
  const char* a;
  const char* b;
  bool less;     // a < b
  bool greater;  // a > b
  bool equal;    // a == b
};

// A proper prefix sorts before the longer string, as "ab" before "ab ". The "\xff" row tells
// signed from unsigned comparison: as a signed char it would be -1 and sort before 'a' (97), as an
// unsigned byte it is 255 and sorts after.
TEST(GRFString, ByteWiseOrder) {
  const OrderCase cases[] = {
      {"abc", "abd", true, false, false},
      {"ab", "abc", true, false, false},
      {"b", "a", false, true, false},
      {"ab", "ab ", true, false, false},
      {"ab", "ab", false, false, true},
      {"", "a", true, false, false},
      {"\xff", "a", false, true, false},  // bytes compare unsigned
      {"input_texture", "input_texture2", true, false, false},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    GRFString a(c.a), b(c.b);
    EXPECT_EQ(a < b, c.less);
    EXPECT_EQ(a > b, c.greater);
    // Swapping the operands must mirror the result, so each row also checks the opposite
    // direction.
    EXPECT_EQ(b < a, c.greater);
    EXPECT_EQ(a == b, c.equal);
  }
}

TEST(GRFString, ValueSemanticsAndConcatenation) {
  GRFString a("head\n");
  GRFString b = a;
  // b started as a copy of a; appending to it must not reach a's text.
  b = b + GRFString(std::string("body"));
  EXPECT_STREQ(a.c_str(), "head\n");
  EXPECT_STREQ(b.c_str(), "head\nbody");
  EXPECT_STREQ(GRFString().c_str(), "");
  // The cast selects the const char* constructor, which must turn null into an empty string.
  EXPECT_STREQ(GRFString(static_cast<const char*>(nullptr)).c_str(), "");
  // As a map key the order is the byte order.
  std::map<GRFString, int> m{{"input_texture2", 2}, {"input_bg", 0}, {"input_texture", 1}};
  // The values are the expected ranks: 'b' sorts before 't', so "input_bg" is 0, then
  // "input_texture" precedes its own extension "input_texture2".
  int expect = 0;
  for (const auto& kv : m) EXPECT_EQ(kv.second, expect++);
}

// Two rows depend on float rounding. -0.0000004 rounds to zero but keeps its sign. The float
// nearest 123456.789 is 123456.7890625, a tie at six decimals that goes to the even digit and
// prints as .789062.
TEST(GRFString, NumberIsFixedWithSixDecimals) {
  const std::pair<float, const char*> cases[] = {
      {0.5f, "0.500000"},        {-2.0f, "-2.000000"},       {1920.0f, "1920.000000"},       {0.0f, "0.000000"},
      {1.0f / 3.0f, "0.333333"}, {-0.0000004f, "-0.000000"}, {123456.789f, "123456.789062"},
  };
  for (const auto& c : cases) EXPECT_STREQ(GRFString::number(c.first).c_str(), c.second) << c.first;
}

// ---- Matrices ----

void expect_identity_pattern(const Matrix<float>& m) {
  // Also valid for shapes that are not square: a 2x3 matrix has ones at (0,0) and (1,1) and zeros
  // elsewhere. An empty matrix passes without a comparison.
  for (int i = 0; i < m.rows(); ++i)
    for (int j = 0; j < m.cols(); ++j) EXPECT_EQ(m[i][j], i == j ? 1.0f : 0.0f) << i << "," << j;
}

// The length counts bytes, not elements: 2 * 3 floats of 4 bytes give 24. A shape with no rows has
// length 0 whatever its column count.
TEST(Matrix, NewShapeIsIdentityPatternAndLenIsBytes) {
  Matrix<float> m(2, 3);
  EXPECT_EQ(m.rows(), 2);
  EXPECT_EQ(m.cols(), 3);
  expect_identity_pattern(m);
  EXPECT_EQ(m.get_mat_len(), 24);
  EXPECT_EQ(Matrix4x4<float>().get_mat_len(), 64);
  EXPECT_EQ(GRF::Matrix3x3<float>().get_mat_len(), 36);
  expect_identity_pattern(Matrix4x4<float>());
  Matrix<float> empty(0, 5);
  EXPECT_EQ(empty.get_mat_len(), 0);
}

// Resizing to the current shape must keep edited elements, while a new shape starts again from the
// identity pattern.
TEST(Matrix, ResizeKeepsSameShapeResetsNewShape) {
  Matrix<float> m(3, 3);
  m[0][2] = 7.0f;
  m[1][1] = -4.0f;
  EXPECT_EQ(m.resize(3, 3), 0);
  EXPECT_EQ(m[0][2], 7.0f);
  EXPECT_EQ(m[1][1], -4.0f);
  EXPECT_EQ(m.resize(2, 4), 0);
  EXPECT_EQ(m.rows(), 2);
  EXPECT_EQ(m.cols(), 4);
  expect_identity_pattern(m);
  // Element (1,3) of a 2x4 matrix is flat index 7, which is (3,1) in the 4x2 shape below. Both
  // shapes hold 8 elements, so a value left over in reused storage would show up there.
  m[1][3] = 9.0f;
  EXPECT_EQ(m.resize(0, 0), 0);  // no storage
  EXPECT_EQ(m.get_mat_len(), 0);
  EXPECT_EQ(m.resize(4, 2), 0);
  expect_identity_pattern(m);
}

// Elements are written as 10 * row + column, so the flat copy 0, 1, 2, 10, 11, 12 shows directly
// that rows are laid out one after another.
TEST(Matrix, GetMatIsRowMajorAndAllocatesWhenNull) {
  Matrix<float> m(2, 3);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = static_cast<float>(10 * i + j);
  float buf[6];
  EXPECT_EQ(m.get_mat(buf), buf);
  const float expect[6] = {0, 1, 2, 10, 11, 12};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(buf[k], expect[k]);
  // With a null destination the method allocates the buffer itself; the caller owns it and
  // releases it with free, not delete.
  float* heap = m.get_mat(nullptr);
  ASSERT_NE(heap, nullptr);
  EXPECT_THAT(std::vector<float>(heap, heap + 6), ::testing::ElementsAreArray(expect));
  std::free(heap);
}

TEST(Matrix, CopyAndAssignCopyShapeAndElements) {
  Matrix<float> a(2, 3);
  a[0][1] = 5.0f;
  a[1][2] = 6.0f;
  Matrix<float> b(a);
  // Starts with another shape, so the assignment must replace the dimensions as well as the
  // elements.
  Matrix<float> c(4, 4);
  c = a;
  for (const Matrix<float>* m : {&b, &c}) {
    ASSERT_EQ(m->rows(), 2);
    ASSERT_EQ(m->cols(), 3);
    EXPECT_EQ((*m)[0][1], 5.0f);
    EXPECT_EQ((*m)[1][2], 6.0f);
    // Never written by the test: the 1 comes from the identity pattern and must be copied too.
    EXPECT_EQ((*m)[0][0], 1.0f);
  }
  a[0][1] = 0.0f;  // deep copies
  EXPECT_EQ(b[0][1], 5.0f);
  // Self-assignment must keep the elements: the assignment is written on purpose, so clang's
  // -Wself-assign-overloaded is silenced for this line only.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wself-assign-overloaded"
#endif
  c = c;
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
  EXPECT_EQ(c[1][2], 6.0f);
  Matrix4x4<float> d;
  d[2][3] = 8.0f;
  // The casts pick the overloads taking the base class, so a 4x4 matrix can be built or assigned
  // from a general Matrix result such as a product.
  Matrix4x4<float> e(static_cast<const Matrix<float>&>(d));
  Matrix4x4<float> f;
  f = static_cast<const Matrix<float>&>(d);
  EXPECT_EQ(e[2][3], 8.0f);
  EXPECT_EQ(f[2][3], 8.0f);
  Matrix4x4<float> t = d.transpose();
  EXPECT_EQ(t[3][2], 8.0f);
  // After the transpose the 8 is at (3,2) only; (2,3) receives the zero that was at (3,2) in d.
  EXPECT_EQ(t[2][3], 0.0f);
}

TEST(Matrix, IdentityTimesMatrixIsThatMatrix) {
  Matrix4x4<float> m;
  // The values run from -3.5 to 11.5 in steps of 1, all different and none zero, so a misplaced or
  // dropped element cannot go unnoticed. They are exact in float, which allows comparison without
  // a tolerance.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = static_cast<float>(i * 4 + j) - 3.5f;
  Matrix<float> r = Matrix4x4<float>() * m;
  ASSERT_EQ(r.rows(), 4);
  ASSERT_EQ(r.cols(), 4);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(r[i][j], m[i][j]);
}

// The inner dimension 3 differs from the 2x2 result's, so a loop bounded by the wrong size would
// lose a term: r[0][0] = 1*7 + 2*9 + 3*11 = 58 and r[1][1] = 4*8 + 5*10 + 6*12 = 154.
TEST(Matrix, ProductSumsEveryInnerTerm) {
  Matrix<float> a(2, 3), b(3, 2);
  const float av[2][3] = {{1, 2, 3}, {4, 5, 6}};
  const float bv[3][2] = {{7, 8}, {9, 10}, {11, 12}};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = av[i][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) b[i][j] = bv[i][j];
  androidhost::LogCapture cap;
  Matrix<float> r = a * b;
  ASSERT_EQ(r.rows(), 2);
  ASSERT_EQ(r.cols(), 2);
  EXPECT_EQ(r[0][0], 58.0f);
  EXPECT_EQ(r[0][1], 64.0f);
  EXPECT_EQ(r[1][0], 139.0f);
  EXPECT_EQ(r[1][1], 154.0f);
  Matrix<float> r2 = b * a;  // 3x2 * 2x3 = 3x3
  ASSERT_EQ(r2.rows(), 3);
  ASSERT_EQ(r2.cols(), 3);
  // Row 2 of b is (11, 12) and column 2 of a is (3, 6), which gives 105.
  EXPECT_EQ(r2[2][2], 11.0f * 3 + 12.0f * 6);
  // Matching shapes must multiply without logging anything.
  EXPECT_TRUE(cap.lines().empty());
}

// A mismatch still returns a matrix of A's rows by B's columns. Since a new matrix holds the
// identity pattern, the zeros show that the product really clears it.
TEST(Matrix, ShapeMismatchLogsAndYieldsZeros) {
  Matrix4x4<float> a;
  GRF::Matrix3x3<float> b;
  androidhost::LogCapture cap;
  Matrix<float> r = a * b;
  ASSERT_EQ(r.rows(), 4);
  ASSERT_EQ(r.cols(), 3);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(r[i][j], 0.0f);
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string msg = "] Matrix * Error, Matrix A Shape (4, 4) != Matrix B Shape (3, 3)\n";
  // rfind with position 0 tests for a prefix. The line number after it is left unchecked, so edits
  // to the matrix source do not break the test.
  EXPECT_EQ(lines[0].text.rfind("[GRFMatrix.cpp(", 0), 0u) << lines[0].text;
  ASSERT_GE(lines[0].text.size(), msg.size());
  EXPECT_EQ(lines[0].text.substr(lines[0].text.size() - msg.size()), msg);
  EXPECT_EQ(lines[0].tag, "GRF");
  // 6 is ANDROID_LOG_ERROR.
  EXPECT_EQ(lines[0].priority, 6);
  // The numbers are A.rows, A.cols, B.rows, B.cols.
  Matrix<float> c(2, 5), d(4, 3);
  // Drops the first mismatch's line, so the count below sees the second product alone.
  cap.clear();
  Matrix<float> r2 = c * d;
  EXPECT_EQ(r2.rows(), 2);
  EXPECT_EQ(r2.cols(), 3);
  EXPECT_EQ(cap.count("Matrix A Shape (2, 5) != Matrix B Shape (4, 3)\n", "GRF"), 1);
}

// The translation goes into rows 0 to 2 of column 3 and leaves the scale on the diagonal alone, so
// the two calls combine when scale comes first. In the opposite order set_scale would wipe the
// translation, as it overwrites the whole matrix.
TEST(Matrix4x4, ScaleThenTransWritesOnlyColumnThree) {
  Matrix4x4<float> m;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = 9.0f;  // set_scale overwrites all 16
  EXPECT_EQ(m.set_scale(2, 3, 4), 0);
  EXPECT_EQ(m.set_trans(5, 6, 7), 0);
  const float expect[4][4] = {{2, 0, 0, 5}, {0, 3, 0, 6}, {0, 0, 4, 7}, {0, 0, 0, 1}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(m[i][j], expect[i][j]) << i << "," << j;
  Matrix4x4<float> n;
  // Set to a value that neither an identity nor a translation has here, so any write to the bottom
  // row would be seen.
  n[3][0] = 2.5f;
  n.set_trans(1, 2, 3);
  EXPECT_EQ(n[3][0], 2.5f);  // untouched
  EXPECT_EQ(n[0][0], 1.0f);
}

// Applies m to the column vector (x, y, z, 1).
void apply(const Matrix<float>& m, float x, float y, float z, float out[4]) {
  // The 1 in the last place is what adds column 3, the translation, to the result.
  const float v[4] = {x, y, z, 1.0f};
  for (int i = 0; i < 4; ++i) {
    out[i] = 0.0f;
    for (int k = 0; k < 4; ++k) out[i] += m[i][k] * v[k];
  }
}

TEST(Matrix4x4, OrthoElementsAndPixelMapping) {
  Matrix4x4<float> m;
  // Range -2 to 6 gives an x scale of 2 / 8 = 0.25 and an offset of -(6 - 2) / 8 = -0.5. The y
  // scale is negative because the first y bound maps to +1: y = 1 gives -0.5 + 1.5 = 1 and y = 5
  // gives -1. For z, -2 / 10 = -0.2 and -(20 + 10) / 10 = -3.
  EXPECT_EQ(m.set_ortho(-2, 6, 1, 5, 10, 20), 0);
  const float expect[4][4] = {{0.25f, 0, 0, -0.5f}, {0, -0.5f, 0, 1.5f}, {0, 0, -0.2f, -3.0f}, {0, 0, 0, 1}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(m[i][j], expect[i][j]) << i << "," << j;
  // (0, W, 0, H, 0, 100): pixel x [0, W] -> [-1, 1], pixel y [0, H] -> [1, -1], z 0 -> -1.
  const std::pair<float, float> sizes[] = {{1920, 1080}, {64, 48}, {3, 7}};
  for (const auto& s : sizes) {
    const float W = s.first, H = s.second;
    m.set_ortho(0, W, 0, H, 0, 100);
    // Compared exactly: the expected scale is divided in double and rounded to float once.
    EXPECT_EQ(m[0][0], static_cast<float>(2.0 / W));
    // Each row is pixel x, pixel y, then expected x and y after the mapping: both opposite corners
    // and the centre.
    const float pts[3][4] = {{0, 0, -1, 1}, {W, H, 1, -1}, {W / 2, H / 2, 0, 0}};
    for (const auto& p : pts) {
      float o[4];
      apply(m, p[0], p[1], 0, o);
      EXPECT_NEAR(o[0], p[2], 1e-6) << W << "x" << H;
      EXPECT_NEAR(o[1], p[3], 1e-6);
      EXPECT_NEAR(o[2], -1.0f, 1e-6);
      EXPECT_EQ(o[3], 1.0f);
    }
  }
}

// ---- Log line ----

TEST(GRFLog, LineFormatTagAndPriority) {
  // The capture has to exist before the calls whose lines it is to collect.
  androidhost::LogCapture cap;
  grf_log_log("Foo", "ignored_function", 12, "x=%d\n", 3);
  // The function name does not appear in the line, so null is accepted for it.
  grf_log_log("Bar.cpp", nullptr, 0, "%s and %.2f\n", "text", 0.5);
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "[Foo(12)] x=3\n");
  EXPECT_EQ(lines[0].tag, "GRF");
  EXPECT_EQ(lines[0].priority, 6);
  EXPECT_EQ(lines[1].text, "[Bar.cpp(0)] text and 0.50\n");
}

// The base name is whatever follows the last slash, hence empty for a path ending in one and the
// whole text when there is none.
TEST(GRFLog, MacroPassesBaseNameAndLine) {
  EXPECT_STREQ(GRF::grf_base_name("/src/dir/Foo"), "Foo");
  EXPECT_STREQ(GRF::grf_base_name("a/b/GPUCanvas.cpp"), "GPUCanvas.cpp");
  EXPECT_STREQ(GRF::grf_base_name("NoSlash.cpp"), "NoSlash.cpp");
  EXPECT_STREQ(GRF::grf_base_name("trailing/"), "");
  androidhost::LogCapture cap;
  // The macro records the line it stands on, so GRF_LOG must stay directly below this one.
  const int line = __LINE__ + 1;
  GRF_LOG("x=%d\n", 3);
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "[grf_core_test.cpp(" + std::to_string(line) + ")] x=3\n");
}

// The message buffer holds 4096 bytes including the terminator: 5000 characters are cut to 4095,
// while exactly 4095 pass whole. The prefix is added afterwards and does not count, so both lines
// are 7 + 4095 = 4102 characters long.
TEST(GRFLog, MessageCutAt4095Bytes) {
  androidhost::LogCapture cap;
  const std::string big(5000, 'q');
  grf_log_log("F", "f", 1, "%s", big.c_str());
  const std::string exact(4095, 'r');
  grf_log_log("F", "f", 2, "%s", exact.c_str());
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "[F(1)] " + std::string(4095, 'q'));
  EXPECT_EQ(lines[1].text, "[F(2)] " + exact);
}

// ---- GRFMagicData geometry ----

TEST(GRFMagicData, PlaneAndCubeFollowTheirTables) {
  using GRF::GRFMagicData;
  // Corners run top right, bottom right, bottom left, top left. Each texture coordinate is
  // (position + 1) / 2 in x and y, so (1, -1) pairs with (1, 0). The index list makes two
  // triangles that share the diagonal from corner 0 to corner 2.
  const float plane_v[12] = {1, 1, 0, 1, -1, 0, -1, -1, 0, -1, 1, 0};
  const float plane_c[12] = {1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0};
  const unsigned plane_i[6] = {0, 1, 2, 0, 2, 3};
  EXPECT_THAT(GRFMagicData::plane_vertex, ::testing::ElementsAreArray(plane_v));
  EXPECT_THAT(GRFMagicData::plane_coor, ::testing::ElementsAreArray(plane_c));
  EXPECT_THAT(GRFMagicData::plane_vertex_index, ::testing::ElementsAreArray(plane_i));
  // Face by face: six positions as signs of (x, y, z) * 0.5, six (s, t) pairs.
  const char* faces[6][2] = {
      {"--- +-- ++- ++- -+- ---", "00 10 11 11 01 00"},  // z = -0.5
      {"--+ +-+ +++ +++ -++ --+", "00 10 11 11 01 00"},  // z = +0.5
      {"-++ -+- --- --- --+ -++", "10 11 01 01 00 10"},  // x = -0.5
      {"+++ ++- +-- +-- +-+ +++", "10 11 01 01 00 10"},  // x = +0.5
      {"--- +-- +-+ +-+ --+ ---", "01 11 10 10 00 01"},  // y = -0.5
      {"-+- ++- +++ +++ -++ -+-", "01 11 10 10 00 01"},  // y = +0.5
  };
  for (int f = 0; f < 6; ++f) {
    for (int v = 0; v < 6; ++v) {
      // Faces do not share vertices: 6 faces of 6 vertices give n from 0 to 35, and the index
      // table simply counts along.
      const int n = f * 6 + v;
      SCOPED_TRACE("cube vertex " + std::to_string(n));
      for (int a = 0; a < 3; ++a) {
        // A position group takes 4 characters with its space, a coordinate group 3. Face 0, vertex
        // 1 therefore reads "+--" at offset 4, giving (0.5, -0.5, -0.5), and "10" at offset 3,
        // giving (1, 0) with a third component of 0.
        EXPECT_EQ(GRFMagicData::cube_vertex[n * 3 + a], faces[f][0][v * 4 + a] == '+' ? 0.5f : -0.5f) << a;
        const float coor = a < 2 ? static_cast<float>(faces[f][1][v * 3 + a] - '0') : 0.0f;
        EXPECT_EQ(GRFMagicData::cube_coor[n * 3 + a], coor) << a;
      }
      EXPECT_EQ(GRFMagicData::cube_vertex_index[n], static_cast<unsigned>(n));
    }
  }
}

// ---- GRF2DCrop ----

// Pixel position (top-left origin) of a transformed quad corner in a W x H canvas.
struct Placed {
  float px, py, z, w;
};
Placed place(const Matrix4x4<float>& m, float x, float y, float W, float H) {
  float o[4];
  apply(m, x, y, 0.0f, o);
  // Maps [-1, 1] to pixels and flips y, because pixel rows count downwards: in a canvas 1080 high,
  // y = 1 becomes row 0 and y = -1 row 1080. There is no division by w; the placement test checks
  // that w is 1.
  return {(o[0] + 1.0f) / 2.0f * W, (1.0f - o[1]) / 2.0f * H, o[2], o[3]};
}

struct CropCase {
  // Canvas width and height, then source width and height.
  float W, H, sw, sh;
  GRF::GRFCropType type;
  float left, top, right, bottom;  // pixels: tx, ty, tx + w, ty + h
};

// Fit takes the smaller of the two axis scales, fill the larger. For a 1080x1920 source in
// 1920x1080, fit scales by 0.5625 to 607.5x1080, so the centred left edge is (1920 - 607.5) / 2 =
// 656.25 and the end-aligned one 1312.5. Fill scales by 1.7778 to a height of 3413.33, so the top
// is (1080 - 3413.33) / 2 = -1166.67, outside the canvas.
TEST(GRF2DCrop, PlacementTable) {
  const CropCase cases[] = {
      {1920, 1080, 1080, 1920, GRF::GRF_CROP_FIT_CENTER, 656.25f, 0, 1263.75f, 1080},
      {1920, 1080, 1080, 1920, GRF::GRF_CROP_FILL_CENTER, 0, -1166.6667f, 1920, 2246.6667f},
      {1920, 1080, 1080, 1920, GRF::GRF_CROP_STRETCH, 0, 0, 1920, 1080},
      {1920, 1080, 1080, 1920, GRF::GRF_CROP_FIT_END, 1312.5f, 0, 1920, 1080},
      {1920, 1080, 1080, 1920, GRF::GRF_CROP_FIT_START, 0, 0, 607.5f, 1080},
      {1080, 1920, 1920, 1080, GRF::GRF_CROP_FIT_CENTER, 0, 656.25f, 1080, 1263.75f},
      {1080, 1920, 1920, 1080, GRF::GRF_CROP_FILL_CENTER, -1166.6667f, 0, 2246.6667f, 1920},
      {1080, 1920, 1920, 1080, GRF::GRF_CROP_FIT_END, 0, 1312.5f, 1080, 1920},
      {1080, 1920, 1920, 1080, GRF::GRF_CROP_FIT_START, 0, 0, 1080, 607.5f},
      {640, 480, 1280, 720, GRF::GRF_CROP_FIT_CENTER, 0, 60, 640, 420},
  };
  for (const CropCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.W << "x" << c.H << " src " << c.sw << "x" << c.sh << " type " << c.type);
    GRF::GRF2DCrop crop(c.W, c.H);
    Matrix4x4<float> m = crop.crop(c.sw, c.sh, c.type);
    // Grows with the canvas, as float error does: 0.00384 pixels for a longer side of 1920.
    const float tol = 2e-3f * std::max(c.W, c.H) / 1000.0f;
    // Quad corner (-1, 1) is the picture's top-left, (1, -1) its bottom-right.
    Placed tl = place(m, -1, 1, c.W, c.H), br = place(m, 1, -1, c.W, c.H);
    EXPECT_NEAR(tl.px, c.left, tol);
    EXPECT_NEAR(tl.py, c.top, tol);
    EXPECT_NEAR(br.px, c.right, tol);
    EXPECT_NEAR(br.py, c.bottom, tol);
    // z and w are checked on all four corners, not just the two whose pixels are compared.
    for (const Placed& p : {tl, br, place(m, 1, 1, c.W, c.H), place(m, -1, -1, c.W, c.H)}) {
      EXPECT_NEAR(p.z, -1.0f, 1e-6);
      EXPECT_FLOAT_EQ(p.w, 1.0f);
    }
  }
}

TEST(GRF2DCrop, StretchIsIdentityOnXYWithZMinusOne) {
  GRF::GRF2DCrop crop(1920, 1080);
  // The odd source size must have no effect, since stretching fills the canvas whatever the
  // picture's aspect.
  Matrix4x4<float> m = crop.crop(333, 777, GRF::GRF_CROP_STRETCH);
  const float pts[][2] = {{-1, 1}, {1, -1}, {1, 1}, {-1, -1}, {0.25f, -0.75f}};
  for (const auto& p : pts) {
    float o[4];
    apply(m, p[0], p[1], 0.0f, o);  // the quad lies in z = 0
    EXPECT_NEAR(o[0], p[0], 1e-5);
    EXPECT_NEAR(o[1], p[1], 1e-5);
    EXPECT_NEAR(o[2], -1.0f, 1e-6);
    EXPECT_FLOAT_EQ(o[3], 1.0f);
  }
}

// Both sizes are 16:9, so each axis scales by 1.5 and no space is left over. Fit and fill, and
// start, centre and end, then all give the same placement.
TEST(GRF2DCrop, EqualAspectMatchesStretch) {
  GRF::GRF2DCrop crop(1920, 1080);
  Matrix4x4<float> stretch = crop.crop(1280, 720, GRF::GRF_CROP_STRETCH);
  for (GRF::GRFCropType t :
       {GRF::GRF_CROP_FIT_CENTER, GRF::GRF_CROP_FIT_END, GRF::GRF_CROP_FIT_START, GRF::GRF_CROP_FILL_CENTER}) {
    Matrix4x4<float> m = crop.crop(1280, 720, t);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(m[i][j], stretch[i][j], 1e-6) << "type " << t;
  }
}

TEST(GRF2DCrop, UnknownTypeKeepsPreviousPlacement) {
  GRF::GRF2DCrop fresh(100, 50);
  // Fresh object: identity placement, so the quad becomes the 1 x 1 pixel square at the top-left.
  Matrix4x4<float> m0 = fresh.crop(10, 10, static_cast<GRF::GRFCropType>(9));
  Placed tl = place(m0, -1, 1, 100, 50), br = place(m0, 1, -1, 100, 50);
  EXPECT_NEAR(tl.px, 0, 1e-4);
  EXPECT_NEAR(tl.py, 0, 1e-4);
  EXPECT_NEAR(br.px, 1, 1e-4);
  EXPECT_NEAR(br.py, 1, 1e-4);

  GRF::GRF2DCrop crop(1920, 1080);
  Matrix4x4<float> fit = crop.crop(1080, 1920, GRF::GRF_CROP_FIT_CENTER);
  // The 640x640 source would fit as a 1080x1080 square, unlike the earlier 607.5x1080 placement,
  // so a recomputed placement would change the matrix. Equality is exact because the stored
  // placement is reused.
  for (int type : {9, -1, 5}) {
    Matrix4x4<float> m = crop.crop(640, 640, static_cast<GRF::GRFCropType>(type));
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_EQ(m[i][j], fit[i][j]) << "type " << type;
  }
}

}  // namespace
