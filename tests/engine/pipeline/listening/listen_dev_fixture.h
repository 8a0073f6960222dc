// What the ombrel-dev listen tests share: the event lines of a run, and a recording in which
// speech opens a push-to-talk recording that carries tone-alphabet speech while the key is held.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sherpa/speech_fixture.h"
#include "testing/ombrel_dev.h"
#include "testing/test_models.h"

namespace ombrel::engine::testing {

inline std::vector<nlohmann::json> Lines(const ombrel::testing::DevRun& run,
                                         const std::string& event) {
  std::vector<nlohmann::json> out;
  for (const auto& l : run.lines) {
    // Plain lines ("[Pipeline] Wake word detected: system") stand between the JSON ones.
    auto j = nlohmann::json::parse(l, nullptr, false);
    if (j.is_object() && j.value("event", "") == event) out.push_back(j);
  }
  return out;
}

struct HeldKeyRecording {
  std::filesystem::path wav;     // "hello there", then the tones, then 1 s of silence
  std::filesystem::path script;  // press at 500 ms, release 700 ms before the end
};

// Fails the calling test (ASSERT) when a tool is missing.
inline void MakeHeldKeyRecording(const std::filesystem::path& dir, const std::string& tones,
                                 HeldKeyRecording* out) {
  ombrel::testing::SpeechFile speech;
  ASSERT_TRUE(ombrel::testing::MakeSpeech(dir, {"hello there"}, &speech));
  const auto toneWav = dir / "tones.wav";
  ASSERT_TRUE(ombrel::testing::MakeTones(toneWav, tones));
  out->wav = dir / "joined.wav";
  const std::string cmd = "sox " + speech.wav.string() + " " + toneWav.string() +
                          " -t wavpcm -r 16000 -c 1 -b 16 -e signed-integer " +
                          out->wav.string() + " pad 0 1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const int64_t totalMs =
      (static_cast<int64_t>(std::filesystem::file_size(out->wav)) - 44) / 2 * 1000 / 16000;
  out->script = dir / "ptt.txt";
  std::ofstream(out->script) << "press 500\nrelease " << totalMs - 700 << "\n";
}

}  // namespace ombrel::engine::testing
