// The learned mode (LearnedUpscale.h) alone and through the engine's `filter = learned`.
#include <kop_videoenhance/IVideoenhanceEngine.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "LearnedUpscale.h"
#include "Resample.h"
#include "image.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/interpreter_builder.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model_builder.h"

namespace {

using Rgb = std::vector<uint8_t>;

// The picture goes through the learned mode or through its lanczos3 base alone, so a test can run
// the same checks on both. `threads` reaches the learned mode only. A refused call is recorded as
// a non-fatal failure, and the caller still gets a buffer of the full output size.
Rgb upscale(const Rgb& in, int w, int h, int s, bool learned, int threads = 0) {
  // Both sides grow by s, so the byte count grows by s * s: 37 x 53 RGB is 5883 bytes, and 23532
  // at x2.
  Rgb out(in.size() * s * s);
  if (learned) {
    EXPECT_TRUE(sharpen::learned_upscale_rgb(in.data(), w, h, s, out.data(), threads));
  } else {
    sharpen::lanczos3_upscale_rgb(in.data(), w, h, s, out.data());
  }
  return out;
}

// Peak signal to noise ratio in dB, over all channel values together. `b` must be at least as long
// as `a`. A difference of one code everywhere gives a mean square of 1 and so 10 log10(65025),
// about 48.1 dB.
double psnr(const Rgb& a, const Rgb& b) {
  double se = 0.0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  // The floor on the squared error keeps the ratio finite when the two pictures are identical.
  return 10.0 * std::log10(255.0 * 255.0 * a.size() / std::max(se, 1e-9));
}

// Block means, rounded: how the test pictures are made smaller.
Rgb area_down(const Rgb& hr, int w, int h, int s) {
  // The divisions drop a remainder: columns and rows past the last whole s x s block are never
  // read. The tests pass sides that are multiples of s, so that upscaling by s returns to the size
  // they started from.
  Rgb lr(static_cast<size_t>(w / s) * (h / s) * 3);
  for (int y = 0; y < h / s; ++y)
    for (int x = 0; x < w / s; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int j = 0; j < s; ++j)
          for (int i = 0; i < s; ++i) sum += hr[((static_cast<size_t>(y) * s + j) * w + x * s + i) * 3 + c];
        // Adding half the divisor rounds halves up: at s = 2 a block sum of 10 (mean 2.5) becomes
        // (10 + 2) / 4 = 3.
        lr[(static_cast<size_t>(y) * (w / s) + x) * 3 + c] = static_cast<uint8_t>((sum + s * s / 2) / (s * s));
      }
  return lr;
}

TEST(LearnedUpscaleTest, EmbeddedModelsLoadWithTheirShapes) {
  for (int s : {2, 4}) {
    SCOPED_TRACE(s);
    const sharpen::ModelBytes bytes = sharpen::learned_model(s);
    ASSERT_NE(bytes.data, nullptr);
    // The model is built over the embedded bytes without copying them, and the interpreter in turn
    // refers to the model, so both must outlive the interpreter.
    auto model =
        tflite::FlatBufferModel::VerifyAndBuildFromBuffer(reinterpret_cast<const char*>(bytes.data), bytes.size);
    ASSERT_TRUE(model);
    tflite::ops::builtin::BuiltinOpResolver resolver;
    std::unique_ptr<tflite::Interpreter> interpreter;
    ASSERT_EQ(tflite::InterpreterBuilder(*model, resolver)(&interpreter), kTfLiteOk);
    const int side = 10, channels = s == 2 ? 3 : 1;  // RGB at x2, luma at x4
    ASSERT_EQ(interpreter->input_tensor(0)->dims->size, 4);
    EXPECT_EQ(interpreter->input_tensor(0)->dims->data[3], channels);
    // The input is the wanted area plus a halo on every side, and the output checked below is
    // exactly side * s. The network therefore uses up the halo itself, and nothing has to be
    // cropped from its output.
    ASSERT_EQ(interpreter->ResizeInputTensor(interpreter->inputs()[0], {1, side + 2 * sharpen::kLearnedHalo,
                                                                        side + 2 * sharpen::kLearnedHalo, channels}),
              kTfLiteOk);
    // Resizing the input invalidates the tensor allocation. The output's dimensions follow the new
    // input size only after this call, so they are read afterwards.
    ASSERT_EQ(interpreter->AllocateTensors(), kTfLiteOk);
    const TfLiteIntArray* dims = interpreter->output_tensor(0)->dims;
    ASSERT_EQ(dims->size, 4);
    EXPECT_EQ(dims->data[1], side * s);
    EXPECT_EQ(dims->data[2], side * s);
    EXPECT_EQ(dims->data[3], channels);
  }
  // A scale without a model of its own is reported by null data.
  EXPECT_EQ(sharpen::learned_model(3).data, nullptr);
}

