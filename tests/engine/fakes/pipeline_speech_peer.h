// Test access to the pipeline's speech output: the internal speak operations, the queues and
// the fields that command resolution sets.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/pipeline/listening/listening_stage_peer.h"
#include "engine/pipeline/resolution/resolution_stage_peer.h"
#include "engine/pipeline/system/system_stage_peer.h"
#include "engine/pipeline/speech/speech_stage_peer.h"
#include "engine/pipeline/response/response_stage_peer.h"
#include "engine/pipeline/pipeline.h"

namespace ombrel::engine {

class PipelineSpeechPeer {
 public:
  explicit PipelineSpeechPeer(Pipeline& p) : p_(p) {}

  void SpeakRequest(TTSRequest r) { p_.speech_.speakRequest(std::move(r)); }
  void SpeakStreaming(const base::Context& ctx, TTSRequest r) {
    p_.speech_.speakStreamingRequest(ctx, std::move(r));
  }
  TTSRequest Current(TTSRequest r) { return p_.speech_.currentTTSRequest(std::move(r)); }
  void SpeakCopy(const std::string& key, const std::vector<std::string>& args = {}) {
    p_.speech_.speakCopy(key, args);
  }
  void SpeakSystemCopy(const std::string& key, const std::vector<std::string>& args = {}) {
    SystemStageTestPeer::speakSystemCopy(p_.system_, key, args);
  }
  void SpeakConfirmationCopy(const std::string& key) {
    SystemStageTestPeer::speakCurrentConfirmationCopy(p_.system_, key);
  }
  std::function<void()> StartThinking(const base::Context& ctx, const std::string& commandID,
                                      bool detach, std::function<bool()> check = nullptr) {
    return p_.speech_.startThinkingProgress(ctx, commandID, detach, std::move(check));
  }
  std::chrono::nanoseconds FillerDelay() { return SpeechStageTestPeer::getThinkingFillerDelay(p_.speech_); }
  std::vector<std::string> Fillers(const std::string& game, const std::string& personality) {
    std::shared_lock lk(p_.locks_.mu);
    auto it = SpeechStageTestPeer::thinkingFillers(p_.speech_).find(game + ":" + personality);
    return it == SpeechStageTestPeer::thinkingFillers(p_.speech_).end() ? std::vector<std::string>{} : it->second;
  }

  void SetResolveActivity(std::shared_ptr<ResolveActivityHandle> activity) {
    std::lock_guard lk(ResolutionStageTestPeer::resolveActivityMu(p_.resolution_));
    ResolutionStageTestPeer::currentResolveActivity(p_.resolution_) = std::move(activity);
  }
  void SetStreaming(bool on) { SpeechStageTestPeer::streamingSpeechMode(p_.speech_).store(on); }
  bool CacheReply(const gateway::AIResponse& snapshot, const std::string& transcript,
                  const gatewayResolveAuthority& a) {
    return ResponseStageTestPeer::cacheAIResponseTTSForAuthority(p_.response_, snapshot, transcript, {}, a);
  }
  // A current authority as a command captures it, without the account pinned.
  gatewayResolveAuthority CaptureAuthority() {
    gatewayResolveAuthority a = p_.resolution_.captureGatewayResolveAuthorityWithToken(false);
    a.accountScoped = false;
    a.accountID.clear();
    return a;
  }
  void SetPolicy(std::optional<gateway::ResolvePolicySnapshot> policy) {
    std::unique_lock lk(p_.locks_.mu);
    ResolutionStageTestPeer::resolvePolicy(p_.resolution_) = policy.value_or(gateway::ResolvePolicySnapshot{});
  }
  void SetProfile(const std::string& game, const std::string& personality,
                  const std::string& prompt, const std::string& provider) {
    std::unique_lock lk(p_.locks_.mu);
    p_.ctx_.gameID = game;
    p_.ctx_.personalityID = personality;
    p_.ctx_.personalityPrompt = prompt;
    p_.ctx_.ttsProvider = provider;
  }
  void SetResponseLocale(const std::string& speech, const std::string& response) {
    std::unique_lock lk(p_.locks_.mu);
    p_.ctx_.speechLocale = speech;
    p_.ctx_.responseLocale = response;
  }
  void SetSystemResponseLocale(const std::string& locale) {
    std::unique_lock lk(p_.locks_.mu);
    p_.ctx_.systemResponseLocale = locale;
  }
  void SetState(EngineState s) { p_.core_.setState(s); }
  EngineState State() {
    std::shared_lock lk(p_.locks_.mu);
    return p_.run_.state;
  }
  uint64_t Revision() {
    std::shared_lock lk(p_.locks_.mu);
    return p_.run_.stateRevision;
  }
  int64_t Volume() {
    std::shared_lock lk(p_.locks_.mu);
    return p_.ctx_.ttsVolume;
  }
  size_t Queued() { return SpeechStageTestPeer::ttsQueue(p_.speech_).Size(); }
  size_t Waiting() { return SpeechStageTestPeer::speechCoordinator(p_.speech_).size(); }
  // The loop has noticed the end of its last playback.
  bool Idle() { return !SpeechStageTestPeer::speechCoordinator(p_.speech_).active() && !Playing(); }
  bool Playing() {
    std::shared_lock lk(p_.locks_.mu);
    return ListeningStageTestPeer::ttsPlaying(p_.listening_);
  }
  void SetPTT(bool profileEnabled, std::chrono::nanoseconds releaseDelay) {
    std::unique_lock lk(p_.locks_.mu);
    ListeningStageTestPeer::profilePTTEnabled(p_.listening_) = profileEnabled;
    ListeningStageTestPeer::profilePTTReleaseDelay(p_.listening_) = releaseDelay;
  }
  void NoteProfilePTTRelease(base::MonoTime at) {
    std::lock_guard lk(ListeningStageTestPeer::pttMu(p_.listening_));
    ListeningStageTestPeer::profilePTTLastRelease(p_.listening_) = at;
  }

  // Variant enrichment.
  TTSVariantEnricher& Enricher() { return *SpeechStageTestPeer::ttsVariantEnricher(p_.speech_); }
  std::shared_ptr<base::Channel<std::string>> QueueLocalHit(const std::string& transcript,
                                                            const ResolveResult& result,
                                                            const gatewayResolveAuthority& a) {
    return p_.speech_.queueTTSVariantEnrichmentFromLocalHitForAuthority(transcript, result, a);
  }
  void QueueGatewayResponse(const gateway::AIResponse& response,
                            const ttsVariantRequestContext& context,
                            const gatewayResolveAuthority& a) {
    p_.speech_.queueTTSVariantEnrichmentFromGatewayResponseForAuthority(&response, context, a);
  }
  void WaitTasks() { p_.run_.tasks.Wait(); }

 private:
  Pipeline& p_;
};

}  // namespace ombrel::engine
