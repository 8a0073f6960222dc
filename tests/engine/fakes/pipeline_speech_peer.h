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
#include "engine/pipeline/pipeline_access.h"

namespace ombrel::engine {

class PipelineSpeechPeer : PipelineTestAccess {
 public:
  explicit PipelineSpeechPeer(Pipeline& p) : p_(p) {}

  void SpeakRequest(TTSRequest r) { speechOf(p_).speakRequest(std::move(r)); }
  void SpeakStreaming(const base::Context& ctx, TTSRequest r) {
    speechOf(p_).speakStreamingRequest(ctx, std::move(r));
  }
  TTSRequest Current(TTSRequest r) { return speechOf(p_).currentTTSRequest(std::move(r)); }
  void SpeakCopy(const std::string& key, const std::vector<std::string>& args = {}) {
    speechOf(p_).speakCopy(key, args);
  }
  void SpeakSystemCopy(const std::string& key, const std::vector<std::string>& args = {}) {
    SystemStageTestPeer::speakSystemCopy(systemOf(p_), key, args);
  }
  void SpeakConfirmationCopy(const std::string& key) {
    SystemStageTestPeer::speakCurrentConfirmationCopy(systemOf(p_), key);
  }
  std::function<void()> StartThinking(const base::Context& ctx, const std::string& commandID,
                                      bool detach, std::function<bool()> check = nullptr) {
    return speechOf(p_).startThinkingProgress(ctx, commandID, detach, std::move(check));
  }
  std::chrono::nanoseconds FillerDelay() { return SpeechStageTestPeer::getThinkingFillerDelay(speechOf(p_)); }
  std::vector<std::string> Fillers(const std::string& game, const std::string& personality) {
    std::shared_lock lk(locksOf(p_).mu);
    auto it = SpeechStageTestPeer::thinkingFillers(speechOf(p_)).find(game + ":" + personality);
    return it == SpeechStageTestPeer::thinkingFillers(speechOf(p_)).end() ? std::vector<std::string>{} : it->second;
  }

  void SetResolveActivity(std::shared_ptr<ResolveActivityHandle> activity) {
    std::lock_guard lk(ResolutionStageTestPeer::resolveActivityMu(resolutionOf(p_)));
    ResolutionStageTestPeer::currentResolveActivity(resolutionOf(p_)) = std::move(activity);
  }
  void SetStreaming(bool on) { SpeechStageTestPeer::streamingSpeechMode(speechOf(p_)).store(on); }
  bool CacheReply(const gateway::AIResponse& snapshot, const std::string& transcript,
                  const gatewayResolveAuthority& a) {
    return ResponseStageTestPeer::cacheAIResponseTTSForAuthority(responseOf(p_), snapshot, transcript, {}, a);
  }
  // A current authority as a command captures it, without the account pinned.
  gatewayResolveAuthority CaptureAuthority() {
    gatewayResolveAuthority a = resolutionOf(p_).captureGatewayResolveAuthorityWithToken(false);
    a.accountScoped = false;
    a.accountID.clear();
    return a;
  }
  void SetPolicy(std::optional<gateway::ResolvePolicySnapshot> policy) {
    std::unique_lock lk(locksOf(p_).mu);
    ResolutionStageTestPeer::resolvePolicy(resolutionOf(p_)) = policy.value_or(gateway::ResolvePolicySnapshot{});
  }
  void SetProfile(const std::string& game, const std::string& personality,
                  const std::string& prompt, const std::string& provider) {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).gameID = game;
    ctxOf(p_).personalityID = personality;
    ctxOf(p_).personalityPrompt = prompt;
    ctxOf(p_).ttsProvider = provider;
  }
  void SetResponseLocale(const std::string& speech, const std::string& response) {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).speechLocale = speech;
    ctxOf(p_).responseLocale = response;
  }
  void SetSystemResponseLocale(const std::string& locale) {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).systemResponseLocale = locale;
  }
  void SetState(EngineState s) { coreOf(p_).setState(s); }
  EngineState State() {
    std::shared_lock lk(locksOf(p_).mu);
    return runOf(p_).state;
  }
  uint64_t Revision() {
    std::shared_lock lk(locksOf(p_).mu);
    return runOf(p_).stateRevision;
  }
  int64_t Volume() {
    std::shared_lock lk(locksOf(p_).mu);
    return ctxOf(p_).ttsVolume;
  }
  size_t Queued() { return SpeechStageTestPeer::ttsQueue(speechOf(p_)).Size(); }
  size_t Waiting() { return SpeechStageTestPeer::speechCoordinator(speechOf(p_)).size(); }
  // The loop has noticed the end of its last playback.
  bool Idle() { return !SpeechStageTestPeer::speechCoordinator(speechOf(p_)).active() && !Playing(); }
  bool Playing() {
    std::shared_lock lk(locksOf(p_).mu);
    return ListeningStageTestPeer::ttsPlaying(listeningOf(p_));
  }
  void SetPTT(bool profileEnabled, std::chrono::nanoseconds releaseDelay) {
    std::unique_lock lk(locksOf(p_).mu);
    ListeningStageTestPeer::profilePTTEnabled(listeningOf(p_)) = profileEnabled;
    ListeningStageTestPeer::profilePTTReleaseDelay(listeningOf(p_)) = releaseDelay;
  }
  void NoteProfilePTTRelease(base::MonoTime at) {
    std::lock_guard lk(ListeningStageTestPeer::pttMu(listeningOf(p_)));
    ListeningStageTestPeer::profilePTTLastRelease(listeningOf(p_)) = at;
  }

  // Variant enrichment.
  TTSVariantEnricher& Enricher() { return *SpeechStageTestPeer::ttsVariantEnricher(speechOf(p_)); }
  std::shared_ptr<base::Channel<std::string>> QueueLocalHit(const std::string& transcript,
                                                            const ResolveResult& result,
                                                            const gatewayResolveAuthority& a) {
    return speechOf(p_).queueTTSVariantEnrichmentFromLocalHitForAuthority(transcript, result, a);
  }
  void QueueGatewayResponse(const gateway::AIResponse& response,
                            const ttsVariantRequestContext& context,
                            const gatewayResolveAuthority& a) {
    speechOf(p_).queueTTSVariantEnrichmentFromGatewayResponseForAuthority(&response, context, a);
  }
  void WaitTasks() { runOf(p_).tasks.Wait(); }

 private:
  Pipeline& p_;
};

}  // namespace ombrel::engine
