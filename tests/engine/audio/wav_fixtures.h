// WAV files for the audio tests: espeak-ng speech converted by sox at test time, and
// hand-made bytes for headers no tool writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sherpa/speech_fixture.h"
#include "testing/test_support.h"

namespace ombrel::audio::testing {

// Exactly `seconds` of espeak-ng speech (padded with silence if it is shorter), mono, with a
// plain 44-byte header; sox_format: e.g. "-r 16000 -b 16" or "-r 44100 -b 16".
[[nodiscard]] inline ::testing::AssertionResult MakeSpokenWav(const std::filesystem::path& out,
                                                              const std::string& sox_format,
                                                              double seconds = 1.0) {
  using ombrel::testing::ShellQuote;
  auto raw = out.string() + ".espeak.wav";
  std::string cmd = "espeak-ng -v en-us -w " + ShellQuote(raw) +
                    " 'open the cargo bay doors' && sox -V1 " + ShellQuote(raw) + " -t wavpcm " +
                    sox_format + " -c 1 " + ShellQuote(out.string()) + " pad 0 " +
                    std::to_string(seconds) + " trim 0 " + std::to_string(seconds);
  if (int rc = std::system(cmd.c_str()); rc != 0) {
    return ::testing::AssertionFailure() << "making speech failed (" << rc << "): " << cmd;
  }
  return ::testing::AssertionSuccess();
}

inline std::vector<int16_t> SamplesAfterHeader(const std::string& bytes) {
  std::vector<int16_t> out;
  for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                       static_cast<uint8_t>(bytes[i + 1]) << 8));
  }
  return out;
}

inline void PutU16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
inline void PutU32(std::string& s, size_t at, uint32_t v) {
  PutU16(s, at, static_cast<uint16_t>(v & 0xFFFF));
  PutU16(s, at + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace ombrel::audio::testing
