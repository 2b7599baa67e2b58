// GRF::GRFJNIEnvManager against a real in-process JVM (one per process). The kit class stand-in
// com.norvik.testing.JniProbe is loaded by a class loader of its own, as an application's classes
// are, so that a plain FindClass on a native thread cannot see it.
#include <androidhost/log_capture.h>
#include <grf/GRFJNIEnv.h>

#include <gtest/gtest.h>
#include <jni.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using GRF::GRFJNIEnv;
using GRF::GRFJNIEnvManager;

namespace {

// Slash form, as FindClass and FindClazz take it; jvm() loads the same class through loadClass,
// which wants dots.
const char kProbePath[] = "com/norvik/testing/JniProbe";

// Filled in by the first jvm() call. The forwarding functions below dereference it, so none of
// them may run before that.
JavaVM* g_real_vm = nullptr;
// Atomic because several native threads attach and detach at once. The counts run on across tests
// and are not reset, so a test takes a baseline first and compares differences.
std::atomic<int> g_attaches{0};
std::atomic<int> g_detaches{0};

// A JavaVM that forwards to the real one and counts attaches and detaches; handed to Init.
jint JNICALL counting_destroy(JavaVM*) { return JNI_ERR; }
// Counts the request before forwarding it, so an attach that the real VM refuses is counted too.
jint JNICALL counting_attach(JavaVM*, void** env, void* args) {
  ++g_attaches;
  return g_real_vm->AttachCurrentThread(env, args);
}
// Native threads can reach this while they are ending, so a test must join them before it reads
// g_detaches.
jint JNICALL counting_detach(JavaVM*) {
  ++g_detaches;
  return g_real_vm->DetachCurrentThread();
}
jint JNICALL counting_get_env(JavaVM*, void** env, jint version) { return g_real_vm->GetEnv(env, version); }
// Leaves g_attaches alone: the attach totals in the tests cover AttachCurrentThread only.
jint JNICALL counting_attach_daemon(JavaVM*, void** env, void* args) {
  return g_real_vm->AttachCurrentThreadAsDaemon(env, args);
}
// The order is fixed by the JNI invocation table: three reserved slots, then destroy, attach,
// detach, get-env and daemon attach. A swapped entry would still compile where the signatures
// agree, as those of the two attach functions do.
JNIInvokeInterface_ g_counting_functions = {nullptr,         nullptr,         nullptr,          counting_destroy,
                                            counting_attach, counting_detach, counting_get_env, counting_attach_daemon};
// In C++ a JavaVM is a struct whose one field points to its function table, so this aggregate is a
// complete VM to anyone who calls through it.
JavaVM g_counting_vm = {&g_counting_functions};

// Runs as a native method of the probe class, so a FindClass made inside Init resolves against the
// probe's class loader. The path is copied into a std::string before the JNI characters are
// released, as they are invalid afterwards.
jint JNICALL probe_native_init(JNIEnv* env, jclass, jstring path) {
  const char* chars = env->GetStringUTFChars(path, nullptr);
  std::string p(chars);
  env->ReleaseStringUTFChars(path, chars);
  return GRFJNIEnvManager::Init(&g_counting_vm, env, p);
}

// main_env belongs to the thread that created the VM and must not be used on another. The global
// references may be used on any attached thread. All fields stay null when the VM could not be
// created.
struct Jvm {
  JNIEnv* main_env = nullptr;
  jclass probe = nullptr;  // global reference
  jmethodID probe_init = nullptr;
  jclass thread_class = nullptr;  // global reference
};

// Reports a failed JNI step and still returns o, so the caller carries on after a null.
// ExceptionDescribe also clears the pending exception.
jobject check(JNIEnv* env, jobject o, const char* what) {
  if (env->ExceptionCheck() || !o) {
    env->ExceptionDescribe();
    ADD_FAILURE() << what;
  }
  return o;
}

// The first call creates the VM and thereby fixes which thread main_env belongs to; SetUp makes
// that call on the test thread. Later calls, from native threads too, return the same object,
// which is never deleted.
Jvm& jvm() {
  static Jvm* j = [] {
    auto* r = new Jvm;
    JavaVMOption options[] = {{const_cast<char*>("-Xcheck:jni"), nullptr},
                              {const_cast<char*>("-XX:+UseSerialGC"), nullptr}};
    // The 2 must match the length of options. JNI_FALSE means that an option the VM does not know
    // makes the creation fail instead of being skipped.
    JavaVMInitArgs args{JNI_VERSION_1_6, 2, options, JNI_FALSE};
    JNIEnv* env = nullptr;
    // Hands back the struct with null fields; SetUp turns that into a "no JVM" failure.
    if (JNI_CreateJavaVM(&g_real_vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) return r;
    r->main_env = env;
    // From here to the loadClass call this is new URLClassLoader(new URL[]{new
    // File(jar).toURI().toURL()}) spelled out in JNI.
    jclass file_c = env->FindClass("java/io/File");
    jobject file = check(env,
                         env->NewObject(file_c, env->GetMethodID(file_c, "<init>", "(Ljava/lang/String;)V"),
                                        env->NewStringUTF(GRF_JNI_PROBE_JAR)),
                         "File");
    jobject uri = check(env, env->CallObjectMethod(file, env->GetMethodID(file_c, "toURI", "()Ljava/net/URI;")), "URI");
    jobject url = check(
        env, env->CallObjectMethod(uri, env->GetMethodID(env->FindClass("java/net/URI"), "toURL", "()Ljava/net/URL;")),
        "URL");
    jobjectArray urls = env->NewObjectArray(1, env->FindClass("java/net/URL"), url);
    jclass loader_c = env->FindClass("java/net/URLClassLoader");
    jobject loader =
        check(env, env->NewObject(loader_c, env->GetMethodID(loader_c, "<init>", "([Ljava/net/URL;)V"), urls),
              "URLClassLoader");
    jobject probe = check(
        env,
        env->CallObjectMethod(loader, env->GetMethodID(loader_c, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;"),
                              env->NewStringUTF("com.norvik.testing.JniProbe")),
        "loading JniProbe");
    // The local reference is good only on this thread; the global one lets native threads compare
    // against the class later.
    r->probe = static_cast<jclass>(env->NewGlobalRef(probe));
    JNINativeMethod m = {const_cast<char*>("nativeInit"), const_cast<char*>("(Ljava/lang/String;)I"),
                         reinterpret_cast<void*>(&probe_native_init)};
    env->RegisterNatives(r->probe, &m, 1);
    r->probe_init = env->GetStaticMethodID(r->probe, "init", "(Ljava/lang/String;)I");
    r->thread_class = static_cast<jclass>(env->NewGlobalRef(env->FindClass("java/lang/Thread")));
    return r;
  }();
  return *j;
}

// Init as a kit's JNI_OnLoad runs it: inside a native method of the kit class.
int init_through_probe(const char* class_path) {
  JNIEnv* env = jvm().main_env;
  jstring s = env->NewStringUTF(class_path);
  const int r = env->CallStaticIntMethod(jvm().probe, jvm().probe_init, s);
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    ADD_FAILURE() << "Java exception from Init of " << class_path;
  }
  // The main thread does not return to Java between tests, so local references would pile up if
  // they were not deleted by hand.
  env->DeleteLocalRef(s);
  return r;
}

// Runs Init again before each test, so a test starts with the probe's loader cached whatever the
// one before left behind. The main_env check comes first because init_through_probe dereferences
// it.
class JniEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(jvm().main_env, nullptr) << "no JVM";
    ASSERT_NE(jvm().probe_init, nullptr);
    ASSERT_EQ(init_through_probe(kProbePath), 0);
  }
  JNIEnv* env() const { return jvm().main_env; }
};

