// The fuzz input as a file, for parsers that open and read their files themselves.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz_check.h"

namespace ombrel::fuzz {

// The input written to one file of this process, replaced at every call.
inline std::string InputFile(const uint8_t* data, size_t size, const char* name) {
  const std::string path = "/tmp/ombrel-fuzz-" + std::to_string(::getpid()) + "-" + name;
  RemovedAtExit(path);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

}  // namespace ombrel::fuzz
