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
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/speech/speech_stage.h"
#include "engine/pipeline/speech/spoken_copy.h"
#include "engine/speechlang/speechlang.h"

namespace ombrel::engine {
void SpeechStage::Speak(const std::string& text) {
  TTSRequest r;
  r.Text = text;
  speakRequest(std::move(r));
}

void SpeechStage::SpeakWithVoice(const std::string& text, const std::string& voiceID) {
  TTSRequest r;
  r.Text = text;
  r.VoiceID = std::string(base::TrimUnicodeSpace(voiceID));
  r.ExplicitVoice = true;
  speakRequest(std::move(r));
}

void SpeechStage::CancelSpeech() { ttsCancelCh.TrySend(Signal{}); }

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
  if (base::TrimUnicodeSpace(r.VoiceID).empty()) r.VoiceID = profile_.ttsVoiceID;
  if (r.VoiceSettingsSignature.empty()) r.VoiceSettingsSignature = profile_.ttsVoiceSettingsSignature;
  if (base::TrimUnicodeSpace(r.SpeechLocale).empty()) r.SpeechLocale = profile_.responseLocale;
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
  if (base::TrimUnicodeSpace(r.SpeechLocale).empty()) r.SpeechLocale = profile_.responseLocale;
  r.OutputContextID.clear();
  r.OutputPolicyID.clear();
  r.OutputProducerPolicyIDs.clear();
  if (gateway::ValidResolvePolicySnapshot(policy) && policy.GameID == profile_.gameID &&
      policy.SpeechLocale == profile_.speechLocale && policy.ResponseLocale == profile_.responseLocale &&
      speechlang::NormalizeOrDefault(policy.ResponseLocale) == speechlang::NormalizeOrDefault(r.SpeechLocale)) {
    r.OutputPolicyID = policy.OutputPolicyID;
    r.OutputProducerPolicyIDs = policy.ProducerPolicyIDs;
    if (!r.Variants.empty() && !profile_.profileConfigurationTransitionActive) {
      base::JsonWriter w;
      w.BeginArray();
      for (const std::string& part :
           {accountID, profile_.activeProfileID, profile_.gameID, profile_.activeProfileName,
            profile_.personalityID, profile_.personalityPrompt, profile_.addressMeAs,
            std::string(profile_.allowLongerResponses ? "true" : "false"),
            speechlang::Locale(profile_.responseLocale)}) {
        w.String(part);
      }
      w.EndArray();
      if (auto bytes = w.Finish()) r.OutputContextID = ttsPersonalityPromptHash(*bytes);
    }
  }
  if (r.ExplicitVoice) {
    if (r.VoiceSettingsSignature.empty()) r.VoiceSettingsSignature = profile_.ttsVoiceSettingsSignature;
  } else if (!base::TrimUnicodeSpace(profile_.ttsVoiceID).empty()) {
    r.VoiceID = profile_.ttsVoiceID;
    r.VoiceSettingsSignature = profile_.ttsVoiceSettingsSignature;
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

std::string SpeechStage::commandSpokenCopy(const std::string& key,
                                        const std::vector<std::string>& args) {
  std::string locale;
  {
    std::shared_lock lk(locks_.mu);
    locale = profile_.responseLocale;
  }
  return spokenCopy(locale, key, args);
}

void SpeechStage::speakCopy(const std::string& key, const std::vector<std::string>& args) {
  Speak(commandSpokenCopy(key, args));
}


}  // namespace ombrel::engine
