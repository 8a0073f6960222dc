// A pipeline wired for the system assistant: a recording chat sink, a scripted gateway, the
// switch handlers and window callbacks recorded, telemetry kept (speech is read from its
// "Speaking Response" events), and a peer for the fields the assistant reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/pipeline/listening/listening_stage_peer.h"
#include "engine/pipeline/system/system_stage_peer.h"
#include "engine/fakes/pipeline_fixture.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/pipeline_access.h"

namespace ombrel::engine {

class PipelineSystemPeer : PipelineTestAccess {
 public:
  explicit PipelineSystemPeer(Pipeline& p) : p_(p) {}

  uint64_t SetState(EngineState s) { return coreOf(p_).setState(s); }
  EngineState State() { return p_.GetState().State; }
  void SetProfile(const std::string& id, const std::string& name, const std::string& game) {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).activeProfileID = id;
    ctxOf(p_).activeProfileName = name;
    ctxOf(p_).gameID = game;
  }
  void SetVolume(int64_t v) {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).ttsVolume = v;
  }
  int64_t Volume() {
    std::shared_lock lk(locksOf(p_).mu);
    return ctxOf(p_).ttsVolume;
  }
  bool MicMuted() {
    std::shared_lock lk(locksOf(p_).mu);
    return ListeningStageTestPeer::micMuted(listeningOf(p_));
  }
  bool Pending() {
    std::shared_lock lk(locksOf(p_).mu);
    return SystemStageTestPeer::pendingSystemAction(systemOf(p_)).has_value();
  }
  void ArmSystemChatCapture() {
    std::unique_lock lk(locksOf(p_).mu);
    ListeningStageTestPeer::systemChatCapture(listeningOf(p_)) = true;
  }
  void LockTyped() { SystemStageTestPeer::systemTextMu(systemOf(p_)).lock(); }
  void UnlockTyped() { SystemStageTestPeer::systemTextMu(systemOf(p_)).unlock(); }
  gateway::SystemRequest BuildRequest(const std::string& t, const std::string& source) {
    return SystemStageTestPeer::buildSystemRequest(systemOf(p_), t, source);
  }
  // A spoken utterance handed over by the listening front end after it set "processing".
  void Spoken(const std::string& text, const std::string& source) {
    const uint64_t revision = coreOf(p_).setState(EngineState::kProcessing);
    SystemStageTestPeer::startSystemTranscriptResolve(systemOf(p_), text, source, revision, std::nullopt);
  }
  // An answer to a typed turn.
  void Respond(const gateway::AIResponse& r) {
    SystemStageTestPeer::beginSystemChatTurn(systemOf(p_), "question", "typed");
    SystemStageTestPeer::handleSystemGatewayResponse(systemOf(p_), &r, "",
                                           {resolutionOf(p_).captureGatewayResolveAuthorityWithToken(true)});
  }
  bool Search(const std::string& query, const std::string& scope) {
    SystemStageTestPeer::beginSystemChatTurn(systemOf(p_), "question", "typed");
    return SystemStageTestPeer::executeSettingsSearch(systemOf(p_), "search_settings", query, scope, {});
  }
  bool Intent(const std::string& name, const std::string& arg = "") {
    SystemStageTestPeer::beginSystemChatTurn(systemOf(p_), name, "typed");
    gatewayResolveAuthority a = resolutionOf(p_).captureGatewayResolveAuthorityWithToken(true);
    a.localControl = true;
    return SystemStageTestPeer::handleSystemIntentWithTelemetry(systemOf(p_), name, arg, "", {a});
  }
  void WaitTasks() { runOf(p_).tasks.Wait(); }

 private:
  Pipeline& p_;
};

namespace testing {

class RecordingChatSink final : public SystemChatSink {
 public:
  void AppendSystemChatEntry(const SystemChatEntry& e) override {
    std::lock_guard lk(mu_);
    entries_.push_back(e);
  }
  std::string CurrentSystemChatOwnerID() override {
    std::lock_guard lk(mu_);
    return owner_;
  }
  void SetOwner(const std::string& o) {
    std::lock_guard lk(mu_);
    owner_ = o;
  }
  void Clear() {
    std::lock_guard lk(mu_);
    entries_.clear();
  }
  std::vector<SystemChatEntry> Entries() {
    std::lock_guard lk(mu_);
    return entries_;
  }

