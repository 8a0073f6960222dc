// What the binding-file fuzz targets share: a check that aborts (a finding) when a promise is
// broken, and the input as a file, since the parsers open and read their files themselves.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#define FUZZ_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

namespace ombrel::fuzz {

// The input written to one file of this process, replaced at every call.
inline std::string InputFile(const uint8_t* data, size_t size, const char* name) {
  const std::string path = "/tmp/ombrel-fuzz-" + std::to_string(::getpid()) + "-" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

}  // namespace ombrel::fuzz
