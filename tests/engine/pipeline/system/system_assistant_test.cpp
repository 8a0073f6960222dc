// The system assistant end to end inside the pipeline: typed and spoken system requests, the
// local controls of a signed-out user, the gateway's answers, the pending yes/no action and
// its 60 s expiry, and the fencing of every effect.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/pipeline/streaming/streaming_peer.h"
#include "engine/pipeline/system/system_fixture.h"

namespace ombrel::engine {
namespace {

using namespace std::chrono_literals;
using testing::EventuallyTrue;
using testing::SystemAnswer;

class SystemRequestTest : public testing::SystemAssistantTest {};

TEST_F(SystemRequestTest, SignedOutVolumeDownActsLocally) {
  SignOut();
  ASSERT_FALSE(Type("ombrel system volume down"));
  EXPECT_EQ(peer->Volume(), 90);
  EXPECT_EQ(Spoken(), std::vector<std::string>{"Volume down"});
  const auto entries = sink->Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Role, "user");
  EXPECT_EQ(entries[0].Text, "volume down");
  EXPECT_EQ(entries[0].Source, "typed");
  EXPECT_EQ(entries[1].Role, "assistant");
  EXPECT_EQ(entries[1].Text, "Volume down");
  EXPECT_EQ(entries[2].Role, "action");
  EXPECT_EQ(entries[2].Text, "Volume Down");
  EXPECT_EQ(entries[2].Status, "success");
  for (const auto& e : entries) EXPECT_EQ(e.OwnerID, "user:u1");
  EXPECT_EQ(peer->State(), EngineState::kListening);
  EXPECT_EQ(parts.events.States().back(), "listening");
  EXPECT_TRUE(gatewayFake->Requests().empty());

  // The registry's own phrases, clamped at the ends.
  peer->SetVolume(95);
  ASSERT_FALSE(Type("louder"));
  EXPECT_EQ(peer->Volume(), 100);
  ASSERT_FALSE(Type("Louder!"));
  EXPECT_EQ(peer->Volume(), 100);
  peer->SetVolume(5);
  ASSERT_FALSE(Type("quieter"));
  EXPECT_EQ(peer->Volume(), 0);
}

TEST_F(SystemRequestTest, SignedOutOutsideTheLocalControlsNeedsAnAccount) {
  SignOut();
  for (const std::string line : {"switch to flight", "what can you do"}) {
    ASSERT_FALSE(Type(line));
    EXPECT_EQ(Spoken().back(), "System commands require an account") << line;
    EXPECT_EQ(Lines("assistant").back(), "System commands require an account|error");
    EXPECT_EQ(peer->State(), EngineState::kListening);
  }
  EXPECT_TRUE(Lines("action").empty());
}

TEST_F(SystemRequestTest, WithoutAnOwnerNothingIsRecordedButTheCommandRuns) {
  SignOut();
  sink->SetOwner("");
  ASSERT_FALSE(Type("toggle mute"));
  ASSERT_FALSE(Type("toggle mute"));
  EXPECT_FALSE(peer->MicMuted());
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"Mic muted", "Mic unmuted"}));
  EXPECT_TRUE(sink->Entries().empty());
}

TEST_F(SystemRequestTest, TypedSubmissionRefusals) {
  SignOut();
  EXPECT_FALSE(Type("  system  ")) << "\"system\" alone is not a prefix";
  sink->Clear();
  EXPECT_EQ(pipeline->InjectSystemTextCommand("   ").Message(),
            "command cannot be empty");
  peer->LockTyped();
  EXPECT_EQ(pipeline->InjectSystemTextCommand("louder").Message(),
            "system command in progress, please wait");
  peer->UnlockTyped();

  peer->SetState(EngineState::kProcessing);
  EXPECT_EQ(pipeline->InjectSystemTextCommand("louder").Message(),
            "voice capture in progress, please wait");
  peer->SetState(EngineState::kConfirming);
  EXPECT_EQ(pipeline->InjectSystemTextCommand("louder").Message(),
            "another confirmation is in progress, please wait");
  peer->SetState(EngineState::kListening);
  peer->ArmSystemChatCapture();
  EXPECT_EQ(pipeline->InjectSystemTextCommand("louder").Message(),
            "voice capture in progress, please wait");
  EXPECT_TRUE(sink->Entries().empty());
  EXPECT_EQ(peer->Volume(), 100);
}

