// The pipeline's own operations on speech output, the voice and thinking fillers, each handed to
// the speech stage.
#include "engine/pipeline/pipeline.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <utility>

#include "base/formats/json_encoder.h"
#include "base/text/trim.h"
#include "engine/interfaces/capabilities.h"
#include "engine/pipeline/speech/thinking_fillers.h"
#include "engine/speechlang/speechlang.h"
#include "engine/waiting/waiting.h"

namespace ombrel::engine {
namespace {

int64_t clampTTSVolume(int64_t v) { return std::clamp<int64_t>(v, 0, 100); }

}  // namespace

void Pipeline::SetThinkingFillers(const std::string& game, const std::string& personality,
                                  const std::vector<std::string>& phrases) {
  speech_.SetThinkingFillers(game, personality, phrases);
}

void Pipeline::SetThinkingFillerDelay(std::chrono::nanoseconds delay) {
  speech_.SetThinkingFillerDelay(delay);
}

std::function<void()> Pipeline::StartThinkingFiller() {
  return speech_.StartThinkingFiller();
}

void Pipeline::SetFillerQualification(std::shared_ptr<FillerQualification> harness) {
  speech_.SetFillerQualification(std::move(harness));
}

void Pipeline::Speak(const std::string& text) {
  speech_.Speak(text);
}

void Pipeline::SpeakWithVoice(const std::string& text, const std::string& voiceID) {
  speech_.SpeakWithVoice(text, voiceID);
}

void Pipeline::CancelSpeech() {
  speech_.CancelSpeech();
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
