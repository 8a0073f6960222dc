// Installing the filler-qualification harness of an admitted run.
#include <utility>

#include "engine/pipeline/pipeline.h"

namespace ombrel::engine {

void SpeechStage::SetFillerQualification(std::shared_ptr<FillerQualification> harness) {
  std::shared_ptr<FillerQualification> previous = fillerQualification.exchange(harness);
  if (previous && previous != harness) previous->detach();
}

void Pipeline::SetFillerQualification(std::shared_ptr<FillerQualification> harness) {
  speech_.SetFillerQualification(std::move(harness));
}

}  // namespace ombrel::engine