TEST_F(SystemRequestTest, TypedWhileProcessingIsAcceptedWithStreaming) {
  SignOut();
  pipeline->SetStreamingResponsesEnabled(true);
  peer->SetState(EngineState::kProcessing);
  // The streaming request's watcher outlives the command, so its end is awaited by its line.
  EXPECT_FALSE(pipeline->InjectSystemTextCommand("louder"));
  ASSERT_TRUE(EventuallyTrue([&] { return !Lines("action").empty(); }));
  EXPECT_EQ(Spoken(), std::vector<std::string>{"Volume up"});
  EXPECT_EQ(Lines("action"), std::vector<std::string>{"Volume Up|success"});
  pipeline->SetStreamingResponsesEnabled(false);
}

// A spoken request the streaming coordinator refuses (eight live requests) returns the engine
// to "listening" instead of leaving it "processing".
TEST_F(SystemRequestTest, RefusedStreamingRequestEndsInListening) {
  SignIn();
  pipeline->SetStreamingResponsesEnabled(true);
  PipelineStreamingPeer streaming(*pipeline);
  std::vector<naturalCommandRef> live;
  for (int i = 0; i < 8; ++i) {
    streaming.SetState(EngineState::kProcessing);
    live.push_back(streaming.Prepare("fire"));
    ASSERT_TRUE(live.back() && live.back()->streaming);
  }
  peer->SetState(EngineState::kListening);
  peer->Spoken("open settings", "system_ptt");  // refused at once: nothing runs
  EXPECT_EQ(peer->State(), EngineState::kListening);
  EXPECT_TRUE(gatewayFake->Requests().empty());
  bool refused = false;
  for (const auto& r : parts.events.Payloads("streaming-result")) {
    refused = refused || r.at("error").value("code", "") == "queue_full";
  }
  EXPECT_TRUE(refused);
  pipeline->SetStreamingResponsesEnabled(false);
}

TEST_F(SystemRequestTest, SignedInRequestCarriesContextAndActions) {
  SignIn();
  gatewayFake->Answer(SystemAnswer("action", "open_settings"));
  ASSERT_FALSE(Type("Hey Ombrel System open my settings"));
  const auto requests = gatewayFake->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Transcript, "open my settings");
  EXPECT_EQ(requests[0].Source, "system_chat");
  EXPECT_EQ(requests[0].SpeechLocale, "en-US");
  EXPECT_EQ(requests[0].ResponseLocale, "en-US");
  const auto context = nlohmann::json::parse(requests[0].RuntimeContext);
  EXPECT_EQ(context, (nlohmann::json{{"active_profile_id", ""},
                                     {"active_profile_name", ""},
                                     {"active_binding_set_id", ""},
                                     {"active_game_id", ""},
                                     {"vision_available", true}}));
  std::vector<std::string> unavailable;
  for (const auto& u : requests[0].UnavailableActions) {
    unavailable.push_back(u.ActionID + ":" + u.UnavailableReason);
  }
  EXPECT_EQ(unavailable, (std::vector<std::string>{"switch_binding_set:active profile required",
                                                   "create_watcher:active profile required"}));
  EXPECT_EQ(requests[0].AvailableActions.size(), 10u);

  ASSERT_EQ(Navigations().size(), 1u);
  EXPECT_EQ(Navigations()[0], (nlohmann::json{{"page", "settings"}}));
  EXPECT_EQ(Spoken(), std::vector<std::string>{"Opening settings"});
  EXPECT_EQ(Lines("action"), std::vector<std::string>{"Opened settings|success"});
  EXPECT_EQ(peer->State(), EngineState::kListening);

  peer->SetProfile("p1", "Flight", "elite");
  const gateway::SystemRequest withProfile = peer->BuildRequest("", "internal");
  EXPECT_TRUE(withProfile.UnavailableActions.empty());
  EXPECT_EQ(nlohmann::json::parse(withProfile.RuntimeContext).at("active_game_id"), "elite");
}

