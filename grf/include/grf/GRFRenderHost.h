// GRFRenderHost: what every kit host behind a Java handle shares, beneath the kit's own host class
// (VezorerIrarAndroid, HdrRenderAndroid, SrRenderAndroid derive from it and from their pipeline).
// A kit is a pipeline: it draws one frame through the hooks below; the base owns the rest.
//
// - The render loop (render, surface mode): open the window surface, wait for a frame, make the
//   surface current, draw (draw_surface), present, after_present (the kit's Java callbacks), and at
//   the end close the surface, with the kit's Start/Stop lines (GRFHostNames). Kit GL objects are
//   made in render_setup and released in render_teardown, on the render thread.
// - The frame hand-over: frame_available stores the texture transform (transposed: the 16 floats
//   from Java are column-major) and raises the frame flag; the loop waits for the flag and a
//   non-zero output size (wait_frame), draws, and present_frame lowers the flag and swaps. Several
//   frame_available calls before the loop looks give one pass; one arriving while a frame is drawn
//   is folded into it. The loop sleeps while there is nothing to do, and set_stop_flag wakes it.
// - The texture-mode draw (draw_frame_from_texid, the application's GL thread): one order of checks
//   for every kit, under the texture-draw mutex; the kit draws through draw_texture.
// - The output size (GPUContext::set_width_height, one value) and the texture transform are handed
//   over whole. set_output_size refuses sizes that cannot be drawn (GRFLimits: negative, above the
//   GL limits or the arithmetic bounds) and keeps the previous size; the drawing threads check the
//   size again against the limits of their context and skip frames that cannot be drawn there.
// - Textures: the application's 2D input and output textures (texture mode) in GRFTextureSlots,
//   replaced whole; the external (OES) input texture of surface mode, generated at construction in
//   the context current on the constructing thread (without one there is none: id -1, logged).
//   The render thread reserves that name in its own context before it creates any texture of its
//   own, so that updateTexImage on that thread binds the frames to it.
// - The native window (surface mode): the host takes over the reference ANativeWindow_fromSurface
//   returned and releases it when destroyed.
// - The Java object that receives the callbacks: a JNI global reference the host takes over and
//   deletes when destroyed; notify_java calls a "()V" method of the kit class on it.
//
// Threads: construction, destruction, start/stop and the setters on controlling (Java) threads;
// render and its hooks on the render thread; draw_frame_from_texid on the application's GL thread.
#ifndef GRF_GRFRENDERHOST_H
#define GRF_GRFRENDERHOST_H

#include <grf/GPUContextAndroid.h>
#include <grf/GRFFrameSignal.h>
#include <grf/GRFJNIEnv.h>
#include <grf/GRFLimits.h>
#include <grf/GRFMatrix.h>
#include <grf/GRFSize.h>
#include <grf/GRFTextureSlot.h>
#include <grf/SharedValue.h>

#include <jni.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace GRF {

// The kit's names, as data. Every field is a string literal (or null where allowed).
struct GRFHostNames {
  const char* java_class;    // slash-form class path of the kit's Java class, for the callbacks
  const char* thread_name;   // the render thread's name; null: unnamed
  const char* source;        // log source (file) name of the host's lines, and their prefix after the id
  const char* start_log;     // printf format taking the instance id: logged when the render loop starts
  const char* stop_log;      // the same, when it ends
  const char* texture_draw;  // the kit's name of its texture-mode draw, in the refusal lines
  const char* no_input_log;  // the kit's own line for a texture-mode draw on a host without a 2D
                             // input (no format arguments); null: the framework's line
};

// One texture-mode frame as draw_texture receives it: the wrappers are held for the whole frame.
struct GRFTextureFrame {
  std::shared_ptr<GPUTexture> input;   // the application's 2D input texture, never null
  std::shared_ptr<GPUTexture> output;  // the output texture; null only for kits drawing without one
  GRFSize size;                        // the output size, positive and drawable in this context
  Matrix4x4<float> matrix;             // the frame's texture transform (already transposed)
};

class GRFRenderHost : public GPUContextAndroid {
 public:
  // window: native window (surface mode) or null; the host owns one reference to it.
  // input_texid >= 0: texture mode over that application 2D texture (wrapped, never deleted).
  // callback: JNI global reference owned by the host from now on (may be null: no callbacks).
  // names: the kit's names (kept by reference: give a static object).
  GRFRenderHost(void* window, int input_texid, jobject callback, const GRFHostNames& names, int id);
  // Stops the render thread, deletes the OES name in its context when that context is current,
  // releases the window and deletes the callback reference.
  ~GRFRenderHost() override;

  // Any thread.
  void frame_available(Matrix4x4<float>& m);   // matrix = transpose of m, then the frame flag
  void set_frame_matrix(Matrix4x4<float>& m);  // matrix = transpose of m; the flag is left alone
  // set_width_height, then wakes the render loop: 0. A size that cannot be drawn (GRFLimits, as a
  // target) is refused: -1, one log line naming `caller`, the previous size kept. 0 x 0 (or any
  // side 0) is accepted: nothing is drawn until the size is positive.
  int set_output_size(int width, int height, const char* caller = "set_output_size");
  int set_stop_flag() override;  // also wakes the render loop
  bool is_frame_available() const { return frame_available_.load(); }
  int get_oes_texture_id() const { return oes_texture_id_.load(); }
  // Texture mode: wraps texture_id as the new 2D input when it differs: 0. -1 on a surface-mode
  // host or for a negative id.
  int set_input_texid(int texture_id);
  // Any thread. A negative id: "Invalid output texid!" logged, -1, the present output kept. The id
  // of the present output: 0, the same wrapper. Otherwise wraps the new id (borrowed): 0.
  int set_output_texid(int texture_id);
  std::shared_ptr<GPUTexture> get_input_texture2D() const { return input_texture_2d_.get(); }
  bool has_input_texture2D() const { return has_input_2d_; }
  jobject get_callback() const { return callback_; }
  // Frames drawn (surface and texture mode).
  unsigned long frames_drawn() const { return frames_drawn_.load(); }
  int instance_id() const { return host_id_; }