// Runs body on a new native thread and joins it.
template <typename F>
void on_native_thread(F body) {
  // The join keeps locals captured by reference alive while body runs. It also waits for the
  // thread's exit handlers, so a detach made there is already counted on return.
  std::thread t(body);
  t.join();
}

TEST_F(JniEnvTest, InitCachesTheKitClassLoaderAndFailsCleanlyForAnUnknownClass) {
  EXPECT_EQ(GRFJNIEnvManager::vm, &g_counting_vm);
  ASSERT_NE(GRFJNIEnvManager::clazzLoaderObject, nullptr);
  EXPECT_NE(GRFJNIEnvManager::findClassMethod, nullptr);
  jclass loader = env()->FindClass("java/net/URLClassLoader");
  EXPECT_TRUE(env()->IsInstanceOf(GRFJNIEnvManager::clazzLoaderObject, loader)) << "the probe's own loader";
  env()->DeleteLocalRef(loader);

  // Starts before the failing Init, so that exactly one matching line is expected.
  androidhost::LogCapture cap;
  EXPECT_EQ(GRFJNIEnvManager::Init(&g_counting_vm, env(), "com/norvik/testing/NoSuchKit"), -1);
  EXPECT_TRUE(env()->ExceptionCheck()) << "the failed lookup's exception is left to the caller";
  // Few JNI calls are allowed while an exception is pending, so it goes before the next ones.
  env()->ExceptionClear();
  EXPECT_EQ(GRFJNIEnvManager::clazzLoaderObject, nullptr);
  EXPECT_EQ(GRFJNIEnvManager::findClassMethod, nullptr);
  EXPECT_EQ(cap.count("GRFJNIEnvManager Init: class loader of com/norvik/testing/NoSuchKit not found\n", "GRF"), 1);
  GRFJNIEnv e = GRFJNIEnvManager::AttachCurrentThreadIfNeeded();
  EXPECT_EQ(GRFJNIEnvManager::FindClazz(&e, kProbePath), nullptr) << "no loader, no class, no crash";
  EXPECT_FALSE(env()->ExceptionCheck());

  // A failed Init is not final: a second one with a good path brings the loader back.
  EXPECT_EQ(init_through_probe(kProbePath), 0);
  EXPECT_NE(GRFJNIEnvManager::clazzLoaderObject, nullptr);
}

