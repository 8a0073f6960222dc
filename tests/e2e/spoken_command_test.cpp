// A spoken command acts, end to end: espeak-ng speech in a WAV, file capture, Silero VAD, the
// trained test recogniser, the local resolver with a profile's manual commands, execution
// under the lease, the blocked-keybind policy and the desktop injector over XTest, and an X
// client that sees the keys arrive.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/x_input_recorder.h"
#include "platform/input/x11_display.h"
#include "sherpa/speech_fixture.h"
#include "testing/ombrel_dev.h"
#include "testing/test_models.h"
#include "testing/test_support.h"

namespace ombrel::e2e {
namespace {

using nlohmann::json;
using ombrel::testing::DevRun;

std::vector<json> Events(const DevRun& run) {
  std::vector<json> out;
  for (const auto& l : run.lines) out.push_back(json::parse(l));
  return out;
}

std::vector<json> Named(const std::vector<json>& events, const std::string& name) {
  std::vector<json> out;
  for (const auto& e : events) {
    if (e.value("event", "") == name) out.push_back(e);
  }
  return out;
}

std::vector<std::string> Texts(const std::vector<json>& events, const std::string& key) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.at(key).get<std::string>());
  return out;
}

struct SpokenRun {
  DevRun run;
  std::vector<json> events;
};

// How many times slower than real time the file plays. The capture never waits for the engine
// (a microphone does not), so an engine slower than real time loses the audio it cannot take
// in; the thread-sanitised build is, and hears the file at a pace it can keep up with.
#if defined(__SANITIZE_THREAD__)
constexpr const char* kPlaybackSlowdown = "4";
#else
constexpr const char* kPlaybackSlowdown = "1";
#endif

// Speaks the phrases into a WAV and runs `ombrel-dev listen` over it with the given profile
// arguments.
void ListenWith(const ombrel::testing::TempDir& dir, const std::vector<std::string>& phrases,
                const std::vector<std::string>& profile_args, SpokenRun* out) {
  const auto root = ombrel::testing::MakeTrainedRecogniserRoot(dir.path());
  ombrel::testing::SpeechFile speech;
  ASSERT_TRUE(ombrel::testing::MakeSpeech(dir.path(), phrases, &speech));
  std::vector<std::string> args{"listen", "--wav", speech.wav.string(), "--models", root.string(),
                                "--processor", "processor-c", "--slowdown", kPlaybackSlowdown};
  args.insert(args.end(), profile_args.begin(), profile_args.end());
  out->run = ombrel::testing::RunOmbrelDev(args);
  ASSERT_EQ(out->run.exit_code, 0) << out->run.err;
  out->events = Events(out->run);
  // What was heard: a wrong transcript would make every later expectation misleading. The
  // engine's log says whether audio was dropped.
  ASSERT_EQ(Texts(Named(out->events, "speech-capture"), "text"), phrases) << out->run.err;
}

// The same with a profile file.
void Listen(const ombrel::testing::TempDir& dir, const std::vector<std::string>& phrases,
            const std::string& inject, const std::filesystem::path& profile, SpokenRun* out,
            const std::string& player = "silent") {
  ListenWith(dir, phrases,
             {"--profile", profile.string(), "--inject", inject, "--speech", player}, out);
}

std::filesystem::path FixtureProfile() {
  return ombrel::testing::SourceDir() / "tests/fixtures/e2e/profile.json";
}

// The engine states one command went through: from its capture to the next speech start or
// the stop at the end of the run.
std::vector<std::string> StatesAfterCapture(const std::vector<json>& events, size_t capture) {
  std::vector<std::string> states;
  size_t seen = 0;
  bool in = false;
  for (const auto& e : events) {
    const std::string name = e.value("event", "");
    if (name == "speech-capture") in = seen++ == capture;
    if (name == "speech-start" && in) break;
    if (!in || name != "ombrel:engine-state") continue;
    const std::string state = e.at("payload").at("state");
    if (state == "idle") break;
    // The end of a reply and the end of the command may both return to "listening", in
    // either order; a repeat of the same state is one state.
    if (!states.empty() && states.back() == state) continue;
    states.push_back(state);
  }
  return states;
}

