// The input conversion's luma-guided chroma upsampling (the keying kit's nk_vlkit::ChromaUpsampler)
// for 4:2:0 YUV into RGBA8 textures, in place of the bilinear chroma of convert.h.
//
// A FrameToTexture converts plain unless set_chroma_upsample() says otherwise (the key command's
// Setup::chroma). Each FrameToTexture keeps its own scratch, so the workers convert in parallel.
#ifndef NK_TOOLS_NKVIDEO_CONVERT_GUIDED_H
#define NK_TOOLS_NKVIDEO_CONVERT_GUIDED_H

extern "C" {
#include <libavutil/frame.h>
}

#include <keyerkit/ChromaUpsample.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nkvideo {

enum class TextureFormat;

enum class ChromaUpsample {
  kPlain,   // bilinear chroma at the sited positions (convert.h)
  kGuided,  // chroma guided by luma, for keying
};

// "plain" or "guided" into *out; false for another word.
bool parse_chroma_upsample(const std::string& word, ChromaUpsample* out);
const char* chroma_upsample_name(ChromaUpsample c);

// The guided conversion takes frames like this one into `format`: YUV 4:2:0 without alpha, 8 to
// 16 bits (planar, or semi-planar repacked to planar first), the BT.601, BT.709 or BT.2020 matrix,
// chroma sited left or centred (untagged: left, centred for JPEG-style full range), into RGBA8.
// Other frames keep the plain conversion.
bool guided_chroma_applies(const AVFrame* frame, TextureFormat format);

class GuidedChroma {
 public:
  // A planar frame into RGBA8 (alpha 255); false, with nothing written, where it does not apply.
  bool convert(const AVFrame* frame, TextureFormat format, std::vector<uint8_t>* out);

 private:
  nk_vlkit::ChromaUpsampler upsampler_;
};

}  // namespace nkvideo

#endif