 private:
  std::mutex mu_;
  std::string owner_ = "user:u1";
  std::vector<SystemChatEntry> entries_;
};

// Answers system requests from a script (the last answer repeats); an empty script fails.
class ScriptedSystemGateway final : public gateway::Client {
 public:
  base::Result<gateway::TTSAudioResponse> GenerateTTSAudio(
      const base::Context&, const gateway::TTSGenerateRequest&) override {
    return base::Fail(base::Error::New("not scripted"));
  }
  base::Result<gateway::AIResponse> ResolveIntent(const base::Context&,
                                                  const gateway::ResolveRequest&) override {
    return base::Fail(base::Error::New("not scripted"));
  }
  base::Result<gateway::AIResponse> ResolveSystem(const base::Context&,
                                                  const gateway::SystemRequest& req) override {
    std::lock_guard lk(mu_);
    requests_.push_back(req);
    if (answers_.empty()) return base::Fail(base::Error::New("gateway down"));
    gateway::AIResponse r = answers_.front();
    if (answers_.size() > 1) answers_.pop_front();
    return r;
  }
  base::Error SubmitCorrection(const base::Context&, const gateway::CorrectionRequest&) override {
    return {};
  }
  void Answer(const gateway::AIResponse& r) {
    std::lock_guard lk(mu_);
    answers_.push_back(r);
  }
  std::vector<gateway::SystemRequest> Requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }

 private:
  std::mutex mu_;
  std::deque<gateway::AIResponse> answers_;
  std::vector<gateway::SystemRequest> requests_;
};

class SystemAssistantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pipeline = NewPipeline(parts.capture, parts.vad, parts.stt, parts.kws, parts.ptt,
                           parts.systemPtt, parts.resolver, parts.injector, parts.vjoy, parts.tts,
                           nullptr, parts.events.Func(), [this] { ++shown; },
                           [this] { ++hidden; }, parts.clock);
    pipeline->SetTelemetry(telemetry);
    pipeline->SetSystemChatSink(sink);
    peer = std::make_unique<PipelineSystemPeer>(*pipeline);
    peer->SetState(EngineState::kListening);
  }
  void TearDown() override {
    SetSwitchProfileHandler(nullptr);
    SetSwitchBindingSetHandler(nullptr);
    static_cast<void>(pipeline->Stop());
    peer.reset();
    pipeline.reset();
  }

  void SignOut() {
    pipeline->SetAccountIDProvider([] { return std::string(); });
  }
  void SignIn() {
    pipeline->SetAccountIDProvider([] { return std::string("u1"); });
    pipeline->SetGateway(gatewayFake, nullptr);
  }
  // Types a line and waits for its resolve to end.
  base::Error Type(const std::string& text) {
    base::Error err = pipeline->InjectSystemTextCommand(text);
    peer->WaitTasks();
    return err;
  }
  std::vector<std::string> Spoken() {
    std::vector<std::string> out;
    for (const auto& [name, meta] : telemetry->events()) {
      if (name == "Speaking Response" && meta) out.push_back(meta->at("text"));
    }
    return out;
  }
  std::vector<std::string> Lines(const std::string& role) {
    std::vector<std::string> out;
    for (const auto& e : sink->Entries()) {
      if (e.Role == role) out.push_back(e.Text + (e.Status.empty() ? "" : "|" + e.Status));
    }
    return out;
  }
  std::vector<nlohmann::json> Navigations() { return parts.events.Payloads("ombrel:navigate"); }

  PipelineParts parts;
  std::shared_ptr<FakeTelemetry> telemetry = std::make_shared<FakeTelemetry>();
  std::shared_ptr<RecordingChatSink> sink = std::make_shared<RecordingChatSink>();
  std::shared_ptr<ScriptedSystemGateway> gatewayFake = std::make_shared<ScriptedSystemGateway>();
  std::atomic<int> shown{0}, hidden{0};
  std::unique_ptr<Pipeline> pipeline;
  std::unique_ptr<PipelineSystemPeer> peer;
};

inline gateway::AIResponse SystemAnswer(const std::string& type, const std::string& action,
                                        const std::string& arguments = "",
                                        const std::string& draft = "") {
  gateway::AIResponse r;
  r.Type = type;
  r.ActionID = action;
  r.Arguments = arguments;
  r.Draft = draft;
  return r;
}

}  // namespace testing
}  // namespace ombrel::engine
