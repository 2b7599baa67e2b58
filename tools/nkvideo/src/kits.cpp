/*
 * Drives the three kits through their host classes, each stage building its host in start() and
 * issuing one draw per frame. The tone stage also feeds SEI metadata to its host before a draw,
 * and the key stage is configured once and then just draws. The upscale stage has more to do,
 * because its engine runs in a worker: subclasses of the kit's host and worker supply the
 * configuration path and count processed frames, and draw() uses that count to tell an upscaled
 * frame from a merely stretched one. Two helpers probe an engine configuration for its scale and
 * write a temporary one.
 */
#include "kits.h"

#include <grf/GRFMatrix.h>
#include <kop_videoenhance/IVideoenhanceEngine.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <type_traits>
#include <utility>

#include <tonekit/HdrRenderAndroid.h>
#include <upscalekit/SrEngineCommon.h>
#include <upscalekit/SrRenderAndroid.h>
#include <keyerkit/VezorerIrarAndroid.h>

namespace nkvideo {

// ---- HDR kit

ToneStage::ToneStage(const ToneSettings& s) : settings_(s) {}
// Defined here, where the host class is complete; the header only forward-declares it, and
// unique_ptr cannot delete an incomplete type.
ToneStage::~ToneStage() = default;

bool ToneStage::start(unsigned in, unsigned out, int in_w, int in_h, std::string* error) {
  host_ = std::make_unique<nk_hdrkit::HdrRenderAndroid>(nullptr, static_cast<int>(in), nullptr, 1);
  if (host_->set_output_texid(static_cast<int>(out)) != 0) {
    *error = "the HDR kit refused the output texture";
    return false;
  }
  host_->set_width_height(in_w, in_h);
  host_->set_video_size(in_w, in_h);
  host_->set_max_display_luminance(settings_.display_nits);
  host_->set_content_type(static_cast<nk_hdrkit::ContentType>(settings_.content_type));
  host_->set_tone_mapping(settings_.tone_mapping);
  return true;
}

std::unique_ptr<KitStage> ToneStage::another() const {
  // PQ or HLG with another curve, and HDR Vivid with any curve, give null, which keeps the whole
  // stream on one instance.
  const bool per_frame = (settings_.content_type == nk_hdrkit::PQ || settings_.content_type == nk_hdrkit::HLG) &&
                         settings_.tone_mapping == nk_hdrkit::TONE_MAPPING_HABLE;
  return per_frame ? std::make_unique<ToneStage>(settings_) : nullptr;
}

// With pass_vivid off the payloads do not reach the kit, so they create no state to follow and
// frames may go on alternating.
bool ToneStage::keeps_state_from(const AccessUnitSei& sei) const {
  return settings_.pass_vivid && !sei.hdr_vivid.empty();
}

void ToneStage::skip_frame(const AccessUnitSei& sei) {
  for (const SeiMessage& m : sei.static_metadata) {
    std::vector<uint8_t> bytes = m.payload;  // the kit takes a mutable pointer
    // An empty payload would hand the kit a pointer that may be null and a size of 0.
    if (bytes.empty()) continue;
    host_->set_hdr_static_metadata(m.payload_type, bytes.data(), bytes.size());
  }
}

void ToneStage::before_frame(const AccessUnitSei& sei) {
  // Shares the static metadata step with instances that skip this frame, so all of them hold the
  // same settings. The Vivid payloads below go only to the instance that draws.
  skip_frame(sei);
  if (!settings_.pass_vivid) return;
  for (const SeiMessage& m : sei.hdr_vivid) {
    std::vector<uint8_t> bytes = m.payload;
    host_->set_vivid_metadata(bytes.data(), bytes.size(), settings_.sdr_display);
    ++vivid_payloads_;
  }
}

// The content type alone is not enough: the kit may be set to HDR Vivid and have had payloads, so
// the count handed over must also be 0. Before start() there is no host and the answer is false.
bool ToneStage::drew_vivid_as_pq() const {
  return host_ && host_->get_content_type() == nk_hdrkit::HDR_VIVID && vivid_payloads_ == 0;
}

bool ToneStage::draw(std::string* error) {
  GRF::Matrix4x4<float> identity;
  if (host_->draw_frame_from_texid(identity) != 0) {
    *error = "HdrRenderAndroid::draw_frame_from_texid failed";
    return false;
  }
  return true;
}

// ---- keying kit

KeyStage::KeyStage(const KeySettings& s) : settings_(s) {}
KeyStage::~KeyStage() = default;

bool KeyStage::start(unsigned in, unsigned out, int in_w, int in_h, std::string* error) {
  host_ = std::make_unique<nk_vlkit::VezorerIrarAndroid>(nullptr, static_cast<int>(in), nullptr, 1);
  if (host_->set_output_texid(static_cast<int>(out)) != 0) {
    *error = "the keying kit refused the output texture";
    return false;
  }
  host_->set_width_height(in_w, in_h);
  host_->set_video_size(in_w, in_h);
  host_->set_shrink(settings_.shrink);
  if (settings_.auto_key) {
    host_->set_auto_calculate(true);
  } else {
    // Unpacks 0xRRGGBB into floats on the 0 to 255 scale, not 0 to 1: the default 0x00FF00 becomes
    // 0, 255, 0, with alpha 255.
    host_->set_key_color(static_cast<float>((settings_.key_rgb >> 16) & 0xFF),
                         static_cast<float>((settings_.key_rgb >> 8) & 0xFF),
                         static_cast<float>(settings_.key_rgb & 0xFF), 255.0f);
  }
  host_->set_fine_matte(settings_.fine_matte);
  return true;
}

bool KeyStage::draw(std::string* error) {
  GRF::Matrix4x4<float> identity;
  if (host_->draw_frame_from_texid(identity) != 0) {
    *error = "VezorerIrarAndroid::draw_frame_from_texid failed";
    return false;
  }
  return true;
}

// ---- super-resolution kit

namespace {

// The engine configuration comes from the tool, not from Java; the device power counts as known,
// so the engine's calibration run is skipped.
class ConfigWorker : public nk_srkit::SrEngineCommon {
 public:
  ConfigWorker(int w, int h, std::condition_variable& cv, std::mutex& m, std::string path)
      : SrEngineCommon(w, h, cv, m), path_(std::move(path)) {}
  // Stopped here and not left to the base destructor: by then path_ and the overrides below, which
  // the worker calls, would be gone.
  ~ConfigWorker() override { stop(); }

