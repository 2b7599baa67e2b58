// The heading predictor driven through wProcessTflite with device packets built, enciphered and
// CRC-stamped by the test helper; records are opened as the receiver does.
#include <gtest/gtest.h>

#include <androidhost/log_capture.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using yawtest::heading_packet;
using yawtest::make_packet;
using yawtest::PacketFields;

float value_of(double tenths) { return static_cast<float>(tenths / 3600.0); }

// Predicted heading in tenths from a prediction on the window's scale, as the device reads it.
int tenths_of(float p) {
  volatile float scaled = p * 3600.0f;  // rounded to single precision, never fused with the subtraction
  int v = static_cast<int>(scaled - 1800.0f);
  while (v > 3600) v -= 3600;
  while (v < 0) v += 3600;
  return v;
}

void clear_window() {
  std::memset(g_tf_data, 0, sizeof g_tf_data);
  g_tf_size = 0;
}

class YawcorePredictor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(yawtest::provision_fixture_keys(), 0);
    ASSERT_EQ(wInitTflite(), 1) << "the embedded model must load";
    clear_window();
  }
  void TearDown() override {
    wReleaseTflite();
    wSetAesKeyMaterial(nullptr, 0, nullptr, 0, nullptr, 0);
    clear_window();
  }

  // Runs one packet; on success opens the record.
  int process(const std::vector<unsigned char>& pkt, int direction, yawtest::Record* rec = nullptr) {
    unsigned char out[16];
    const int rc = wProcessTflite(pkt.data(), static_cast<int>(pkt.size()), out, direction);
    if (rc == 0 && rec != nullptr) *rec = yawtest::open_record(out);
    return rc;
  }

  // The model's prediction for ten given window values (rows (v, 0, 0)).
  static float model_on(const std::vector<float>& values) {
    float in[45] = {};
    for (size_t i = 0; i < values.size(); ++i) in[3 * i] = values[i];
    nCopyToInput(in, 0, 0);
    EXPECT_EQ(nInvokeModel(), 0);
    const float* out = nGetOutputTensor();
    return out ? out[0] : std::numeric_limits<float>::quiet_NaN();
  }

  // Marks the output tensor so a test can tell whether the model ran since.
  static void mark_output() {
    float* out = nGetOutputTensor();
    ASSERT_NE(out, nullptr);
    out[1] = out[2] = std::numeric_limits<float>::quiet_NaN();
  }
  static bool model_ran_since_mark() {
    const float* out = nGetOutputTensor();
    return out != nullptr && std::isfinite(out[1]) && std::isfinite(out[2]);
  }
};

// One type-4 packet on an empty window: the prediction is the reference value.
struct FirstPacketCase {
  uint16_t heading, reference;
  int16_t second;
  uint8_t aux;
  int direction;
  int16_t expected_tenths;
  float expected_heading, expected_second;
};

