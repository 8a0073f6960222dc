#include "engine/vision/watcher/watcher_detectors.h"

#include <cmath>
#include <cstring>

#include "base/errors/error_mark.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "engine/gateway/gateway_error.h"
#include "engine/vision/change_measures.h"
#include "engine/vision/focus_context.h"
#include "engine/vision/image_ops.h"
#include "engine/vision/png.h"
#include "engine/vision/preprocess.h"
#include "engine/vision/service_fault.h"
#include "engine/vision/watcher/held_frames.h"

namespace ombrel::vision {
namespace {

base::Error configurationError(std::string text) {
  return base::Mark(base::Error::New(std::move(text)), ErrWatcherConfiguration());
}

bool samePixels(const Image& a, const Image& b) {
  return a.Width == b.Width && a.Height == b.Height && a.Pixels == b.Pixels;
}

engine::Image engineCopy(const Image& img) { return engine::Image{img.Width, img.Height, img.Pixels}; }

base::Error watchedAreaTooLarge(int64_t width, int64_t height) {
  return base::Mark(base::Error::Format("the watched area ({}x{}) is too large to keep in memory: watch a smaller part of "
                                        "the game's window, or make the window smaller",
                                        width, height),
                    ErrWatchedAreaTooLarge());
}

base::Result<watcherEvaluation> evaluateAdvancedWatcherFrame(const watcherEvaluationDeps& deps, const Image& selected,
                                                             const std::optional<Image>& composite,
                                                             const std::string& presentation,
                                                             watcherEvaluationState& state,
                                                             const engine::WatcherConfig& cfg) {
  if (!deps.vision) return base::Fail(configurationError("vision gateway is required for an advanced watcher"));
  const size_t budget = deps.heldFrameBudget;
  FrameClaim* claim = state.basicArea.claim.get();
  if (base::Error err = advancedEvidenceTooLarge(selected, composite, budget)) return base::Fail(err);
  const advancedEvidence* previous = state.hasAdvancedEvidence ? &state.evidence : nullptr;
  auto gate = evaluateAdvancedGate(deps.ctx, previous, &selected, deps.ocr.get());
  if (!gate) return base::Fail(base::Wrap(gate.error(), "advanced watcher gate"));
  // Its turn is over while another waits for room: what this step saw is told, and it lets its
  // pictures go.
  auto endStep = [&](watcherEvaluation out) {
    if (claim && state.evidence.Selected && YieldFrameRoom(*claim, budget)) letAdvancedEvidenceGo(state);
    return out;
  };
  if (!gate->material) return endStep({"no_change", "", false});
  advancedEvidence next = std::move(gate->next);

  std::string previousImage;
  if (previous) {
    const std::shared_ptr<const Image>& prev = previous->Composite ? previous->Composite : previous->Selected;
    if (prev) {
      auto enc = encodeVisionImage(*prev);
      if (!enc) return base::Fail(base::Wrap(enc.error(), "encode image"));
      previousImage = std::move(*enc);
    }
  }
  // The new pictures take the old ones' room; without room nothing is sent: the watcher waits.
  state.evidence.Selected.reset();
  state.evidence.Composite.reset();
  if (!holdAdvancedEvidence(next, selected, composite, budget, claim)) {
    letAdvancedEvidenceGo(state);
    return watcherEvaluation{kWaitingForMemory, "", false};
  }
  // Back after letting its pictures go: this frame is its reference, as after a first frame.
  if (state.evidenceLetGo && state.semanticState) {
    state.evidence = std::move(next);
    state.hasAdvancedEvidence = true;
    state.evidenceLetGo = false;
    return endStep({"waiting_for_second_frame", "", false});
  }

  // The cloud's judgement.
  auto image = encodeVisionImage(composite ? *composite : selected);
  if (!image) return base::Fail(base::Wrap(image.error(), "encode image"));
  std::string personalityID = base::TrimmedUnicode(cfg.ActivePersonalityID);
  if (personalityID.empty() && deps.personality) personalityID = base::TrimmedUnicode(deps.personality(cfg.ProfileID));
  const std::string personalityPrompt =
      deps.personalityPrompt ? base::TrimmedUnicode(deps.personalityPrompt(cfg.ProfileID, personalityID)) : "";
  engine::VisionRequest req;
  req.Image = std::move(*image);
  req.PreviousImage = previousImage;
  req.Prompt = base::TrimmedUnicode(cfg.Detector.Intent);
  req.Mode = "analysis";
  req.Compare = !previousImage.empty();
  req.ImagePresentation = base::TrimmedUnicode(presentation);
  req.CurrentOCRText = normaliseFocusOCRText(next.OCR);
  req.PreviousOCRText = previous ? normaliseFocusOCRText(previous->OCR) : "";
  req.PreviousState = state.semanticState;
  req.AllowUsefulFollowUps = cfg.Detector.AllowUsefulFollowUps;
  req.Context.ProfileID = cfg.ProfileID;
  req.Context.WatcherID = cfg.ID;
  req.Context.WatcherType = "advanced";
  req.Context.PersonalityID = personalityID;
  req.Context.PersonalityPrompt = personalityPrompt;
  // No deadline of its own: the client's limit applies.
  auto answer = deps.vision->AnalyzeVision(deps.ctx, req);
  // Unjudged, the new pictures go; the old ones went for their room: the next frame is sent
  // again, as it would have been compared with the old ones.
  if (!answer) return base::Fail(base::Wrap(answer.error(), "vision gateway"));

  if (!validAdvancedSemanticState(*answer)) return watcherEvaluation{"no_change", "", false};
  const engine::WatcherSemanticState accepted{answer->Active, base::TrimmedUnicode(answer->State), base::TrimmedUnicode(answer->Content),
                                              answer->Confidence};
  const bool trigger = applyAdvancedObservation(state.semanticState, accepted, answer->Renotify,
                                                cfg.Detector.AllowUsefulFollowUps);
  state.evidence = std::move(next);
  state.hasAdvancedEvidence = true;
  state.evidenceLetGo = false;
  state.semanticState = accepted;
  if (trigger) return endStep({"would_trigger", accepted.Content, accepted.Active});
  return endStep({"observed", base::TrimmedUnicode(answer->Content), accepted.Active});
}

}  // namespace

Image cloneToRGBA(const Image& img) { return Image{img.Width, img.Height, img.Pixels, 0, 0}; }

base::Result<std::string> encodeVisionImage(const Image& img) { return EncodePNGBase64(img); }

base::Result<std::pair<bool, double>> evaluateBasicAreaChange(basicAreaState& state, const Image* img,
                                                              double threshold, size_t budget) {
  if (!(threshold > 0 && threshold <= 100)) {
    return base::Fail(configurationError("basic area threshold must be greater than 0 and at most 100"));
  }
  if (!img) return base::Failf("basic area image is required");
  if (!FitsFrameBudget(*img, budget)) return base::Fail(watchedAreaTooLarge(img->Width, img->Height));
  // Every frame kept is kept within the budget. A later frame takes the place of the watcher's
  // own, so there is room for it unless other watchers still keep the same pixels; without room
  // the watcher starts afresh: its next frame is a first frame again. It keeps its place.
  auto afresh = [&state](bool no_room) {
    std::shared_ptr<FrameClaim> claim = std::move(state.claim);
    state = {};
    state.claim = std::move(claim);
    state.noRoom = no_room;
  };
  auto hold = [&] { return HoldFrame(*img, budget, state.claim.get()); };
  // A frame it cannot compare with its own (the area's size changed) fails the step and keeps its
  // memory; it compares nothing, so like a watcher waiting for anything else it gives its room to
  // one that waits, keeping only its frame's size.
  auto incomparable = [&](const Image& kept, base::Error err) {
    if (state.claim && StandAsideFromFrameRoom(*state.claim, budget)) {
      Image bounds{kept.Width, kept.Height, {}, kept.X, kept.Y};
      afresh(false);
      state.lentBounds = std::move(bounds);
    }
    return base::Fail(std::move(err));
  };
  state.noRoom = false;
  if (state.lentBounds) {
    if (!(BoundsOf(*state.lentBounds) == BoundsOf(*img))) {
      return base::Fail(materiallyChangedPixelPercent(&*state.lentBounds, img, kChangedChannelDelta).error());
    }
    state.lentBounds.reset();
  }
  if (!state.HasReference()) {
    state.stableReference = hold();
    state.noRoom = !state.stableReference;
    return std::pair{false, 0.0};
  }
  std::pair<bool, double> out{false, 0.0};
  if (state.latched) {
    const Image* last = state.lastSample.get();
    auto measured = materiallyChangedPixelPercent(last, img, kChangedChannelDelta);
    if (!measured) return last ? incomparable(*last, measured.error()) : base::Fail(measured.error());
    out.second = *measured;
    state.lastSample.reset();
    state.lastSample = hold();
    if (!state.lastSample) {
      afresh(true);
      return out;
    }
    if (out.second < threshold / 2) {
      ++state.settledSamples;
    } else {
      state.settledSamples = 0;
    }
    if (state.settledSamples >= 2) {
      state.stableReference = std::move(state.lastSample);
      state.lastSample.reset();
      state.latched = false;
      state.settledSamples = 0;
    }
  } else {
    auto measured = materiallyChangedPixelPercent(state.stableReference.get(), img, kChangedChannelDelta);
    if (!measured) {
      if (!state.stableReference) return base::Fail(measured.error());
      return incomparable(*state.stableReference, measured.error());
    }
    out.second = *measured;
    if (out.second >= threshold) {
      out.first = true;
      state.stableReference.reset();
      state.lastSample = hold();
      if (!state.lastSample) {
        afresh(true);
        return out;
      }
      state.latched = true;
      state.settledSamples = 0;
    }
  }
  // Its turn is over while another waits for room: what this step saw is told, and it waits.
  if (state.claim && YieldFrameRoom(*state.claim, budget)) afresh(false);
  return out;
}

std::pair<bool, std::string> evaluateBasicOCRChange(basicOCRState& state, const std::string& text) {
  std::string form = normaliseWatcherOCR(text);
  if (!state.hasBaseline) {
    state.hasBaseline = true;
    state.normalised = std::move(form);
    return {false, ""};
  }
  if (form == state.normalised) return {false, ""};
  state.normalised = std::move(form);
  return {true, base::TrimmedUnicode(text)};
}

base::Result<advancedGateResult> evaluateAdvancedGate(const base::Context& ctx, const advancedEvidence* previous,
                                                      const Image* current, engine::OCRProvider* ocr) {
  if (!current) return base::Failf("advanced watcher image is required");
  const uint64_t hash = TRY(computePHash(current));
  const Image& copy = *current;
  advancedGateResult out;
  if (previous && previous->Selected && samePixels(*previous->Selected, copy)) {
    out.identical = true;
    return out;
  }
  out.next.OCR = previous ? previous->OCR : "";
  out.next.Hash = hash;
  if (ocr) {
    auto read = ocr->ExtractText(ctx, engineCopy(copy));
    if (read) {
      std::string before = previous ? previous->OCR : "";
      out.next.OCR = normaliseFocusOCRText(read->Text);
      out.ocrChanged = normaliseWatcherOCR(before) != normaliseWatcherOCR(out.next.OCR);
    }
  }
  if (!previous || !previous->Selected) {
    out.material = true;
  } else {
    out.changedPercent = TRY(materiallyChangedPixelPercent(&*previous->Selected, &copy, kChangedChannelDelta));
    out.hashDistance = HashDistance(previous->Hash, hash);
    out.material = out.hashDistance > 2 || out.changedPercent >= 5 || out.ocrChanged;
  }
  return out;
}

base::Error advancedEvidenceTooLarge(const Image& selected, const std::optional<Image>& composite, size_t budget) {
  const size_t kept = selected.Pixels.size() + (composite ? composite->Pixels.size() : 0);
  if (budget == 0 || kept <= budget) return {};
  return watchedAreaTooLarge(selected.Width, selected.Height);
}

bool holdAdvancedEvidence(advancedEvidence& next, const Image& selected, const std::optional<Image>& composite,
                          size_t budget, FrameClaim* claim) {
  next.Selected = HoldFrame(selected, budget, claim, composite ? composite->Pixels.size() : 0);
  if (next.Selected && composite) next.Composite = HoldFrame(*composite, budget, claim);
  if (next.Selected && (!composite || next.Composite)) return true;
  next.Selected.reset();
  next.Composite.reset();
  return false;
}

void letAdvancedEvidenceGo(watcherEvaluationState& state) {
  state.evidence = {};
  state.hasAdvancedEvidence = false;
  state.evidenceLetGo = true;
}

bool validAdvancedSemanticState(const engine::VisionResponse& a) {
  if (!std::isfinite(a.Confidence) || a.Confidence < 0.7 || a.Confidence > 1) return false;
  const std::string state = base::TrimmedUnicode(a.State), content = base::TrimmedUnicode(a.Content);
  if (base::CodePointCount(state) > 160 || base::CodePointCount(content) > 500) return false;
  if (a.Active && (state.empty() || content.empty())) return false;
  return true;
}

bool applyAdvancedObservation(const std::optional<engine::WatcherSemanticState>& previous,
                              const engine::WatcherSemanticState& next, bool renotify, bool allow_follow_ups) {
  if (!previous) return false;
  if (!previous->Active && next.Active) return true;
  return previous->Active && next.Active && base::TrimmedUnicode(previous->State) != base::TrimmedUnicode(next.State) && allow_follow_ups &&
         renotify && base::TrimmedUnicode(previous->Content) != base::TrimmedUnicode(next.Content);
}

std::string localWatcherResultContent(const std::string& detected, const std::string& label,
                                      const engine::WatcherResultConfig& result) {
  if (result.SpeechMode == "fixed") {
    if (std::string fixed = base::TrimmedUnicode(result.FixedText); !fixed.empty()) return fixed;
  }
  if (!detected.empty()) return detected;
  return label;
}

base::Result<watcherEvaluation> evaluateWatcherFrame(const watcherEvaluationDeps& deps, const Image& selected,
                                                     const std::optional<Image>& composite,
                                                     const std::string& presentation,
                                                     watcherEvaluationState& state,
                                                     const engine::WatcherConfig& cfg) {
  const std::string& kind = cfg.Detector.Kind;
  if (kind == "basic_ocr") {
    if (!deps.ocr) return base::Fail(configurationError("OCR provider not configured"));
    auto read = deps.ocr->ExtractText(deps.ctx, engineCopy(selected));
    if (!read) return base::Fail(base::Wrap(read.error(), "OCR analysis"));
    const bool hadBaseline = state.basicOCR.hasBaseline;
    auto [changed, detected] = evaluateBasicOCRChange(state.basicOCR, read->Text);
    if (!hadBaseline) return watcherEvaluation{"waiting_for_second_frame", "", false};
    if (!changed) return watcherEvaluation{"no_change", "", false};
    return watcherEvaluation{"would_trigger", localWatcherResultContent(detected, "Text changed", cfg.Result), true};
  }
  if (kind == "basic_area_change") {
    // The step measures before it changes anything, so a failed one leaves the memory as it was.
    const bool hadReference = state.basicArea.HasReference();
    auto step = evaluateBasicAreaChange(state.basicArea, &selected, cfg.Detector.ChangeThreshold, deps.heldFrameBudget);
    if (!step) return std::unexpected(step.error());
    if (!hadReference && state.basicArea.noRoom) return watcherEvaluation{kWaitingForMemory, "", false};
    if (!hadReference) return watcherEvaluation{"waiting_for_second_frame", "", false};
    if (!step->first && state.basicArea.noRoom) return watcherEvaluation{kWaitingForMemory, "", false};
    if (!step->first) return watcherEvaluation{"no_change", "", false};
    return watcherEvaluation{"would_trigger", localWatcherResultContent("", "Area changed", cfg.Result), true};
  }
  if (kind == "advanced") return evaluateAdvancedWatcherFrame(deps, selected, composite, presentation, state, cfg);
  return base::Fail(configurationError(fmt::format("unsupported watcher detector {}", base::Quote(kind))));
}

const base::Error& ErrWatcherConfiguration() {
  static const base::Error err = base::Error::New("watcher configuration");
  return err;
}

const base::Error& ErrWaitingForMemory() {
  static const base::Error err = base::Error::New("no room for the watcher's frame under the kept frames' budget");
  return err;
}

const base::Error& ErrWatchedAreaTooLarge() {
  static const base::Error err = base::Error::New("watched area too large for the kept frames' budget");
  return err;
}

bool isWatcherOutageError(const base::Error& err) {
  return IsServiceFault(err) || base::As<gateway::GatewayError>(err) != nullptr;
}

std::string watcherPauseReason(const base::Error& err) {
  if (base::Is(err, ErrSignedOut())) return "signed_out";
  if (auto* g = base::As<gateway::GatewayError>(err)) {
    return g->StatusCode == 401 || g->StatusCode == 403 ? "signed_out" : "gateway_refused";
  }
  if (base::Is(err, ErrUnreadableAnswer())) return "unreadable_answer";
  if (base::Is(err, ErrRecognizerBusy())) return "recognizer_busy";
  return "unreachable";
}

}  // namespace ombrel::vision
