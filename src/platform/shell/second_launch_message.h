// The message a later launch hands to the running copy: a 4-byte little-endian length, then
// {"args": [text…], "cwd": text}.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::platform {

inline constexpr uint32_t kMaxSecondLaunchMessage = 64 * 1024;

struct SecondLaunchMessage {
  std::vector<std::string> args;
  std::string working_dir;
};

// The whole frame, length first.
std::string EncodeSecondLaunchMessage(const std::vector<std::string>& args,
                                      const std::string& working_dir);
uint32_t SecondLaunchFrameSize(const char header[4]);
// The JSON body after the length.
base::Result<SecondLaunchMessage> DecodeSecondLaunchMessage(std::string_view body);

}  // namespace ombrel::platform