TEST_F(YawcorePredictor, FirstPacketPredictsTheReference) {
  const FirstPacketCase cases[] = {
      {900, 1000, -125, 7, 1, 2801, 280.1f, -12.5f},  // 1000.00006 - 1800 truncates to -799
      {900, 1000, 50, 0, 0, 2801, -280.1f, 5.0f},     // any direction but 1 negates
      {900, 1000, 50, 0, 2, 2801, -280.1f, 5.0f},
      {1200, 1234, 0, 255, 1, 3034, 303.4f, 0.0f},  // exactly -566
      {1800, 1800, 0, 0, 1, 0, 0.0f, 0.0f},
      {1800, 1801, 0, 0, 1, 0, 0.0f, 0.0f},        // 0.99988 truncates to 0
      {3600, 6000, 0, 0, 1, 600, 60.0f, 0.0f},     // the reference is not range-checked
      {3600, 5400, 0, 0, 1, 3600, 360.0f, 0.0f},   // exactly 3600 stays 3600
      {3600, 65535, 0, 0, 1, 2535, 253.5f, 0.0f},  // 63735, wrapped seventeen times
      {0, 0, 0, 0, 1, 1800, 180.0f, 0.0f},         // -1800 wraps up
      {1000, 1034, 0, 0, 1, 2834, 283.4f, 0.0f},   // 1034 - 1800 exactly; a fused multiply-add gives 2835
      {900, 1000, 3600, 0, 1, 2801, 280.1f, 360.0f},
      {900, 1000, 3601, 0, 1, 2801, 280.1f, 0.0f},  // second angle out of range
      {900, 1000, -3601, 0, 1, 2801, 280.1f, 0.0f},
  };
  for (const FirstPacketCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "reference " << c.reference << " direction " << c.direction << " second "
                                    << c.second);
    clear_window();
    PacketFields f;
    f.heading = c.heading;
    f.reference = c.reference;
    f.second4 = c.second;
    f.aux = c.aux;
    yawtest::Record rec;
    ASSERT_EQ(process(make_packet(f), c.direction, &rec), 0);
    EXPECT_EQ(g_tf_size, 2);
    EXPECT_EQ(g_tf_data[0][0], value_of(c.heading));
    EXPECT_EQ(g_tf_data[1][0], value_of(c.reference));
    EXPECT_EQ(g_tf_data[1][1], 0.0f);
    EXPECT_EQ(g_PCCmd_data[0], c.expected_tenths);
    EXPECT_EQ(g_PCCmd_data[1], c.second);
    EXPECT_EQ(g_PCCmd_data[2], c.aux);
    EXPECT_EQ(rec.heading, c.expected_heading);
    EXPECT_EQ(rec.second, c.expected_second);
    EXPECT_EQ(std::memcmp(rec.rest, "\0\0\0\0\0\0\0\0", 8), 0);
  }
  EXPECT_EQ(value_of(1000), 0.27777779f);
}

// Seven packets of a steady turn: six fill the window, the seventh shifts it and runs the model
// on the ten oldest rows.
TEST_F(YawcorePredictor, SeventhPacketRunsTheModel) {
  std::vector<float> values;  // the window's rows in order, as the packets add them
  mark_output();
  for (int k = 1; k <= 7; ++k) {
    const uint16_t heading = static_cast<uint16_t>(1000 + 40 * k), reference = static_cast<uint16_t>(1020 + 40 * k);
    yawtest::Record rec;
    ASSERT_EQ(process(heading_packet(heading, reference), 1, &rec), 0) << "packet " << k;
    values.push_back(value_of(heading));
    values.push_back(value_of(reference));
    if (k < 7) {
      EXPECT_EQ(g_tf_size, 2 * k);
      EXPECT_EQ(g_PCCmd_data[0], tenths_of(value_of(reference))) << "packet " << k;
      EXPECT_FALSE(model_ran_since_mark()) << "packet " << k;
      continue;
    }
    EXPECT_TRUE(model_ran_since_mark());
    EXPECT_EQ(g_tf_size, 15);
    // Rows 0..9: packets 2..6; rows 10..12 keep what rows 12..14 held (zeros); 13, 14: packet 7.
    for (int r = 0; r < 10; ++r) EXPECT_EQ(g_tf_data[r][0], values[r + 2]) << "row " << r;
    for (int r = 10; r < 13; ++r) EXPECT_EQ(g_tf_data[r][0], 0.0f) << "row " << r;
    EXPECT_EQ(g_tf_data[13][0], values[12]);
    EXPECT_EQ(g_tf_data[14][0], values[13]);
    const float b0 = values[13];
    const int reported = g_PCCmd_data[0];
    float m = model_on(std::vector<float>(values.begin() + 2, values.begin() + 12));
    ASSERT_TRUE(std::isfinite(m));
    const float expected = std::fabs(m - b0) > tfValueMaxOff ? b0 : m;
    EXPECT_EQ(reported, tenths_of(expected));
    EXPECT_EQ(rec.heading, static_cast<float>(tenths_of(expected) / 10.0));
  }
}

