#include "app/sessionfeedback/service.h"

#include <cmath>

#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "base/files/read_file.h"
#include "base/files/set_aside.h"
#include "base/text/unicode.h"
#include "base/crypto/uuid.h"

namespace ombrel::app {
namespace {

constexpr uint64_t kStateFileLimit = 1 << 20;
constexpr size_t kMaxFeedbackCodePoints = 2000;

size_t CodePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool isSettledNaturalOutcome(const engine::CommandOutcome& o) {
  const bool lane = o.Lane == "local_cache" || o.Lane == "quick_react" || o.Lane == "remote_cache" || o.Lane == "remote_ai";
  const bool outcome = o.Outcome == "noop" || o.Outcome == "executed" || o.Outcome == "resolved" ||
                       o.Outcome == "communication" || o.Outcome == "execution_failed" || o.Outcome == "resolution_failed";
  return lane && outcome;
}

bool isAdverseNaturalOutcome(const engine::CommandOutcome& o) {
  return o.Outcome == "noop" || o.Outcome == "execution_failed" ||
         (o.Outcome == "resolution_failed" && o.ErrorCategory != "confirmation_cancelled");
}

std::string OrUnknown(std::string_view s) {
  std::string t(base::TrimUnicodeSpace(s));
  return t.empty() ? "unknown" : t;
}

}  // namespace

double sessionFeedbackSampleRate(int64_t attempts, int64_t adverse, double base) {
  if (attempts <= 0 || adverse <= 0) return base;
  const double ratio = static_cast<double>(adverse) / static_cast<double>(attempts);
  if (ratio <= 0.25) return base;
  if (ratio > 0.5) return 1;
  return std::max(base, ratio);
}

bool shouldShowSessionFeedback(const sessionFeedbackConfig& c, base::Time now, const sessionFeedbackState& state,
                               const sessionFeedbackDecisionInputs& in) {
  if (in.reason != "user") return false;
  if (in.forced) return true;
  if (!in.eligible || !in.onboardingComplete || in.automated || in.sessionDuration < c.MinimumSession ||
      in.meaningful <= 0) {
    return false;
  }
  if (in.sample < 0) return false;
  if (in.sample >= sessionFeedbackSampleRate(in.naturalAttempts, in.adverse, c.SampleRate)) return false;
  std::chrono::nanoseconds cooldown{0};
  if (state.LastOutcome == "skipped") cooldown = c.SkipCooldown;
  if (state.LastOutcome == "submitted") cooldown = c.SubmitCooldown;
  if (cooldown.count() == 0 || state.LastOutcomeAt.IsZero()) return true;
  return now.Sub(state.LastOutcomeAt) >= cooldown;
}

double sessionFeedbackRandomSample(base::RandomSource& random) {
  base::Result<std::string> bytes = random.Bytes(8);
  if (!bytes || bytes->size() != 8) return 1;
  uint64_t v = 0;
  for (unsigned char b : *bytes) v = (v << 8) | b;
  return static_cast<double>(v >> 11) * std::ldexp(1.0, -53);
}

SessionFeedbackService::SessionFeedbackService(SessionFeedbackOptions o)
    : statePath_(std::move(o.statePath)),
      version_(o.version.empty() ? std::string("0.0.0-dev") : o.version),
      config_(loadSessionFeedbackConfig(version_, o.env)),
      transport_(std::move(o.transport)),
      clock_(o.clock ? o.clock : &base::SystemClock()),
      random_(o.random ? o.random : &base::SystemRandom()),
      sample_(std::move(o.sample)),
      writeState_(std::move(o.writeState)),
      owner_(std::move(o.owner)) {
  if (!sample_) sample_ = [r = random_] { return sessionFeedbackRandomSample(*r); };
  if (!writeState_) writeState_ = writeSessionFeedbackState;
  if (!owner_) owner_ = [] { return std::string("guest"); };
  startedAt_ = now();
  load();
}

SessionFeedbackService::~SessionFeedbackService() { Flush(); }

base::Time SessionFeedbackService::now() const { return base::Time::FromTimePoint(clock_->WallNow()).Local(); }

bool SessionFeedbackService::writeLocked() {
  if (keepDamagedFile_) return false;  // a damaged file that could not be set aside stays as it is
  if (base::Error err = writeState_(statePath_, state_)) {
    base::Logf("[SessionFeedback] state write failed: {}", err.Message());
    return false;
  }
  return true;
}

void SessionFeedbackService::load() {
  std::lock_guard lk(mu_);
  // Fresh contents replace a damaged file only once a copy of it is set aside.
  auto loaded = base::LoadOrSetAside(
      statePath_, kStateFileLimit, "SessionFeedback", "state",
      [](const std::string& bytes) -> base::Result<sessionFeedbackState> {
        auto parsed = TRY(parseSessionFeedbackState(bytes));
        if (parsed.Version != 1) return base::Failf("unknown version {}", parsed.Version);
        if (parsed.InstallationID.empty()) return base::Failf("no installation ID");
        return parsed;
      });
  if (loaded.value) {
    state_ = std::move(*loaded.value);
    stateDurable_ = true;
    return;
  }
  keepDamagedFile_ = loaded.set_aside.write_refused;
  state_ = sessionFeedbackState{};
  state_.InstallationID = base::NewUUID(*random_).value_or("");
  stateDurable_ = writeLocked() && !state_.InstallationID.empty();
}

void SessionFeedbackService::configure(SessionFeedbackCallbacks callbacks) {
  std::lock_guard lk(mu_);
  callbacks_ = std::move(callbacks);
}

void SessionFeedbackService::start() {
  const std::string owner = owner_();
  std::optional<sessionFeedbackPayload> resend;
  {
    std::lock_guard lk(mu_);
    startedAt_ = now();
    if (!state_.Pending) return;
    if (!state_.PendingOwner.empty() && state_.PendingOwner == owner) {
      resend = state_.Pending;
    } else if (state_.PendingAt.IsZero() || now().Sub(state_.PendingAt) > kSessionFeedbackPendingRetention) {
      // Never sent with another account's token; once too old, it is dropped.
      state_.Pending.reset();
      state_.PendingOwner.clear();
      state_.PendingAt = base::Time();
      if (!writeLocked()) stateDurable_ = false;
    }
  }
  if (resend) sendInBackground(std::move(*resend), false);
}

void SessionFeedbackService::recordInteraction(const engine::ActionLogEntry& e) {
  std::lock_guard lk(mu_);
  if (e.Kind == "vision" || e.Kind == "watcher") return;
  metrics_.MeaningfulInteractions++;
  if (e.Source == "system" || e.Source == "system_chat") metrics_.SystemCommands++;
  if (e.Source == "starter_generated" || (e.Outcome && !e.Outcome->StarterMatcherKind.empty())) metrics_.StarterCommands++;
  if (!e.Outcome) return;
  const engine::CommandOutcome& o = *e.Outcome;
  if (o.Outcome == "executed" || o.Outcome == "resolved" || o.Outcome == "communication" || o.Outcome == "execution_failed") {
    metrics_.ResolverSuccesses++;
  }
  if (o.Outcome == "executed") metrics_.ExecutedActions++;
  if (o.Outcome == "resolution_failed" || o.Outcome == "execution_failed" || o.Outcome == "noop") metrics_.Failures++;
  if (!isSettledNaturalOutcome(o)) return;
  const std::string id(base::TrimUnicodeSpace(o.CommandID));
  if (!id.empty() && !countedNaturalOutcomes_.insert(id).second) return;
  metrics_.NaturalAttempts++;
  if (isAdverseNaturalOutcome(o)) metrics_.AdverseNaturalOutcomes++;
}

bool SessionFeedbackService::requestExit(const std::string& reason) {
  std::unique_lock lk(mu_);
  if (resolved_ || promptOpen_) return promptOpen_;
  const bool usable = stateDurable_ && !state_.InstallationID.empty();
  sessionFeedbackDecisionInputs in;
  in.eligible = config_.Enabled && usable;
  in.onboardingComplete = callbacks_.onboarding && callbacks_.onboarding();
  in.sessionDuration = now().Sub(startedAt_);
  in.meaningful = metrics_.MeaningfulInteractions;
  in.naturalAttempts = metrics_.NaturalAttempts;
  in.adverse = metrics_.AdverseNaturalOutcomes;
  in.reason = reason;
  in.sample = sample_();
  in.automated = config_.Automated;
  in.forced = config_.Forced && usable;
  const SessionFeedbackCallbacks cb = callbacks_;
  bool show = shouldShowSessionFeedback(config_, now(), state_, in);
  if (show) {
    promptOpen_ = true;
    const base::Time before = state_.LastShownAt;
    state_.LastShownAt = now();
    if (!writeLocked()) {
      state_.LastShownAt = before;
      stateDurable_ = false;
      promptOpen_ = false;
      show = false;
    }
  }
  if (!show) {
    resolved_ = true;
    lk.unlock();
    if (cb.quit) cb.quit();
    return false;
  }
  lk.unlock();
  if (cb.analytics) cb.analytics("exit_interview_shown");
  if (cb.show) cb.show();
  return true;
}

bool SessionFeedbackService::handleWindowClose() {
  if (isPromptOpen()) {
    Skip();
    return true;
  }
  return requestExit("user");
}

bool SessionFeedbackService::isPromptOpen() {
  std::lock_guard lk(mu_);
  return promptOpen_ && !resolved_;
}

base::Error SessionFeedbackService::Submit(int64_t rating, const std::string& rawText) {
  const std::string text(base::TrimUnicodeSpace(rawText));
  if (rating < 1 || rating > 5) return base::Error::New("rating must be between 1 and 5");
  if (CodePoints(text) > kMaxFeedbackCodePoints) return base::Error::New("feedback must be at most 2000 characters");
  const std::string owner = owner_();
  std::unique_lock lk(mu_);
  if (!promptOpen_ || resolved_) return {};
  const sessionFeedbackContext ctx = callbacks_.context ? callbacks_.context() : sessionFeedbackContext{};
  sessionFeedbackPayload p;
  p.ResponseID = base::NewUUID(*random_).value_or("");
  p.Rating = rating;
  p.FeedbackText = text;
  p.InstallationID = state_.InstallationID;
  p.ClientVersion = version_;
  p.GameID = OrUnknown(ctx.GameID);
  p.SpeechLocale = OrUnknown(ctx.SpeechLocale);
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now().Sub(startedAt_)).count();
  p.SessionDurationSeconds = std::max<int64_t>(0, seconds);
  p.StarterCommandCount = metrics_.StarterCommands;
  p.SystemCommandCount = metrics_.SystemCommands;
  p.NaturalAttemptCount = metrics_.NaturalAttempts;
  p.ResolverSuccessCount = metrics_.ResolverSuccesses;
  p.ExecutedActionCount = metrics_.ExecutedActions;
  p.FailureCount = metrics_.Failures;
  p.TTSEnabled = ctx.TTSEnabled;
  promptOpen_ = false;
  resolved_ = true;
  state_.LastOutcome = "submitted";
  state_.LastOutcomeAt = now();
  state_.Pending = p;
  state_.PendingOwner = owner;
  state_.PendingAt = state_.LastOutcomeAt;
  base::Error persisted;
  if (base::Error err = writeState_(statePath_, state_)) {
    stateDurable_ = false;
    persisted = base::Wrap(err, "persist session feedback before submission");
  }
  const SessionFeedbackCallbacks cb = callbacks_;
  lk.unlock();
  if (cb.analytics) cb.analytics("exit_interview_submitted");
  if (cb.ending) cb.ending();
  sendInBackground(std::move(p), true);
  return persisted;
}

