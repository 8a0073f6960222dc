// The watcher detectors: the area change, the OCR text change and the advanced judgement with
// its local gate, and the memory they keep between frames.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/interfaces/vision.h"
#include "engine/vision/image.h"
#include "engine/vision/watcher/held_frames.h"

namespace ombrel::vision {

// One frame is held at a time: the settled reference while waiting for a change, the last
// sample while latched (the reference is not read then, and the settled sample replaces it).
// Held through HoldFrame: watchers that saw the same pixels keep them once.
struct basicAreaState {
  std::shared_ptr<const Image> stableReference;
  std::shared_ptr<const Image> lastSample;
  bool latched = false;
  bool HasReference() const { return stableReference != nullptr || latched; }
  int settledSamples = 0;
  // A started watcher's place under the kept frames' budget, an advanced one's too (none: it
  // takes room only when free, and waits in no queue); kept when the watcher starts afresh.
  std::shared_ptr<FrameClaim> claim;
  // Its last frame found no room under the budget: it keeps nothing and compares nothing.
  bool noRoom = false;
  // It failed on a frame of another size than its own and let its own go to one waiting for
  // room: the size (no pixels) it had, so that it fails as before until a frame of that size
  // comes again, which starts it afresh.
  std::optional<Image> lentBounds;
};

struct basicOCRState {
  bool hasBaseline = false;
  std::string normalised;
};

// Its pictures are kept frames like a basic watcher's (HoldFrame), under the same budget.
struct advancedEvidence {
  std::shared_ptr<const Image> Selected;
  std::shared_ptr<const Image> Composite;
  std::string OCR;  // focus OCR form
  uint64_t Hash = 0;
};

struct watcherEvaluationState {
  basicAreaState basicArea;
  basicOCRState basicOCR;
  advancedEvidence evidence;
  bool hasAdvancedEvidence = false;
  // The advanced watcher let its pictures go for room (or found none): once it has judged a
  // state, the next frame it keeps is its new reference and is not sent.
  bool evidenceLetGo = false;
  std::optional<engine::WatcherSemanticState> semanticState;
};

struct watcherEvaluation {
  std::string status;  // "waiting_for_second_frame", "no_change", "would_trigger", "observed"
  std::string result;
  bool active = false;
};

struct advancedGateResult {
  bool material = false;
  bool identical = false;
  int hashDistance = 0;
  bool ocrChanged = false;
  advancedEvidence next;
  double changedPercent = 0;
};

// What the advanced detector reaches of the engine: taken once per frame.
struct watcherEvaluationDeps {
  std::shared_ptr<engine::OCRProvider> ocr;
  std::shared_ptr<engine::VisionClient> vision;
  std::function<std::string(const std::string& profile_id)> personality;
  std::function<std::string(const std::string& profile_id, const std::string& personality_id)> personalityPrompt;
  // The watcher's stop: a recognition or a gateway call still running ends with it.
  base::Context ctx = base::Context::Background();
  // What all watchers' kept frames may take together (bytes; 0: no bound), see HoldFrame.
  size_t heldFrameBudget = 0;
};

// An evaluation's status when the watcher keeps no frame, as the kept frames' budget had no
// room for its own: it compares nothing until it is served.
inline constexpr const char* kWaitingForMemory = "waiting_for_memory";

Image cloneToRGBA(const Image& img);

base::Result<watcherEvaluation> evaluateWatcherFrame(const watcherEvaluationDeps& deps, const Image& selected,
                                                     const std::optional<Image>& composite,
                                                     const std::string& presentation,
                                                     watcherEvaluationState& state,
                                                     const engine::WatcherConfig& cfg);

// changed, changed percent
// A first frame the budget (bytes, 0: none) has no room for is not kept: the next is a first
// frame again (state.noRoom says so). With a claim, the watcher waits its turn for room, and
// gives up its own in turn to one that waits (see YieldFrameRoom). A frame larger than the whole
// budget fails the step (ErrWatchedAreaTooLarge) and leaves the memory as it was: no turn would
// ever come for it.
base::Result<std::pair<bool, double>> evaluateBasicAreaChange(basicAreaState& state, const Image* img,
                                                              double threshold, size_t budget = 0);
// changed, detected text
std::pair<bool, std::string> evaluateBasicOCRChange(basicOCRState& state, const std::string& text);
// The gate's `next` carries no pictures: they are kept by holdAdvancedEvidence.
base::Result<advancedGateResult> evaluateAdvancedGate(const base::Context& ctx, const advancedEvidence* previous,
                                                      const Image* current, engine::OCRProvider* ocr);
// A watcher's pictures larger together than the whole budget (bytes; 0: none) can never be kept:
// ErrWatchedAreaTooLarge; else no error.
base::Error advancedEvidenceTooLarge(const Image& selected, const std::optional<Image>& composite, size_t budget);
// Keeps selected (and composite) as next's pictures under the budget, asking room for both at
// once; false when there is none (next keeps nothing; with a claim the watcher waits its turn).
bool holdAdvancedEvidence(advancedEvidence& next, const Image& selected, const std::optional<Image>& composite,
                          size_t budget, FrameClaim* claim);
// The advanced watcher lets its pictures go (to one waiting for room, or as it found none).
void letAdvancedEvidenceGo(watcherEvaluationState& state);
bool validAdvancedSemanticState(const engine::VisionResponse& answer);
// Whether an accepted answer triggers.
bool applyAdvancedObservation(const std::optional<engine::WatcherSemanticState>& previous,
                              const engine::WatcherSemanticState& next, bool renotify, bool allow_follow_ups);
std::string localWatcherResultContent(const std::string& detected, const std::string& label,
                                      const engine::WatcherResultConfig& result);
base::Result<std::string> encodeVisionImage(const Image& img);

// The mark (base::Is) of an evaluation that failed on the watcher's own configuration (its
// detector's settings, a collaborator its detector needs), not on the frame or the analysis.
const base::Error& ErrWatcherConfiguration();

// "no room for the watcher's frame under the kept frames' budget", compared by identity: a
// cycle that compared nothing, as its watcher waits for room.
const base::Error& ErrWaitingForMemory();

// The mark of a step whose frame is larger than the whole kept frames' budget: it can never be
// kept, so the watcher compares nothing until its area (or its window) is made smaller.
const base::Error& ErrWatchedAreaTooLarge();

// A failure outside the watcher itself (the gateway unreachable or failing, the OCR worker
// busy): it pauses the watcher instead of counting toward disabling it.
bool isWatcherOutageError(const base::Error& err);
// Of an outage: "signed_out" (the user must sign in), "gateway_refused" (the gateway answered
// with an error status), "unreadable_answer", "recognizer_busy" or "unreachable".
std::string watcherPauseReason(const base::Error& err);

}  // namespace ombrel::vision
