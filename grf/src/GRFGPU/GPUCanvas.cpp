/*
 * Runs a list of draw calls into a framebuffer, either one given by id or one the canvas generates
 * and backs with a target texture. set_param and add_draw_call only record state; set_target_tex
 * sizes and attaches a texture, and draw() then binds, clears and runs the calls in the order they
 * were added. The GL work happens on the caller's thread and needs the right context current
 * there, also in the destructor when the canvas owns its framebuffer.
 */
#include <grf/GPUCanvas.h>
#include <grf/GRFPixelStore.h>
#include <grf/GPUDrawCall.h>
#include <grf/GPUTexture.h>
#include <grf/GRFLog.h>

#include <GLES3/gl3.h>

#include <vector>

namespace GRF {

class GPUCanvasPrivate {
 public:
  GLuint fbo = 0;
  GPUCanvasParam param;
  // Nonzero only when fbo was generated here; a framebuffer passed in by id is not deleted.
  int owns_fbo = 0;
  // Not owned: the destructor leaves the calls alone, so each must outlive the last draw() that
  // uses it.
  std::vector<GPUDrawCall*> calls;
  GPUTexture* target = nullptr;  // not owned; null when drawing into the given framebuffer
  bool draws_cover_viewport = false;
};

namespace {

// True for a texture whose storage was made immutable (glTexStorage2D): its size and format cannot
// change, so it is drawn into as it is.
bool has_immutable_storage(GPUTexture* texture) {
  GLint immutable = GL_FALSE;
  glBindTexture(GL_TEXTURE_2D, texture->get_texture_id());
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
  glBindTexture(GL_TEXTURE_2D, 0);
  return immutable != GL_FALSE;
}

// Works on the framebuffer currently bound, so callers bind first. An incomplete framebuffer is
// only logged; the caller gets no error.
void attach_and_check(GPUTexture* texture, const GPUCanvasParam& p) {
  if (!texture->is_borrowed() || !has_immutable_storage(texture)) texture->set_data_RGBA(nullptr, p.width, p.height);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->get_texture_id(), 0);
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) return;
  switch (status) {
    case GL_FRAMEBUFFER_UNDEFINED:
      GRF_LOG("Problem GL_FRAMEBUFFER_UNDEFINED: %d .\n", static_cast<int>(status));
      break;
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
      GRF_LOG("Problem GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: %d .\n", static_cast<int>(status));
      break;
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
      GRF_LOG("Problem GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT: %d .\n", static_cast<int>(status));
      break;
    default:
      GRF_LOG("Problem: %d .\n", static_cast<int>(status));
      break;
  }
}

}  // namespace

GPUCanvas::GPUCanvas(const GPUCanvasParam& param, GPUTexture* target) : d_(new GPUCanvasPrivate) {
  d_->param = param;
  d_->target = target;
  if (target) {
    glGenFramebuffers(1, &d_->fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, d_->fbo);
    attach_and_check(target, d_->param);
    d_->owns_fbo = 1;
  } else {
    d_->fbo = param.framebuffer_id;
    d_->owns_fbo = 0;
  }
}

GPUCanvas::~GPUCanvas() {
  if (d_->owns_fbo && d_->fbo != 0) glDeleteFramebuffers(1, &d_->fbo);
  delete d_;
}

// The viewport and clear colour apply from the next draw(). A target texture keeps its size until
// set_target_tex is called, and a new framebuffer_id is not adopted.
int GPUCanvas::set_param(const GPUCanvasParam& param) {
  d_->param = param;
  return 0;
}

GPUCanvasParam GPUCanvas::get_param() const { return d_->param; }

// A canvas on framebuffer 0 gets its own framebuffer here, since the default one takes no texture
// attachment; a given nonzero one is reused and stays the caller's.
int GPUCanvas::set_target_tex(GPUTexture* texture) {
  if (d_->fbo == 0) {
    glGenFramebuffers(1, &d_->fbo);
    d_->owns_fbo = 1;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, d_->fbo);
  if (texture) attach_and_check(texture, d_->param);
  d_->target = texture;  // null: the attachment stays, but its size is no longer known here
  return 0;
}

int GPUCanvas::set_draws_cover_viewport(bool on) {
  d_->draws_cover_viewport = on;
  return 0;
}

bool GPUCanvas::draws_cover_viewport() const { return d_->draws_cover_viewport; }

int GPUCanvas::add_draw_call(GPUDrawCall* call) {
  d_->calls.push_back(call);
  return 0;
}

int GPUCanvas::get_draw_call_size() const { return static_cast<int>(d_->calls.size()); }

GPUDrawCall* GPUCanvas::get_draw_call(int index) const {
  if (index < 0 || index >= static_cast<int>(d_->calls.size())) return nullptr;
  return d_->calls[static_cast<size_t>(index)];
}

// True when the draw calls overwrite everything the clear would write: they cover the viewport,
// the viewport is the whole target, and nothing mixes the old contents in.
static bool clear_is_overwritten(const GPUCanvasPrivate& d) {
  // A 1280 x 720 target with viewport 0, 0, 1280, 720 can skip the clear. Without a known target,
  // or with culling that might drop a covering triangle, the clear stays.
  const GPUCanvasParam& p = d.param;
  return d.draws_cover_viewport && d.target && d.target->get_width() == p.width && d.target->get_height() == p.height &&
         p.x == 0 && p.y == 0 && !glIsEnabled(GL_BLEND) && !glIsEnabled(GL_CULL_FACE);
}

int GPUCanvas::draw() {
  const GPUCanvasParam& p = d_->param;
  glBindFramebuffer(GL_FRAMEBUFFER, d_->fbo);
  glClearColor(p.clear_r, p.clear_g, p.clear_b, p.clear_a);
  // glClear ignores the viewport and fills the whole framebuffer, so it can come before
  // glViewport.
  if (!clear_is_overwritten(*d_)) glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glViewport(p.x, p.y, p.width, p.height);
  for (GPUDrawCall* c : d_->calls)
    if (c) c->draw();
  // Blocks until the GPU is done, so the target's contents are complete when draw() returns.
  glFinish();
  return 0;
}

// dst needs width * height * 4 bytes, 24 for 3 x 2 pixels. GL counts y from the bottom, so the
// lowest row comes first.
int GPUCanvas::read_pixel_rgba(int x, int y, int width, int height, unsigned char* dst) {
  if (!dst) return 0;
  glBindFramebuffer(GL_FRAMEBUFFER, d_->fbo);
  const GRFPackDefaults pack;
  glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, dst);
  glFinish();
  return 0;
}

unsigned int GPUCanvas::get_fbo_id() const { return d_->fbo; }

}  // namespace GRF
