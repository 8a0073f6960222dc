// One speech request, handed to the speech-output loop and the cached player.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/concurrency/context.h"
#include "engine/interfaces/one_shot_signal.h"

namespace ombrel::engine {

class SpeechStage;
// Bookkeeping that only the speech-output code reads; declared here so that a request can
// carry it, defined where it is made.
struct SpeechOutputHandle;
struct fillerQualificationLease;
struct ResolveActivityHandle;
struct SettingsSearchOrigin;

struct TTSRequest {
  std::string ID{};         // speech ID
  std::string RequestID{};  // the command or request that produced it
  base::Context RequestContext = base::Context::Background();  // not serialised
  int64_t SpeechPriority = 0;  // above 1 counts as high priority
  // Closed when the request has finished; shared by every copy of the request.
  std::shared_ptr<OneShotSignal> speechDone{};
  std::shared_ptr<SpeechOutputHandle> speechOutput{};
  // Identity of the pipeline whose state the request owns: compared, never dereferenced,
  // so a request that outlives its pipeline is harmless.
  const SpeechStage* speechStateOwner = nullptr;
  // "speaking" returns to "listening" at the end only while this revision is current.
  uint64_t speechStateRevision = 0;
  std::shared_ptr<fillerQualificationLease> fillerQualification{};
  std::string fillerQualificationCommandID{};
  std::string Text{};
  std::vector<std::string> Variants{};  // alternative wordings
  std::string VoiceID{};
  std::string VoiceSettingsSignature{};  // part of the audio cache key
  std::string PersonalityID{};
  std::string SpeechLocale{};
  std::string OutputContextID{};
  std::string OutputPolicyID{};
  std::vector<std::string> OutputProducerPolicyIDs{};  // producers whose cached audio may be used
  bool IsFiller = false;
  bool ExplicitVoice = false;  // chosen explicitly; must not be replaced
  std::function<void(const std::string&)> OnTextResolved;  // not serialised
  std::function<void()> OnPlaybackStarted;                // not serialised
  // Keeps the "resolving" indicator open until the reply is spoken.
  std::shared_ptr<ResolveActivityHandle> resolveActivity{};
  std::shared_ptr<SettingsSearchOrigin> searchOrigin{};
};

// A filler carrying a lease: the player speaks it natively, uncached, with the hook.
inline bool FillerQualificationFixture(const TTSRequest& request) {
  return request.IsFiller && request.fillerQualification != nullptr;
}

}  // namespace ombrel::engine
