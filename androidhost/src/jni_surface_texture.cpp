// Natives of the android.graphics.SurfaceTexture stand-in. A frame is latched by uploading it into
// a 2D texture of the context current at updateTexImage, making an EGLImage of that texture and
// binding the image to the SurfaceTexture's name as GL_TEXTURE_EXTERNAL_OES in that context.
// The EGLImage belongs to the display, so a later context (a restarted render thread) can bind the
// latched frame again.
#include <android/log.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>
#include <jni.h>

#include <cstdint>
#include <mutex>

namespace {

const char kTag[] = "SurfaceTexture";

struct Procs {
  PFNEGLCREATEIMAGEKHRPROC create_image = nullptr;
  PFNEGLDESTROYIMAGEKHRPROC destroy_image = nullptr;
  PFNGLEGLIMAGETARGETTEXTURE2DOESPROC image_target_texture = nullptr;
  bool ok() const { return create_image && destroy_image && image_target_texture; }
};

const Procs& procs() {
  static const Procs p = [] {
    Procs r;
    r.create_image = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR"));
    r.destroy_image = reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(eglGetProcAddress("eglDestroyImageKHR"));
    r.image_target_texture =
        reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(eglGetProcAddress("glEGLImageTargetTexture2DOES"));
    return r;
  }();
  return p;
}

struct TextureState {
  std::mutex mu;
  EGLDisplay display = EGL_NO_DISPLAY;   // display of image
  EGLImageKHR image = EGL_NO_IMAGE_KHR;  // the latched frame
};

TextureState* state_of(jlong handle) { return reinterpret_cast<TextureState*>(static_cast<intptr_t>(handle)); }

void destroy_image(TextureState* s) {
  if (s->image != EGL_NO_IMAGE_KHR) procs().destroy_image(s->display, s->image);
  s->image = EGL_NO_IMAGE_KHR;
}

// GL state that the upload and bind change, put back afterwards so the caller's draws are unaffected.
class SavedBindings {
 public:
  SavedBindings() {
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex2d_);
    glGetIntegerv(GL_TEXTURE_BINDING_EXTERNAL_OES, &external_);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_buffer_);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment_);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length_);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skip_rows_);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skip_pixels_);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  }
  ~SavedBindings() {
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex2d_));
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, static_cast<GLuint>(external_));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpack_buffer_));
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment_);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length_);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, skip_rows_);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, skip_pixels_);
  }
  SavedBindings(const SavedBindings&) = delete;
  SavedBindings& operator=(const SavedBindings&) = delete;

 private:
  GLint tex2d_ = 0, external_ = 0, unpack_buffer_ = 0, alignment_ = 4, row_length_ = 0, skip_rows_ = 0,
        skip_pixels_ = 0;
};

// Makes the latched image from a frame: a 2D texture of the current context holds the pixels only
// until the image is made (the image keeps the storage), so no GL object outlives this call.
// False (logged) when no image could be made; the previous image then stays.
bool latch(TextureState* s, EGLDisplay display, EGLContext context, const uint8_t* rgba, int width, int height) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  const EGLint attribs[] = {EGL_GL_TEXTURE_LEVEL_KHR, 0, EGL_IMAGE_PRESERVED_KHR, EGL_TRUE, EGL_NONE};
  EGLImageKHR image = procs().create_image(display, context, EGL_GL_TEXTURE_2D_KHR,
                                           reinterpret_cast<EGLClientBuffer>(static_cast<uintptr_t>(texture)), attribs);
  glDeleteTextures(1, &texture);
  if (image == EGL_NO_IMAGE_KHR) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "updateTexImage: eglCreateImageKHR failed (0x%x)\n", eglGetError());
    return false;
  }
  destroy_image(s);
  s->image = image;
  s->display = display;
  return true;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_android_graphics_SurfaceTexture_nativeCreate(JNIEnv*, jclass) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(new TextureState));
}

// Latches rgba (null: keep the present frame) and binds the image to tex_name in the current
// context. Returns 0 when the frame was taken, -1 when nothing was done (the reason is logged).
JNIEXPORT jint JNICALL Java_android_graphics_SurfaceTexture_nativeUpdateTexImage(JNIEnv* env, jclass, jlong handle,
                                                                                 jint tex_name, jbyteArray rgba,
                                                                                 jint width, jint height) {
  TextureState* s = state_of(handle);
  EGLContext context = eglGetCurrentContext();
  EGLDisplay display = eglGetCurrentDisplay();
  if (context == EGL_NO_CONTEXT || display == EGL_NO_DISPLAY) {
    __android_log_print(ANDROID_LOG_ERROR, kTag,
                        "updateTexImage: no EGL context is current on this thread; frame not latched\n");
    return -1;
  }
  if (!procs().ok()) {
    __android_log_print(ANDROID_LOG_ERROR, kTag,
                        "updateTexImage: EGL_KHR_gl_texture_2D_image / GL_OES_EGL_image_external missing\n");
    return -1;
  }
  if (tex_name <= 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "updateTexImage: %d is not a texture name\n", tex_name);
    return -1;
  }
  std::lock_guard<std::mutex> lock(s->mu);
  if (!rgba && s->image == EGL_NO_IMAGE_KHR) return 0;  // nothing queued yet
  SavedBindings saved;
  // A name that is already a texture of another target cannot be bound (GL_INVALID_OPERATION, which
  // stays for the caller to see); the binding then keeps its previous value.
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, static_cast<GLuint>(tex_name));
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_EXTERNAL_OES, &bound);
  if (bound != tex_name) {
    __android_log_print(ANDROID_LOG_ERROR, kTag,
                        "updateTexImage: texture %d is not an external texture in the current context\n", tex_name);
    return -1;
  }
  if (rgba) {
    if (width <= 0 || height <= 0 ||
        static_cast<int64_t>(env->GetArrayLength(rgba)) < static_cast<int64_t>(width) * height * 4)
      return -1;
    // No JNI call until the release: the upload reads the Java array in place.
    void* bytes = env->GetPrimitiveArrayCritical(rgba, nullptr);
    if (!bytes) return -1;
    const bool ok = latch(s, display, context, static_cast<const uint8_t*>(bytes), width, height);
    env->ReleasePrimitiveArrayCritical(rgba, bytes, JNI_ABORT);
    if (!ok) return -1;
  }
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, static_cast<GLuint>(tex_name));
  procs().image_target_texture(GL_TEXTURE_EXTERNAL_OES, static_cast<GLeglImageOES>(s->image));
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return 0;
}

// Frees the native state. The image belongs to the display, so any thread may do this.
JNIEXPORT void JNICALL Java_android_graphics_SurfaceTexture_nativeRelease(JNIEnv*, jclass, jlong handle) {
  TextureState* s = state_of(handle);
  if (!s) return;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (procs().ok()) destroy_image(s);
  }
  delete s;
}

}  // extern "C"

extern "C" JNIEXPORT void JNICALL Java_android_graphics_SurfaceTexture_nativeLogError(JNIEnv* env, jclass,
                                                                                      jstring text) {
  if (!text) return;
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (!chars) return;
  __android_log_write(ANDROID_LOG_ERROR, kTag, chars);
  env->ReleaseStringUTFChars(text, chars);
}
