// demo_upscalekit OUT_FOLDER | OUT.png: upscales a synthetic 480x270 frame x2 and x4 through the
// Java class SRKit (texture mode, the stand-in engine) in an embedded JVM, once per engine mode
// (plain lanczos3, the engine's default, the learned mode), and writes sr_sheet.png: the input with
// the detail regions marked, the x4 detail enlarged, the references (the scene drawn at each output
// size), and per scale the kit's bilinear stretch (enhancement off) beside the three engine modes,
// the details at 1:1; the caption gives the engine's times and each result's PSNR and edge
// contrast against the reference.
//
// The kit's log is silenced unless ANDROIDHOST_LOG_QUIET is set (to 0: shown).
#include <jni.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "nk_draw.h"

namespace {

const int kWidth = 480, kHeight = 270;
const int kScales[] = {2, 4};
// The engine modes shown: plain lanczos3 (no sharpening), the engine's default (its best settings
// for speed: lanczos3 on a halo-limited sharpened input) and the learned mode.
struct Mode {
  const char* name;
  const char* filter;
  double sharpen;  // written into the configuration; the learned mode has its own base
};
const Mode kModes[] = {{"lanczos3", "lanczos", 0.0}, {"default", "lanczos", 0.2}, {"learned", "learned", 0.0}};
// The details, in input pixels (small text of 6 to 12 pixels at the top left): shown at 1:1 in
// output pixels, so the x2 detail covers twice the width and height of the x4 one.
const int kDetailX = 4, kDetailY = 4, kDetailW = 480 / 4, kDetailH = 272 / 4;
// Display pixels per input pixel of the input's detail panel.
const int kZoom = 4;

// Rows are packed without padding at 4 bytes per pixel, so pixel (x, y) starts at byte (y * w + x)
// * 4. The helpers below index on that rule without checking it; main verifies the sizes first.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
};