// A flat colour stays exactly as it is; ramps stay within one code of the ideal line (centred
// geometry, edges repeated), horizontally and vertically, at every scale.
TEST(LearnedUpscaleTest, FlatColourAndRampsComeThroughUnchanged) {
  // 64 steps of 4 codes end at 252, so the ramps fit a byte without wrapping.
  const int w = 64, h = 20;
  Rgb flat(static_cast<size_t>(w) * h * 3), hramp(flat.size()), vramp(static_cast<size_t>(h) * w * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = (static_cast<size_t>(y) * w + x) * 3;
      flat[i] = 128, flat[i + 1] = 64, flat[i + 2] = 200;
      hramp[i] = hramp[i + 1] = hramp[i + 2] = static_cast<uint8_t>(4 * x);
    }
  for (int y = 0; y < w; ++y)  // h wide, w tall
    for (int x = 0; x < h; ++x) {
      const size_t i = (static_cast<size_t>(y) * h + x) * 3;
      // One channel falls, one rises and one stays constant, so a channel mixed into another shows
      // up, as does an error that depends on the slope's sign.
      vramp[i] = 255 - 4 * y, vramp[i + 1] = 4 * y, vramp[i + 2] = 100;
    }
  for (int s = 1; s <= 4; ++s) {
    for (bool learned : {true, false}) {
      SCOPED_TRACE(testing::Message() << "x" << s << (learned ? " learned" : " lanczos3"));
      const Rgb f = upscale(flat, w, h, s, learned);
      int worst = 0;
      for (size_t i = 0; i < f.size(); i += 3) {
        worst = std::max({worst, std::abs(f[i] - 128), std::abs(f[i + 1] - 64), std::abs(f[i + 2] - 200)});
      }
      EXPECT_EQ(worst, 0) << "flat colour";
      // For s = 2, output 3 lies at source position 3.5 / 2 - 0.5 = 1.25, giving 5.0. Output 0
      // would lie at -0.25 and is held at 0, as the repeated edge pixel demands.
      auto ideal = [s](int j, int n) {  // 4 * the source position of output j, inside [0, n - 1]
        const double u = std::min(double(n - 1), std::max(0.0, (j + 0.5) / s - 0.5));
        return 4.0 * u;
      };
      const Rgb hr = upscale(hramp, w, h, s, learned);
      double hworst = 0.0;
      for (int y = 0; y < h * s; ++y)
        for (int x = 0; x < w * s; ++x)
          hworst = std::max(hworst, std::fabs(hr[(static_cast<size_t>(y) * w * s + x) * 3] - ideal(x, w)));
      // One code of tolerance leaves room for rounding to whole codes, since the ideal line falls
      // between them. The flat colour above gets no tolerance.
      EXPECT_LE(hworst, 1.0) << "horizontal ramp";
      const Rgb vr = upscale(vramp, h, w, s, learned);
      double vworst = 0.0;
      for (int y = 0; y < w * s; ++y)
        for (int x = 0; x < h * s; ++x) {
          const uint8_t* p = &vr[(static_cast<size_t>(y) * h * s + x) * 3];
          vworst = std::max({vworst, std::fabs(p[1] - ideal(y, w)), std::fabs(p[0] - (255 - ideal(y, w)))});
          ASSERT_EQ(p[2], 100);
        }
      EXPECT_LE(vworst, 1.0) << "vertical ramp";
    }
  }
}