TEST_F(SystemRequestTest, GatewayFailureAndMissingClientAreSpoken) {
  SignIn();  // the script is empty: every request fails
  ASSERT_FALSE(Type("open settings"));
  EXPECT_EQ(Lines("assistant"), std::vector<std::string>{"System command unavailable|error"});
  EXPECT_EQ(peer->State(), EngineState::kListening);
  pipeline->SetGateway(nullptr, nullptr);
  ASSERT_FALSE(Type("open settings"));
  EXPECT_EQ(Spoken().back(), "System commands require an account");
}

// An answer that arrives after the user signed out is neither spoken nor acted on; the engine
// still returns from "processing" to "listening".
TEST_F(SystemRequestTest, AnswerAfterSignOutIsDropped) {
  auto account = std::make_shared<std::string>("u1");
  pipeline->SetAccountIDProvider([account] { return *account; });
  auto gate = std::make_shared<testing::ScriptedSystemGateway>();
  struct SigningOut final : gateway::Client {
    std::shared_ptr<std::string> account;
    base::Result<gateway::TTSAudioResponse> GenerateTTSAudio(
        const base::Context&, const gateway::TTSGenerateRequest&) override {
      return base::Fail(base::Error::New("no"));
    }
    base::Result<gateway::AIResponse> ResolveIntent(const base::Context&,
                                                    const gateway::ResolveRequest&) override {
      return base::Fail(base::Error::New("no"));
    }
    base::Result<gateway::AIResponse> ResolveSystem(const base::Context&,
                                                    const gateway::SystemRequest&) override {
      account->clear();  // signs out while the request is in flight
      return SystemAnswer("action", "open_settings");
    }
    base::Error SubmitCorrection(const base::Context&, const gateway::CorrectionRequest&) override {
      return {};
    }
  };
  auto client = std::make_shared<SigningOut>();
  client->account = account;
  pipeline->SetGateway(client, nullptr);
  ASSERT_FALSE(Type("open settings"));
  EXPECT_TRUE(Navigations().empty());
  EXPECT_TRUE(Spoken().empty());
  EXPECT_EQ(peer->State(), EngineState::kListening);
}

class SystemResponseTest : public testing::SystemAssistantTest {
 protected:
  void SetUp() override {
    SystemAssistantTest::SetUp();
    SignIn();
  }
};

TEST_F(SystemResponseTest, DraftThenYesExecutesWithTheDraftsValues) {
  peer->SetProfile("p1", "Flight", "elite");
  gateway::AIResponse draft =
      SystemAnswer("draft", "create_watcher", "", R"({"description":"my health bar"})");
  draft.ConfirmationSummary = "Create a watcher for your health bar?";
  gatewayFake->Answer(draft);
  ASSERT_FALSE(Type("watch my health bar"));
  EXPECT_EQ(peer->State(), EngineState::kConfirming);
  EXPECT_TRUE(peer->Pending());
  EXPECT_EQ(Spoken(), std::vector<std::string>{"Create a watcher for your health bar?"});
  EXPECT_TRUE(Navigations().empty());

  // Words around a yes give no decision: the prompt is asked again.
  ASSERT_FALSE(Type("yes but later"));
  EXPECT_EQ(Spoken().back(), "Create a watcher for your health bar?");
  EXPECT_EQ(peer->State(), EngineState::kConfirming);

  ASSERT_FALSE(Type("yes."));
  ASSERT_EQ(Navigations().size(), 1u);
  EXPECT_EQ(Navigations()[0],
            (nlohmann::json{{"page", "vision"},
                            {"params", {{"profileId", "p1"}, {"watcherDescription", "my health bar"}}}}));
  EXPECT_FALSE(peer->Pending());
  EXPECT_EQ(Lines("action"), std::vector<std::string>{"Opened watcher setup|success"});
  EXPECT_EQ(peer->State(), EngineState::kListening);
  EXPECT_EQ(gatewayFake->Requests().size(), 1u) << "the answers went to the pending action";
}