// The attribute makes the compiler check the arguments from the second on against the format
// string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text is cut at 1023 bytes. The limit counts bytes, not characters, so "×" and "–" take more than
// one; the long captions in main have to stay below it.
std::string format(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Reads the public fields of SRKitDemo.Result; false with a message on a missing field.
class ResultReader {
 public:
  // The object and its class are held as plain JNI references, so the reads must be finished, on
  // this thread, before the VM is destroyed.
  ResultReader(JNIEnv* env, jobject obj) : env_(env), obj_(obj), cls_(env->GetObjectClass(obj)) {}

  // Once false it stays false, so a caller can read a whole series of fields and test once at the
  // end. Failed reads give 0 or an empty vector meanwhile.
  bool ok() const { return ok_; }

  int integer(const char* name) {
    jfieldID f = field(name, "I");
    return f ? env_->GetIntField(obj_, f) : 0;
  }
  std::vector<int> ints(const char* name) {
    // The cast is sound because the field lookup includes the type signature: a field of the same
    // name but another type is not found and yields null here.
    auto arr = static_cast<jintArray>(object(name, "[I"));
    std::vector<int> out(arr ? static_cast<size_t>(env_->GetArrayLength(arr)) : 0);
    if (arr) env_->GetIntArrayRegion(arr, 0, static_cast<jsize>(out.size()), reinterpret_cast<jint*>(out.data()));
    return out;
  }
  std::vector<long long> longs(const char* name) {
    auto arr = static_cast<jlongArray>(object(name, "[J"));
    // Read as jlong first and converted on return, because jlong need not be the same C++ type as
    // long long even where both have 64 bits.
    std::vector<jlong> v(arr ? static_cast<size_t>(env_->GetArrayLength(arr)) : 0);
    if (arr) env_->GetLongArrayRegion(arr, 0, static_cast<jsize>(v.size()), v.data());
    return std::vector<long long>(v.begin(), v.end());
  }
  std::vector<uint8_t> bytes(const char* name) { return bytes_of(static_cast<jbyteArray>(object(name, "[B"))); }
  std::vector<std::vector<uint8_t>> byte_arrays(const char* name) {
    auto arr = static_cast<jobjectArray>(object(name, "[[B"));
    std::vector<std::vector<uint8_t>> out;
    // A null inner array becomes an empty vector and leaves ok() unchanged; the size comparison in
    // main is what catches it.
    for (jsize i = 0; arr && i < env_->GetArrayLength(arr); ++i)
      out.push_back(bytes_of(static_cast<jbyteArray>(env_->GetObjectArrayElement(arr, i))));
    return out;
  }

 private:
  jfieldID field(const char* name, const char* sig) {
    jfieldID f = env_->GetFieldID(cls_, name, sig);
    if (!f) {
      // A failed lookup leaves a Java exception pending, and further JNI lookups may not be made
      // until it is cleared.
      env_->ExceptionClear();
      std::fprintf(stderr, "demo_upscalekit: SRKitDemo.Result has no field %s %s\n", sig, name);
      ok_ = false;
    }
    return f;
  }
  jobject object(const char* name, const char* sig) {
    jfieldID f = field(name, sig);
    jobject o = f ? env_->GetObjectField(obj_, f) : nullptr;
    // Only a field that exists but holds null is reported here; a missing one has already been
    // reported by field().
    if (f && !o) {
      std::fprintf(stderr, "demo_upscalekit: SRKitDemo.Result.%s is null\n", name);
      ok_ = false;
    }
    return o;
  }
  std::vector<uint8_t> bytes_of(jbyteArray arr) {
    std::vector<uint8_t> out(arr ? static_cast<size_t>(env_->GetArrayLength(arr)) : 0);
    if (arr) env_->GetByteArrayRegion(arr, 0, static_cast<jsize>(out.size()), reinterpret_cast<jbyte*>(out.data()));
    return out;
  }

  JNIEnv* env_;
  jobject obj_;
  jclass cls_;
  bool ok_ = true;
};

// Copies row by row, and the rectangle must lie wholly inside p. For the input detail at (4, 4) in
// a 480-pixel-wide frame the first row starts at byte (4 * 480 + 4) * 4 = 7696.
Picture crop(const Picture& p, int x, int y, int w, int h) {
  Picture c{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (int r = 0; r < h; ++r)
    std::copy_n(&p.rgba[(static_cast<size_t>(y + r) * p.w + x) * 4], static_cast<size_t>(w) * 4,
                &c.rgba[static_cast<size_t>(r) * w * 4]);
  return c;
}

// Rec. 709 weights applied directly to the stored code values, without linearising. They add up to
// 1, so the result stays within 0 to 255.
double luma(const uint8_t* px) { return 0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2]; }

// PSNR of the RGB channels, in dB (infinite for equal pictures).
double psnr(const Picture& a, const Picture& b) { return nkdraw::psnr_rgb(a.rgba.data(), b.rgba.data(), a.w, a.h); }

// Mean of |dY/dx| + |dY/dy| over the picture (luma in code values): how much edge contrast it has.
double mean_gradient(const Picture& p) { return nkdraw::mean_gradient(p.rgba.data(), p.w, p.h); }

// Measured in pixels of the compared pictures, not input pixels; main divides by the scale to
// convert.
struct Offset {
  double dx = 0, dy = 0;
};

// The shift for which b(x + dx, y + dy) matches a(x, y) best in luma (least squares): whole pixels
// up to `r` either way, then a parabola through the neighbouring errors on each axis.
Offset displacement(const Picture& a, const Picture& b, int r) {
  // Leaving a margin of r on all sides keeps the shifted reads inside b and sums the same pixels
  // of a for every shift, so the errors are comparable. Both pictures must have equal size and
  // exceed 2r in each direction.
  auto error = [&](int dx, int dy) {
    double se = 0;
    for (int y = r; y < a.h - r; ++y)
      for (int x = r; x < a.w - r; ++x) {
        const double d = luma(&a.rgba[(static_cast<size_t>(y) * a.w + x) * 4]) -
                         luma(&b.rgba[(static_cast<size_t>(y + dy) * b.w + x + dx) * 4]);
        se += d * d;
      }
    return se;
  };
  int bx = 0, by = 0;
  // Starting from no shift and replacing it only on a strictly smaller error means a flat picture,
  // where all shifts tie, reports zero.
  double best = error(0, 0);
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) {
      const double e = error(dx, dy);
      if (e < best) best = e, bx = dx, by = dy;
    }
  // Lowest point of the parabola through three errors at -1, 0 and +1. Errors 10, 2, 6 give den =
  // 12 and 0.5 * 4 / 12 ≈ 0.17, towards the smaller neighbour. Where the errors do not curve
  // upwards there is no minimum, so the whole-pixel result stands.
  auto vertex = [](double em, double e0, double ep) {
    const double den = em - 2 * e0 + ep;
    return den > 0 ? std::clamp(0.5 * (em - ep) / den, -0.5, 0.5) : 0.0;
  };
  Offset o{static_cast<double>(bx), static_cast<double>(by)};
  // When the best shift lies on the border of the search, one neighbour would be at r + 1 and read
  // beyond the margin, so that axis keeps its whole-pixel value.
  if (std::abs(bx) < r) o.dx += vertex(error(bx - 1, by), best, error(bx + 1, by));
  if (std::abs(by) < r) o.dy += vertex(error(bx, by - 1), best, error(bx, by + 1));
  return o;
}

