// ombrel-dev say, run as a program: the speech it plays goes to the default output device (the
// test server's null sink when there is one).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <nlohmann/json.hpp>

#include "base/text/encoding.h"
#include "engine/gateway/fake_gateway.h"
#include "engine/tts/voices/voice_catalogue.h"
#include "testing/ombrel_dev.h"
#include "testing/test_support.h"

namespace ombrel::tts {
namespace {

using ::testing::HasSubstr;
using ombrel::testing::RunOmbrelDev;

TEST(OmbrelDevAudioSayTest, ToneVoiceSpeaksDirectlyAndCachesNothing) {
  ombrel::testing::TempDir dir;
  const std::string cache = (dir / "tts_cache").string();
  for (int i = 0; i < 2; ++i) {
    auto run = RunOmbrelDev({"say", "--text", " *Landing* gear down ", "--voice", "tone-only",
                             "--cache", cache});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(run.lines[0]),
              nlohmann::json::parse(R"({"event":"say","voice":"tone-only",)"
                                    R"("text":"Landing gear down","cached":false,"stored":false})"));
  }
  auto out = RunOmbrelDev({"say", "--text", "hi", "--voice", "tone-only", "--cache", cache,
                           "--out", (dir / "x.wav").string()});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_THAT(out.err, HasSubstr("voice tone-only synthesises no audio to write"));
}

// The default voice's engine is not in this build: the system voice speaks, the second time
// from the cache, and --out writes the WAV the player would play.
TEST(OmbrelDevAudioSayTest, TheSystemVoiceSpeaksThenTheCacheAnswers) {
  ombrel::testing::TempDir dir;
  const std::string cache = (dir / "tts_cache").string();
  auto say = [&](std::vector<std::string> extra) {
    std::vector<std::string> args{"say", "--text", "Landing gear down", "--cache", cache};
    args.insert(args.end(), extra.begin(), extra.end());
    auto run = RunOmbrelDev(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.lines.empty() ? nlohmann::json() : nlohmann::json::parse(run.lines[0]);
  };
  nlohmann::json first = say({});
  EXPECT_EQ(first["voice"], "sapi-default");
  EXPECT_EQ(first["cached"], false);
  EXPECT_EQ(first["stored"], true);
  nlohmann::json second = say({});
  EXPECT_EQ(second["cached"], true);
  EXPECT_EQ(second["stored"], false);
  const std::string out = (dir / "out.wav").string();
  EXPECT_EQ(say({"--out", out})["cached"], true);
  const std::string wav = ombrel::testing::ReadFile(out);
  ASSERT_GT(wav.size(), 44u + 22050u);  // half a second or more
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  uint32_t rate;
  std::memcpy(&rate, wav.data() + 24, 4);
  EXPECT_EQ(rate, 22050u);
}

TEST(OmbrelDevAudioSayTest, ThePiperSherpaAndCloudEnginesAreReached) {
  ombrel::testing::TempDir dir;
  const std::string cache = (dir / "tts_cache").string();
  ombrel::testing::WriteFile(dir / "model.onnx", "onnx");
  const std::string fake = std::string(OMBREL_BINARY_DIR) + "/tests/fake_piper";
  const std::string out = (dir / "piper.wav").string();
  auto piper = RunOmbrelDev({"say", "--text", "Hi", "--engine", "piper", "--piper", fake,
                             "--model", (dir / "model.onnx").string(), "--cache", cache, "--out",
                             out});
  ASSERT_EQ(piper.exit_code, 0) << piper.err;
  auto line = nlohmann::json::parse(piper.lines.at(0));
  EXPECT_EQ(line["voice"], "piper-amy-medium");
  EXPECT_EQ(line["stored"], true);
  EXPECT_EQ(ombrel::testing::ReadFile(out).size(), 44u + 2 * 160 * 2);  // the fake's "Hi"

  ombrel::testing::TempDir voice;
  ASSERT_EQ(std::system(("/usr/bin/python3 " +
                         (ombrel::testing::SourceDir() / "tools/testmodels/make_voice.py").string() +
                         " " + voice.path().string())
                            .c_str()),
            0);
  auto sherpa = RunOmbrelDev({"say", "--text", "Hello world", "--engine", "sherpa", "--model",
                              voice.path().string(), "--cache", cache, "--out",
                              (dir / "sherpa.wav").string()});
  ASSERT_EQ(sherpa.exit_code, 0) << sherpa.err;
  ASSERT_EQ(sherpa.lines.size(), 1u);  // the runtime's own lines went to standard error
  EXPECT_EQ(nlohmann::json::parse(sherpa.lines[0])["stored"], true);
  EXPECT_GT(ombrel::testing::ReadFile(dir / "sherpa.wav").size(), 44u + 4 * 64 * 10);

  gateway::testing::FakeGateway gw;
  const std::string pcm(200, '\x01');
  gw.Script("/tts/generate", {{200, R"({"audio":")" + base::Base64Encode(pcm) +
                                        R"(","sample_rate":16000})"}});
  auto cloud = RunOmbrelDev({"say", "--text", "Copy that", "--engine", "cloud", "--gateway",
                             gw.url(), "--locale", "fr-FR", "--cache", cache, "--out",
                             (dir / "cloud.wav").string()});
  ASSERT_EQ(cloud.exit_code, 0) << cloud.err;
  line = nlohmann::json::parse(cloud.lines.at(0));
  EXPECT_EQ(line["voice"], "ombrel-iris");
  EXPECT_EQ(line["stored"], true);
  EXPECT_EQ(ombrel::testing::ReadFile(dir / "cloud.wav").size(), 44u + 200);
  const auto sent = gw.Exchanges();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/tts/generate");
  const auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(body["text"], "Copy that");
  EXPECT_EQ(body["voice_id"], "ombrel-iris");
  EXPECT_EQ(body["response_locale"], "fr-FR");
}

// A working folder laid out like a development tree, with a "piper" in the default voice's
// folder: the shipped model root never comes from there, so that program must not run.
TEST(OmbrelDevAudioSayTest, APiperFoundThroughTheWorkingFolderIsNeverRun) {
  ombrel::testing::TempDir work;
  const std::optional<Voice> voice = GetVoice(kDefaultVoiceID);
  ASSERT_TRUE(voice);
  const std::filesystem::path folder =
      work / ("build/bin/models/tts/" + (voice->StorageID.empty() ? voice->ID : voice->StorageID));
  std::filesystem::create_directories(folder);
  ombrel::testing::WriteFile(folder / voice->ModelFile, "onnx");
  const std::filesystem::path ran = work / "ran";
  ombrel::testing::WriteFile(folder / "piper", "#!/bin/sh\necho ran > '" + ran.string() + "'\n");
  std::filesystem::permissions(folder / "piper", std::filesystem::perms::owner_all);
  auto run = RunOmbrelDev({"say", "--text", "Hi", "--engine", "piper", "--cache",
                           (work / "cache").string(), "--out", (work / "out.wav").string()},
                          {}, work.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(ran));
}

TEST(OmbrelDevAudioSayTest, RefusesUnknownVoicesAndUsageMistakes) {
  ombrel::testing::TempDir dir;
  auto unknown = RunOmbrelDev({"say", "--text", "x", "--voice", "nope", "--cache", dir.path()});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_THAT(unknown.err, HasSubstr("unknown voice nope"));
  auto usage = RunOmbrelDev({"say", "--voice", "silent"});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_THAT(usage.err, HasSubstr("--text is required"));
}

}  // namespace
}  // namespace ombrel::tts
