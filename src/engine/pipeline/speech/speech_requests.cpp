// Speech requests: how a request is stamped, tied to the "speaking" state and the resolving
// indicator, queued for the speech loop, normalised again at play time and finished once.
#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <utility>

#include "base/formats/json_encoder.h"
#include "base/text/trim.h"
#include "engine/interfaces/capabilities.h"
#include "engine/pipeline/pipeline.h"
#include "engine/speechlang/speechlang.h"

namespace ombrel::engine {
namespace {

int64_t clampTTSVolume(int64_t v) { return std::clamp<int64_t>(v, 0, 100); }

}  // namespace

void SpeechStage::Speak(const std::string& text) {
  TTSRequest r;
  r.Text = text;
  speakRequest(std::move(r));
}

void Pipeline::Speak(const std::string& text) {
  speech_.Speak(text);
}

void SpeechStage::SpeakWithVoice(const std::string& text, const std::string& voiceID) {
  TTSRequest r;
  r.Text = text;
  r.VoiceID = std::string(base::TrimUnicodeSpace(voiceID));
  r.ExplicitVoice = true;
  speakRequest(std::move(r));
}

void Pipeline::SpeakWithVoice(const std::string& text, const std::string& voiceID) {
  speech_.SpeakWithVoice(text, voiceID);
}

void SpeechStage::CancelSpeech() { ttsCancelCh.TrySend(Signal{}); }

void Pipeline::CancelSpeech() {
  speech_.CancelSpeech();
}

void SpeechStage::speakRequest(TTSRequest request) {
  const bool tracksState = !request.IsFiller && request.ID != kConfirmationPromptSpeechID;
  if (tracksState && !request.searchOrigin) {
    std::shared_lock lk(locks_.mu);
    if (run_.state == EngineState::kSpeaking) {
      request.speechStateOwner = this;
      request.speechStateRevision = run_.stateRevision;
    }
  }
  if (request.Text.empty()) {
    finishSpeechRequest(request);
    return;
  }
  if (request.ID == kConfirmationPromptSpeechID && !request.resolveActivity) {
    request.resolveActivity = resolution_->confirmationResolveActivity();
  }
  if (request.resolveActivity) {
    request.resolveActivity->markQueuedSpeech();
    if (!request.IsFiller) {
      std::weak_ptr<ResolveActivityHandle> activity = request.resolveActivity;
      request.OnPlaybackStarted = [activity] {
        if (auto a = activity.lock()) a->finish();
      };
    }
  }
  request = stampTTSRequest(std::move(request));
  core_.telemetryEmit("Speaking Response", TelemetryMetadata{{"text", request.Text}});
  if (streamingEnabled()) {
    streamingSpeechCoordinator& coord = speechCoordinator();
    coord.enqueue(std::move(request));
    // After a stop nothing takes from the coordinator any more.
    if (run_.stopped.load()) coord.clear();
    return;
  }
  TTSRequest copy = request;
  if (!ttsQueue.TrySend(std::move(copy))) {
    finishSpeechRequest(request);  // the queue is full: unplayed and unreported
    return;
  }
  // A stop that came in between has already drained the queue or will not look again.
  if (run_.stopped.load()) {
    while (auto left = ttsQueue.TryReceive()) finishSpeechRequest(*left);
  }
}

TTSRequest SpeechStage::stampTTSRequest(TTSRequest r) {
  std::shared_lock lk(locks_.mu);
  if (base::TrimUnicodeSpace(r.VoiceID).empty()) r.VoiceID = ctx_.ttsVoiceID;
  if (r.VoiceSettingsSignature.empty()) r.VoiceSettingsSignature = ctx_.ttsVoiceSettingsSignature;
  if (base::TrimUnicodeSpace(r.SpeechLocale).empty()) r.SpeechLocale = ctx_.responseLocale;
  return r;
}

TTSRequest SpeechStage::currentTTSRequest(TTSRequest r) {
  std::string accountID;
  if (!r.Variants.empty()) {
    std::function<std::string()> provider;
    {
      std::shared_lock lk(locks_.mu);
      provider = resolution_->accountIDProviderLocked();
    }
    if (provider) accountID = std::string(base::TrimUnicodeSpace(provider()));
  }
  std::shared_lock lk(locks_.mu);
  const gateway::ResolvePolicySnapshot& policy = resolution_->resolvePolicyLocked();
  if (base::TrimUnicodeSpace(r.SpeechLocale).empty()) r.SpeechLocale = ctx_.responseLocale;
  r.OutputContextID.clear();
  r.OutputPolicyID.clear();
  r.OutputProducerPolicyIDs.clear();
  if (gateway::ValidResolvePolicySnapshot(policy) && policy.GameID == ctx_.gameID &&
      policy.SpeechLocale == ctx_.speechLocale && policy.ResponseLocale == ctx_.responseLocale &&
      speechlang::NormalizeOrDefault(policy.ResponseLocale) == speechlang::NormalizeOrDefault(r.SpeechLocale)) {
    r.OutputPolicyID = policy.OutputPolicyID;
    r.OutputProducerPolicyIDs = policy.ProducerPolicyIDs;
    if (!r.Variants.empty() && !ctx_.profileConfigurationTransitionActive) {
      base::JsonWriter w;
      w.BeginArray();
      for (const std::string& part :
           {accountID, ctx_.activeProfileID, ctx_.gameID, ctx_.activeProfileName,
            ctx_.personalityID, ctx_.personalityPrompt, ctx_.addressMeAs,
            std::string(ctx_.allowLongerResponses ? "true" : "false"),
            speechlang::Locale(ctx_.responseLocale)}) {
        w.String(part);
      }
      w.EndArray();
      if (auto bytes = w.Finish()) r.OutputContextID = ttsPersonalityPromptHash(*bytes);
    }
  }
  if (r.ExplicitVoice) {
    if (r.VoiceSettingsSignature.empty()) r.VoiceSettingsSignature = ctx_.ttsVoiceSettingsSignature;
  } else if (!base::TrimUnicodeSpace(ctx_.ttsVoiceID).empty()) {
    r.VoiceID = ctx_.ttsVoiceID;
    r.VoiceSettingsSignature = ctx_.ttsVoiceSettingsSignature;
  }
  return r;
}

void SpeechStage::finishSpeechRequest(const TTSRequest& request) {
  if (request.speechOutput) {
    request.speechOutput->stopParent();
    request.speechOutput->cancel();
  }
  if (request.resolveActivity) request.resolveActivity->finish();
  if (request.speechStateOwner == this &&
      core_.transitionStateRevision(request.speechStateRevision, EngineState::kSpeaking,
                                       EngineState::kListening, {})) {
    core_.telemetryEndCycle();
  }
  if (request.speechDone) request.speechDone->Close();
}

void Pipeline::SetTTSVolume(int64_t volume) {
  const int64_t v = clampTTSVolume(volume);
  std::shared_ptr<CachedTTSPlayer> player;
  {
    std::unique_lock lk(locks_.mu);
    ctx_.ttsVolume = v;
    player = components_.tts;
  }
  if (player) player->SetVolume(v);
}

void Pipeline::SetTTSVoiceID(const std::string& voiceID) {
  std::unique_lock lk(locks_.mu);
  ctx_.ttsVoiceID = std::string(base::TrimUnicodeSpace(voiceID));
}

void Pipeline::SetTTSVoiceContext(const std::string& provider, const std::string& voiceID,
                                  const std::string& settingsSignature) {
  std::shared_ptr<Resolver> r;
  std::string prompt, response;
  bool longer;
  {
    std::unique_lock lk(locks_.mu);
    ctx_.ttsProvider = provider;
    ctx_.ttsVoiceID = std::string(base::TrimUnicodeSpace(voiceID));
    ctx_.ttsVoiceSettingsSignature = settingsSignature;
    r = components_.resolver;
    prompt = ctx_.personalityPrompt;
    response = ctx_.responseLocale;
    longer = ctx_.allowLongerResponses;
    // Pushed under the lock, so the resolver never sees an older voice context after a newer.
    TrySetTTSVariantContext(r, prompt, provider, response, longer);
  }
}

void Pipeline::ApplyVoiceSettingsSignature(const std::string& signature,
                                           std::function<void()> mutation) {
  std::unique_lock lk(locks_.mu);
  if (mutation) mutation();
  ctx_.ttsVoiceSettingsSignature = signature;
}

base::Error Pipeline::SetTTS(std::shared_ptr<TTSEngine> engine) {
  std::unique_lock lk(locks_.mu);
  if (components_.tts) {
    components_.tts->SetEngine(std::move(engine));
    components_.tts->SetVolume(ctx_.ttsVolume);
  }
  return {};
}

}  // namespace ombrel::engine
