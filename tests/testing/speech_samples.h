// Recorded human speech for tests: the Debian packages scripts/setup unpacks into
// third_party/speech-samples, read through its manifest ("file<TAB>rate<TAB>transcript").
// Recordings are brought to 16 kHz mono 16-bit by sox, as the tests treat espeak-ng speech, and
// where the speech lies in them is measured from their level, so a test can hold the engine's
// segments against it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace ombrel::testing {

struct SpeechSample {
  std::string file;  // relative to the samples folder
  int rate = 0;
  std::string transcript;
  std::filesystem::path path;
};

inline std::filesystem::path SpeechSamplesDir() {
  return SourceDir() / "third_party/speech-samples";
}

// The manifest's recordings whose file starts with prefix. Fails the calling test (ASSERT)
// when set-up has not fetched them.
inline void ReadSpeechSamples(const std::string& prefix, std::vector<SpeechSample>* out) {
  const auto manifest = SpeechSamplesDir() / "manifest.tsv";
  std::ifstream in(manifest);
  ASSERT_TRUE(in) << manifest << " is missing: run scripts/setup";
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    const size_t a = line.find('\t');
    const size_t b = line.find('\t', a + 1);
    ASSERT_NE(b, std::string::npos) << line;
    SpeechSample s{line.substr(0, a), std::stoi(line.substr(a + 1, b - a - 1)),
                   line.substr(b + 1), {}};
    if (!s.file.starts_with(prefix)) continue;
    s.path = SpeechSamplesDir() / s.file;
    out->push_back(std::move(s));
  }
}

// The recording at 16 kHz (raw files are 16 kHz little-endian already); empty on failure.
inline std::vector<int16_t> ReadSpeechSample16k(const SpeechSample& s) {
  std::string input = "'" + s.path.string() + "'";
  if (s.file.ends_with(".raw")) input = "-t raw -r 16000 -e signed-integer -b 16 -c 1 " + input;
  const std::string cmd = "sox -V1 " + input + " -t raw -r 16000 -e signed-integer -b 16 -c 1 -";
  std::vector<int16_t> out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  int16_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, sizeof(int16_t), 4096, p)) > 0) out.insert(out.end(), buf, buf + n);
  if (::pclose(p) != 0) out.clear();
  return out;
}

// Where the speech lies in a recording, from the level of its 10 ms frames: the first and
// last frame louder than the quietest tenth of the frames by 12 dB (and than -60 dBFS), and
// the longest run of quieter frames between them.
struct SpeechExtent {
  bool speech = false;
  int64_t first_ms = 0;
  int64_t last_ms = 0;  // the end of the last loud frame
  int64_t longest_pause_ms = 0;
};

inline SpeechExtent MeasureSpeech(const std::vector<int16_t>& x) {
  constexpr size_t kFrame = 160;
  std::vector<double> db;
  for (size_t f = 0; (f + 1) * kFrame <= x.size(); ++f) {
    double sum = 0;
    for (size_t i = f * kFrame; i < (f + 1) * kFrame; ++i) sum += double(x[i]) * x[i];
    db.push_back(10 * std::log10(sum / kFrame / (32768.0 * 32768.0) + 1e-12));
  }
  SpeechExtent e;
  if (db.empty()) return e;
  std::vector<double> sorted = db;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 10, sorted.end());
  const double loud = std::max(-60.0, sorted[sorted.size() / 10] + 12.0);
  int64_t pause = 0;
  for (size_t f = 0; f < db.size(); ++f) {
    const auto ms = static_cast<int64_t>(f * 10);
    if (db[f] > loud) {
      if (!e.speech) e.first_ms = ms;
      if (e.speech) e.longest_pause_ms = std::max(e.longest_pause_ms, pause);
      e.speech = true;
      e.last_ms = ms + 10;
      pause = 0;
    } else if (e.speech) {
      pause += 10;
    }
  }
  return e;
}

// The sound set writes a prompt that is not speech (silence, tones) in brackets or parentheses.
inline bool IsSpokenPrompt(const std::string& transcript) {
  return !transcript.empty() && transcript.front() != '[' && transcript.front() != '(';
}

}  // namespace ombrel::testing
