// nk_picture_check PICTURE... -- PROGRAM [ARGS...]
// Removes the pictures, runs the program, and fails unless it exits with 0 and every picture is
// then a readable PNG that is not blank (at least 1% of its pixels differ from its most common
// colour). The demo tests use it so that a stale or empty output never passes.
#include <cairo.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Empty when the picture is fine, else the reason.
std::string check_picture(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  const cairo_status_t st = cairo_surface_status(s);
  if (st != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return std::string("not a readable PNG (") + cairo_status_to_string(st) + ")";
  }
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  std::unordered_map<uint32_t, long> counts;
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x) ++counts[row[x]];
  }
  cairo_surface_destroy(s);
  long most = 0;
  for (const auto& c : counts) most = std::max(most, c.second);
  const long total = static_cast<long>(w) * h;
  if (total == 0) return "has no pixels";
  if (total - most < total / 100) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "is blank: %.2f%% of its %dx%d pixels are one colour", 100.0 * most / total, w, h);
    return buf;
  }
  std::printf("nk_picture_check: %s: %dx%d, %zu colours\n", path.c_str(), w, h, counts.size());
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> pictures;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) pictures.push_back(argv[i]);
  if (pictures.empty() || i + 1 >= argc) {
    std::fprintf(stderr, "usage: %s PICTURE... -- PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  char** command = argv + i + 1;
  for (const std::string& p : pictures) std::remove(p.c_str());
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("nk_picture_check: fork");
    return 1;
  }
  if (pid == 0) {
    execvp(command[0], command);
    std::fprintf(stderr, "nk_picture_check: cannot run %s: %s\n", command[0], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) {
    std::perror("nk_picture_check: waitpid");
    return 1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (WIFSIGNALED(status))
      std::fprintf(stderr, "nk_picture_check: %s died of signal %d\n", command[0], WTERMSIG(status));
    else
      std::fprintf(stderr, "nk_picture_check: %s exited with %d\n", command[0], WEXITSTATUS(status));
    return 1;
  }
  int bad = 0;
  for (const std::string& p : pictures) {
    const std::string why = check_picture(p);
    if (!why.empty()) {
      std::fprintf(stderr, "nk_picture_check: %s %s\n", p.c_str(), why.c_str());
      ++bad;
    }
  }
  return bad ? 1 : 0;
}