// A frame `t` pixels wide just outside the rectangle (clipped to the picture).
void outline(Picture* p, int x, int y, int w, int h, int t, nkdraw::Colour c) {
  for (int yy = y - t; yy < y + h + t; ++yy)
    for (int xx = x - t; xx < x + w + t; ++xx) {
      const bool inside = xx >= x && xx < x + w && yy >= y && yy < y + h;
      // Pixels inside the rectangle are left alone so the frame does not cover the detail. With
      // the box at (4, 4) and t = 2 the frame starts at (2, 2).
      if (inside || xx < 0 || yy < 0 || xx >= p->w || yy >= p->h) continue;
      uint8_t* q = &p->rgba[(static_cast<size_t>(yy) * p->w + xx) * 4];
      q[0] = static_cast<uint8_t>(std::lround(c.r * 255));
      q[1] = static_cast<uint8_t>(std::lround(c.g * 255));
      q[2] = static_cast<uint8_t>(std::lround(c.b * 255));
      q[3] = 255;
    }
}

nkdraw::PanelOptions shown(double scale) {
  nkdraw::PanelOptions o;
  o.scale = scale;
  o.smooth = scale < 1;  // enlarged details show their pixels
  return o;
}

std::string size_text(int w, int h) { return format("%d×%d", w, h); }

// With a real minus sign, and a plus sign for positives.
std::string signed_text(double v) {
  // The sign is decided after rounding: -0.004 prints as "0.00" with no sign, while -0.25 gets a
  // minus.
  const std::string t = format("%.2f", std::fabs(v));
  return (t == "0.00" ? "" : v < 0 ? "−" : "+") + t;
}

