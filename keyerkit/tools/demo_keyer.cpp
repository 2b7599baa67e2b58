// demo_keyer OUT.png: keys an in-process green-screen clip through the Java
// class VezorerIrarKit (surface mode, automatic key colour) in an embedded JVM
// and writes a titled sheet: input | keyed over a checkerboard | alpha.
#include <androidhost/log_capture.h>
#include <jni.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "nk_draw.h"

namespace {

std::vector<unsigned char> bytes_of(JNIEnv* env, jobjectArray pair, int i) {
  auto arr = static_cast<jbyteArray>(env->GetObjectArrayElement(pair, i));
  std::vector<unsigned char> out(static_cast<size_t>(env->GetArrayLength(arr)));
  // The bytes are copied as they are, so a Java byte of -1 arrives here as 255. The length comes
  // from the Java array itself, which is why main checks both sizes before it indexes any pixels.
  env->GetByteArrayRegion(arr, 0, static_cast<jsize>(out.size()), reinterpret_cast<jbyte*>(out.data()));
  return out;
}

// The key colour of the kit's last automatic estimate, from its log line; false without one.
bool estimated_key_colour(const androidhost::LogCapture& log, float rgb[3]) {
  bool found = false;
  // The loop runs on after a match, so a later estimate in the log replaces an earlier one.
  for (const androidhost::LogLine& l : log.lines()) {
    const size_t at = l.text.find("calculate_key_color_param _key_color[");
    if (at == std::string::npos) continue;
    float c[3];
    // The three numbers are parsed into a local first. A line that yields fewer than three leaves
    // the colour from an earlier line in place.
    if (std::sscanf(l.text.c_str() + at, "calculate_key_color_param _key_color[%f,%f,%f]", &c[0], &c[1], &c[2]) == 3) {
      rgb[0] = c[0];
      rgb[1] = c[1];
      rgb[2] = c[2];
      found = true;
    }
  }
  return found;
}

// Lift and gain of the kit's last automatic estimate, from its log line; false without one.
bool estimated_lift_gain(const androidhost::LogCapture& log, float* lift, float* gain) {
  bool found = false;
  for (const androidhost::LogLine& l : log.lines()) {
    const size_t at = l.text.find("calculate_kl_kg_param lift ");
    if (at == std::string::npos) continue;
    // sscanf writes straight into the caller's variables, and the last matching line alone decides
    // the result. Use lift and gain only when this returns true.
    found = std::sscanf(l.text.c_str() + at, "calculate_kl_kg_param lift %f gain %f", lift, gain) == 2;
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.png | OUT_FOLDER\n", argv[0]);
    return 2;
  }
  std::string out_path = argv[1];
  struct stat st;
  // A folder argument gets a fixed file name appended; a path that does not exist yet is taken as
  // the file to write.
  if (stat(out_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out_path += "/keyer_sheet.png";
  const int w = 320, h = 240, frames = 12;
  std::string cp = std::string("-Djava.class.path=") + DEMO_CLASS_PATH;
  // The JVM searches LD_LIBRARY_PATH first when System.loadLibrary looks for the kit.
  std::string lp = DEMO_LIBRARY_PATH;
  // The demo's own folder goes in front and the existing entries follow, so other libraries are
  // still found. This has to happen before JNI_CreateJavaVM, because the VM takes its library path
  // at start-up.
  if (const char* old = std::getenv("LD_LIBRARY_PATH")) lp += std::string(":") + old;
  setenv("LD_LIBRARY_PATH", lp.c_str(), 1);
  JavaVMOption options[1];
  options[0].optionString = const_cast<char*>(cp.c_str());
  // Value initialisation leaves ignoreUnrecognized false, so the VM refuses to start on an option
  // it does not know.
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_6;
  args.nOptions = 1;
  args.options = options;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
    std::fprintf(stderr, "demo_keyer: no Java VM\n");
    return 1;
  }
  androidhost::LogCapture log;  // the kit logs the key colour it estimates
  jclass demo = env->FindClass("com/norvik/cloud/vlkit/demo/KeyerDemo");
  // The signature stands for three ints in and a byte[][] out. Each lookup runs only if the one
  // before it succeeded, since JNI calls must not be made with a null class or method.
  jmethodID run = demo ? env->GetStaticMethodID(demo, "run", "(III)[[B") : nullptr;
  auto pair = run ? static_cast<jobjectArray>(env->CallStaticObjectMethod(demo, run, w, h, frames)) : nullptr;
  // A null pair covers a failed lookup as well as a null result, and ExceptionCheck covers a Java
  // exception thrown by the call.
  if (!pair || env->ExceptionCheck()) {
    env->ExceptionDescribe();
    std::fprintf(stderr, "demo_keyer: keying the clip failed\n");
    return 1;
  }
  // Both frames are copied into C++ memory before DestroyJavaVM, after which env and the array
  // references can no longer be used.
  const std::vector<unsigned char> input = bytes_of(env, pair, 0);
  const std::vector<unsigned char> keyed = bytes_of(env, pair, 1);
  vm->DestroyJavaVM();
  const size_t size = static_cast<size_t>(w) * h * 4;
  if (input.size() != size || keyed.size() != size) {
    std::fprintf(stderr, "demo_keyer: expected two %dx%d RGBA frames, got %zu and %zu bytes\n", w, h, input.size(),
                 keyed.size());
    return 1;
  }

  // A keyed green screen has a transparent backdrop and an opaque figure.
  long clear = 0, opaque = 0;
  // Starts at byte 3 and steps by 4, so only alpha bytes are read. Each comparison adds 0 or 1 to
  // its count.
  for (size_t i = 3; i < size; i += 4) {
    clear += keyed[i] == 0;
    opaque += keyed[i] == 255;
  }
  const double n = static_cast<double>(w) * h;
  char line[256];
  nkdraw::Sheet sheet(3);
  sheet.title("Chroma key through VezorerIrarKit (surface mode, automatic key colour)");
  std::snprintf(line, sizeof line, "input: frame %d of the clip", frames);
  sheet.add_panel(input.data(), w, h, line);
  sheet.add_panel(keyed.data(), w, h, "keyed, over a checkerboard", true);
  const std::vector<uint8_t> alpha = nkdraw::alpha_as_grey(keyed.data(), w, h);
  sheet.add_panel(alpha.data(), w, h, "alpha (white = opaque)");
  float key[3] = {0, 0, 0};
  if (estimated_key_colour(log, key)) {
    // Clamps to 0..1 before scaling, so the result fits two hex digits: 0.5 becomes 127.5, rounds
    // to 128 and prints as 80.
    auto byte = [](float v) { return static_cast<unsigned>(std::lround(std::min(std::max(v, 0.0f), 1.0f) * 255)); };
    std::snprintf(line, sizeof line,
                  "Key colour estimated by the kit from the video: RGB (%.3f, %.3f, %.3f) = #%02X%02X%02X.", key[0],
                  key[1], key[2], byte(key[0]), byte(key[1]), byte(key[2]));
  } else {
    std::snprintf(line, sizeof line, "The kit logged no automatic key colour estimate.");
  }
  sheet.caption(line);
  float lift = 0, gain = 0;
  // Without a logged estimate this caption is left out, while the key colour caption above has a
  // fallback text.
  if (estimated_lift_gain(log, &lift, &gain)) {
    std::snprintf(line, sizeof line,
                  "Matte window estimated from the same frames: lift %.3f, gain %.3f (key strength at which a pixel "
                  "is fully transparent).",
                  lift, gain);
    sheet.caption(line);
  }
  std::snprintf(line, sizeof line,
                "Keyed %d×%d frame: %.1f%% transparent, %.1f%% opaque, %.1f%% partly transparent (edges, hair).", w, h,
                100.0 * clear / n, 100.0 * opaque / n, 100.0 * (n - clear - opaque) / n);
  sheet.caption(line);
  if (!sheet.write_png(out_path)) return 1;
  std::printf("demo_keyer: wrote %s (input | keyed over a checkerboard | alpha)\n", out_path.c_str());
  // Each group must cover at least a twentieth of the frame, 3840 of 76800 pixels at 320x240. The
  // test comes after write_png, so the sheet exists for inspection even when the run reports
  // failure.
  if (clear < n / 20 || opaque < n / 20) {
    std::fprintf(stderr, "demo_keyer: the frame did not come out keyed (%ld transparent, %ld opaque pixels)\n", clear,
                 opaque);
    return 1;
  }
  return 0;
}