// A soft picture with detail at every frequency the network sees.
Rgb textured(int w, int h) {
  Rgb p(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // The phase shift by c makes the channels differ, and the x * y term changes frequency
        // across the picture. The amplitudes add up to 120 around 128, so values stay within 8 to
        // 248 and the clamp below flattens nothing.
        const double v = 128 + 60 * std::sin(0.31 * x + 0.17 * y + c) + 40 * std::sin(0.05 * x * y / 7.0) +
                         20 * std::cos(1.3 * x - 0.7 * y * c);
        p[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, v)));
      }
  return p;
}

TEST(LearnedUpscaleTest, BandsLeaveNoSeams) {
  // Neither side is divisible by the thread counts used below, so the work cannot split into equal
  // whole shares of rows.
  const int w = 37, h = 53;
  const Rgb in = textured(w, h);
  for (int s : {2, 4}) {
    SCOPED_TRACE(s);
    const Rgb one = upscale(in, w, h, s, true, 1);
    EXPECT_EQ(upscale(in, w, h, s, true, 3), one);
    EXPECT_EQ(upscale(in, w, h, s, true, 6), one);
    // Without this check, a learned mode that returned only its base would pass the comparisons
    // above.
    EXPECT_NE(upscale(in, w, h, s, false), one) << "the residual changes the picture";
  }
}

// The network over the whole frame in one run (edges repeated kLearnedHalo pixels out), its
// residual added to the fine base as the learned mode defines it.
Rgb whole_frame_reference(const Rgb& in, int w, int h, int s) {
  const sharpen::ModelBytes bytes = sharpen::learned_model(s);
  auto model = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(reinterpret_cast<const char*>(bytes.data), bytes.size);
  tflite::ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> net;
  Rgb out(in.size() * s * s);
  // The function returns a value, so the fatal ASSERT macros cannot be used here. The failure is
  // recorded and a black picture of the right size is returned.
  if (!model || tflite::InterpreterBuilder(*model, resolver)(&net) != kTfLiteOk) {
    ADD_FAILURE() << "model x" << s;
    return out;
  }
  // The channel count comes from the model: 3 means RGB in and an RGB residual, 1 means luma in
  // and a single residual shared by the three colours.
  const int c = net->input_tensor(0)->dims->data[3], halo = sharpen::kLearnedHalo;
  const int pw = w + 2 * halo, ph = h + 2 * halo;
  EXPECT_EQ(net->ResizeInputTensor(net->inputs()[0], {1, ph, pw, c}), kTfLiteOk);
  EXPECT_EQ(net->AllocateTensors(), kTfLiteOk);
  // The pointer is fetched after the allocation, because allocating is what gives the tensor its
  // memory.
  float* low = net->typed_input_tensor<float>(0);
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) {
      // Clamping the coordinates repeats the edge pixels: with the halo taken off, any position
      // left of or above the picture reads column or row 0.
      const uint8_t* p =
          &in[(static_cast<size_t>(std::clamp(y - halo, 0, h - 1)) * w + std::clamp(x - halo, 0, w - 1)) * 3];
      float* d = low + (static_cast<size_t>(y) * pw + x) * c;
      if (c == 1) {
        // The weights add up to 1, so white maps to 1.0, the same range as the RGB input.
        d[0] = (0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]) / 255.0f;
      } else {
        for (int k = 0; k < 3; ++k) d[k] = p[k] / 255.0f;
      }
    }
  EXPECT_EQ(net->Invoke(), kTfLiteOk);
  const float* r = net->typed_output_tensor<float>(0);
  std::vector<int16_t> fine(out.size());
  sharpen::resample_rgb_fine(in.data(), w, h, fine.data(), w * s, h * s,
                             {sharpen::Kernel::lanczos3, sharpen::Kernel::lanczos3}, sharpen::kLanczosSharpen,
                             sharpen::kLanczosHaloMargin, 1);
  for (size_t i = 0; i < out.size(); ++i) {
    // The base goes from 1/64 steps to codes and the residual from the 0 to 1 range to codes. With
    // one channel, i / 3 gives the three colours of a pixel the same residual. A fine value of
    // 6432 (100.5) with a residual of 0.01 gives 103.05, stored as 103. The sum is rounded once,
    // at the end; rounding the base first would change bytes, and the tests compare exact bytes.
    const float v = fine[i] * (1.0f / sharpen::kFineScale) + 255.0f * r[c == 1 ? i / 3 : i];
    out[i] = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, v + 0.5f)));
  }
  return out;
}

