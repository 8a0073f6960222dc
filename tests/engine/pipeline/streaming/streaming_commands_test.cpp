// Streaming commands through the whole running pipeline: spoken through the controller, typed
// into the game chat, resolved over the fake streaming gateway on loopback, answered by the
// pipeline's own response handling and speech, pressed into a recording injector. However a
// command ends, the engine is back in "listening" soon after.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/time/clock.h"
#include "engine/fakes/fake_speech_player.h"
#include "engine/fakes/memory_action_logger.h"
#include "engine/fakes/pipeline_fixture.h"
#include "engine/fakes/resolve_policy.h"
#include "engine/fakes/response_fakes.h"
#include "engine/fakes/streaming_client.h"
#include "engine/gateway/streaming_fake_server.h"
#include "engine/pipeline/streaming/streaming_peer.h"

namespace ombrel::engine {
namespace {

using gateway::testing::FakeStreamFrame;
using gateway::testing::FakeStreamingServer;
using gateway::testing::FakeStreamingServerOptions;
using gateway::testing::FakeStreamPeer;
using gateway::testing::StreamEventJSON;
using namespace std::chrono_literals;
using testing::EventuallyTrue;

const std::string kSession = "session-1";

// A learned phrase with a reply (quick react takes it); every other phrase misses locally.
class PhraseResolver final : public Resolver {
 public:
  void CacheTTS(const std::string&, const std::string&, const std::string&,
                const std::vector<std::string>&) override {}
  ResolveResult Resolve(const std::string& text, const std::string&, const std::string&) override {
    if (text != "lower the gear") return {};
    return ResolveResult{.Matched = true,
                         .Action = "jump",
                         .ActionType = "keyboard",
                         .Source = "cached",
                         .TTSText = "Gear down",
                         .SpeechLocale = "en-US"};
  }
};

nlohmann::json Answer(const std::string& id, const std::string& type, const std::string& reply,
                      const std::string& action = "") {
  nlohmann::json j = {{"command_id", id},
                      {"type", type},
                      {"tts_text", reply},
                      {"producer_policy_id", testing::kProducer},
                      {"policy_snapshot", testing::PolicyJson()}};
  if (!action.empty()) j["commands"] = {{{"action_id", action}, {"confidence", 0.9}}};
  return j;
}

std::vector<std::string> Events(const std::string& id, const std::string& lane,
                                const nlohmann::json& answer) {
  return {StreamEventJSON(kSession, id, 1, "accepted"),
          StreamEventJSON(kSession, id, 2, "routed", "\"lane\":\"" + lane + "\""),
          StreamEventJSON(kSession, id, 3, "completed", "\"response\":" + answer.dump())};
}

class StreamingCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeStreamingServerOptions o;
    o.on_frame = [](FakeStreamPeer& peer, const FakeStreamFrame& f) {
      if (f.type != "submit") return;
      const auto j = nlohmann::json::parse(f.text, nullptr, false);
      const std::string transcript = j.at("request").value("transcript", "");
      std::vector<std::string> events;
      if (transcript == "jump please") {
        events = Events(f.request_id, "action", Answer(f.request_id, "single_action", "Jumping", "jump"));
      } else if (transcript == "fire") {
        events = Events(f.request_id, "action", Answer(f.request_id, "single_action", "Firing", "fire"));
      } else if (transcript == "slow status") {
        std::this_thread::sleep_for(800ms);  // long past the filler delay
        events = Events(f.request_id, "communication",
                        Answer(f.request_id, "communication", "All systems green"));
      } else {
        events = Events(f.request_id, "communication",
                        Answer(f.request_id, "communication", "Hello there"));
      }
      for (const auto& e : events) peer.Send(e);
    };
    server = std::make_unique<FakeStreamingServer>(o);
    client = testing::NewStreamingClient(server->BaseURL());

