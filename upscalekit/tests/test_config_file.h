// Engine configuration files for the tests: the kit opens only regular readable files, so a test
// that wants the engine initialised names one of these.
#ifndef NK_SRKIT_TESTS_TEST_CONFIG_FILE_H
#define NK_SRKIT_TESTS_TEST_CONFIG_FILE_H

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace srtest {

// `name` in the test temporary directory, (re)written with `content`; returns its path.
inline std::string config_file(const std::string& name, const char* content = "[superresolution]\nscale = 2\n") {
  std::string path = ::testing::TempDir() + name;
  std::ofstream(path) << content;
  return path;
}

}  // namespace srtest

#endif
