/*
 * Builds one matrix that places an sw x sh picture on a W x H canvas according to the crop type,
 * flipping it vertically. Read the product from right to left: the quad spanning -1..1 is moved
 * and scaled to 0..1 with y reversed, stretched to w x h pixels, shifted by tx and ty, then
 * projected to clip space.
 */
#include <grf/GRF2DCrop.h>

namespace GRF {

GRF2DCrop::GRF2DCrop(float canvas_width, float canvas_height) : width_(canvas_width), height_(canvas_height) {}

Matrix4x4<float> GRF2DCrop::crop(float sw, float sh, GRFCropType type) {
  const float W = width_;
  const float H = height_;
  projection_.set_ortho(0.0f, W, 0.0f, H, 0.0f, 100.0f);
  flip_.set_scale(0.5f, -0.5f, 1.0f);
  shift_.set_trans(1.0f, -1.0f, 0.0f);
  const float r = static_cast<float>(static_cast<double>(sw) / static_cast<double>(sh));
  const float R = static_cast<float>(static_cast<double>(W) / static_cast<double>(H));
  // Height of the picture at full canvas width. A 1920 x 1080 picture on a 1080 x 1920 canvas has
  // r = 1.78 and R = 0.5625, so fit_h is 607.5 and FIT_CENTER gets ty = 656.25.
  const float fit_h = static_cast<float>((1.0 / static_cast<double>(r)) * static_cast<double>(W));
  bool known = true;
  float w = W, h = H, tx = 0.0f, ty = 0.0f;
  switch (type) {
    case GRF_CROP_FIT_CENTER:
      if (r < R) {
        w = r * H;
        h = H;
        tx = (W - w) / 2.0f;
      } else {
        w = W;
        h = fit_h;
        ty = (H - h) / 2.0f;
      }
      break;
    case GRF_CROP_STRETCH:
      break;
    case GRF_CROP_FIT_END:
      if (r < R) {
        w = r * H;
        tx = W - w;
      } else {
        h = fit_h;
        ty = H - h;
      }
      break;
    case GRF_CROP_FIT_START:
      if (r < R) {
        w = r * H;
      } else {
        h = fit_h;
      }
      break;
    case GRF_CROP_FILL_CENTER:
      // The comparison is the reverse of the FIT cases, so the picture covers the canvas and
      // overflows it: with the same sizes w is about 3413 and tx about -1167.
      if (r > R) {
        w = r * H;
        tx = (W - w) / 2.0f;
      } else {
        h = fit_h;
        ty = (H - h) / 2.0f;
      }
      break;
    default:
      known = false;
      break;
  }
  if (known) {
    scale_.set_scale(w, h, 1.0f);
    translate_.set_trans(tx, ty, 0.0f);
  }
  return Matrix4x4<float>(projection_ * translate_ * scale_ * flip_ * shift_);
}

}  // namespace GRF
