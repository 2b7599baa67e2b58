// Reads a whole file (the committed model) for the tests and the benchmark.
#ifndef TFLITE_COMPAT_TESTS_MODEL_FILE_H_
#define TFLITE_COMPAT_TESTS_MODEL_FILE_H_

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<char> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#endif
