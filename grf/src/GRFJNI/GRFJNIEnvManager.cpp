#include <grf/GRFJNIEnv.h>
#include <grf/GRFLog.h>

#include <pthread.h>

#include <atomic>
#include <string>

namespace GRF {

JavaVM* GRFJNIEnvManager::vm = nullptr;
jobject GRFJNIEnvManager::clazzLoaderObject = nullptr;
jmethodID GRFJNIEnvManager::findClassMethod = nullptr;
pthread_once_t GRFJNIEnvManager::key_once = PTHREAD_ONCE_INIT;
pthread_key_t GRFJNIEnvManager::thread_key;

namespace {

// ClassLoader.loadClass(String), the fallback for loaders whose findClass only defines new classes
// (the JDK's built-in and URL class loaders throw for a class they have already defined, and refuse
// slash-form names). Set by Init together with findClassMethod.
jmethodID g_load_class_method = nullptr;
// Set once findClass failed for a class that loadClass then found: findClass is of no use with this loader.
std::atomic<bool> g_find_class_unusable{false};

// Calls a Class-returning method of the cached loader; a raised exception is cleared and gives null.
jclass call_loader(JNIEnv* env, jmethodID method, const char* name) {
  jstring jname = env->NewStringUTF(name);
  if (!jname) {
    env->ExceptionClear();
    return nullptr;
  }
  jobject cls = env->CallObjectMethod(GRFJNIEnvManager::clazzLoaderObject, method, jname);
  env->DeleteLocalRef(jname);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    if (cls) env->DeleteLocalRef(cls);
    return nullptr;
  }
  return static_cast<jclass>(cls);
}

}  // namespace

int GRFJNIEnvManager::Init(JavaVM* java_vm, JNIEnv* env, const GRFString& class_path) {
  // Each step needs the previous one's result; a null result leaves its exception pending for the
  // caller (JNI may not be called further with an exception pending).
  jobject loader = nullptr;
  jmethodID find_class = nullptr;
  jmethodID load_class = nullptr;
  if (env) {
    jclass clazz = env->FindClass(class_path.c_str());
    jclass class_class = clazz ? env->GetObjectClass(clazz) : nullptr;
    jclass loader_class = class_class ? env->FindClass("java/lang/ClassLoader") : nullptr;
    jmethodID get_class_loader =
        loader_class ? env->GetMethodID(class_class, "getClassLoader", "()Ljava/lang/ClassLoader;") : nullptr;
    jobject local_loader = get_class_loader ? env->CallObjectMethod(clazz, get_class_loader) : nullptr;
    if (local_loader && !env->ExceptionCheck()) {
      find_class = env->GetMethodID(loader_class, "findClass", "(Ljava/lang/String;)Ljava/lang/Class;");
      if (find_class) load_class = env->GetMethodID(loader_class, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
      if (load_class) loader = env->NewGlobalRef(local_loader);
    }
  }
  // A failed Init leaves null members (earlier values are dropped, not released: threads may use them).
  clazzLoaderObject = loader;
  findClassMethod = loader ? find_class : nullptr;
  g_load_class_method = loader ? load_class : nullptr;
  g_find_class_unusable.store(false);
  vm = java_vm;
  pthread_once(&key_once, CreateJNIPtrKey);
  if (!loader) {
    GRF_LOG("GRFJNIEnvManager Init: class loader of %s not found\n", class_path.c_str());
    return -1;
  }
  return 0;
}

void GRFJNIEnvManager::CreateJNIPtrKey() { pthread_key_create(&thread_key, ThreadDestructor); }

void GRFJNIEnvManager::ThreadDestructor(void* /*value*/) {
  GRFJNIEnv env = GetEnv();
  if (env) vm->DetachCurrentThread();
}

GRFJNIEnv GRFJNIEnvManager::GetEnv() {
  if (!vm) return GRFJNIEnv();
  void* env = nullptr;
  if (vm->GetEnv(&env, JNI_VERSION_1_6) != JNI_OK) env = nullptr;
  return GRFJNIEnv(static_cast<JNIEnv*>(env));
}

GRFJNIEnv GRFJNIEnvManager::AttachCurrentThreadIfNeeded() {
  GRFJNIEnv env = GetEnv();
  if (env || !vm) return env;
  // The Java thread takes the native thread's name ("SrEngine", "HdrRenderAndroid", ...), so that
  // messages naming the thread (close() refused on a kit thread) name the kit's thread.
  char name[16] = {};
  const bool named = pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0';
  JavaVMAttachArgs args;
  args.version = JNI_VERSION_1_6;
  args.name = named ? name : nullptr;
  args.group = nullptr;
  JNIEnv* attached = nullptr;
  if (vm->AttachCurrentThread(reinterpret_cast<void**>(&attached), &args) != JNI_OK) attached = nullptr;
  if (attached) pthread_setspecific(thread_key, attached);
  return GRFJNIEnv(attached);
}

jclass GRFJNIEnvManager::FindClazz(GRFJNIEnv* env, const char* name) {
  if (!env || !*env || !name || !clazzLoaderObject || !findClassMethod) return nullptr;
  JNIEnv* e = env->get();
  if (!g_find_class_unusable.load()) {
    jclass cls = call_loader(e, findClassMethod, name);
    if (cls) return cls;
  }
  std::string binary_name(name);
  for (char& c : binary_name) {
    if (c == '/') c = '.';
  }
  jclass cls = call_loader(e, g_load_class_method, binary_name.c_str());
  if (cls) {
    g_find_class_unusable.store(true);
    return cls;
  }
  GRF_LOG("FindClazz: class %s not found\n", name);
  return nullptr;
}

}  // namespace GRF