// Frames of several tiles each way, with a last row and column of tiles that do not fit whole,
// give the bytes of one run over the whole frame, on one thread, on all, and from two callers at
// once.
TEST(LearnedUpscaleTest, TilesMatchOneRunOverTheWholeFrame) {
  const int w = 203, h = 71;
  const Rgb in = textured(w, h);
  for (int s : {2, 4}) {
    SCOPED_TRACE(s);
    const Rgb expected = whole_frame_reference(in, w, h, s);
    EXPECT_EQ(upscale(in, w, h, s, true, 1), expected);
    EXPECT_EQ(upscale(in, w, h, s, true), expected);
    Rgb other;
    // The second caller writes `other` by reference while the first call runs on this thread, so
    // `other` may be read only after the join.
    std::thread second([&] { other = upscale(in, w, h, s, true, 4); });
    const Rgb first = upscale(in, w, h, s, true);
    second.join();
    EXPECT_EQ(first, expected);
    EXPECT_EQ(other, expected);
  }
}

// Pixel centres map onto pixel centres: the centroid of a blob drawn at the output size, made
// smaller by area averaging and upscaled again, stays where it was, at the left, the centre and
// the right of the frame.
TEST(LearnedUpscaleTest, CentroidsStayInPlace) {
  for (int s : {2, 4}) {
    // The reduced picture is 48 x 8 at either scale, and the blob's width below grows with s, so
    // the network sees a blob of the same size both times.
    const int w = 48 * s, h = 8 * s;
    for (double cx : {6.3 * s, w / 2.0 + 0.4, w - 6.7 * s}) {
      Rgb hr(static_cast<size_t>(w) * h * 3);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const double d = (x + 0.5 - cx) / (1.5 * s);
          // The value does not depend on y: the blob is a vertical stripe, which is why measuring
          // a single row further down is enough.
          std::fill_n(&hr[(static_cast<size_t>(y) * w + x) * 3], 3, static_cast<uint8_t>(40 + 180 * std::exp(-d * d)));
        }
      const Rgb lr = area_down(hr, w, h, s);
      for (bool learned : {true, false}) {
        SCOPED_TRACE(testing::Message() << "x" << s << " blob at " << cx << (learned ? " learned" : " lanczos3"));
        const Rgb out = upscale(lr, w / s, h / s, s, learned);
        double sum = 0.0, moment = 0.0;
        const int y = h / 2;
        for (int x = 0; x < w; ++x) {
          // The background level of 40 is taken off first. Left in, it would pull the centroid
          // towards the middle of the frame.
          const double v = out[(static_cast<size_t>(y) * w + x) * 3] - 40.0;
          sum += v;
          moment += v * (x + 0.5);
        }
        // The tolerance is far below the error of a wrong geometry: mapping x to x / s instead of
        // centre to centre would move the stripe by (s - 1) / 2 output pixels, 0.5 at x2.
        EXPECT_NEAR(moment / sum, cx, 0.05);
      }
    }
  }
}

// Whole-pixel gradient energy of the w x h window at (x0, y0) of a picture `stride` pixels wide.
double detail(const Rgb& p, int stride, int x0, int y0, int w, int h) {
  double e = 0.0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x + 1 < x0 + w; ++x) {
      // Only horizontal neighbours in the green channel count, and the loop bound keeps both
      // pixels of a pair inside the window. A step of 4 codes adds 16.
      const int d =
          p[(static_cast<size_t>(y) * stride + x) * 3 + 1] - p[(static_cast<size_t>(y) * stride + x + 1) * 3 + 1];
      e += d * d;
    }
  return e;
}

