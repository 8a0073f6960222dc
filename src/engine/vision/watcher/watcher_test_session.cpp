// Testing a watcher definition one frame per call on a session's own detector memory: nothing
// triggers, acts, logs or touches a started watcher. Sessions end 300 s after their last step,
// and no more than kMaxTestSessions are kept: each holds frames of its own.
#include <algorithm>

#include "base/text/trim.h"
#include "engine/vision/watcher/watcher_engine_impl.h"

namespace ombrel::vision {
namespace {

constexpr auto kTestSessionLifetime = std::chrono::seconds(300);
constexpr size_t kMaxTestSessions = 16;

// A failed step returns its error; the caller builds the failed result record (success false,
// the error's text) from it. The session keeps what it had before the step.
std::unexpected<base::Error> failed(const base::Error& err) { return base::Fail(err); }

}  // namespace

base::Result<engine::WatcherTestResult> WatcherEngine::Impl::test(const engine::WatcherConfig& cfg,
                                                                 const std::string& session_id) {
  if (base::Error err = ValidateWatcher(cfg)) return failed(err);
  // Read before the sessions' lock: a window asked to draw may keep this read waiting, and a
  // test run of another watcher is not held up behind it. One try at a time (a try may hide the
  // main window around a read of the screen), none held between tries.
  const bool advanced = cfg.Detector.Kind == "advanced";
  auto frame = ReadOnceDrawn(
      [&] {
        std::lock_guard read_lock(testReadMu);
        return capture.captureWatcherVisualFrameWithFallbackGuard(advanced, true, cfg);
      },
      opts.askedDrawnWait);
  if (!frame) return failed(frame.error());

  std::lock_guard test_lock(testSessionMu);
  std::string session = session_id;
  if (base::TrimUnicodeSpace(session).empty()) session = "watcher-test-" + newWatcherID(*opts.random, *opts.clock);

  watcherTestSession current;
  {
    std::unique_lock lk(mu);
    const base::MonoTime now = opts.clock->Now();
    std::erase_if(testSessions, [&](const auto& kv) { return now - kv.second.updatedAt >= kTestSessionLifetime; });
    auto it = testSessions.find(session);
    if (it != testSessions.end() && it->second.watcherID == cfg.ID) {
      current = it->second;
    } else {
      current.watcherID = cfg.ID;
    }
  }
  auto store = [&] {
    std::unique_lock lk(mu);
    current.updatedAt = opts.clock->Now();
    testSessions[session] = std::move(current);
    // Past the cap, the session stepped longest ago gives way.
    while (testSessions.size() > kMaxTestSessions) {
      auto oldest = std::min_element(testSessions.begin(), testSessions.end(), [](const auto& a, const auto& b) {
        return a.second.updatedAt < b.second.updatedAt;
      });
      testSessions.erase(oldest);
    }
  };

  if (advanced && cfg.Detector.RequiresComparison && !current.state.hasAdvancedEvidence) {
    const watcherEvaluationDeps deps = evaluationDeps();
    if (base::Error err = advancedEvidenceTooLarge(frame->image, frame->context, deps.heldFrameBudget)) return failed(err);
    auto gate = evaluateAdvancedGate(base::Context::Background(), nullptr, &frame->image, deps.ocr.get());
    if (!gate) return failed(base::Wrap(gate.error(), "advanced watcher gate"));
    // Kept under the budget, as a started watcher's pictures are.
    if (!holdAdvancedEvidence(gate->next, frame->image, frame->context, deps.heldFrameBudget, nullptr)) {
      store();
      return engine::WatcherTestResult{true, kWaitingForMemory, session, "", ""};
    }
    current.state.evidence = std::move(gate->next);
    current.state.hasAdvancedEvidence = true;
    store();
    return engine::WatcherTestResult{true, "waiting_for_second_frame", session, "", ""};
  }
  auto eval = evaluateWatcherFrame(evaluationDeps(), frame->image, frame->context, frame->composite_kind,
                                   current.state, cfg);
  if (!eval) return failed(eval.error());
  store();
  return engine::WatcherTestResult{true, eval->status, session, eval->result, ""};
}

}  // namespace ombrel::vision