// A step of more than 100 tenths from the newest row, in the heading or the reference, empties
// the window; the next five packets fill it again and the sixth runs the model.
TEST_F(YawcorePredictor, GapEmptiesTheWindow) {
  struct Jump {
    const char* name;
    int heading_step, reference_step;
  } jumps[] = {
      {"heading", 150, 0}, {"reference", 0, -150}, {"heading, just over", 101, 0}, {"reference, just over", 0, -101}};
  for (const Jump& j : jumps) {
    SCOPED_TRACE(j.name);
    clear_window();
    int ref = 2000;
    for (int k = 0; k < 7; ++k, ref += 20) ASSERT_EQ(process(heading_packet(ref - 10, ref), 1), 0);
    ASSERT_EQ(g_tf_size, 15);
    const int last = ref - 20;
    ASSERT_EQ(process(heading_packet(last + j.heading_step, last + j.reference_step), 1), 0);
    EXPECT_EQ(g_tf_size, 2);
    EXPECT_EQ(g_tf_data[0][0], value_of(last + j.heading_step));
    EXPECT_EQ(g_PCCmd_data[0], tenths_of(value_of(last + j.reference_step)));
    mark_output();
    ref = last + j.reference_step;
    for (int k = 1; k <= 6; ++k) {
      ref += 20;
      ASSERT_EQ(process(heading_packet(ref - 10, ref), 1), 0);
      if (k < 6) {
        EXPECT_EQ(g_tf_size, 2 + 2 * k);
        EXPECT_EQ(g_PCCmd_data[0], tenths_of(value_of(ref)));
        EXPECT_FALSE(model_ran_since_mark()) << "packet " << k << " after the gap";
      }
    }
    EXPECT_EQ(g_tf_size, 15);
    EXPECT_TRUE(model_ran_since_mark());
  }
  // No wrap-around: 3599 to 1 is a gap.
  clear_window();
  ASSERT_EQ(process(heading_packet(3599, 3599), 1), 0);
  ASSERT_EQ(process(heading_packet(3599, 3599), 1), 0);
  ASSERT_EQ(g_tf_size, 4);
  ASSERT_EQ(process(heading_packet(1, 1), 1), 0);
  EXPECT_EQ(g_tf_size, 2);
  // 99 tenths from the newest row is no gap (although 109 from the heading before it).
  clear_window();
  int ref = 2000;
  for (int k = 0; k < 7; ++k, ref += 20) ASSERT_EQ(process(heading_packet(ref - 10, ref), 1), 0);
  mark_output();
  ASSERT_EQ(process(heading_packet(ref - 20 + 99, ref - 20 + 99), 1), 0);
  EXPECT_EQ(g_tf_size, 15);
  EXPECT_TRUE(model_ran_since_mark());
}

