// nkvideo: runs a kit of this project on a real video file (decoded and encoded with FFmpeg).
//
//   nkvideo probe IN [--frames N]
//   nkvideo tonemap IN OUT [--display-nits N] [--sdr-display|--hdr-display] [--content pq|hlg|vivid|auto]
//   nkvideo key IN OUT [--key auto|RRGGBB] [--no-shrink] [--fine-matte] [--over RRGGBB|IMAGE]
//   nkvideo upscale IN OUT [--scale 2|4] [--config INI]
//
// The whole command line as a function, for the executable, the tests and the benchmarks.
#ifndef NK_TOOLS_NKVIDEO_NKVIDEO_H
#define NK_TOOLS_NKVIDEO_NKVIDEO_H

#include <string>
#include <vector>

namespace nkvideo {

// Exit status: 0 done, 1 failed (missing file, unsupported stream, failed kit call, write error),
// 2 bad command line, 130 interrupted. Messages go to stderr, probe's JSON to stdout.
int nkvideo_main(int argc, char** argv);
int nkvideo_main(const std::vector<std::string>& args);  // args without the program name

// What the last command run in this process measured (its summary line), for benchmarks.
struct RunStats {
  long frames = 0;
  double seconds = 0;  // whole command, opening the input to closing the output
  double decode = 0, upload = 0, kit = 0, readback = 0, encode = 0;
};
RunStats last_run_stats();

}  // namespace nkvideo

#endif