// Three commands and a miss, in one recording: keys arrive at the display in the order the
// profile gives them, a combination with its modifiers around the key, the mouse button as
// button 1; the phrase that no manual command has sends nothing.
TEST(SpokenCommandX11Test, ManualCommandsArriveAtTheDisplayInOrder) {
  if (!ombrel::testing::X11TestDisplayEnabled()) GTEST_SKIP() << "needs the test X display";
  XInputRecorder display;
  ASSERT_TRUE(display.ok()) << "no XInput 2 on the test display";
  display.Drain(std::chrono::milliseconds(50));  // what earlier tests left
  ombrel::testing::TempDir dir;
  SpokenRun r;
  ASSERT_NO_FATAL_FAILURE(Listen(dir,
                                 {"lower the landing gear", "open the cargo bay",
                                  "raise the shields", "fire primary weapons"},
                                 "xtest", FixtureProfile(), &r));

  std::vector<std::string> received;
  for (const auto& e : display.Drain()) received.push_back(ToString(e));
  EXPECT_EQ(received,
            (std::vector<std::string>{"+g", "-g", "+Control_L", "+Shift_L", "+f", "-f",
                                      "-Shift_L", "-Control_L", "+button1", "-button1"}));

  // Printed as the profile names them.
  std::vector<std::string> printed;
  for (const auto& e : Named(r.events, "input")) {
    printed.push_back(e.at("op").get<std::string>() + " " + e.at("key").get<std::string>());
  }
  EXPECT_EQ(printed, (std::vector<std::string>{"tap g", "down ctrl", "down shift", "tap f",
                                               "up shift", "up ctrl", "button left"}));

  const auto log = Named(r.events, "ombrel:action-log");
  ASSERT_EQ(log.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> want{
      {"lower the landing gear", "g"},
      {"raise the shields", "ctrl+shift+f"},
      {"fire primary weapons", "Mouse button 1"}};
  for (size_t i = 0; i < want.size(); ++i) {
    const json& p = log[i].at("payload");
    EXPECT_EQ(p.at("phrase"), want[i].first);
    EXPECT_EQ(p.at("actionName"), want[i].first);  // a literal input is named by its phrase
    EXPECT_EQ(p.at("inputSummary"), want[i].second);
    EXPECT_EQ(p.at("source"), "manual");
    EXPECT_EQ(p.at("success"), true);
    EXPECT_EQ(p.at("profileId"), "e2e-freighter");
  }
  EXPECT_EQ(log[0].at("payload").at("responseText"), "Landing gear down");

  // A hit: resolved, executed, the reply spoken, back to listening. The miss is answered in
  // speech and the UI is told that signing in would widen the search.
  for (size_t capture : {0u, 2u, 3u}) {
    EXPECT_EQ(StatesAfterCapture(r.events, capture),
              (std::vector<std::string>{"processing", "executing", "speaking", "listening"}))
        << "command " << capture;
  }
  EXPECT_EQ(StatesAfterCapture(r.events, 1),
            (std::vector<std::string>{"processing", "speaking", "listening"}));
  const auto signIn = Named(r.events, "ombrel:natural-command-sign-in-required");
  ASSERT_EQ(signIn.size(), 1u);
  EXPECT_EQ(signIn[0].at("payload").at("reason"), "manual_action_not_found");
  EXPECT_EQ(Texts(Named(r.events, "speech"), "text").front(), "Landing gear down");
}

// The reply goes through the product's cached player and plays the confirmation tone on the
// default output device (the test server's sink): the pipeline speaks and returns to listening.
TEST(SpokenCommandPulseTest, TheReplyPlaysThroughTheCachedPlayerWithTheToneVoice) {
  ombrel::testing::TempDir dir;
  SpokenRun r;
  ASSERT_NO_FATAL_FAILURE(
      Listen(dir, {"lower the landing gear"}, "record", FixtureProfile(), &r, "tone"));
  EXPECT_EQ(Texts(Named(r.events, "speech"), "text"),
            (std::vector<std::string>{"Landing gear down"}));
  EXPECT_EQ(StatesAfterCapture(r.events, 0),
            (std::vector<std::string>{"processing", "executing", "speaking", "listening"}));
}

// Without a display: the recording injector prints what would be sent. A combination on the
// blocked-keybind list is refused before any key goes down and logged as a failed execution.
TEST(SpokenCommandTest, BlockedCombinationSendsNothingAndIsLoggedAsFailed) {
  ombrel::testing::TempDir dir;
  const auto profile = dir / "profile.json";
  ombrel::testing::WriteFile(profile, R"({
    "id": "blocked", "name": "Blocked",
    "manualCommands": [
      {"id": "close", "phrase": "close the map", "action": "alt+f4", "actionType": "keyboard",
       "inputKind": "literal", "enabled": true},
      {"id": "map", "phrase": "open the map", "action": "m", "actionType": "key",
       "inputKind": "literal", "enabled": true}]})");
  SpokenRun r;
  ASSERT_NO_FATAL_FAILURE(Listen(dir, {"close the map", "open the map"}, "record", profile, &r));
  std::vector<std::string> printed;
  for (const auto& e : Named(r.events, "input")) {
    printed.push_back(e.at("op").get<std::string>() + " " + e.at("key").get<std::string>());
  }
  EXPECT_EQ(printed, (std::vector<std::string>{"tap m"}));
  const auto log = Named(r.events, "ombrel:action-log");
  ASSERT_EQ(log.size(), 2u);
  const json& refused = log[0].at("payload");
  EXPECT_EQ(refused.at("phrase"), "close the map");
  EXPECT_EQ(refused.at("success"), false);
  EXPECT_EQ(refused.at("outcome").at("outcome"), "execution_failed");
  EXPECT_EQ(refused.at("outcome").at("errorCategory"), "execution_failed");
  EXPECT_EQ(log[1].at("payload").at("success"), true);
  // The reply starts with the input, before the refusal is known; the refusal is then
  // announced after it, so it does not stand as a success.
  EXPECT_EQ(StatesAfterCapture(r.events, 0),
            (std::vector<std::string>{"processing", "executing", "speaking", "listening"}));
  EXPECT_EQ(Texts(Named(r.events, "speech"), "text"),
            (std::vector<std::string>{"Command executed", "Command failed", "Command executed"}));
  EXPECT_EQ(refused.at("responseText"), "Command failed");
}

