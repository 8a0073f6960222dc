// Speech output, a stage of the pipeline: speech requests, the speech loop and the playback in
// progress, thinking fillers, the spoken copy, variant enrichment and filler qualification. It
// owns the speech loop's queues and its fields; the rest of the pipeline queues, cancels and
// asks through the operations below.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/pipeline/core/context.h"
#include "engine/pipeline/core/engine_parts.h"
#include "engine/pipeline/core/stage_link.h"
#include "base/concurrency/channel.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/interfaces/app_services.h"
#include "engine/gateway/records/resolve_records.h"
#include "engine/pipeline/core/records.h"
#include "engine/interfaces/one_shot_signal.h"
#include "engine/pipeline/core/queue.h"
#include "engine/pipeline/listening/speech_listening.h"
#include "engine/pipeline/resolution/speech_resolution.h"
#include "engine/pipeline/speech/speech_coordinator.h"
#include "engine/pipeline/speech/core_speech.h"
#include "engine/pipeline/speech/listening_speech.h"
#include "engine/pipeline/speech/resolution_speech.h"
#include "engine/pipeline/speech/response_speech.h"
#include "engine/pipeline/speech/speech_filler_qualification.h"
#include "engine/pipeline/speech/speech_variant_enrichment.h"
#include "engine/pipeline/speech/streaming_speech.h"
#include "engine/pipeline/speech/system_speech.h"
#include "engine/pipeline/speech/tts_variant_request_context.h"
#include "engine/records/resolve_result.h"
#include "engine/interfaces/speech_output.h"
#include "engine/records/tts_request.h"

