// demo_keyer OUT.png: keys an in-process green-screen clip through the Java
// class VezorerIrarKit (surface mode, automatic key colour) in an embedded JVM
// and writes a sheet: input | keyed over a checkerboard | alpha.
#include <jni.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "png_write.h"

namespace {

std::vector<unsigned char> bytes_of(JNIEnv* env, jobjectArray pair, int i) {
  auto arr = static_cast<jbyteArray>(env->GetObjectArrayElement(pair, i));
  std::vector<unsigned char> out(static_cast<size_t>(env->GetArrayLength(arr)));
  env->GetByteArrayRegion(arr, 0, static_cast<jsize>(out.size()), reinterpret_cast<jbyte*>(out.data()));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.png | OUT_FOLDER\n", argv[0]);
    return 2;
  }
  std::string out_path = argv[1];
  struct stat st;
  if (stat(out_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out_path += "/keyer_sheet.png";
  const int w = 320, h = 240, frames = 12;
  std::string cp = std::string("-Djava.class.path=") + DEMO_CLASS_PATH;
  // The JVM searches LD_LIBRARY_PATH first when System.loadLibrary looks for the kit.
  std::string lp = DEMO_LIBRARY_PATH;
  if (const char* old = std::getenv("LD_LIBRARY_PATH")) lp += std::string(":") + old;
  setenv("LD_LIBRARY_PATH", lp.c_str(), 1);
  JavaVMOption options[1];
  options[0].optionString = const_cast<char*>(cp.c_str());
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
  jclass demo = env->FindClass("com/norvik/cloud/vlkit/demo/KeyerDemo");
  jmethodID run = demo ? env->GetStaticMethodID(demo, "run", "(III)[[B") : nullptr;
  auto pair = run ? static_cast<jobjectArray>(env->CallStaticObjectMethod(demo, run, w, h, frames)) : nullptr;
  if (!pair || env->ExceptionCheck()) {
    env->ExceptionDescribe();
    std::fprintf(stderr, "demo_keyer: keying the clip failed\n");
    return 1;
  }
  const std::vector<unsigned char> input = bytes_of(env, pair, 0);
  const std::vector<unsigned char> keyed = bytes_of(env, pair, 1);

  const int sw = 3 * w;
  std::vector<unsigned char> sheet(static_cast<size_t>(sw) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = (static_cast<size_t>(y) * w + x) * 4;
      unsigned char* in = &sheet[(static_cast<size_t>(y) * sw + x) * 3];
      unsigned char* over = in + 3 * w;
      unsigned char* alpha = over + 3 * w;
      const bool light = ((x / 16) + (y / 16)) % 2 == 0;
      const float checker = light ? 200.0f : 120.0f;
      const float a = keyed[i + 3] / 255.0f;
      for (int c = 0; c < 3; ++c) {
        in[c] = input[i + c];
        over[c] = static_cast<unsigned char>(keyed[i + c] * a + checker * (1 - a) + 0.5f);
        alpha[c] = keyed[i + 3];
      }
    }
  if (!nkdemo::write_png_rgb(out_path, sheet.data(), sw, h)) {
    std::fprintf(stderr, "demo_keyer: cannot write %s\n", out_path.c_str());
    return 1;
  }
  std::printf("demo_keyer: wrote %s (%dx%d: input | keyed over checkerboard | alpha)\n", out_path.c_str(), sw, h);
  vm->DestroyJavaVM();
  return 0;
}