TEST_F(JniEnvTest, ThreadsAttachedElsewhereGetTheirEnvironmentAndNoKeyValue) {
  const int attaches = g_attaches.load(), detaches = g_detaches.load();
  // The thread that created the VM.
  GRFJNIEnv main_env = GRFJNIEnvManager::AttachCurrentThreadIfNeeded();
  EXPECT_EQ(main_env.get(), env());
  // The key has a value only on threads the manager attached itself; null here means that nothing
  // is due when this thread ends.
  EXPECT_EQ(pthread_getspecific(GRFJNIEnvManager::thread_key), nullptr);
  // A native thread that attached itself.
  on_native_thread([] {
    JNIEnv* own = nullptr;
    // Goes to the real VM directly, past the counters, so any change in them would come from the
    // manager.
    ASSERT_EQ(g_real_vm->AttachCurrentThread(reinterpret_cast<void**>(&own), nullptr), JNI_OK);
    GRFJNIEnv e = GRFJNIEnvManager::AttachCurrentThreadIfNeeded();
    EXPECT_EQ(e.get(), own);
    EXPECT_EQ(pthread_getspecific(GRFJNIEnvManager::thread_key), nullptr);
    // The thread attached itself, so it has to detach itself as well.
    g_real_vm->DetachCurrentThread();
  });
  EXPECT_EQ(g_attaches.load(), attaches);
  EXPECT_EQ(g_detaches.load(), detaches) << "the framework never detaches a thread it did not attach";
}

TEST_F(JniEnvTest, NativeThreadsAreAttachedOnceAndDetachedOnceWhenTheyEnd) {
  constexpr int kThreads = 4;
  const int attaches = g_attaches.load(), detaches = g_detaches.load();
  // Each thread writes only the slot of its own index and the vector is not resized meanwhile, so
  // no lock is needed.
  std::vector<jobject> java_threads(kThreads, nullptr);  // global references
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &java_threads] {
      EXPECT_FALSE(GRFJNIEnvManager::GetEnv()) << "fresh thread";
      GRFJNIEnv first = GRFJNIEnvManager::AttachCurrentThreadIfNeeded();
      // A failed ASSERT leaves only this lambda. The slot then stays null, which the main thread
      // notices after the join.
      ASSERT_TRUE(first);
      EXPECT_EQ(pthread_getspecific(GRFJNIEnvManager::thread_key), first.get());
      GRFJNIEnv second = GRFJNIEnvManager::AttachCurrentThreadIfNeeded();
      EXPECT_EQ(second.get(), first.get());
      EXPECT_EQ(GRFJNIEnvManager::GetEnv().get(), first.get());
      JNIEnv* e = first.get();
      jmethodID current = e->GetStaticMethodID(jvm().thread_class, "currentThread", "()Ljava/lang/Thread;");
      jobject self = check(e, e->CallStaticObjectMethod(jvm().thread_class, current), "currentThread");
      // The local reference ends with the detach; the main thread needs the Thread object after
      // that.
      java_threads[i] = e->NewGlobalRef(self);
      e->DeleteLocalRef(self);
    });
  }
  // Detaching happens as a thread ends, so the counters are final only after all joins. With 4
  // threads, both must have grown by exactly 4.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(g_attaches.load() - attaches, kThreads);
  EXPECT_EQ(g_detaches.load() - detaches, kThreads) << "one detach per natively attached thread";
  jmethodID is_alive = env()->GetMethodID(jvm().thread_class, "isAlive", "()Z");
  for (jobject t : java_threads) {
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(env()->CallBooleanMethod(t, is_alive)) << "the VM saw the thread go";
    EXPECT_FALSE(env()->ExceptionCheck());
    env()->DeleteGlobalRef(t);
  }
}

