// Installing the filler-qualification harness of an admitted run.
#include <utility>

#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/speech/speech_stage.h"

namespace ombrel::engine {

void SpeechStage::SetFillerQualification(std::shared_ptr<FillerQualification> harness) {
  std::shared_ptr<FillerQualification> previous = fillerQualification.exchange(harness);
  if (previous && previous != harness) previous->detach();
}

}  // namespace ombrel::engine
