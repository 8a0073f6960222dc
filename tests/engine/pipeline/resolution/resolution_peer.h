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

namespace ombrel::engine {

class PipelineResolutionPeer {
 public:
  explicit PipelineResolutionPeer(Pipeline& p) : p_(p) {}

  template <typename Fn>
  void WithState(Fn&& fn) {
    std::unique_lock lk(p_.locks_.mu);
    fn(p_);
  }
  // A profile "prof" (binding set "set") of game "game" with two plain bindings.
  void SetProfile() {
    WithState([](Pipeline& pl) {
      pl.ctx_.activeProfileID = "prof";
      pl.ctx_.activeProfileName = "Profile";
      pl.ctx_.activeBindingSetID = "set";
      pl.ctx_.gameID = "game";
      pl.ctx_.bindings = {{"jump", nlohmann::json{{"key", "space"}}},
                          {"crouch", nlohmann::json{{"key", "c"}}}};
      pl.ctx_.bindingDefs = {{"jump", BindingDef{}}, {"crouch", BindingDef{}}};
    });
  }
  void SetBindingSet(const std::string& id) {
    WithState([&](Pipeline& pl) { pl.ctx_.activeBindingSetID = id; });
  }
  void BumpBindingGeneration() {
    WithState([](Pipeline& pl) { ++pl.ctx_.bindingGeneration; });
  }
  void SetPersonality(const std::string& id) {
    WithState([&](Pipeline& pl) { pl.ctx_.personalityID = id; });
  }
  uint64_t SetState(EngineState s) { return p_.core_.setState(s); }
  EngineState State() { return p_.listening_.currentPipelineState(); }
  void SetBudget(std::chrono::nanoseconds b) { ResolutionStageTestPeer::resolveBudget(p_.resolution_) = b; }

  gatewayResolveAuthority Capture(bool token = true) {
    auto a = p_.resolution_.captureGatewayResolveAuthorityWithToken(token);
    a.profileScoped = true;
    return a;
  }
  bool Current(const gatewayResolveAuthority& a) { return p_.resolution_.gatewayResolveAuthorityStillCurrent(a); }
  bool Mutate(const gatewayResolveAuthority& a, const std::function<void()>& op) {
    return p_.resolution_.mutateForGatewayResolveAuthority(op, a);
  }
  naturalCommandRef Prepare(const std::string& text, bool processing) {
    return p_.resolution_.prepareNaturalCommandWithProcessingOwnership(text, processing);
  }
  void SpokenEntry(const std::string& text, const speechCapture& c) {
    ResolutionStageTestPeer::resolveNaturalSpokenTranscript(p_.resolution_, text, c);
  }
  void Route(const std::string& text, const naturalCommandRef& op) {
    ResolutionStageTestPeer::resolveTranscriptForOperation(p_.resolution_, text, op);
  }
  void Gateway(const std::string& text, const naturalCommandRef& op) {
    p_.resolution_.resolveViaGatewayForOperation(text, op);
  }
  std::pair<base::Context, uint64_t> BeginSlot(std::optional<uint64_t> revision) {
    return p_.resolution_.beginGatewayResolve(revision);
  }
  void FinishSlot(uint64_t seq) { p_.resolution_.finishGatewayResolve(seq); }
  bool Claim(uint64_t seq, const gatewayResolveAuthority& a) { return p_.resolution_.claimGatewayResolve(seq, a); }
  std::shared_ptr<ResolveActivityHandle> BeginActivity(uint64_t seq) {
    return ResolutionStageTestPeer::beginResolveActivity(p_.resolution_, seq);
  }
  std::vector<TTSRequest> QueuedRequests() {
    std::vector<TTSRequest> out;
    while (auto r = SpeechStageTestPeer::ttsQueue(p_.speech_).TryReceive()) out.push_back(std::move(*r));
    return out;
  }
  std::vector<std::string> QueuedSpeech() {
    std::vector<std::string> out;
    while (auto r = SpeechStageTestPeer::ttsQueue(p_.speech_).TryReceive()) out.push_back(r->Text);
    return out;
  }
  std::pair<std::shared_ptr<actionExecutionLease>, std::vector<gatewayResolveAuthority>> Begin(
      const std::vector<gatewayResolveAuthority>& authorities) {
    return p_.response_.beginActionExecution(nullptr, authorities);
  }
  void WaitTasks() { p_.run_.tasks.Wait(); }
  // Test-command mode.
  void TestCommand(const std::string& text, const std::string& profile, uint64_t generation,
                   const std::string& token) {
    ResolutionStageTestPeer::handleTestCommand(p_.resolution_, text, profile, generation, token);
  }
  bool RouteTestPhrase(const std::string& text, uint64_t generation) {
    return ListeningStageTestPeer::routeTestCommand(p_.listening_, text, generation);
  }
  uint64_t TestGeneration() {
    std::shared_lock lk(p_.locks_.mu);
    return ListeningStageTestPeer::testGeneration(p_.listening_);
  }
  bool WakeGateOpen() {
    std::shared_lock lk(p_.locks_.mu);
    return ListeningStageTestPeer::kwsActivated(p_.listening_);
  }
  void ClearActiveProfile() {
    WithState([](Pipeline& pl) { pl.ctx_.activeProfileID.clear(); });
  }
  void ClearBindings() {
    WithState([](Pipeline& pl) { pl.ctx_.bindings.clear(); });
  }
  void SwitchProfile(const std::string& id) {
    WithState([&](Pipeline& pl) {
      pl.ctx_.activeProfileID = id;
      ++pl.ctx_.profileGeneration;
    });
  }
  void SetDryRunAttemptTimeout(std::chrono::nanoseconds t) { ResolutionStageTestPeer::dryRunAttemptTimeout(p_.resolution_) = t; }
  std::optional<bool> ConfirmationReply() { return ResponseStageTestPeer::confirmCh(p_.response_).TryReceive(); }

 private:
  Pipeline& p_;
};

}  // namespace ombrel::engine