namespace ombrel::engine {

class CoreStage;

class SpeechStage : public CoreSpeech,
                    public ListeningSpeech,
                    public ResolutionSpeech,
                    public ResponseSpeech,
                    public StreamingSpeech,
                    public SystemSpeech {
  struct speechPlayback {
    TTSRequest request;
    std::shared_ptr<OneShotSignal> done;
    base::CancelFunc cancel;
    bool high = false;
  };

 public:
  // Built with the context and the parts it uses; the pipeline wires its links to the other
  // stages once every stage is built (wire).
  // Of listening and resolution it holds only what it asks.
  // Of the shared context it uses the runtime and reads the profile configuration.
  SpeechStage(PipelineRuntime& ctx, const ProfileState& profile, PipelineLocks& locks,
              EngineRun& run, CommandComponents& components, CoreStage& core)
      : ctx_(ctx), profile_(profile), locks_(locks), run_(run), components_(components),
        core_(core) {}
  // The wiring step: binds each link, in this order, to the face of the stage at its place.
  template <class... Stages>
  void wire(Stages&... stages) {
    BindLinks(std::tie(listening_, resolution_), stages...);
  }
  SpeechStage(const SpeechStage&) = delete;
  SpeechStage& operator=(const SpeechStage&) = delete;

  // The public operations of the same names on Pipeline, which forwards to these.
  void Speak(const std::string& text) override;
  void SpeakWithVoice(const std::string& text, const std::string& voiceID);
  void CancelSpeech() override;
  void SetThinkingFillers(const std::string& gameID, const std::string& personalityID,
                          const std::vector<std::string>& phrases);
  void SetThinkingFillerDelay(std::chrono::nanoseconds delay);
  std::function<void()> StartThinkingFiller();
  void SetFillerQualification(std::shared_ptr<FillerQualification> harness);
  // The installed harness; none outside a qualification run.
  std::shared_ptr<FillerQualification> currentFillerQualification() override {
    return fillerQualification.load();
  }
  // The speech loop's mode while streaming responses are on.
  void setStreamingSpeechMode(bool on) override { streamingSpeechMode.store(on); }
  // Finishes every request still queued, unspoken (stop and invalidation).
  void finishQueuedSpeech() override {
    while (auto request = ttsQueue.TryReceive()) finishSpeechRequest(*request);
  }

  // Requests (speech_requests.cpp).
  void speakRequest(TTSRequest request) override;
  TTSRequest stampTTSRequest(TTSRequest request) override;
  // The request with the pipeline's locale, voice and output policy filled in.
  TTSRequest currentTTSRequest(TTSRequest request);
  void finishSpeechRequest(const TTSRequest& request);
  // Command replies of the spoken copy, in the response locale.
  std::string commandSpokenCopy(const std::string& key,
                                const std::vector<std::string>& args = {}) override;
  void speakCopy(const std::string& key, const std::vector<std::string>& args = {}) override;
  bool streamingEnabled() override { return streamingSpeechMode.load(); }

  // Thinking fillers (fillers.cpp).
  std::function<void()> startThinkingProgress(const base::Context& ctx,
                                              const std::string& commandID, bool detach,
                                              std::function<bool()> stillCurrent) override;

  // The speech loop (speech_loop.cpp).
  void runSpeechLoop() override;
  // Streaming entry points: high priority. speakStreamingRequest waits for the end.
  void speakStreamingRequest(const base::Context& ctx, TTSRequest request) override;
  void streamingQuestionSpeech(const std::string& question, const std::string& requestID,
                               const std::optional<base::Context>& requestCtx,
                               std::shared_ptr<fillerQualificationLease> qualification,
                               const std::string& commandID) override;

  // Variant enrichment (variants.cpp).
  void queueTTSVariantEnrichmentFromGatewayResponseForAuthority(
      const gateway::AIResponse* response, const ttsVariantRequestContext& context,
      const gatewayResolveAuthority& authority) override;
  std::shared_ptr<base::Channel<std::string>> queueTTSVariantEnrichmentFromLocalHitForAuthority(
      const std::string& transcript, const ResolveResult& result,
      const gatewayResolveAuthority& authority) override;

 private:
  PipelineRuntime& ctx_;
  const ProfileState& profile_;
  PipelineLocks& locks_;
  EngineRun& run_;
  CommandComponents& components_;
  // The stages this one calls.
  CoreStage& core_;
  StageLink<SpeechListening> listening_;
  StageLink<SpeechResolution> resolution_;
  // The tests' one way in.
  friend class SpeechStageTestPeer;

  // The speech loop's wake-up and queues.
  std::shared_ptr<LoopWaker> ttsWaker = std::make_shared<LoopWaker>();
  LoopQueue<TTSRequest> ttsQueue{10, ttsWaker};
  LoopQueue<Signal> ttsCancelCh{1, ttsWaker};

  // Speech fields (mu unless noted).
  uint64_t speechGeneration = 0;
  std::shared_ptr<OneShotSignal> ttsPlaybackOwner;
  std::unique_ptr<streamingSpeechCoordinator> speech;
  std::map<std::string, std::vector<std::string>> thinkingFillers;
  std::chrono::nanoseconds thinkingFillerDelay{std::chrono::seconds(2)};
  std::atomic<bool> streamingSpeechMode{false};
  std::shared_ptr<TTSVariantEnricher> ttsVariantEnricher = std::make_shared<TTSVariantEnricher>();
  std::atomic<std::shared_ptr<FillerQualification>> fillerQualification;
  std::optional<speechPlayback> currentSpeech;  // the speech loop's task only

  streamingSpeechCoordinator& speechCoordinator();
  bool speechCaptureActive();
  void handleIncomingSpeech(TTSRequest request);
  void startSpeech(TTSRequest request);
  void playSpeech(speechPlayback playback, uint64_t generation,
                  std::shared_ptr<CachedTTSPlayer> player, base::Context playbackCtx,
                  std::shared_ptr<fillerQualificationSpeech> record);
  void completeOwnedSpeech(uint64_t generation, const base::Context& playbackCtx,
                           const base::Error& err, const TTSRequest& request);
  void stopCurrentSpeech();
  void markSpeechIdle();

  std::chrono::nanoseconds getThinkingFillerDelay();
  std::shared_ptr<base::Channel<std::string>> queueTTSVariantEnrichmentForAuthority(
      ttsVariantEnrichmentSeed seed, const gatewayResolveAuthority& authority);
  void reportTTSVariantSkip(const std::string& reason, const std::string& source,
                            TelemetryMetadata extra = {});
};

}  // namespace ombrel::engine