// On the most detailed crop of each of two held-out photographs (never trained on), the learned
// mode beats plain lanczos3 and adds to its base (the default filter).
TEST(LearnedUpscaleTest, BeatsLanczosOnHeldOutPhotographs) {
  const std::string dir = "/usr/share/backgrounds/mate/nature/";
  for (const char* name : {"GreenMeadow.jpg", "LadyBird.jpg"}) {
    int w = 0, h = 0;
    Rgb photo;
    // A missing photograph ends the whole test as skipped, not failed.
    if (!srmodel::LoadJpegRgb(dir + name, &w, &h, &photo))
      GTEST_SKIP() << dir << name << " not installed (mate-backgrounds)";
    // Both sides divide by 2 and by 4, so the reduction drops nothing and the upscaled picture has
    // the crop's size, as psnr needs.
    const int cw = 192, ch = 128;
    int bx = 0, by = 0;
    // Starting below zero lets even a completely flat window, with energy 0, be chosen. Among
    // equals the first one stays.
    double best = -1.0;
    for (int y = 0; y + ch <= h; y += 128)
      for (int x = 0; x + cw <= w; x += 128) {
        const double e = detail(photo, w, x, y, cw, ch);
        if (e > best) best = e, bx = x, by = y;
      }
    Rgb crop(static_cast<size_t>(cw) * ch * 3);
    for (int y = 0; y < ch; ++y)
      std::copy_n(&photo[(static_cast<size_t>(by + y) * w + bx) * 3], cw * 3, &crop[static_cast<size_t>(y) * cw * 3]);
    for (int s : {2, 4}) {
      SCOPED_TRACE(testing::Message() << name << " x" << s << " at " << bx << "," << by);
      const Rgb lr = area_down(crop, cw, ch, s);
      Rgb plain(crop.size());
      // An amount of 0 and a negative margin turn off the sharpening and the halo limit, leaving
      // the bare lanczos3 kernel.
      sharpen::resample_rgb(lr.data(), cw / s, ch / s, plain.data(), cw, ch,
                            {sharpen::Kernel::lanczos3, sharpen::Kernel::lanczos3}, 0.0f, -1.0f, 1);
      const double lanczos = psnr(plain, crop);
      const double base = psnr(upscale(lr, cw / s, ch / s, s, false), crop);
      const double learned = psnr(upscale(lr, cw / s, ch / s, s, true), crop);
      // A lead of 0.3 dB means about 7% less squared error, and the 0.1 dB over the base about 2%.
      EXPECT_GT(learned, lanczos + 0.3) << "lanczos3 " << lanczos << " dB, learned " << learned << " dB";
      EXPECT_GT(learned, base + 0.1) << "base " << base << " dB, learned " << learned << " dB";
    }
  }
}

// Lets unique_ptr hand the engine back through the interface's own destroy, also when an ASSERT
// leaves the test early. destroy nulls only the local copy of the pointer.
struct EngineDeleter {
  void operator()(kop_videoenhance::IVideoenhanceEngine* e) const {
    kop_videoenhance::IVideoenhanceEngine::destroy(&e);
  }
};