    pipeline = NewPipeline(parts.capture, parts.vad, parts.stt, parts.kws, parts.ptt,
                           parts.systemPtt, std::make_shared<PhraseResolver>(), injector,
                           parts.vjoy, player, logger, parts.events.Func(), nullptr, nullptr,
                           base::SystemClock());
    peer = std::make_unique<PipelineStreamingPeer>(*pipeline);
    ApplyProfile();
    pipeline->SetAccountIDProvider([] { return std::string("user-1"); });
    pipeline->SetGateway(client, nullptr);
    ASSERT_TRUE(pipeline->SetResolvePolicySnapshot(testing::Policy()));
    pipeline->SetThinkingFillerDelay(100ms);
    peer->SetQuickReactWindow(50ms);
    peer->SetYesNoDecision();
    ASSERT_FALSE(pipeline->Start());
    pipeline->SetStreamingResponsesEnabled(true);
  }
  void TearDown() override {
    if (pipeline) static_cast<void>(pipeline->Stop());
    peer.reset();
    pipeline.reset();
    client.reset();
    server.reset();
  }

  // "jump" presses space; "fire" presses f and is always confirmed.
  void ApplyProfile() {
    PipelineProfileConfiguration c;
    c.ProfileID = "prof";
    c.ProfileName = "Profile";
    c.GameID = "game";
    c.ActiveBindingSetID = "set";
    c.Bindings = {{"jump", nlohmann::json{{"description", "Jump"}}},
                  {"fire", nlohmann::json{{"description", "Fire"}}}};
    BindingDef jump, fire;
    jump.Type = fire.Type = "keyboard";
    jump.Key = "space";
    fire.Key = "f";
    c.BindingDefs = {{"jump", jump}, {"fire", fire}};
    c.AlwaysConfirmActions = {"fire"};
    c.QuickReactEnabled = true;
    c.ResponseLocale = "en-US";
    c.SystemResponseLocale = "en-US";
    ProfileConfigurationTransition t = pipeline->BeginProfileConfigurationTransition();
    ASSERT_TRUE(pipeline->ApplyProfileConfiguration(t, c));
  }

  EngineState State() { return pipeline->GetState().State; }
  // However a command ended, nothing holds the engine out of "listening" for long: a stuck
  // state stays far beyond this bound (the confirmation's own limit is 10 s).
  bool SettlesInListening() {
    return EventuallyTrue([&] { return State() == EngineState::kListening; }, 3s);
  }
  bool Pressed(const std::string& key) {
    for (const auto& line : injector->Lines()) {
      if (line.find(key) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> PlayedTexts() {
    std::vector<std::string> out;
    for (const auto& p : player->Played()) out.push_back(p.text);
    return out;
  }
  bool WaitPlayed(const std::string& text) {
    return EventuallyTrue([&] {
      for (const auto& t : PlayedTexts()) {
        if (t == text) return true;
      }
      return false;
    }, 10s);
  }
  size_t QueueFullRefusals() {
    size_t n = 0;
    for (const auto& r : parts.events.Payloads("streaming-result")) {
      n += r.contains("error") && r["error"].value("code", "") == "queue_full";
    }
    return n;
  }

  testing::PipelineParts parts;
  std::shared_ptr<testing::RecordingInjector> injector =
      std::make_shared<testing::RecordingInjector>();
  std::shared_ptr<testing::FakeSpeechPlayer> player = std::make_shared<testing::FakeSpeechPlayer>();
  std::shared_ptr<testing::MemoryActionLogger> logger =
      std::make_shared<testing::MemoryActionLogger>();
  std::unique_ptr<FakeStreamingServer> server;
  std::shared_ptr<gateway::HTTPClient> client;
  std::unique_ptr<Pipeline> pipeline;
  std::unique_ptr<PipelineStreamingPeer> peer;
};

// Refused typed messages (another profile, a voice capture running, a confirmation answer
// already waiting) give up their streaming requests: none of them takes a place from the
// spoken command that follows, which acts.
TEST_F(StreamingCommandsTest, RefusedTypedMessagesLeaveRoomForASpokenCommand) {
  for (int i = 0; i < 4; ++i) {
    auto typed = pipeline->InjectGameChatCommand("jump please", "other", "sub-other");
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().Message(),
              "the active setup changed; review the command target and try again");
  }
  peer->SetState(EngineState::kRecording);
  for (int i = 0; i < 4; ++i) {
    auto typed = pipeline->InjectGameChatCommand("jump please", "prof", "sub-busy");
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().Message(), "a command or voice capture is in progress; please wait");
  }
  peer->SetState(EngineState::kConfirming);
  auto yes = pipeline->InjectGameChatCommand("yes", "prof", "sub-yes");
  ASSERT_TRUE(yes) << yes.error().Message();
  EXPECT_TRUE(yes->Confirmation);
  auto again = pipeline->InjectGameChatCommand("yes", "prof", "sub-yes-2");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "a confirmation is already waiting to be processed");
  peer->SetState(EngineState::kListening);

