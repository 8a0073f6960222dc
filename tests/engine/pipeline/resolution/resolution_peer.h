// Test access to the command-resolution stage of the pipeline, and small fakes around it: a
// resolver with scripted answers, a recording learned-rule store and action log.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/pipeline/listening/listening_stage_peer.h"
#include "engine/pipeline/resolution/resolution_stage_peer.h"
#include "engine/pipeline/speech/speech_stage_peer.h"
#include "engine/pipeline/response/response_stage_peer.h"
#include "engine/gateway/http_client.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/pipeline_access.h"

namespace ombrel::engine {

class PipelineResolutionPeer : PipelineTestAccess {
 public:
  explicit PipelineResolutionPeer(Pipeline& p) : p_(p) {}

  template <typename Fn>
  void WithState(Fn&& fn) {
    std::unique_lock lk(locksOf(p_).mu);
    fn(p_);
  }
  // A profile "prof" (binding set "set") of game "game" with two plain bindings.
  void SetProfile() {
    WithState([](Pipeline& pl) {
      ctxOf(pl).activeProfileID = "prof";
      ctxOf(pl).activeProfileName = "Profile";
      ctxOf(pl).activeBindingSetID = "set";
      ctxOf(pl).gameID = "game";
      ctxOf(pl).bindings = {{"jump", nlohmann::json{{"key", "space"}}},
                          {"crouch", nlohmann::json{{"key", "c"}}}};
      ctxOf(pl).bindingDefs = {{"jump", BindingDef{}}, {"crouch", BindingDef{}}};
    });
  }
  void SetBindingSet(const std::string& id) {
    WithState([&](Pipeline& pl) { ctxOf(pl).activeBindingSetID = id; });
  }
  void BumpBindingGeneration() {
    WithState([](Pipeline& pl) { ++ctxOf(pl).bindingGeneration; });
  }
  void SetPersonality(const std::string& id) {
    WithState([&](Pipeline& pl) { ctxOf(pl).personalityID = id; });
  }
  uint64_t SetState(EngineState s) { return coreOf(p_).setState(s); }
  EngineState State() { return listeningOf(p_).currentPipelineState(); }
  void SetBudget(std::chrono::nanoseconds b) { ResolutionStageTestPeer::resolveBudget(resolutionOf(p_)) = b; }

  gatewayResolveAuthority Capture(bool token = true) {
    auto a = resolutionOf(p_).captureGatewayResolveAuthorityWithToken(token);
    a.profileScoped = true;
    return a;
  }
  bool Current(const gatewayResolveAuthority& a) { return resolutionOf(p_).gatewayResolveAuthorityStillCurrent(a); }
  bool Mutate(const gatewayResolveAuthority& a, const std::function<void()>& op) {
    return resolutionOf(p_).mutateForGatewayResolveAuthority(op, a);
  }
  naturalCommandRef Prepare(const std::string& text, bool processing) {
    return resolutionOf(p_).prepareNaturalCommandWithProcessingOwnership(text, processing);
  }
  void SpokenEntry(const std::string& text, const speechCapture& c) {
    ResolutionStageTestPeer::resolveNaturalSpokenTranscript(resolutionOf(p_), text, c);
  }
  void Route(const std::string& text, const naturalCommandRef& op) {
    ResolutionStageTestPeer::resolveTranscriptForOperation(resolutionOf(p_), text, op);
  }
  void Gateway(const std::string& text, const naturalCommandRef& op) {
    resolutionOf(p_).resolveViaGatewayForOperation(text, op);
  }
  std::pair<base::Context, uint64_t> BeginSlot(std::optional<uint64_t> revision) {
    return resolutionOf(p_).beginGatewayResolve(revision);
  }
  void FinishSlot(uint64_t seq) { resolutionOf(p_).finishGatewayResolve(seq); }
  bool Claim(uint64_t seq, const gatewayResolveAuthority& a) { return resolutionOf(p_).claimGatewayResolve(seq, a); }
  std::shared_ptr<ResolveActivityHandle> BeginActivity(uint64_t seq) {
    return ResolutionStageTestPeer::beginResolveActivity(resolutionOf(p_), seq);
  }
  std::vector<TTSRequest> QueuedRequests() {
    std::vector<TTSRequest> out;
    while (auto r = SpeechStageTestPeer::ttsQueue(speechOf(p_)).TryReceive()) out.push_back(std::move(*r));
    return out;
  }
  std::vector<std::string> QueuedSpeech() {
    std::vector<std::string> out;
    while (auto r = SpeechStageTestPeer::ttsQueue(speechOf(p_)).TryReceive()) out.push_back(r->Text);
    return out;
  }
  std::pair<std::shared_ptr<actionExecutionLease>, std::vector<gatewayResolveAuthority>> Begin(
      const std::vector<gatewayResolveAuthority>& authorities) {
    return responseOf(p_).beginActionExecution(nullptr, authorities);
  }
  void WaitTasks() { runOf(p_).tasks.Wait(); }
  // Test-command mode.
  void TestCommand(const std::string& text, const std::string& profile, uint64_t generation,
                   const std::string& token) {
    ResolutionStageTestPeer::handleTestCommand(resolutionOf(p_), text, profile, generation, token);
  }
  bool RouteTestPhrase(const std::string& text, uint64_t generation) {
    return ListeningStageTestPeer::routeTestCommand(listeningOf(p_), text, generation);
  }
  uint64_t TestGeneration() {
    std::shared_lock lk(locksOf(p_).mu);
    return ListeningStageTestPeer::testGeneration(listeningOf(p_));
  }
  bool WakeGateOpen() {
    std::shared_lock lk(locksOf(p_).mu);
    return ListeningStageTestPeer::kwsActivated(listeningOf(p_));
  }
  void ClearActiveProfile() {
    WithState([](Pipeline& pl) { ctxOf(pl).activeProfileID.clear(); });
  }
  void ClearBindings() {
    WithState([](Pipeline& pl) { ctxOf(pl).bindings.clear(); });
  }
  void SwitchProfile(const std::string& id) {
    WithState([&](Pipeline& pl) {
      ctxOf(pl).activeProfileID = id;
      ++ctxOf(pl).profileGeneration;
    });
  }
  void SetDryRunAttemptTimeout(std::chrono::nanoseconds t) { ResolutionStageTestPeer::dryRunAttemptTimeout(resolutionOf(p_)) = t; }
  std::optional<bool> ConfirmationReply() { return ResponseStageTestPeer::confirmCh(responseOf(p_)).TryReceive(); }

 private:
  Pipeline& p_;
};

}  // namespace ombrel::engine