// The learned mode's base is the engine's default filter: kept at 1/64 code, it rounds to the
// default's codes (within one, from the double rounding), and base alone is what `filter = lanczos`
// gives with its defaults.
TEST(LearnedUpscaleTest, BaseIsTheDefaultFilter) {
  using namespace kop_videoenhance;
  // The engine's messages have levels 1 and 2, so level 0 silences them. The setting is shared by
  // the whole process and stays after this test.
  IVideoenhanceEngine::set_log(0, "", false);
  const int w = 29, h = 23;
  Rgb in = textured(w, h);
  for (int y = 0; y < 6; ++y)  // black and white bars: lanczos rings past 0 and 255
    for (int x = 0; x < 12; ++x) std::fill_n(&in[(static_cast<size_t>(y) * w + x) * 3], 3, (x / 3) % 2 ? 255 : 0);
  for (int s = 1; s <= 4; ++s) {
    SCOPED_TRACE(s);
    const std::string path = ::testing::TempDir() + "sharpen_default_" + std::to_string(s) + ".ini";
    // The stream is a temporary: it is closed at the end of this statement, so the file is
    // complete before init reads it. No filter is named, which leaves the engine on its defaults.
    std::ofstream(path) << "[superresolution]\nscale = " << s << "\n";
    std::unique_ptr<IVideoenhanceEngine, EngineDeleter> e(IVideoenhanceEngine::create());
    ASSERT_EQ(e->init(path), VE_OK);
    VideoFrameRequest req{const_cast<uint8_t*>(in.data()), w, h, VE_PIXFMT_RGB24, 0};
    SuperresolutionResponse resp;
    ASSERT_EQ(e->process(&req, 0, &resp), VE_OK);
    ASSERT_EQ(resp.data.size(), in.size() * s * s);
    std::vector<int16_t> fine(in.size() * s * s);
    sharpen::resample_rgb_fine(in.data(), w, h, fine.data(), w * s, h * s,
                               {sharpen::Kernel::lanczos3, sharpen::Kernel::lanczos3}, sharpen::kLanczosSharpen,
                               sharpen::kLanczosHaloMargin, 2);
    const Rgb base = upscale(in, w, h, s, false);
    int worst = 0, differ = 0, beyond = 0;
    for (size_t i = 0; i < fine.size(); ++i) {
      // Half a code is added before the division: 6432 becomes 6464 / 64 = 101. Division truncates
      // towards zero, but negative values end at 0 through the clamp anyway.
      const int rounded = std::clamp((fine[i] + sharpen::kFineScale / 2) / sharpen::kFineScale, 0, 255);
      EXPECT_EQ(base[i], rounded) << i;
      // The engine rounds once, the fine path twice. A value of 100.496 codes is 6431.7 fine
      // steps, kept as 6432, which then rounds to 101, while a single rounding gives 100.
      worst = std::max(worst, std::abs(rounded - resp.data[i]));
      differ += rounded != resp.data[i];
      beyond += fine[i] < 0 || fine[i] > 255 * sharpen::kFineScale;
    }
    EXPECT_LE(worst, 1);
    // Fewer than one value in fifty may differ: at scale 1 the 2001 values allow at most 39.
    EXPECT_LT(differ, static_cast<int>(fine.size() / 50)) << "double rounding moves only a few values";
    if (s > 1) {
      EXPECT_GT(beyond, 0) << "the fine base keeps the overshoot past 0 and 255";
    }
  }
}

// Scale 3 has no model of its own, yet the engine must accept it: a refusal by the learned mode
// would come back from process as an error.
TEST(LearnedUpscaleTest, EngineRunsTheLearnedFilterAtEveryScale) {
  using namespace kop_videoenhance;
  IVideoenhanceEngine::set_log(0, "", false);
  const int w = 21, h = 17;
  Rgb in = textured(w, h);
  for (int s = 1; s <= 4; ++s) {
    SCOPED_TRACE(s);
    const std::string path = ::testing::TempDir() + "sharpen_learned_" + std::to_string(s) + ".ini";
    std::ofstream(path) << "[superresolution]\nfilter = learned\nscale = " << s << "\n";
    std::unique_ptr<IVideoenhanceEngine, EngineDeleter> e(IVideoenhanceEngine::create());
    ASSERT_EQ(e->init(path), VE_OK);
    VideoFrameRequest req{in.data(), w, h, VE_PIXFMT_RGB24, 0};
    SuperresolutionResponse resp;
    ASSERT_EQ(e->process(&req, 0, &resp), VE_OK);
    EXPECT_EQ(resp.width, w * s);
    EXPECT_EQ(resp.height, h * s);
    // The engine chooses no thread count for the learned mode, so this compares it with a direct
    // call that uses the default as well.
    EXPECT_EQ(resp.data, upscale(in, w, h, s, true));
  }
}

}  // namespace