  peer->Say("jump please");
  ASSERT_TRUE(EventuallyTrue([&] { return Pressed("space"); }, 10s));
  EXPECT_EQ(QueueFullRefusals(), 0u);
  EXPECT_TRUE(WaitPlayed("Jumping"));
  EXPECT_TRUE(SettlesInListening());
  EXPECT_EQ(parts.events.Count("ombrel:game-chat-finished"), 0u);
}

TEST_F(StreamingCommandsTest, QuickReactCommandActsAndEndsInListening) {
  peer->Say("lower the gear");
  ASSERT_TRUE(EventuallyTrue([&] { return Pressed("space"); }, 10s));
  std::vector<std::string> statuses;
  ASSERT_TRUE(parts.events.WaitFor("ombrel:quick-react-status", 2));
  for (const auto& e : parts.events.Payloads("ombrel:quick-react-status")) {
    statuses.push_back(e.at("status"));
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"announcing", "executed"}));
  EXPECT_EQ(PlayedTexts(), std::vector<std::string>{"Gear down"});
  EXPECT_TRUE(SettlesInListening());
  EXPECT_TRUE(server->Frames().empty());  // answered locally
}

TEST_F(StreamingCommandsTest, ConfirmedActionActsAndEndsInListening) {
  peer->Say("fire");
  ASSERT_TRUE(EventuallyTrue([&] { return State() == EngineState::kConfirming; }, 10s));
  ASSERT_TRUE(WaitPlayed("Please confirm"));
  EXPECT_FALSE(Pressed("f"));
  peer->Say("yes");
  ASSERT_TRUE(EventuallyTrue([&] { return Pressed("f"); }, 10s));
  EXPECT_TRUE(WaitPlayed("Firing"));
  EXPECT_TRUE(SettlesInListening());
}

// The UI cancels the request while its action waits for the yes: the question ends with it.
TEST_F(StreamingCommandsTest, CancelledRequestEndsItsConfirmation) {
  peer->Say("fire");
  ASSERT_TRUE(EventuallyTrue([&] { return State() == EngineState::kConfirming; }, 10s));
  ASSERT_EQ(server->Frames().size(), 1u);
  ASSERT_FALSE(pipeline->CancelStreamingRequest(server->Frames()[0].request_id));
  EXPECT_TRUE(SettlesInListening());
  ASSERT_TRUE(EventuallyTrue([&] { return !logger->Entries().empty(); }, 10s));
  EXPECT_EQ(logger->Entries().back().Outcome->ErrorCategory, "confirmation_cancelled");
  EXPECT_FALSE(Pressed("f"));
  EXPECT_EQ(State(), EngineState::kListening);
}

// Streaming commands resolve side by side: a message typed while the engine speaks, or while
// another command is processed, is admitted.
TEST_F(StreamingCommandsTest, TypedCommandIsAdmittedWhileSpeakingOrProcessing) {
  size_t finished = 0;
  for (EngineState busy : {EngineState::kSpeaking, EngineState::kProcessing}) {
    SCOPED_TRACE(std::string(EngineStateName(busy)));
    peer->SetState(busy);
    auto typed = pipeline->InjectGameChatCommand("hello", "prof", "sub-1");
    ASSERT_TRUE(typed) << typed.error().Message();
    EXPECT_FALSE(typed->Confirmation);
    ASSERT_TRUE(parts.events.WaitFor("ombrel:game-chat-finished", ++finished));
    EXPECT_TRUE(SettlesInListening());
  }
  EXPECT_EQ(server->Frames().size(), 2u);
  EXPECT_TRUE(WaitPlayed("Hello there"));
}

// A slow cloud answer: the streaming progress says a thinking filler first, through the
// pipeline's own hand-off, then the reply follows.
TEST_F(StreamingCommandsTest, SlowAnswerIsPrecededByAThinkingFiller) {
  peer->Say("slow status");
  ASSERT_TRUE(WaitPlayed("All systems green"));
  const auto played = player->Played();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_TRUE(played[0].isFiller);
  EXPECT_FALSE(played[0].text.empty());
  EXPECT_FALSE(played[1].isFiller);
  EXPECT_TRUE(SettlesInListening());
}

}  // namespace
}  // namespace ombrel::engine
