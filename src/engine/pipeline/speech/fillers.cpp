// Thinking fillers: a short waiting phrase of the profile's personality, said when the
// answer to a command has not come within the filler delay. Fillers are English only.
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/speech/speech_stage.h"
#include "engine/pipeline/speech/thinking_fillers.h"
#include "engine/waiting/waiting.h"

namespace ombrel::engine {
namespace {

constexpr std::chrono::seconds kDefaultFillerDelay{2};

std::string fillerKey(const std::string& gameID, const std::string& personalityID) {
  return gameID + ":" + personalityID;
}

}  // namespace

std::string pickThinkingFiller(const std::vector<std::string>& phrases,
                               std::chrono::system_clock::time_point now) {
  const std::vector<std::string> usable = waiting::Normalise(phrases);
  if (usable.empty()) return "";
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  const uint64_t at = static_cast<uint64_t>(ns.count());
  return usable[at % usable.size()];
}

void SpeechStage::SetThinkingFillers(const std::string& game, const std::string& personality,
                                  const std::vector<std::string>& phrases) {
  std::vector<std::string> kept = waiting::Normalise(phrases);
  std::unique_lock lk(locks_.mu);
  const std::string key = fillerKey(game, personality);
  if (kept.empty()) {
    thinkingFillers.erase(key);
  } else {
    thinkingFillers[key] = std::move(kept);
  }
}

void SpeechStage::SetThinkingFillerDelay(std::chrono::nanoseconds delay) {
  std::unique_lock lk(locks_.mu);
  thinkingFillerDelay = delay > std::chrono::nanoseconds::zero() ? delay : kDefaultFillerDelay;
}

std::chrono::nanoseconds SpeechStage::getThinkingFillerDelay() {
  std::shared_lock lk(locks_.mu);
  return thinkingFillerDelay > std::chrono::nanoseconds::zero() ? thinkingFillerDelay
                                                                : kDefaultFillerDelay;
}

std::function<void()> SpeechStage::StartThinkingFiller() {
  return startThinkingProgress(base::Context::Background(), "", false, nullptr);
}

std::function<void()> SpeechStage::startThinkingProgress(const base::Context& ctx,
                                                      const std::string& commandID, bool detach,
                                                      std::function<bool()> stillCurrent) {
  std::string locale, personality;
  std::vector<std::string> phrases;
  {
    std::shared_lock lk(locks_.mu);
    locale = profile_.responseLocale;
    personality = profile_.personalityID;
    auto it = thinkingFillers.find(fillerKey(profile_.gameID, profile_.personalityID));
    if (it != thinkingFillers.end()) phrases = it->second;
  }
  if (locale != "en-US") return [] {};
  std::string phrase = pickThinkingFiller(phrases, ctx_.outcomeNow());
  if (phrase.empty()) {
    phrase = pickThinkingFiller(waiting::BankForPersonality(personality), ctx_.outcomeNow());
  }

  std::shared_ptr<fillerQualificationLease> lease;
  if (auto harness = fillerQualification.load(); harness && !commandID.empty()) {
    lease = harness->current(commandID);
  }
  if (lease) {
    lease->record("filler-scheduled");
    if (lease->mode == "answer-before-filler") {
      lease->record("qa-filler-gated", "qa-before-filler");
      return [] {};
    }
    lease->record("qa-long-filler", "qa-fixture");
    phrase = kFillerQualificationSentence;
  }

  std::shared_ptr<SpeechOutputHandle> output = newSpeechOutput(ctx);
  std::shared_ptr<CallbackGate> gate = run_.callbackGate;
  base::Timer timer = ctx_.clock.AfterFunc(
      getThinkingFillerDelay(), [this, gate, output, stillCurrent = std::move(stillCurrent), phrase,
                                 personality, commandID, lease] {
        CallbackGate::Run(gate, [&] {
          if (output->ctx.IsDone()) return;
          if (stillCurrent && !stillCurrent()) return;
          if (speechCaptureActive()) return;
          TTSRequest r;
          r.IsFiller = true;
          r.Text = phrase;
          r.PersonalityID = personality;
          r.SpeechLocale = "en-US";
          r.RequestID = commandID;
          r.RequestContext = output->ctx;
          r.speechOutput = output;
          if (lease) {
            r.fillerQualification = lease;
            r.fillerQualificationCommandID = commandID;
          }
          speakRequest(std::move(r));
        });
      });
  return [timer, output, detach, ctx]() mutable {
    timer.Stop();  // a filler not yet spoken is never spoken
    if (detach) output->detachCompletedResolve(ctx);
    finishPending(output);
  };
}

}  // namespace ombrel::engine
