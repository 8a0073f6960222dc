// ombrel-dev listen with speech to the system key: a spoken system request runs end to end,
// locally when signed out, through a fake gateway's "/system" otherwise.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/gateway/fake_gateway.h"
#include "engine/pipeline/listening/listen_dev_fixture.h"
#include "sherpa/speech_fixture.h"
#include "testing/ombrel_dev.h"
#include "testing/test_models.h"
#include "testing/test_support.h"

namespace ombrel::engine {
namespace {

using testing::Lines;

std::vector<std::string> Chat(const ombrel::testing::DevRun& run) {
  std::vector<std::string> out;
  for (const auto& l : Lines(run, "system-chat")) {
    out.push_back(l.at("role").get<std::string>() + ":" + l.at("text").get<std::string>() + ":" +
                  l.at("status").get<std::string>());
  }
  return out;
}

std::vector<std::string> Said(const ombrel::testing::DevRun& run) {
  std::vector<std::string> out;
  for (const auto& l : Lines(run, "speech")) out.push_back(l.at("text"));
  return out;
}

// Signed out: the tone-spoken "volume down" held on the system key is a local control.
TEST(ListenSystemDevTest, SignedOutSystemKeyRunsALocalControl) {
  ombrel::testing::TestModelPaths models;
  ASSERT_TRUE(ombrel::testing::GetTestModels(&models));
  ombrel::testing::TempDir dir;
  testing::HeldKeyRecording rec;
  ASSERT_NO_FATAL_FAILURE(testing::MakeHeldKeyRecording(dir.path(), "VOLUME DOWN", &rec));
  std::string script;
  {
    std::ifstream in(rec.script);
    for (std::string line; std::getline(in, line);) script += line + " system\n";
  }
  std::ofstream(rec.script) << script;

  auto run = ombrel::testing::RunOmbrelDev({"listen", "--wav", rec.wav.string(), "--ptt-script",
                                            rec.script.string(), "--models", models.root.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto captures = Lines(run, "speech-capture");
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures[0].at("input_source"), "system_ptt");
  EXPECT_EQ(Said(run), std::vector<std::string>{"Volume down"});
  EXPECT_EQ(Chat(run), (std::vector<std::string>{"user:volume down:", "assistant:Volume down:",
                                                 "action:Volume Down:success"}));
}

// Real speech through the trained recogniser: the system request goes to the gateway, whose
// answer opens the settings.
TEST(ListenSystemDevTest, SpokenSystemRequestIsAnsweredByTheGateway) {
  ombrel::testing::TempDir dir;
  const auto root = ombrel::testing::MakeTrainedRecogniserRoot(dir.path());
  ombrel::testing::SpeechFile speech;
  ASSERT_TRUE(ombrel::testing::MakeSpeech(dir.path(), {"open settings"}, &speech));
  const auto script = dir.path() / "ptt.txt";
  std::ofstream(script) << "press " << speech.spans[0].start_ms - 300 << " system\nrelease "
                        << speech.spans[0].end_ms + 500 << " system\n";
  gateway::testing::FakeGateway gw;
  gw.Script("/system", {{200, R"({"type":"action","action_id":"open_settings"})"}});

  auto run = ombrel::testing::RunOmbrelDev({"listen", "--wav", speech.wav.string(),
                                            "--ptt-script", script.string(), "--models",
                                            root.string(), "--processor", "processor-c",
                                            "--gateway", gw.url()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<nlohmann::json> system;
  for (const auto& e : gw.Exchanges()) {
    if (e.path == "/system") system.push_back(nlohmann::json::parse(e.body));
  }
  ASSERT_EQ(system.size(), 1u);
  EXPECT_EQ(system[0].at("source"), "system_ptt");
  EXPECT_FALSE(system[0].at("transcript").get<std::string>().empty());
  EXPECT_EQ(system[0].at("runtime_context").at("vision_available"), true);
  const auto navigate = Lines(run, "ombrel:navigate");
  ASSERT_EQ(navigate.size(), 1u);
  EXPECT_EQ(navigate[0].at("payload"), (nlohmann::json{{"page", "settings"}}));
  EXPECT_EQ(Said(run), std::vector<std::string>{"Opening settings"});
  const auto chat = Chat(run);
  ASSERT_EQ(chat.size(), 3u);
  EXPECT_EQ(chat[1], "assistant:Opening settings:");
  EXPECT_EQ(chat[2], "action:Opened settings:success");
}

}  // namespace
}  // namespace ombrel::engine