  // Surface mode, the render thread's body (GPUContext::run): see the top of this file.
  void render() final;

  // Texture mode, the application's GL thread with its context current: one frame from the 2D
  // input into the output texture, one at a time (the texture-draw mutex). In this order:
  //   not a texture-mode host (no 2D input)                          -> -1, logged (no_input_log)
  //   texture_frame_precondition() false (the kit logs why)          -> -1
  //   no output texture, unless draws_without_output_texture()      -> -1, logged
  //   the frame matrix = transpose of m
  //   output size with a side of 0                                   -> 0, nothing drawn
  //   output size not drawable in this context (output_drawable)     -> -1, logged once per size
  //   draw_texture(frame); its 0 counts the frame.
  int draw_frame_from_texid(Matrix4x4<float>& m);
  // Stops the host's threads before destruction; the SR host also stops its worker.
  virtual void stop_render();
  // True on a thread the host owns (its render thread; the SR worker too): such a thread cannot
  // stop or destroy the host.
  virtual bool is_own_thread() const { return is_current_thread(); }

 protected:
  // Kit hooks. Render thread, before the Start line: false ends the thread at once (nothing logged
  // by the base, no surface made).
  virtual bool render_precondition() { return true; }
  // Render thread, the window surface current: the kit's GL objects for the loop.
  virtual void render_setup() {}
  // Render thread, the window surface current: draws one frame of `size` into it. False drops the
  // frame and ends the loop.
  virtual bool draw_surface(const GRFSize& size) = 0;
  // Render thread, after the swap of a presented frame: the kit's Java callbacks.
  virtual void after_present() {}
  // Render thread, after the loop, the surface still current: releases what render_setup and
  // draw_surface made.
  virtual void render_teardown() {}
  // The application's GL thread, under the texture-draw mutex: one texture-mode frame.
  // 0 drawn (counted), -1 refused.
  virtual int draw_texture(const GRFTextureFrame& frame) = 0;
  // The application's GL thread, before the output texture is looked at: false refuses the frame
  // (-1); the kit logs why.
  virtual bool texture_frame_precondition() { return true; }
  // True for a kit that draws into the framebuffer bound on the calling thread when no output
  // texture is set.
  virtual bool draws_without_output_texture() const { return false; }

  // The render thread's wrapper of the OES name (null before the loop starts or without a name).
  std::shared_ptr<GPUTexture> oes_texture() const { return oes_render_texture_; }
  Matrix4x4<float> frame_matrix() const { return frame_matrix_.load(); }
  // Calls the "()V" method of the kit's Java class on the callback object (attaches the thread).
  void notify_java(const char* method);

 private:
  // Render thread. With a window: creates its surface, makes it current, reserves the OES name in
  // the render context. Returns the surface, or null without a window.
  GPUSurface* open_window_surface();
  // Render thread: blocks until a frame is announced and the output size is positive, or stop is
  // requested. True with the output size; false when the loop must end.
  bool wait_frame(GRFSize* size);
  // Render thread, after drawing: lowers the frame flag, counts the frame, and with a window surface
  // swaps it. True when a surface was swapped (the kit then makes its Java callbacks).
  bool present_frame();
  // Drawing thread, its context current: true when an output of `size` can be drawn there (the GL
  // limits are read now if they are not known yet). Otherwise false and one log line, once per
  // refused size: the caller skips the frame. wait_frame makes this check itself and keeps waiting
  // on such a size, as on a size of 0.
  bool output_drawable(const GRFSize& size);
  // Render thread, after the loop: destroys the window surface.
  void close_window_surface();

  GRFTextureSlot input_texture_2d_;
  void* window_;
  jobject callback_;
  const GRFHostNames& names_;
  int host_id_;
  bool has_input_2d_;
  GRFJNIEnv* env_ = nullptr;  // environment of the callback in progress (render thread)
  GPUSurface* surface_ = nullptr;
  unsigned int owned_oes_name_ = 0;  // generated at construction in creator_context_
  void* creator_context_ = nullptr;  // EGLContext current at construction
  std::atomic<int> oes_texture_id_{-1};
  std::shared_ptr<GPUTexture> oes_render_texture_;  // render thread
  SharedValue<Matrix4x4<float>> frame_matrix_;
  std::atomic<bool> frame_available_{false};
  std::atomic<unsigned long> frames_drawn_{0};
  std::atomic<uint64_t> refused_output_{0};  // last output size skipped by output_drawable (logged)
  GRFFrameSignal signal_;
  // Held by a texture-mode draw for its whole frame: calls from several threads (a misuse of texture
  // mode, which belongs to one GL thread) are serialised instead of sharing the pipeline's objects.
  std::mutex texture_draw_mutex_;
  GRFTextureSlot output_texture_;
};

}  // namespace GRF

#endif
