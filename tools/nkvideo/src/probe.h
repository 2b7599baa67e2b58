// nkvideo probe: one JSON object per frame.
#ifndef NK_TOOLS_NKVIDEO_PROBE_H
#define NK_TOOLS_NKVIDEO_PROBE_H

#include <memory>
#include <string>

#include "media_in.h"

namespace nk_hdrkit {
class HdrRenderCommon;
}

namespace nkvideo {

struct ProbeOptions {
  std::string in;
  long frames = -1;                // at most this many (-1: all)
  unsigned long display_nits = 0;  // display of the HDR Vivid curve; 0: the kit's default
  bool sdr_display = true;
};

// The HDR kit's pipeline (its CPU half, no GL), fed with each access unit's payloads in stream
// order as the tonemap command feeds the kit, so that the records and the curve are the kit's own:
// an HDR Vivid element a payload does not carry keeps its earlier value, and the curve uses the
// mastering peak of the static metadata seen so far.
class ProbeKit {
 public:
  explicit ProbeKit(const ProbeOptions& o);
  ~ProbeKit();
  // The frame's JSON object (one line, no newline). Keys of the metadata records are the field
  // names of the kit's records; a key is absent when the frame's access unit has no such SEI.
  std::string frame_json(const DecodedFrame& f);

 private:
  ProbeOptions o_;
  std::unique_ptr<nk_hdrkit::HdrRenderCommon> kit_;
};

}  // namespace nkvideo

#endif