// A model output further than tfValueMaxOff from the newest reference is replaced by it.
TEST_F(YawcorePredictor, PredictionIsClampedToTheNewestReference) {
  struct Case {
    const char* name;
    float old_value;  // the ten rows the model will see
    uint16_t reference;
    bool clamped;
  } cases[] = {{"far", value_of(400), 2200, true}, {"near", value_of(2200), 2200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float b0 = value_of(c.reference);
    const float m = model_on(std::vector<float>(10, c.old_value));
    ASSERT_EQ(std::fabs(m - b0) > tfValueMaxOff, c.clamped) << "model output " << m << " does not fit the case";
    for (int i = 0; i < 8; ++i) setToFullTFData2(c.old_value, 0, 0, c.old_value, 0, 0);
    setToFullTFData2(b0, 0, 0, b0, 0, 0);
    EXPECT_EQ(g_tf_size, 15);
    yawtest::Record rec;
    // The heading differs from the reference: the clamp keeps to the reference.
    ASSERT_EQ(process(heading_packet(c.reference - 50, c.reference), 1, &rec), 0);
    const float expected = c.clamped ? b0 : m;
    EXPECT_EQ(g_PCCmd_data[0], tenths_of(expected));
    EXPECT_EQ(rec.heading, static_cast<float>(tenths_of(expected) / 10.0));
    if (c.clamped) {
      EXPECT_EQ(nGetOutputTensor()[0], b0);
    }
  }
}

TEST_F(YawcorePredictor, ShiftByOneRowWhenFourteenAreHeld) {
  for (int r = 0; r < 15; ++r) g_tf_data[r][0] = static_cast<float>(r);
  g_tf_size = 14;
  setToFullTFData2(100, 101, 102, 200, 201, 202);
  EXPECT_EQ(g_tf_size, 15);
  for (int r = 0; r < 13; ++r) EXPECT_EQ(g_tf_data[r][0], static_cast<float>(r + 1)) << "row " << r;
  EXPECT_EQ(g_tf_data[13][1], 101.0f);
  EXPECT_EQ(g_tf_data[14][2], 202.0f);
  setToFullTFData2(300, 0, 0, 400, 0, 0);  // full: by two rows
  EXPECT_EQ(g_tf_data[0][0], 3.0f);
  EXPECT_EQ(g_tf_data[11][0], 100.0f);
  EXPECT_EQ(g_tf_data[12][0], 200.0f);
  EXPECT_EQ(g_tf_data[14][0], 400.0f);
}

// Heading reports pass the heading through.
TEST_F(YawcorePredictor, HeadingReports) {
  struct Case {
    uint8_t type;
    uint16_t heading, second;
    bool encipher;
    int direction;
    float expected_heading, expected_second;
  } cases[] = {
      {0, 1234, 50, true, 0, -123.4f, 5.0f}, {0, 1234, 50, true, 1, 123.4f, 5.0f},
      {1, 1234, 50, false, 1, 123.4f, 5.0f}, {1, 3600, 65535, true, -1, -360.0f, 6553.5f},
      {0, 0, 0, true, 1, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " heading " << c.heading << " direction "
                                    << c.direction);
    PacketFields f;
    f.type = c.type;
    f.heading = c.heading;
    f.second = c.second;
    f.encipher = c.encipher;
    yawtest::Record rec;
    ASSERT_EQ(process(make_packet(f), c.direction, &rec), 0);
    EXPECT_EQ(rec.heading, c.expected_heading);
    EXPECT_EQ(rec.second, c.expected_second);
    EXPECT_EQ(std::memcmp(rec.rest, "\0\0\0\0\0\0\0\0", 8), 0);
  }
  EXPECT_EQ(g_tf_size, 0);  // heading reports leave the window alone
}

// Refused packets write nothing and change nothing; the caller's packet is never modified.
TEST_F(YawcorePredictor, RefusedPacketsWriteNothing) {
  const auto good = heading_packet(1000, 1000);
  auto bad_crc = good;
  bad_crc[5] ^= 0x40;
  PacketFields f;
  f.type = 2;
  const auto type2 = make_packet(f);
  struct Case {
    const char* name;
    std::vector<unsigned char> pkt;
    int len;
    int rc;
  } cases[] = {
      {"short", good, 29, -1},
      {"crc", bad_crc, 32, -1},
      {"type 2", type2, 32, 0},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (uint8_t type : {0, 1, 4}) {
    PacketFields h;
    h.type = type;
    h.heading = 3601;
    h.reference = 1000;
    all.push_back({"heading 3601", make_packet(h), 32, -1});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    unsigned char out[16];
    std::memset(out, 0xCD, sizeof out);
    const std::vector<unsigned char> before = c.pkt;
    EXPECT_EQ(wProcessTflite(c.pkt.data(), c.len, out, 1), c.rc);
    for (unsigned char b : out) ASSERT_EQ(b, 0xCD);
    EXPECT_EQ(c.pkt, before);
    EXPECT_EQ(g_tf_size, 0);
  }
  unsigned char out[16];
  EXPECT_EQ(wProcessTflite(nullptr, 32, out, 1), -1);
  EXPECT_EQ(wProcessTflite(good.data(), 32, nullptr, 1), -1);
  // An accepted packet is deciphered in a copy: the caller's bytes stay as sent.
  const std::vector<unsigned char> before = good;  // NOLINT(performance-unnecessary-copy-initialization): the reference
                                                   // the packet is compared with after the call
  EXPECT_EQ(wProcessTflite(good.data(), 32, out, 1), 0);
  EXPECT_EQ(good, before);
}

// Without the result key no record leaves the library, not even unenciphered.
TEST_F(YawcorePredictor, MissingKeySlotRefusesThePacket) {
  PacketFields plain;
  plain.type = 0;
  plain.heading = 450;
  plain.encipher = false;
  unsigned char out[16];
  std::memset(out, 0xCD, sizeof out);
  initAesKeyNumbers(2);
  setIndexKeys(0, yawtest::kPacketKey, 14);  // result slot left empty
  EXPECT_EQ(wProcessTflite(make_packet(plain).data(), 32, out, 1), -1);
  destroyAesKeys();
  EXPECT_EQ(wProcessTflite(make_packet(plain).data(), 32, out, 1), -1);
  EXPECT_EQ(wProcessTflite(heading_packet(450, 450).data(), 32, out, 1), -1);  // no packet key either
  for (unsigned char b : out) EXPECT_EQ(b, 0xCD);
}

// With the model gone the prediction falls back to the reference, and the runner says why.
TEST_F(YawcorePredictor, ModelNotReadyFallsBackToTheReference) {
  for (int i = 0; i < 8; ++i) setToFullTFData2(value_of(2000), 0, 0, value_of(2000), 0, 0);
  nRelease();
  androidhost::LogCapture cap;
  ASSERT_EQ(process(heading_packet(2010, 2030), 1), 0);
  EXPECT_EQ(g_PCCmd_data[0], tenths_of(value_of(2030)));
  EXPECT_EQ(g_tf_size, 15);
  EXPECT_EQ(cap.count("copyToInputTensor:", "fz"), 1);
  EXPECT_EQ(cap.count("execModel:", "fz"), 1);
  EXPECT_EQ(cap.count("getOutputData:", "fz"), 1);
  EXPECT_EQ(cap.count("Please Init Model First.", "fz"), 3);
}

TEST(YawcoreLifecycle, UninitialisedLibraryRefusesEveryPacket) {
  ASSERT_EQ(isInit, 0);
  ASSERT_EQ(yawtest::provision_fixture_keys(), 0);
  unsigned char out[16];
  EXPECT_EQ(wProcessTflite(heading_packet(100, 100).data(), 32, out, 1), -1);
  wInitTflite();
  EXPECT_EQ(wProcessTflite(heading_packet(100, 100).data(), 32, out, 1), 0);
  wReleaseTflite();
  EXPECT_EQ(isInit, 0);
  EXPECT_EQ(wProcessTflite(heading_packet(100, 100).data(), 32, out, 1), -1);
  wReleaseTflite();  // a second release does nothing
  wSetAesKeyMaterial(nullptr, 0, nullptr, 0, nullptr, 0);
  clear_window();
}

// ---- Key provisioning -----------------------------------------------------------------------

std::string hex_of(const unsigned char* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

class YawcoreProvisioning : public ::testing::Test {
 protected:
  void TearDown() override {
    wReleaseTflite();
    wSetAesKeyMaterial(nullptr, 0, nullptr, 0, nullptr, 0);
    unsetenv("YAWCORE_KEY_FILE");
    std::remove(path_.c_str());
    clear_window();
  }
  void write_key_file(const std::string& text) {
    FILE* f = std::fopen(path_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    setenv("YAWCORE_KEY_FILE", path_.c_str(), 1);
  }
  // No captured line may carry key bytes.
  static void expect_no_key_material(const androidhost::LogCapture& cap) {
    for (const std::string& secret :
         {hex_of(yawtest::kPacketKey, 14), hex_of(yawtest::kResultKey, 26), hex_of(yawtest::kIv, 16),
          std::string("test-pkt-key"), std::string("test-result-key")})
      EXPECT_EQ(cap.count(secret), 0) << "key material in the log";
  }
  const std::string path_ = ::testing::TempDir() + "yawcore_keys_" + std::to_string(getpid()) + ".txt";
  const std::string good_ = "# fixture keys\npacket_key=" + hex_of(yawtest::kPacketKey, 14) +
                            "\n  result_key = " + hex_of(yawtest::kResultKey, 26) + "\niv=" + hex_of(yawtest::kIv, 16) +
                            "\n";
};

TEST_F(YawcoreProvisioning, KeyFileProvidesTheMaterial) {
  write_key_file(good_);
  androidhost::LogCapture cap;
  EXPECT_EQ(wInitTflite(), 1);
  EXPECT_EQ(isInit, 1);
  yawtest::Record rec;
  unsigned char out[16];
  ASSERT_EQ(wProcessTflite(heading_packet(900, 1000).data(), 32, out, 1), 0);
  rec = yawtest::open_record(out);
  EXPECT_EQ(rec.heading, 280.1f);
  expect_no_key_material(cap);
}

TEST_F(YawcoreProvisioning, MissingOrMalformedMaterialLeavesTheLibraryUninitialised) {
  const std::string pk = hex_of(yawtest::kPacketKey, 14), rk = hex_of(yawtest::kResultKey, 26),
                    iv = hex_of(yawtest::kIv, 16);
  struct Case {
    const char* name;
    const char* file;  // null: no YAWCORE_KEY_FILE at all
    std::string text;
    const char* reason;
  } cases[] = {
      {"no material", nullptr, "", "no AES key material provisioned"},
      {"unreadable file", "missing", "", "cannot open the key file"},
      {"no iv", "file", "packet_key=" + pk + "\nresult_key=" + rk + "\n", "no iv line"},
      {"short key", "file", "packet_key=" + pk.substr(2) + "\nresult_key=" + rk + "\niv=" + iv + "\n",
       "packet_key must be 14 bytes"},
      {"not hex", "file", "packet_key=" + pk + "\nresult_key=" + rk + "\niv=" + iv.substr(2) + "zz\n",
       "iv must be 16 bytes"},
      {"unknown field", "file", "packet_key=" + pk + "\nresult_key=" + rk + "\nkey=" + iv + "\n", "line 3"},
      {"twice", "file", "packet_key=" + pk + "\npacket_key=" + pk + "\n", "given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsetenv("YAWCORE_KEY_FILE");
    if (c.file != nullptr) write_key_file(c.text);
    if (c.file != nullptr && std::string(c.file) == "missing") setenv("YAWCORE_KEY_FILE", "/nonexistent/keys", 1);
    androidhost::LogCapture cap;
    EXPECT_EQ(wInitTflite(), 0);
    EXPECT_EQ(isInit, 0);
    ASSERT_EQ(cap.count(c.reason, "fz"), 1);
    EXPECT_EQ(cap.count("library not initialised", "fz"), 1);
    EXPECT_EQ(cap.lines()[0].priority, 6);
    unsigned char out[16];
    EXPECT_EQ(wProcessTflite(heading_packet(900, 1000).data(), 32, out, 1), -1);
    expect_no_key_material(cap);
  }
  // A failed re-initialisation drops the earlier state as well.
  ASSERT_EQ(yawtest::provision_fixture_keys(), 0);
  ASSERT_EQ(wInitTflite(), 1);
  wSetAesKeyMaterial(nullptr, 0, nullptr, 0, nullptr, 0);
  unsetenv("YAWCORE_KEY_FILE");
  EXPECT_EQ(wInitTflite(), 0);
  EXPECT_EQ(isInit, 0);
}

TEST_F(YawcoreProvisioning, CallValidatesLengthsAndWinsOverTheFile) {
  const unsigned char* k = yawtest::kPacketKey;
  EXPECT_EQ(wSetAesKeyMaterial(k, 13, yawtest::kResultKey, 26, yawtest::kIv, 16), -1);
  EXPECT_EQ(wSetAesKeyMaterial(k, 14, yawtest::kResultKey, 32, yawtest::kIv, 16), -1);
  EXPECT_EQ(wSetAesKeyMaterial(k, 14, yawtest::kResultKey, 26, nullptr, 16), -1);
  EXPECT_EQ(wInitTflite(), 0);  // nothing was recorded
  write_key_file("garbage\n");
  ASSERT_EQ(yawtest::provision_fixture_keys(), 0);
  EXPECT_EQ(wInitTflite(), 1);
  unsigned char out[16];
  ASSERT_EQ(wProcessTflite(heading_packet(900, 1000).data(), 32, out, 1), 0);
  EXPECT_EQ(yawtest::open_record(out).heading, 280.1f);
}

}  // namespace