void SessionFeedbackService::Skip() {
  std::unique_lock lk(mu_);
  if (!promptOpen_ || resolved_) return;
  promptOpen_ = false;
  resolved_ = true;
  state_.LastOutcome = "skipped";
  state_.LastOutcomeAt = now();
  if (!writeLocked()) stateDurable_ = false;
  const SessionFeedbackCallbacks cb = callbacks_;
  lk.unlock();
  if (cb.analytics) cb.analytics("exit_interview_skipped");
  if (cb.quit) cb.quit();
}

void SessionFeedbackService::sendInBackground(sessionFeedbackPayload payload, bool quitAfter) {
  std::lock_guard lk(tasksMu_);
  tasks_.emplace_back(base::Thread("SessionFeedback", [this, payload = std::move(payload), quitAfter] {
    if (transport_) {
      auto deadline = base::WithTimeout(base::Context::Background(), kSessionFeedbackSendTimeout);
      base::Error err = transport_->Send(deadline.ctx, payload);
      deadline.cancel();
      if (err) {
        base::Logf("[SessionFeedback] send failed: {}", err.Message());
      } else {
        clearPending(payload);
      }
    }
    if (!quitAfter) return;
    std::function<void()> quit;
    {
      std::lock_guard state(mu_);
      quit = callbacks_.quit;
    }
    if (quit) quit();
  }));
}

void SessionFeedbackService::clearPending(const sessionFeedbackPayload& sent) {
  std::lock_guard lk(mu_);
  if (!state_.Pending || !state_.Pending->SameSubmission(sent)) return;
  sessionFeedbackState before = state_;
  state_.Pending.reset();
  state_.PendingOwner.clear();
  state_.PendingAt = base::Time();
  if (!writeLocked()) {
    state_ = std::move(before);
    stateDurable_ = false;
  }
}

void SessionFeedbackService::Flush() {
  std::vector<std::thread> running;
  {
    std::lock_guard lk(tasksMu_);
    running.swap(tasks_);
  }
  for (std::thread& t : running) t.join();
}

sessionFeedbackMetrics SessionFeedbackService::metrics() {
  std::lock_guard lk(mu_);
  return metrics_;
}

sessionFeedbackState SessionFeedbackService::state() {
  std::lock_guard lk(mu_);
  return state_;
}

}  // namespace ombrel::app