std::string db_text(double db) { return std::isinf(db) ? std::string("∞ dB") : format("%.2f dB", db); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_FOLDER | OUT.png   (writes OUT_FOLDER/sr_sheet.png)\n", argv[0]);
    return 2;
  }
  std::filesystem::path out = argv[1];
  if (out.extension() != ".png") out /= "sr_sheet.png";
  std::error_code ec;
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);
  if (ec) {
    std::fprintf(stderr, "demo_upscalekit: cannot create %s: %s\n", out.parent_path().c_str(), ec.message().c_str());
    return 1;
  }
  setenv("ANDROIDHOST_LOG_QUIET", "1", 0);

  // The JVM searches LD_LIBRARY_PATH first when System.loadLibrary looks for the kit.
  std::string lp = DEMO_LIBRARY_PATH;
  if (const char* old = std::getenv("LD_LIBRARY_PATH")) lp += std::string(":") + old;
  setenv("LD_LIBRARY_PATH", lp.c_str(), 1);
  std::string cp = std::string("-Djava.class.path=") + DEMO_CLASS_PATH;
  JavaVMOption options[2];
  options[0].optionString = const_cast<char*>(cp.c_str());
  options[1].optionString = const_cast<char*>("-Djava.awt.headless=true");  // the scene is drawn with AWT
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_8;
  args.nOptions = 2;
  args.options = options;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
    std::fprintf(stderr, "demo_upscalekit: no Java VM\n");
    return 1;
  }
  const int n_scales = static_cast<int>(std::size(kScales));
  const int n_modes = static_cast<int>(std::size(kModes));
  jclass demo = env->FindClass("com/norvik/cloud/srkit/demo/SRKitDemo");
  jmethodID run = demo ? env->GetStaticMethodID(
                             demo, "run", "(II[ILjava/lang/String;D)Lcom/norvik/cloud/srkit/demo/SRKitDemo$Result;")
                       : nullptr;
  int w = 0, h = 0;
  std::vector<int> scales;
  Picture input;
  std::vector<std::vector<uint8_t>> reference, bilinear;
  std::vector<std::vector<std::vector<uint8_t>>> enhanced(n_modes);  // [mode][scale]
  std::vector<std::vector<long long>> millis(n_modes);
  std::vector<std::vector<int>> attempts(n_modes);
  bool ok = run != nullptr;
  for (int m = 0; ok && m < n_modes; ++m) {
    jintArray scale_array = env->NewIntArray(n_scales);
    env->SetIntArrayRegion(scale_array, 0, n_scales, kScales);
    jobject result = env->CallStaticObjectMethod(demo, run, kWidth, kHeight, scale_array,
                                                 env->NewStringUTF(kModes[m].filter), kModes[m].sharpen);
    if (!result || env->ExceptionCheck()) {
      env->ExceptionDescribe();
      std::fprintf(stderr, "demo_upscalekit: upscaling through SRKit failed (%s)\n", kModes[m].name);
      ok = false;
      break;
    }
    ResultReader rd(env, result);
    if (m == 0) {
      w = rd.integer("width");
      h = rd.integer("height");
      scales = rd.ints("scales");
      input = Picture{w, h, rd.bytes("input")};
      reference = rd.byte_arrays("reference");
      bilinear = rd.byte_arrays("bilinear");
    }
    enhanced[m] = rd.byte_arrays("enhanced");
    millis[m] = rd.longs("engineMillis");
    attempts[m] = rd.ints("attempts");
    ok = rd.ok();
    env->DeleteLocalRef(result);
    env->DeleteLocalRef(scale_array);
  }
  vm->DestroyJavaVM();
  if (!ok) {
    if (!run) std::fprintf(stderr, "demo_upscalekit: no SRKitDemo.run\n");
    return 1;
  }

  // Every picture must have the size its scale gives.
  const size_t n = scales.size();
  bool sizes_ok = w == kWidth && h == kHeight && input.rgba.size() == static_cast<size_t>(w) * h * 4 &&
                  n == static_cast<size_t>(n_scales) && reference.size() == n && bilinear.size() == n;
  for (int m = 0; m < n_modes; ++m)
    sizes_ok = sizes_ok && enhanced[m].size() == n && millis[m].size() == n && attempts[m].size() == n;
  for (size_t i = 0; sizes_ok && i < n; ++i) {
    const size_t bytes = static_cast<size_t>(w) * scales[i] * h * scales[i] * 4;
    sizes_ok = scales[i] == kScales[i] && reference[i].size() == bytes && bilinear[i].size() == bytes;
    for (int m = 0; m < n_modes; ++m) sizes_ok = sizes_ok && enhanced[m][i].size() == bytes;
  }
  if (!sizes_ok) {
    std::fprintf(stderr, "demo_upscalekit: SRKitDemo returned pictures of unexpected sizes\n");
    return 1;
  }

  const int top = scales[n - 1];  // the largest scale: the smallest detail region
  // The detail of scale s: kDetailW * top / s x kDetailH * top / s input pixels, at (kDetailX, kDetailY).
  auto detail_w = [&](int s) { return kDetailW * top / s; };
  auto detail_h = [&](int s) { return kDetailH * top / s; };
  nkdraw::Sheet sheet(1 + n_modes);
  sheet.title(
      format("Super-resolution through SRKit: %s upscaled ×%d and ×%d (texture mode, stand-in engine), "
             "bilinear beside the engine's modes",
             size_text(w, h).c_str(), scales[0], scales[1]));
  Picture marked = input;
  outline(&marked, kDetailX, kDetailY, detail_w(scales[0]), detail_h(scales[0]), 2, nkdraw::Colour::rgb8(40, 200, 255));
  outline(&marked, kDetailX, kDetailY, detail_w(top), detail_h(top), 2, nkdraw::Colour::rgb8(255, 40, 200));
  sheet.add_panel(marked.rgba.data(), w, h,
                  format("input %s (boxes: the ×%d detail in cyan, the ×%d detail in magenta)", size_text(w, h).c_str(),
                         scales[0], top),
                  shown(1));
  const Picture input_detail = crop(input, kDetailX, kDetailY, detail_w(top), detail_h(top));
  sheet.add_panel(
      input_detail.rgba.data(), input_detail.w, input_detail.h,
      format("input, ×%d detail: %d×%d pixels, each shown %d×%d", top, input_detail.w, input_detail.h, kZoom, kZoom),
      shown(kZoom));
  for (size_t i = 0; i < n; ++i) {
    const int s = scales[i];
    const Picture ref{w * s, h * s, reference[i]};
    const Picture ref_detail = crop(ref, kDetailX * s, kDetailY * s, detail_w(s) * s, detail_h(s) * s);
    sheet.add_panel(ref_detail.rgba.data(), ref_detail.w, ref_detail.h,
                    format("reference ×%d: the scene drawn at %s", s, size_text(w * s, h * s).c_str()), shown(1));
  }
  // The first row is as wide as the others.
  const Picture blank{8, 8, std::vector<uint8_t>(8 * 8 * 4, 0)};
  for (int k = 2 + static_cast<int>(n); k < 1 + n_modes; ++k) sheet.add_panel(blank.rgba.data(), 8, 8, "", shown(1));

  std::vector<std::string> measures;
  std::string engine_times, offsets;
  for (size_t i = 0; i < n; ++i) {
    const int s = scales[i], ow = w * s, oh = h * s;
    const Picture ref{ow, oh, reference[i]}, bl{ow, oh, bilinear[i]};
    const int dx = kDetailX * s, dy = kDetailY * s, dw = detail_w(s) * s, dh = detail_h(s) * s;
    const Picture bl_detail = crop(bl, dx, dy, dw, dh);
    sheet.add_panel(bl_detail.rgba.data(), dw, dh, format("×%d bilinear (enhancement off)", s), shown(1));
    const double g_ref = mean_gradient(ref);
    std::string measure =
        format("×%d: bilinear %s, %.0f%%", s, db_text(psnr(bl, ref)).c_str(), 100 * mean_gradient(bl) / g_ref);
    for (int m = 0; m < n_modes; ++m) {
      const Picture sr{ow, oh, enhanced[m][i]};
      const Picture sr_detail = crop(sr, dx, dy, dw, dh);
      const std::string settings =
          std::string("filter ") + kModes[m].filter +
          (std::string(kModes[m].filter) == "lanczos" ? format(", sharpen %.1f", kModes[m].sharpen) : std::string());
      sheet.add_panel(sr_detail.rgba.data(), dw, dh, format("×%d SRKit %s (%s)", s, kModes[m].name, settings.c_str()),
                      shown(1));
      measure +=
          format("; %s %s, %.0f%%", kModes[m].name, db_text(psnr(sr, ref)).c_str(), 100 * mean_gradient(sr) / g_ref);
      if (!engine_times.empty()) engine_times += ", ";
      engine_times += millis[m][i] >= 0 ? format("%s ×%d %lld ms", kModes[m].name, s, millis[m][i])
                                        : format("%s ×%d no time reported", kModes[m].name, s);
      if (attempts[m][i] > 1) engine_times += format(" (result reached the output at draw %d)", attempts[m][i]);
      if (m == n_modes - 1) {
        const Offset o = displacement(sr_detail, bl_detail, s + 1);
        if (!offsets.empty()) offsets += ", ";
        // a(x) ≈ b(x + d): the engine's picture lies −d from the stretch, in input pixels.
        offsets += format("(%s, %s) at ×%d", signed_text(-o.dx / s).c_str(), signed_text(-o.dy / s).c_str(), s);
      }
    }
    measures.push_back(measure);
    std::printf("demo_upscalekit: %s\n", measure.c_str());
  }

  sheet.caption(
      format("Input: a synthetic %s frame, the scene drawn at %s and averaged over %d×%d pixels. The "
             "details (input pixels from %d, %d) are shown at 1:1: one display pixel per output pixel, "
             "so the ×%d detail covers %d×%d input pixels and the ×%d one %d×%d.",
             size_text(w, h).c_str(), size_text(w * top, h * top).c_str(), top, top, kDetailX, kDetailY, scales[0],
             detail_w(scales[0]), detail_h(scales[0]), top, detail_w(top), detail_h(top)));
  sheet.caption(format(
      "Engine: the stand-in libsharpen, run by SRKit on its worker thread. lanczos3: a separable lanczos3 scaler "
      "mapping pixel centres onto pixel centres; default (its defaults): the input first sharpened by %.1f within "
      "each pixel's neighbourhood range widened by a tenth; learned: the default plus a small convolutional "
      "network's residual (RGB at ×2, luma at ×4). Time per frame: %s. Bilinear: the same kit with enhancement "
      "switched off, its direct path (GL linear filtering).",
      kModes[1].sharpen, engine_times.c_str()));
  std::string against = "Whole frame against the reference drawn at the output size, PSNR and edge contrast — ";
  for (size_t i = 0; i < measures.size(); ++i) against += (i ? ". " : "") + measures[i];
  sheet.caption(against +
                " (edge contrast: mean luma gradient, reference = 100%). Offset of the learned mode's "
                "picture from the bilinear stretch in the detail, in input pixels (x, y; negative: left, up): " +
                offsets + ".");
  if (!sheet.write_png(out.string())) return 1;
  std::printf("demo_upscalekit: wrote %s\n", out.c_str());
  return 0;
}