  GRF::GRFString get_resource_path(int, int, bool for_power) override {
    // The worker turns the engine's information lines on just before; errors are enough here.
    kop_videoenhance::IVideoenhanceEngine::set_log(1, "", true);
    return for_power ? GRF::GRFString() : GRF::GRFString(path_);
  }
  bool has_device_power() override { return true; }
  void calc_device_power(long) override {}
  void notify_process_end(int, int, long) override { processed.fetch_add(1); }
  void notify_engine_inited() override {}

  // Raised once per finished frame and compared by UpscaleStage::draw(). Atomic, so the count can
  // be raised and read on different threads.
  std::atomic<long> processed{0};

 private:
  std::string path_;
};

}  // namespace

class UpscaleHost : public nk_srkit::SrRenderAndroid {
 public:
  UpscaleHost(int texture, std::string config)
      : nk_srkit::SrRenderAndroid(nullptr, texture, nullptr, 1), config_(std::move(config)) {}
  // Rendering stops while this class is still whole, before config_ is destroyed.
  ~UpscaleHost() override { stop_render(); }

  // The downcast holds because create_worker() makes nothing but ConfigWorker. Null until the host
  // has created its worker.
  ConfigWorker* config_worker() const { return static_cast<ConfigWorker*>(worker()); }

 protected:
  nk_srkit::SrEngineCommon* create_worker(int w, int h) override {
    return new ConfigWorker(w, h, cv_, mutex_, config_);
  }