// The VM's thread takes the native thread's name: a message naming the thread (close() refused
// on a kit thread) names the kit's thread, not "Thread-12".
TEST_F(JniEnvTest, AttachedThreadsKeepTheirNativeNames) {
  // The second name has 15 characters, the longest Linux accepts for a thread, so the limit is
  // covered too.
  for (const char* name : {"SrEngine", "HdrRenderAndroi"}) {
    std::string seen;
    on_native_thread([name, &seen] {
      // Named before the attach, because the VM's Thread object gets its name at that point.
      ASSERT_EQ(pthread_setname_np(pthread_self(), name), 0);
      GRFJNIEnv e = GRFJNIEnvManager::AttachCurrentThreadIfNeeded();
      ASSERT_TRUE(e);
      jmethodID current = e->GetStaticMethodID(jvm().thread_class, "currentThread", "()Ljava/lang/Thread;");
      jmethodID get_name = e->GetMethodID(jvm().thread_class, "getName", "()Ljava/lang/String;");
      jobject self = check(e.get(), e->CallStaticObjectMethod(jvm().thread_class, current), "currentThread");
      auto* jname = static_cast<jstring>(check(e.get(), e->CallObjectMethod(self, get_name), "getName"));
      const char* chars = e->GetStringUTFChars(jname, nullptr);
      seen = chars;
      e->ReleaseStringUTFChars(jname, chars);
      e->DeleteLocalRef(jname);
      e->DeleteLocalRef(self);
    });
    EXPECT_EQ(seen, name);
  }
}

TEST_F(JniEnvTest, MovingAnEnvironmentLeavesNullAndDroppingItDoesNotDetach) {
  const int detaches = g_detaches.load();
  on_native_thread([] {
    GRFJNIEnv a = GRFJNIEnvManager::AttachCurrentThreadIfNeeded();
    JNIEnv* raw = a.get();
    ASSERT_NE(raw, nullptr);
    // Move construction and move assignment are both tried: the pointer goes a to b to c, and each
    // source is left null.
    GRFJNIEnv b(std::move(a));
    EXPECT_EQ(a.get(), nullptr);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    GRFJNIEnv c;
    c = std::move(b);
    EXPECT_EQ(b.get(), nullptr);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(c.get(), raw);
    { GRFJNIEnv dropped(std::move(c)); }
    EXPECT_EQ(GRFJNIEnvManager::GetEnv().get(), raw) << "still attached after the holder went";
  });
  // Read after the join: the one detach comes from the thread's end, not from any of the holders.
  EXPECT_EQ(g_detaches.load() - detaches, 1);
}

TEST_F(JniEnvTest, FindClazzFindsTheKitClassOnANativeThread) {
  jclass expected = jvm().probe;
  on_native_thread([expected] {
    GRFJNIEnv e = GRFJNIEnvManager::AttachCurrentThreadIfNeeded();
    ASSERT_TRUE(e);
    // A plain FindClass on this thread searches the system loader only.
    jclass plain = e->FindClass(kProbePath);
    EXPECT_EQ(plain, nullptr);
    // The failed FindClass left an exception pending, which would get in the way of the lookups
    // below.
    e->ExceptionClear();
    // Each round deletes its local reference, so a later round passes only if FindClazz returns a
    // fresh one instead of a pointer kept from before.
    for (int round = 0; round < 3; ++round) {
      jclass c = GRFJNIEnvManager::FindClazz(&e, kProbePath);
      ASSERT_NE(c, nullptr) << "round " << round;
      EXPECT_TRUE(e->IsSameObject(c, expected));
      EXPECT_FALSE(e->ExceptionCheck());
      e->DeleteLocalRef(c);
    }
    jclass string_class = GRFJNIEnvManager::FindClazz(&e, "java/lang/String");
    EXPECT_NE(string_class, nullptr) << "classes of parent loaders too";
    if (string_class) e->DeleteLocalRef(string_class);
  });
}

TEST_F(JniEnvTest, FindClazzRefusesWhatItCannotFindWithoutAPendingException) {
  androidhost::LogCapture cap;
  GRFJNIEnv e = GRFJNIEnvManager::AttachCurrentThreadIfNeeded();
  EXPECT_EQ(GRFJNIEnvManager::FindClazz(&e, "com/norvik/testing/Missing"), nullptr);
  EXPECT_FALSE(env()->ExceptionCheck());
  EXPECT_EQ(cap.count("FindClazz: class com/norvik/testing/Missing not found\n", "GRF"), 1);
  // Null path, null holder and a holder without an environment are each answered with null.
  EXPECT_EQ(GRFJNIEnvManager::FindClazz(&e, nullptr), nullptr);
  EXPECT_EQ(GRFJNIEnvManager::FindClazz(nullptr, kProbePath), nullptr);
  GRFJNIEnv empty;
  EXPECT_EQ(GRFJNIEnvManager::FindClazz(&empty, kProbePath), nullptr);
  // Still usable afterwards.
  jclass c = GRFJNIEnvManager::FindClazz(&e, kProbePath);
  EXPECT_NE(c, nullptr);
  if (c) env()->DeleteLocalRef(c);
}

}  // namespace