TEST_F(SystemResponseTest, CancelPhraseDropsTheAction) {
  gatewayFake->Answer(SystemAnswer("confirm_required", "hide_app"));
  ASSERT_FALSE(Type("hide"));
  EXPECT_EQ(Spoken().back(), "Confirmation required");
  ASSERT_FALSE(Type("Don\u2019t"));
  EXPECT_EQ(Spoken().back(), "Canceled");
  EXPECT_EQ(hidden.load(), 0);
  EXPECT_FALSE(peer->Pending());
  EXPECT_EQ(peer->State(), EngineState::kListening);
}

// After 60 s without an answer the engine says so and listens again; a later yes is then a new
// system command.
TEST_F(SystemResponseTest, PendingActionExpiresAfterSixtySeconds) {
  gatewayFake->Answer(SystemAnswer("draft", "hide_app"));
  gatewayFake->Answer(SystemAnswer("noop", ""));
  ASSERT_FALSE(Type("hide the app"));
  ASSERT_EQ(peer->State(), EngineState::kConfirming);
  parts.clock.Advance(59s);
  EXPECT_TRUE(peer->Pending());
  parts.clock.Advance(1s);
  ASSERT_TRUE(EventuallyTrue([&] { return peer->State() == EngineState::kListening; }));
  EXPECT_FALSE(peer->Pending());
  ASSERT_TRUE(EventuallyTrue([&] {
    return !Spoken().empty() && Spoken().back() == "Pending system action expired";
  }));
  EXPECT_EQ(Lines("assistant").back(), "Pending system action expired|error");
  EXPECT_EQ(parts.events.States().back(), "listening");

  ASSERT_FALSE(Type("yes"));
  EXPECT_EQ(gatewayFake->Requests().size(), 2u);
  EXPECT_EQ(gatewayFake->Requests()[1].Transcript, "yes");
  EXPECT_EQ(hidden.load(), 0);
}

TEST_F(SystemResponseTest, NewerDraftReplacesTheOlderWhoseExpiryThenDoesNothing) {
  gatewayFake->Answer(SystemAnswer("draft", "hide_app"));
  gatewayFake->Answer(SystemAnswer("draft", "show_app"));
  ASSERT_FALSE(Type("hide"));
  parts.clock.Advance(30s);
  // A typed line would answer the pending action; a spoken request outside "confirming"
  // resolves anew.
  peer->SetState(EngineState::kListening);
  peer->Spoken("show", "system_ptt");
  peer->WaitTasks();
  parts.clock.Advance(30s);  // the first one's time is up
  peer->WaitTasks();
  EXPECT_TRUE(peer->Pending());
  EXPECT_EQ(peer->State(), EngineState::kConfirming);
  ASSERT_FALSE(Type("go ahead"));
  EXPECT_EQ(shown.load(), 1);
  EXPECT_EQ(hidden.load(), 0);
}

TEST_F(SystemResponseTest, AnswerTypesTable) {
  struct Case {
    gateway::AIResponse answer;
    std::string spoken;
  };
  gateway::AIResponse refusalText = SystemAnswer("refusal", "");
  refusalText.TTSText = " I can't do that ";
  gateway::AIResponse noopText = SystemAnswer("noop", "");
  noopText.TTSText = "Nothing to do";
  gateway::AIResponse unknownText = SystemAnswer("chat", "");
  unknownText.TTSText = "Hello";
  const std::vector<Case> cases{
      {SystemAnswer("noop", ""), "System command not available|error"},
      {noopText, "Nothing to do"},
      {SystemAnswer("refusal", ""), "System command not available|error"},
      {refusalText, "I can't do that|error"},
      {SystemAnswer("action", "launch_rockets"), "System command not available|error"},
      {SystemAnswer("weird", ""), "System command not understood|error"},
      {unknownText, "Hello"},
      {SystemAnswer("draft", "search_settings", R"({"query":"volume"})"),
       "System command not available|error"},
      {SystemAnswer("action", "search_settings", R"({"query":"volume","extra":1})"),
       "System command not available|error"},
  };
  for (const auto& c : cases) {
    peer->SetState(EngineState::kProcessing);
    peer->Respond(c.answer);
    EXPECT_EQ(Lines("assistant").back(), c.spoken) << c.answer.Type << " " << c.answer.ActionID;
    EXPECT_EQ(peer->State(), EngineState::kListening) << c.answer.Type;
    EXPECT_FALSE(peer->Pending());
  }
  EXPECT_TRUE(Navigations().empty());
}