// A manual command that names a sequence runs its steps in order, and the UI follows it
// through one progress event per step. (Signed out only manual commands match, so the
// sequence's own trigger phrase is not heard here.)
TEST(SpokenCommandTest, ManualCommandNamingASequenceRunsItsStepsAndReportsProgress) {
  ombrel::testing::TempDir dir;
  const auto profile = dir / "profile.json";
  ombrel::testing::WriteFile(profile, R"({
    "id": "seq", "name": "Sequences",
    "manualCommands": [
      {"id": "cargo", "phrase": "open the cargo bay", "action": "dock", "actionType": "sequence",
       "enabled": true}],
    "sequences": [
      {"id": "dock", "name": "Docking", "triggerPhrase": "dock", "enabled": true,
       "steps": [{"type": "keypress", "value": "LCTRL + D", "inputKind": "literal"},
                 {"type": "delay", "duration": 50},
                 {"type": "keypress", "value": "g", "inputKind": "literal"}]}]})");
  SpokenRun r;
  ASSERT_NO_FATAL_FAILURE(Listen(dir, {"open the cargo bay"}, "record", profile, &r));
  std::vector<std::string> printed;
  for (const auto& e : Named(r.events, "input")) {
    printed.push_back(e.at("op").get<std::string>() + " " + e.at("key").get<std::string>());
  }
  EXPECT_EQ(printed, (std::vector<std::string>{"down LCTRL", "tap D", "up LCTRL", "tap g"}));
  std::vector<std::string> progress;
  for (const auto& e : Named(r.events, "ombrel:sequence-state")) {
    const json& p = e.at("payload");
    EXPECT_EQ(p.at("name"), "Docking");
    progress.push_back(p.at("status").get<std::string>() + " " +
                       std::to_string(p.at("stepIndex").get<int64_t>()));
  }
  EXPECT_EQ(progress,
            (std::vector<std::string>{"running 0", "running 1", "running 2", "complete 3"}));
  const auto log = Named(r.events, "ombrel:action-log");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].at("payload").at("actionName"), "Docking");
  EXPECT_EQ(log[0].at("payload").at("success"), true);
}

// A manual command that names an action performs the binding the profile's binding files give
// it, merged by the binding service: the action-definition file's default key, modifiers
// first.
TEST(SpokenCommandTest, ManualCommandNamingABoundActionPressesItsBinding) {
  ombrel::testing::TempDir dir;
  const auto keys = dir / "keys.yaml";
  ombrel::testing::WriteFile(keys, "schema_version: 1\nactions:\n"
                                   "- id: landing_gear\n  description: Landing gear\n"
                                   "  default_key: {key: l, modifiers: [lshift]}\n");
  const auto profile = dir / "profile.json";
  ombrel::testing::WriteFile(profile, R"({
    "id": "bound", "name": "Bound",
    "manualCommands": [
      {"id": "gear", "phrase": "lower the landing gear", "action": "landing_gear", "actionType": "single_action",
       "enabled": true}],
    "bindingFiles": [{"id": "f", "filePath": ")" + keys.string() + R"(", "format": "yaml",
                      "enabled": true, "order": 0}]})");
  SpokenRun r;
  ASSERT_NO_FATAL_FAILURE(Listen(dir, {"lower the landing gear"}, "record", profile, &r));
  std::vector<std::string> printed;
  for (const auto& e : Named(r.events, "input")) {
    printed.push_back(e.at("op").get<std::string>() + " " + e.at("key").get<std::string>());
  }
  EXPECT_EQ(printed, (std::vector<std::string>{"down LSHIFT", "tap L", "up LSHIFT"}));
  const auto log = Named(r.events, "ombrel:action-log");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].at("payload").at("success"), true);
}

