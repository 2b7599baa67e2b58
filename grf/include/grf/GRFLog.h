// The one log function of the kits. Every message becomes the line
// "[<file>(<line>)] <message>" at ANDROID_LOG_ERROR under the tag "GRF".
#ifndef GRF_GRFLOG_H
#define GRF_GRFLOG_H

#ifdef __cplusplus
extern "C" {
#endif

// file: base name of the calling source; func: accepted, not printed; fmt: printf format.
__attribute__((visibility("default"))) void grf_log_log(const char* file, const char* func, int line, const char* fmt,
                                                        ...) __attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif

// Base name of a compile-time path: the part after the last '/', or the whole path. A source built
// with GRF_LOG_SOURCE defined (CMake: nk_log_source_names) logs under that name instead: the
// sources whose log lines name them without an extension ("[GPUContextAndroid(36)] ...").
#ifdef __cplusplus
namespace GRF {
constexpr const char* grf_base_name(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/') base = p + 1;
  }
  return base;
}
}  // namespace GRF
#define GRF_FILE_BASE GRF::grf_base_name(__FILE__)
#else
#define GRF_FILE_BASE (__builtin_strrchr(__FILE__, '/') ? __builtin_strrchr(__FILE__, '/') + 1 : __FILE__)
#endif

#ifdef GRF_LOG_SOURCE
#undef GRF_FILE_BASE
#define GRF_FILE_BASE GRF_LOG_SOURCE
#endif

#define GRF_LOG(...) grf_log_log(GRF_FILE_BASE, __func__, __LINE__, __VA_ARGS__)

#endif