class SystemIntentTest : public testing::SystemAssistantTest {
 protected:
  void SetUp() override {
    SystemAssistantTest::SetUp();
    SignOut();
  }
};

TEST_F(SystemIntentTest, SwitchesGoThroughTheRegisteredHandlers) {
  std::vector<std::string> calls;
  EXPECT_TRUE(peer->Intent("switch_profile", " "));
  EXPECT_EQ(Spoken().back(), "Which profile should I switch to");
  EXPECT_EQ(Lines("action").back(), "Switch Profile|error");
  EXPECT_TRUE(peer->Intent("switch_profile", "flight"));
  EXPECT_EQ(Spoken().back(), "Profile switching is unavailable");

  SetSwitchProfileHandler([&](const std::string& name) -> base::Result<std::string> {
    calls.push_back("profile:" + name);
    if (name == "broken") return base::Fail(base::Error::New("profile not found: broken"));
    return std::string("Flight Sim");
  });
  SetSwitchBindingSetHandler(
      [&](const std::string& profile, const std::string& set) -> base::Result<std::string> {
        calls.push_back("set:" + profile + ":" + set);
        return std::string("Combat");
      });
  EXPECT_TRUE(peer->Intent("switch_profile", " flight "));
  EXPECT_EQ(Spoken().back(), "Switching to Flight Sim");
  EXPECT_TRUE(peer->Intent("switch_profile", "broken"));
  EXPECT_EQ(Spoken().back(), "I couldn't switch profiles");
  EXPECT_TRUE(peer->Intent("switch_binding_set", "combat"));
  EXPECT_EQ(Spoken().back(), "No active profile selected");
  peer->SetProfile("p1", "Flight", "elite");
  EXPECT_TRUE(peer->Intent("switch_binding_set", "combat"));
  EXPECT_EQ(Spoken().back(), "Switched to Combat bindings");
  EXPECT_EQ(calls, (std::vector<std::string>{"profile:flight", "profile:broken", "set:p1:combat"}));
  EXPECT_EQ(Lines("action").back(), "Switch Binding Set|success");
  EXPECT_EQ(peer->State(), EngineState::kListening);
}

TEST_F(SystemIntentTest, AppControlsAndNavigation) {
  EXPECT_TRUE(peer->Intent("hide_app"));
  EXPECT_EQ(hidden.load(), 1);
  EXPECT_TRUE(peer->Intent("show_app"));
  EXPECT_EQ(shown.load(), 1);
  EXPECT_TRUE(peer->Intent("create_profile"));
  EXPECT_TRUE(peer->Intent("toggle_ingame"));
  EXPECT_TRUE(peer->Intent("vision_setup", " my ammo "));
  EXPECT_EQ(Navigations(),
            (std::vector<nlohmann::json>{
                {{"page", "profiles"}, {"params", {{"create", "guided"}}}},
                {{"page", "ingame"}},
                {{"page", "vision"}, {"params", {{"profileId", ""}, {"watcherDescription", "my ammo"}}}}}));
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"Hiding to tray", "Opening profile creation",
                                                "Game mode on"}));
  EXPECT_TRUE(peer->Intent("stop_listening"));
  EXPECT_EQ(peer->State(), EngineState::kIdle);
  EXPECT_TRUE(peer->Intent("start_listening"));
  EXPECT_EQ(peer->State(), EngineState::kListening);
  EXPECT_FALSE(peer->Intent("launch_rockets"));
  EXPECT_EQ(Lines("action"),
            (std::vector<std::string>{"Hide App|success", "Show App|success",
                                      "Opened profile creation|success",
                                      "Toggle In-Game Mode|success", "Opened watcher setup|success",
                                      "Stop Listening|success", "Start Listening|success"}));
}