// A recording whose speech runs from its first sample to its last, with no silence on either
// side (as a clip cut to the words is): the phrase is still heard and acts.
TEST(SpokenCommandTest, SpeechUpToBothEndsOfTheFileIsHeard) {
  ombrel::testing::TempDir dir;
  const auto root = ombrel::testing::MakeTrainedRecogniserRoot(dir.path());
  ombrel::testing::SpeechFile speech;
  ASSERT_TRUE(ombrel::testing::MakeSpeech(dir.path(), {"lower the landing gear"}, &speech));
  const auto cut = dir / "cut.wav";
  const std::string trim = "sox " + ombrel::testing::ShellQuote(speech.wav.string()) +
                           " -t wavpcm -r 16000 -c 1 -b 16 -e signed-integer " +
                           ombrel::testing::ShellQuote(cut.string()) +
                           " silence 1 1 0.1% reverse silence 1 1 0.1% reverse";
  ASSERT_EQ(std::system(trim.c_str()), 0) << trim;
  const DevRun run = ombrel::testing::RunOmbrelDev(
      {"listen", "--wav", cut.string(), "--models", root.string(), "--processor", "processor-c", "--slowdown",
       kPlaybackSlowdown, "--profile", FixtureProfile().string(), "--inject", "record"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<json> events = Events(run);
  EXPECT_EQ(Texts(Named(events, "speech-capture"), "text"), (std::vector<std::string>{"lower the landing gear"}))
      << run.err;
  std::vector<std::string> printed;
  for (const auto& e : Named(events, "input")) {
    printed.push_back(e.at("op").get<std::string>() + " " + e.at("key").get<std::string>());
  }
  EXPECT_EQ(printed, (std::vector<std::string>{"tap g"}));
}

// The stored profile of a configuration folder, read through the profile store.
TEST(SpokenCommandTest, StoredProfileOfAConfigurationFolder) {
  ombrel::testing::TempDir dir;
  const std::string record = ombrel::testing::ReadFile(FixtureProfile());
  ombrel::testing::WriteFile(dir / "profiles.json",
                             R"({"version": 10, "profiles": [)" + record + "]}");
  SpokenRun r;
  ASSERT_NO_FATAL_FAILURE(ListenWith(
      dir, {"lower the landing gear"},
      {"--config", dir.path().string(), "--profile-id", "e2e-freighter"}, &r));
  std::vector<std::string> printed;
  for (const auto& e : Named(r.events, "input")) printed.push_back(e.at("key").get<std::string>());
  EXPECT_EQ(printed, std::vector<std::string>{"g"});
}

TEST(SpokenCommandTest, BadProfileOrInjectionIsAUsageError) {
  ombrel::testing::TempDir dir;
  ombrel::testing::SpeechFile speech;
  ASSERT_TRUE(ombrel::testing::MakeSpeech(dir.path(), {"open the map"}, &speech));
  const auto bad = dir / "bad.json";
  ombrel::testing::WriteFile(bad, R"({"id": "x", "manualCommands": {"not": "a list"}})");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--profile", (dir / "missing.json").string()}, "no such file or directory"},
      {{"--profile", bad.string()}, R"(cannot read JSON field "manualCommands": expected an array)"},
      {{"--profile", FixtureProfile().string(), "--inject", "uinput"}, "want xtest or record"},
      {{"--profile", FixtureProfile().string(), "--speech", "loud"}, "want silent, espeak or tone"},
      {{"--slowdown", "0"}, "--slowdown wants a whole number from 1 to 16"},
      {{"--slowdown", "2x"}, "--slowdown wants a whole number from 1 to 16"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"listen", "--wav", speech.wav.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const DevRun run = ombrel::testing::RunOmbrelDev(args);
    EXPECT_NE(run.exit_code, 0) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.lines.empty()) << c.message;
  }
}

}  // namespace
}  // namespace ombrel::e2e
