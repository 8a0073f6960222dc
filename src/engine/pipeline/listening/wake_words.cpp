#include <mutex>
#include <shared_mutex>
#include <utility>

#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/listening/listening_stage.h"
#include "base/text/trim.h"
#include "engine/pipeline/core/text.h"

namespace ombrel::engine {

base::Error ListeningStage::SetWakeWords(const std::string& systemWord,
                                         const std::string& profileWord) {
  const std::string system = base::TrimmedUnicode(systemWord);
  const std::string profile = base::TrimmedUnicode(profileWord);
  std::shared_ptr<KeywordSpotter> spotter;
  {
    std::shared_lock lk(locks_.mu);
    spotter = speechInput_.kws;
  }
  // No word at all switches spotting off; the spotter, which cannot be built without a keyword,
  // keeps its previous words unheard.
  if (spotter && (!system.empty() || !profile.empty())) {
    if (base::Error err = spotter->SetKeywords(system, profile)) return err;
  }
  {
    std::unique_lock lk(locks_.mu);
    systemWakeWord = system;
    profileWakeWord = profile;
  }
  SetKWSActive(!system.empty() || !profile.empty());
  return {};
}

void ListeningStage::SetKWSActive(bool active) {
  std::unique_lock lk(locks_.mu);
  kwsActive = active;
  kwsActivated = false;
}

bool ListeningStage::kwsGatedLocked() const { return kwsActive; }

std::pair<std::string, std::string> ListeningStage::wakeWordsLocked() const {
  return {systemWakeWord, profileWakeWord};
}

bool ListeningStage::wakeWordFollowUpOpenLocked() const {
  return kwsActivated && wakeWordFollowUpUntil != base::MonoTime{} &&
         ctx_.clock.Now() < wakeWordFollowUpUntil;
}

void ListeningStage::rearmWakeWord() { kwsActivatedCh.TrySend(Signal{}); }

}  // namespace ombrel::engine