TEST_F(SystemIntentTest, FailuresWithoutCallbacksOrAnythingToCancel) {
  auto bare = NewPipeline(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, parts.events.Func(), nullptr, nullptr,
                          parts.clock);
  bare->SetTelemetry(telemetry);
  bare->SetSystemChatSink(sink);
  bare->SetAccountIDProvider([] { return std::string(); });
  PipelineSystemPeer p(*bare);
  p.SetState(EngineState::kListening);
  EXPECT_TRUE(p.Intent("hide_app"));
  EXPECT_EQ(Spoken().back(), "Hiding to tray");
  EXPECT_TRUE(p.Intent("show_app"));
  EXPECT_TRUE(p.Intent("volume_up"));  // no player: the volume still changes
  EXPECT_EQ(p.Volume(), 100);
  p.SetState(EngineState::kProcessing);
  const size_t spokenBefore = Spoken().size();
  EXPECT_TRUE(p.Intent("cancel_action"));
  EXPECT_EQ(Spoken().size(), spokenBefore);
  EXPECT_EQ(p.State(), EngineState::kProcessing);
  p.SetState(EngineState::kConfirming);
  EXPECT_TRUE(p.Intent("cancel_action"));
  EXPECT_EQ(Spoken().back(), "Canceled");
  EXPECT_EQ(p.State(), EngineState::kListening);
  EXPECT_EQ(Lines("action"), (std::vector<std::string>{"Hide App|error", "Show App|error",
                                                       "Volume Up|success", "Cancel|error",
                                                       "Cancel|success"}));
  static_cast<void>(bare->Stop());
}

TEST_F(SystemIntentTest, DescribeSpeaksTheCapabilities) {
  EXPECT_TRUE(peer->Intent("describe_system_actions", "profiles"));
  EXPECT_EQ(Spoken().back(), "For profiles, I can create profiles, switch profiles.");
  EXPECT_EQ(Lines("assistant").back(), "For profiles, I can create profiles, switch profiles.");
  EXPECT_EQ(Lines("action").back(), "Described system actions|success");
}

class SettingsSearchTest : public testing::SystemAssistantTest {
 protected:
  void SetUp() override {
    SystemAssistantTest::SetUp();
    SignIn();
  }
};

TEST_F(SettingsSearchTest, QueryLengthAndScope) {
  const std::string q200(200, 'a');
  peer->SetState(EngineState::kProcessing);
  EXPECT_TRUE(peer->Search(q200, "global"));
  EXPECT_EQ(Navigations().back(),
            (nlohmann::json{{"page", "settings"}, {"params", {{"search", q200}}}}));
  EXPECT_EQ(peer->State(), EngineState::kListening);
  EXPECT_EQ(Lines("assistant").back(), "Opening settings");
  EXPECT_EQ(Lines("action").back(), "Opened settings search|success");

  for (const auto& [query, scope] : std::vector<std::pair<std::string, std::string>>{
           {std::string(201, 'a'), "global"}, {"volume", ""}, {"volume", "player"}, {"  ", "global"},
           {"volume", "game"}}) {
    peer->SetState(EngineState::kProcessing);
    EXPECT_FALSE(peer->Search(query, scope)) << query.size() << " " << scope;
    EXPECT_EQ(Lines("assistant").back(), "System command not available|error");
    EXPECT_EQ(peer->State(), EngineState::kListening);
  }
  EXPECT_EQ(Navigations().size(), 1u);
  EXPECT_EQ(Lines("action").size(), 1u);

  peer->SetProfile("p1", "Flight", "elite");
  EXPECT_TRUE(peer->Search(" deadzone ", "game"));
  EXPECT_EQ(Navigations().back(),
            (nlohmann::json{{"page", "profiles"},
                            {"params", {{"search", "deadzone"}, {"profileId", "p1"}, {"gameId", "elite"}}}}));
}

TEST_F(SettingsSearchTest, CloudAnswerWithoutScopeSearchesGlobally) {
  gatewayFake->Answer(SystemAnswer("action", "search_settings", R"({"query":"push to talk"})"));
  ASSERT_FALSE(Type("where is push to talk"));
  EXPECT_EQ(Navigations().back(),
            (nlohmann::json{{"page", "settings"}, {"params", {{"search", "push to talk"}}}}));
  EXPECT_EQ(Spoken().back(), "Opening settings");
  EXPECT_EQ(peer->State(), EngineState::kListening);
}

}  // namespace
}  // namespace ombrel::engine