 private:
  std::string config_;
};

// Sets *scale only on success and *error only on failure. Once the engine exists, both outcomes
// run through the same uninit and destroy at the end, so neither branch may return early.
bool engine_config_scale(const std::string& path, int* scale, std::string* error) {
  using kop_videoenhance::IVideoenhanceEngine;
  if (access(path.c_str(), R_OK) != 0) {
    *error = path + ": no such file";
    return false;
  }
  IVideoenhanceEngine::set_log(0, "", false);
  IVideoenhanceEngine* engine = IVideoenhanceEngine::create();
  if (!engine) {
    *error = "the enhancement engine could not be created";
    return false;
  }
  int r = engine->init(path);
  bool ok = r == 0;
  if (!ok) {
    const char* why = r == kop_videoenhance::VE_ERR_CONFIG_MISSING     ? "cannot be opened"
                      : r == kop_videoenhance::VE_ERR_CONFIG_MALFORMED ? "has a malformed line or unknown key"
                      : r == kop_videoenhance::VE_ERR_CONFIG_RANGE     ? "has a value out of range"
                                                                       : "was refused";
    *error = path + ": engine configuration " + why + " (engine error " + std::to_string(r) + ")";
  } else {
    // The scale is measured, not parsed: a black 2 x 2 RGB24 frame (12 bytes) goes in, and an
    // output 6 wide means 6 / 2 = 3. An odd width such as 5 is no whole scale and a non-square
    // result has no single one, so both are refused.
    unsigned char rgb[2 * 2 * 3] = {0};
    kop_videoenhance::VideoFrameRequest req{rgb, 2, 2, kop_videoenhance::VE_PIXFMT_RGB24, 0};
    kop_videoenhance::SuperresolutionResponse resp;
    r = engine->process(&req, 0, &resp);
    if (r != 0 || resp.width <= 0 || resp.width % 2 != 0 || resp.height != resp.width) {
      *error = path + ": the engine did not upscale a test frame (engine error " + std::to_string(r) + ")";
      ok = false;
    } else {
      *scale = resp.width / 2;
    }
  }
  engine->uninit();
  IVideoenhanceEngine::destroy(&engine);
  return ok;
}

std::string write_engine_config(int scale, std::string* error) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/nkvideo-engine-XXXXXX";
  // mkstemp() replaces the six X characters in place, so it needs a writable, null-terminated copy
  // of the path.
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  const int fd = mkstemp(buf.data());
  if (fd < 0) {
    *error = "cannot create a temporary engine configuration in " + std::string(dir && *dir ? dir : "/tmp");
    return "";
  }
  // The engine's own defaults are its best settings.
  const std::string text = "[superresolution]\nscale = " + std::to_string(scale) + "\n";
  // A short write counts as failure, and the partial file is then removed. After success the file
  // stays on disk, and removing it is up to the caller.
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!ok) {
    unlink(buf.data());
    *error = "cannot write the temporary engine configuration";
    return "";
  }
  return buf.data();
}

UpscaleStage::UpscaleStage(const UpscaleSettings& s) : settings_(s) {}
UpscaleStage::~UpscaleStage() = default;

bool UpscaleStage::start(unsigned in, unsigned out, int in_w, int in_h, std::string* error) {
  host_ = std::make_unique<UpscaleHost>(static_cast<int>(in), settings_.config_path);
  if (host_->set_output_texid(static_cast<int>(out)) != 0) {
    *error = "the SR kit refused the output texture";
    return false;
  }
  // The output size is the input times the scale, while the video size stays that of the input:
  // 640 x 360 at scale 2 draws 1280 x 720. The output texture must have been made to match
  // output_size().
  host_->set_width_height(in_w * settings_.scale, in_h * settings_.scale);
  host_->set_video_size(in_w, in_h);
  host_->set_enable_sr(true);
  return true;
}

bool UpscaleStage::draw(std::string* error) {
  GRF::Matrix4x4<float> identity;
  if (!engine_ready_) {
    // The first call creates the worker, which initialises the engine on its own thread; until it
    // is ready the kit draws frames directly (stretched). Wait for it, then draw the frame again.
    if (host_->render_from_texid(identity) != 0) {
      *error = "SrRenderAndroid::render_from_texid failed";
      return false;
    }
    // A steady clock keeps the limit right when the system time is changed. The default of 30000
    // ms is reported as 30 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.engine_wait_ms);
    // The worker may not exist yet, so it is checked before it is asked.
    while (!(host_->worker() && host_->worker()->is_engine_inited())) {
      if (std::chrono::steady_clock::now() > deadline) {
        *error = "the enhancement engine did not become ready within " +
                 std::to_string(settings_.engine_wait_ms / 1000) + " s";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Set only after success, so later frames skip the wait. Each instance from another() has its
    // own host and waits for its own engine.
    engine_ready_ = true;
  }
  ConfigWorker* w = host_->config_worker();
  // Read after the wait and just before the render, so that the comparison below covers this one
  // call.
  const long before = w ? w->processed.load() : 0;
  if (host_->render_from_texid(identity) != 0) {
    *error = "SrRenderAndroid::render_from_texid failed";
    return false;
  }
  // The render can succeed without the engine, by stretching the frame, so the count must have
  // grown by exactly one: from 4 it must be 5. An unchanged count is reported as an error, not
  // passed off as an upscaled frame.
  if (!w || w->processed.load() != before + 1) {
    *error = "the enhancement engine did not process the frame";
    return false;
  }
  return true;
}

}  // namespace nkvideo
