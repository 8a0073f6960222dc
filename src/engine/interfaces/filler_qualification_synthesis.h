// The hooks that native synthesis of a filler-qualification run's filler reports to. Declared
// among the engine-wide interfaces so that the speech engines can take them without knowing the
// pipeline's harness, which defines them.
#pragma once

#include <memory>
#include <utility>

#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::engine {

struct fillerQualificationSpeech;

// The hook handed to native synthesis of a bound filler.
class FillerQualificationSynthesis {
 public:
  explicit FillerQualificationSynthesis(std::shared_ptr<fillerQualificationSpeech> speech)
      : speech_(std::move(speech)) {}
  bool Current();
  void Started();
  void Pending();
  void Finished();
  bool HoldRequired();
  void Failed();
  base::Error Hold(const base::Context& ctx);

 private:
  std::shared_ptr<fillerQualificationSpeech> speech_;
};

// The hook for native synthesis of the filler whose per-speech record the playback context
// carries, or none.
std::shared_ptr<FillerQualificationSynthesis> FillerQualificationNativeSynthesis(
    const base::Context& ctx);

}  // namespace ombrel::engine
