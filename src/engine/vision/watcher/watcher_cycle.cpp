// One watcher cycle: capture, evaluation on the watcher's memory, run state and events, the
// trigger action, the personality override, and the evaluation's entry in the action log.
#include <nlohmann/json.hpp>

#include "base/text/quote.h"
#include "base/time/time.h"
#include "base/text/trim.h"
#include "engine/records/action_log_entry.h"
#include "engine/vision/watcher/watcher_engine_impl.h"

namespace ombrel::vision {
namespace {

// A watcher waiting for its area to fit reads its window again once in this many polls even when
// the window is listed as it was.
constexpr int kTooLargeRereadPolls = 8;

// An evaluation's failure for the log: the watcher's own configuration, or the analysis. Told
// apart by kind: a gateway's or the recogniser's text may read like anything.
std::string evaluationErrorCategory(const base::Error& err) {
  if (base::Is(err, ErrWatcherTargetWindowUnavailable())) return "capture_failed";
  if (base::Is(err, ErrWatcherConfiguration())) return "configuration_failed";
  return "analysis_failed";
}

engine::WatcherActionLogContext watcherActionLogContext(const engine::WatcherConfig& cfg) {
  engine::WatcherActionLogContext c;
  c.ID = base::TrimmedUnicode(cfg.ID);
  c.DetectorKind = cfg.Detector.Kind;
  c.ResultKind = cfg.Result.Kind;
  c.FrequencyMS = cfg.Frequency < 1 ? 5000 : cfg.Frequency;
  c.Region = cfg.Region;
  c.WindowRelativeRegion = cfg.WindowRelativeRegion;
  c.WindowAnchorProcessName = base::TrimmedUnicode(cfg.WindowAnchorProcessName);
  c.ChangeThresholdPercent = cfg.Detector.ChangeThreshold;
  c.RequiresComparison = cfg.Detector.RequiresComparison;
  c.AllowUsefulFollowUps = cfg.Detector.AllowUsefulFollowUps;
  c.SpeechMode = cfg.Result.SpeechMode;
  c.ActivePersonalityID = base::TrimmedUnicode(cfg.ActivePersonalityID);
  return c;
}

// Taken, not copied: a picture may be a whole window's pixels.
std::shared_ptr<const engine::Image> logPicture(std::optional<Image>& img) {
  if (!img) return nullptr;
  return std::make_shared<engine::Image>(engine::Image{img->Width, img->Height, std::move(img->Pixels)});
}

}  // namespace

watcherEvaluationDeps WatcherEngine::Impl::evaluationDeps() {
  std::shared_lock lk(mu);
  watcherEvaluationDeps deps{opts.ocr, vision, personality, personalityPrompt};
  deps.heldFrameBudget = opts.heldFrameBudget;
  return deps;
}

base::Error WatcherEngine::Impl::runWatcherCycle(watcherRuntime& rt) {
  const engine::WatcherConfig& cfg = rt.config;
  const std::string& id = cfg.ID;
  if (!capture.targetWindowPresence(cfg).first) return {};

  const base::MonoTime started = opts.clock->Now();
  std::shared_ptr<engine::VisualActionLogger> log;
  {
    std::shared_lock lk(mu);
    log = logger;
  }
  const std::string owner = log ? log->CurrentOwnerID() : "";

  std::string status, resultText, action;
  bool decision = false;
  std::optional<Image> previousPicture, currentPicture;
  // category: where a failed cycle failed ("capture_failed", "action_failed" or the evaluation's).
  auto finish = [&](base::Error err, std::string category = "") {
    if (log) {
      std::string st = base::TrimmedUnicode(status);
      if (st.empty()) st = "no_change";
      if (err) st = "failed";
      if (st == "would_trigger") st = "triggered";
      engine::ActionLogEntry e;
      e.Kind = "watcher";
      e.Source = "watcher";
      e.Phrase = base::TrimmedUnicode(cfg.Detector.Intent);
      e.ResolvedAction = base::TrimmedUnicode(resultText);
      e.Success = !err;
      e.LatencyMs = std::chrono::duration_cast<std::chrono::milliseconds>(opts.clock->Since(started)).count();
      e.OwnerID = owner;
      e.ProfileID = base::TrimmedUnicode(cfg.ProfileID);
      engine::VisualActionLogDetails v;
      v.Mode = cfg.Detector.Kind;
      v.Status = st;
      v.Prompt = base::TrimmedUnicode(cfg.Detector.Intent);
      v.Decision = decision ? "active" : "inactive";
      v.Action = base::TrimmedUnicode(action);
      if (err) v.ErrorCategory = std::move(category);
      v.Watcher = watcherActionLogContext(cfg);
      e.Visual = std::move(v);
      std::vector<engine::VisualLogImage> pictures;
      if (previousPicture) pictures.push_back({"Previous frame", logPicture(previousPicture)});
      if (currentPicture) pictures.push_back({"Current frame", logPicture(currentPicture)});
      log->AppendVisual(e, pictures);
    }
    return err;
  };

  // Waiting for its area to fit, with its window listed as when it was too large: reading it
  // again (a whole window's pixels, maybe) would only say so again.
  bool tooLarge = false;
  {
    std::lock_guard lk(rt.stateMu);
    tooLarge = rt.state.IsWaiting && rt.waitingReason == "too_large";
  }
  std::optional<engine::WindowInfo> listed;
  if (tooLarge) listed = capture.lookupWatcherWindow(cfg);
  if (auto& was = rt.tooLarge; was && listed) {
    const bool same = listed->HWND == was->hwnd && listed->X == was->x && listed->Y == was->y &&
                      listed->Width == was->width && listed->Height == was->height;
    if (same && ++was->skipped < kTooLargeRereadPolls) return was->err;
  }
  rt.tooLarge.reset();

  emit("vision:cycle_start", {{"watcher_id", id}});
  const bool advanced = cfg.Detector.Kind == "advanced";
  auto frame = capture.captureWatcherVisualFrameWithFallbackGuard(advanced, false, cfg);
  if (!frame) {
    if (base::Is(frame.error(), ErrWatcherTargetWindowUnavailable())) return finish({});
    // Not an evaluation: the watcher waits for its window (its task says so).
    if (base::Is(frame.error(), ErrWindowNotShown())) return frame.error();
    emit("vision:cycle_error", {{"watcher_id", id}, {"error", frame.error().Message()}});
    return finish(base::Wrap(frame.error(), "capture region"), "capture_failed");
  }
  // Copies only for the log: a watcher at rest should not pay for pictures nobody keeps.
  if (log) {
    currentPicture = advanced && frame->context ? frame->context : std::optional<Image>(frame->image);
    if (rt.evaluation.hasAdvancedEvidence && rt.evaluation.evidence.Composite) {
      previousPicture = *rt.evaluation.evidence.Composite;
    }
  }

  watcherEvaluationDeps deps = evaluationDeps();
  deps.ctx = rt.stop.ctx;
  auto eval = evaluateWatcherFrame(deps, frame->image, frame->context, frame->composite_kind, rt.evaluation, cfg);
  if (!eval) {
    // Stopped in the middle: no evaluation took place, so none is reported or logged.
    if (rt.stop.ctx.IsDone()) return eval.error();
    // Nothing was compared: its frame can never be kept, and its task says so.
    if (base::Is(eval.error(), ErrWatchedAreaTooLarge())) {
      if (listed) rt.tooLarge = {listed->HWND, listed->X, listed->Y, listed->Width, listed->Height, eval.error()};
      return eval.error();
    }
    emit("vision:cycle_error", {{"watcher_id", id}, {"error", eval.error().Message()}});
    return finish(eval.error(), evaluationErrorCategory(eval.error()));
  }
  // Not an evaluation either: nothing was compared; the watcher waits for room (its task says so).
  if (eval->status == kWaitingForMemory) return ErrWaitingForMemory();
  status = eval->status;
  resultText = eval->result;
  decision = eval->active;
  const int64_t latency =
      std::chrono::duration_cast<std::chrono::milliseconds>(opts.clock->Since(started)).count();
  emit("vision:cycle_complete", {{"watcher_id", id}, {"latency_ms", latency}, {"change_detected", decision}});
  {
    std::lock_guard lk(rt.stateMu);
    rt.state.LastRun = base::Time::FromTimePoint(opts.clock->WallNow()).Local();
    rt.state.LastResult = resultText;
    rt.state.IsActive = decision;
  }
  emit("ombrel:watcher-state-changed", {{"watcherId", id}, {"active", decision}});

  if (status == "would_trigger" && !resultText.empty()) {
    action = cfg.Result.Kind;
    record(id, [&](watcherHistory& h) {
      h.lastTriggerAt = base::FormatRFC3339(base::Time::FromTimePoint(opts.clock->WallNow()).Local());
      h.lastTriggerResult = resultText;
    });
    if (cfg.Result.VisualNotification) {
      emit("ombrel:watcher-triggered",
           {{"watcherId", id},
            {"profileId", cfg.ProfileID},
            {"detectorKind", cfg.Detector.Kind},
            {"resultKind", cfg.Result.Kind},
            {"result", resultText},
            {"detectedAt", base::FormatRFC3339(base::Time::FromTimePoint(opts.clock->WallNow()).Local())}});
    }
    engine::WatcherActionExecutor run;
    {
      std::shared_lock lk(mu);
      run = executor;
    }
    if (run) {
      if (base::Error err = run(resultText, cfg)) {
        return finish(base::Wrap(err, "execute watcher action"), "action_failed");
      }
    }
  }
  if (!base::TrimmedUnicode(cfg.ActivePersonalityID).empty()) {
    if (decision) {
      applyPersonalityOverride(id, base::TrimmedUnicode(cfg.ActivePersonalityID));
    } else {
      clearPersonalityOverride(id);
    }
  }
  return finish({});
}

}  // namespace ombrel::vision
