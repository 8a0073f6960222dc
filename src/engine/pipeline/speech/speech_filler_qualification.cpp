#include "engine/pipeline/speech/speech_filler_qualification.h"

#include <nlohmann/json.hpp>
#include <set>

#include "base/time/time.h"
#include "base/crypto/uuid.h"
#include "engine/interfaces/speech_context_value.h"

namespace ombrel::engine {
namespace {

const char fillerQualificationContextKey = 0;

const std::set<std::string>& modes() {
  static const std::set<std::string> m = {"answer-before-filler", "answer-during-synthesis",
                                          "answer-during-speech", "cancel", "supersede"};
  return m;
}

bool closingPhase(const std::string& phase) {
  return phase == "speech-finished" || phase == "speech-cancelled" || phase == "speech-failed";
}

bool terminalOutcomeRecorded(const std::string& outcome) {
  static const std::set<std::string> o = {"noop",          "executed",         "resolved",
                                          "communication", "execution_failed", "resolution_failed"};
  return o.count(outcome) > 0;
}

}  // namespace

const char kFillerQualificationSentence[] =
    "This is a local filler qualification check. I am still waiting for the real command "
    "answer. This harmless test sentence gives the operator time to observe uninterrupted "
    "speech. The answer will continue through the normal command checks. I will finish this "
    "test sentence naturally unless listening is stopped or another command is spoken.";

nlohmann::json FillerQualificationStatusJson(const FillerQualificationStatus& s) {
  nlohmann::json j = nlohmann::json::object();
  j["available"] = s.Available;
  j["canRelease"] = s.CanRelease;
  if (!s.RunID.empty()) j["runId"] = s.RunID;
  if (!s.Mode.empty()) j["mode"] = s.Mode;
  j["state"] = s.State;
  if (!s.CommandID.empty()) j["commandId"] = s.CommandID;
  if (!s.SpeechID.empty()) j["speechId"] = s.SpeechID;
  if (!s.Phase.empty()) j["phase"] = s.Phase;
  nlohmann::json events = nlohmann::json::array();
  for (const auto& e : s.Events) {
    nlohmann::json ej = nlohmann::json::object();
    ej["sequence"] = e.Sequence;
    ej["at"] = base::FormatRFC3339Nano(base::Time::FromTimePoint(e.At));
    if (!e.CommandID.empty()) ej["commandId"] = e.CommandID;
    if (!e.SpeechID.empty()) ej["speechId"] = e.SpeechID;
    if (!e.Role.empty()) ej["role"] = e.Role;
    if (e.Generation != 0) ej["generation"] = e.Generation;
    ej["phase"] = e.Phase;
    if (!e.Reason.empty()) ej["reason"] = e.Reason;
    events.push_back(std::move(ej));
  }
  j["events"] = std::move(events);
  if (s.Admission) {
    j["admission"] = {{"result", s.Admission->Result},
                      {"reason", s.Admission->Reason},
                      {"requested", s.Admission->Requested},
                      {"controllerConstructed", s.Admission->ControllerConstructed}};
  }
  return j;
}

FillerQualification::FillerQualification(std::string runID, base::Clock& clock) : clock_(clock) {
  status_.Available = !runID.empty();
  status_.RunID = std::move(runID);
  status_.State = "idle";
}

std::shared_ptr<FillerQualification> NewFillerQualification(const std::string& runID,
                                                            base::Clock& clock) {
  return std::make_shared<FillerQualification>(runID, clock);
}

void FillerQualification::recordLocked(const std::string& commandID, const std::string& speechID,
                                       const std::string& role, uint64_t generation,
                                       const std::string& phase, const std::string& reason) {
  FillerQualificationEvent e;
  e.Sequence = ++sequence_;
  e.At = clock_.WallNow();
  e.CommandID = commandID;
  e.SpeechID = speechID;
  e.Role = role;
  e.Generation = generation;
  e.Phase = phase;
  e.Reason = reason;
  if (status_.Events.size() >= kMaxEvents) status_.Events.erase(status_.Events.begin());
  status_.Events.push_back(std::move(e));
  const bool held = status_.State == "waiting" &&
                    (status_.Phase == "qa-synthesis-held" || status_.Phase == "pcm-start");
  const bool answerPhase = phase == "resolver-answer-ready" || phase == "resolver-answer-held";
  if (!(held && answerPhase)) status_.Phase = phase;
  if (!speechID.empty()) status_.SpeechID = speechID;
}

bool FillerQualification::releaseTestLocked() const {
  const auto& l = lease_;
  if (!l || l->closed || l->released || !l->answerReady || !l->cancelReason.empty()) return false;
  if (status_.State != "waiting") return false;
  if (l->mode == "answer-before-filler") return true;
  if (l->mode == "answer-during-synthesis") return l->synthesisHeld && !l->fillerFinished;
  if (l->mode == "answer-during-speech") return l->pcmStarted && !l->fillerFinished;
  return false;
}

FillerQualificationStatus FillerQualification::snapshotLocked() const {
  FillerQualificationStatus s = status_;
  s.CanRelease = releaseTestLocked();
  return s;
}

void FillerQualification::completionTestLocked() {
  const auto& l = lease_;
  if (!l || !l->terminal || !l->cancelReason.empty()) return;
  if (status_.State == "expired" || status_.State == "idle") return;
  if (l->fillerStarted && !l->fillerFinished) return;
  status_.State = "completed";
}

void FillerQualification::closeLeaseLocked() {
  if (!lease_ || lease_->closed) return;
  lease_->closed = true;
  lease_->timer.Stop();
  cv_.notify_all();
}

void FillerQualification::closeIfCancelledLocked() {
  const auto& l = lease_;
  if (!l || l->closed || l->cancelReason.empty() || !l->terminal) return;
  if (l->fillerStarted && !l->fillerFinished) return;
  if (l->mode == "supersede" && l->cancelReason == "ptt-press") return;
  closeLeaseLocked();
}

std::pair<FillerQualificationStatus, base::Error> FillerQualification::Arm(const std::string& mode) {
  std::lock_guard lk(mu_);
  if (!status_.Available || modes().count(mode) == 0) {
    return {snapshotLocked(), base::Error::New("filler qualification unavailable or invalid mode")};
  }
  if (lease_ && !lease_->closed && status_.State != "completed" && status_.State != "cancelled") {
    return {snapshotLocked(), base::Error::New("filler qualification already armed")};
  }
  closeLeaseLocked();
  auto lease = std::make_shared<fillerQualificationLease>();
  lease->owner = weak_from_this();
  lease->mode = mode;
  lease_ = lease;
  FillerQualificationStatus fresh;
  fresh.Available = true;
  fresh.RunID = status_.RunID;
  fresh.Mode = mode;
  fresh.State = "armed";
  status_ = std::move(fresh);
  recordLocked("", "", "", 0, "armed", "");
  std::weak_ptr<FillerQualification> self = weak_from_this();
  std::weak_ptr<fillerQualificationLease> weakLease = lease;
  lease->timer = clock_.AfterFunc(kLeaseLifetime, [self, weakLease] {
    auto h = self.lock();
    auto l = weakLease.lock();
    if (h && l) h->expire(l);
  });
  return {snapshotLocked(), base::Error{}};
}

void FillerQualification::expire(const std::shared_ptr<fillerQualificationLease>& lease) {
  std::lock_guard lk(mu_);
  if (!leaseCurrentLocked(lease) || lease->closed) return;
  if (status_.State != "completed" && status_.State != "cancelled") {
    lease->expired = true;
    status_.State = "expired";
    recordLocked(lease->commandID, "", "command", 0, "expired", "lease-expired");
  }
  closeLeaseLocked();
}

std::pair<FillerQualificationStatus, base::Error> FillerQualification::Release() {
  std::lock_guard lk(mu_);
  if (!releaseTestLocked()) {
    return {snapshotLocked(),
            base::Error::New("required real answer/filler phase not available; cancel and "
                             "supersede require normal user routes")};
  }
  lease_->released = true;
  status_.State = "released";
  recordLocked(lease_->commandID, "", "command", 0, "resolver-answer-released", "operator-release");
  cv_.notify_all();
  return {snapshotLocked(), base::Error{}};
}

void FillerQualification::disarmLocked() {
  status_.State = "idle";
  const auto& l = lease_;
  if (l && !l->closed && !l->commandID.empty() && !l->released && !l->terminal) {
    l->cancelReason = "operator-disarm";
    status_.State = "cancelled";
    recordLocked(l->commandID, "", "command", 0, "command-cancelled", "operator-disarm");
  }
  closeLeaseLocked();
  recordLocked("", "", "", 0, "disarmed", "operator-disarm");
}

FillerQualificationStatus FillerQualification::Disarm() {
  std::lock_guard lk(mu_);
  disarmLocked();
  return snapshotLocked();
}

void FillerQualification::ResetOwner() {
  std::lock_guard lk(mu_);
  closeLeaseLocked();
  lease_.reset();
  FillerQualificationStatus fresh;
  fresh.Available = status_.Available;
  fresh.RunID = status_.RunID;
  fresh.State = "idle";
  status_ = std::move(fresh);
  sequence_ = 0;
}

FillerQualificationStatus FillerQualification::Snapshot() {
  std::lock_guard lk(mu_);
  return snapshotLocked();
}

void FillerQualification::detach() {
  std::lock_guard lk(mu_);
  const bool onlyClose = lease_ && (lease_->cancelReason == "pipeline-stop" ||
                                    (lease_->closed && status_.State == "cancelled"));
  if (onlyClose) {
    closeLeaseLocked();
  } else {
    disarmLocked();
  }
}

std::shared_ptr<fillerQualificationLease> FillerQualification::bind(const std::string& commandID) {
  if (!base::IsValidUUID(commandID)) return nullptr;
  std::lock_guard lk(mu_);
  if (!lease_ || lease_->closed || !lease_->commandID.empty() || status_.State != "armed") {
    return nullptr;
  }
  lease_->commandID = commandID;
  status_.CommandID = commandID;
  status_.State = "waiting";
  recordLocked(commandID, "", "command", 0, "command-bound", "");
  return lease_;
}

std::shared_ptr<fillerQualificationLease> FillerQualification::current(
    const std::string& commandID) {
  std::lock_guard lk(mu_);
  if (!lease_ || lease_->closed || commandID.empty() || lease_->commandID != commandID ||
      !lease_->cancelReason.empty()) {
    return nullptr;
  }
  return lease_;
}

std::shared_ptr<fillerQualificationLease> FillerQualification::successor(
    const std::string& commandID) {
  if (!base::IsValidUUID(commandID)) return nullptr;
  std::lock_guard lk(mu_);
  const auto& l = lease_;
  if (!l || l->closed || l->mode != "supersede" || l->cancelReason != "ptt-press" ||
      !l->replacementID.empty() || commandID == l->commandID) {
    return nullptr;
  }
  l->replacementID = commandID;
  recordLocked(l->commandID, "", "command", 0, "command-superseded", "normal-successor");
  recordLocked(commandID, "", "replacement", 0, "replacement-command-bound", "");
  return l;
}

void FillerQualification::interrupt(const std::string& reason) {
  std::lock_guard lk(mu_);
  const auto& l = lease_;
  if (!l || l->closed) return;
  if (!l->commandID.empty() && l->cancelReason.empty() && !l->terminal) {
    l->cancelReason = reason;
    status_.State = "cancelled";
    recordLocked(l->commandID, "", "command", 0, "command-cancelled", reason);
    if (reason == "pipeline-stop") closeLeaseLocked();
    return;
  }
  if (l->commandID.empty() && reason == "pipeline-stop") {
    status_.State = "cancelled";
    recordLocked("", "", "", 0, "disarmed", "pipeline-stop");
    closeLeaseLocked();
    return;
  }
  if (reason == "pipeline-stop") closeLeaseLocked();
}

void FillerQualification::terminal(const std::string& commandID, const std::string& outcome) {
  std::lock_guard lk(mu_);
  const auto& l = lease_;
  if (!l || l->closed || commandID.empty()) return;
  std::string role;
  if (!l->replacementID.empty() && commandID == l->replacementID) {
    if (l->replacementTerminal) return;
    role = "replacement";
  } else if (commandID == l->commandID && !l->terminal) {
    role = "command";
  } else {
    return;
  }
  if (!terminalOutcomeRecorded(outcome)) return;
  if (role == "replacement") l->replacementTerminal = true;
  recordLocked(commandID, "", role, 0, "command-terminal", outcome);
  if (role == "command") {
    l->terminal = true;
    if (l->cancelReason.empty()) completionTestLocked();
  }
}

// --- The lease ---

void fillerQualificationLease::record(const std::string& phase, const std::string& reason) {
  auto h = owner.lock();
  if (!h) return;
  std::lock_guard lk(h->mu_);
  if (!h->leaseCurrentLocked(shared_from_this()) || closed) return;
  h->recordLocked(commandID, "", "command", 0, phase, reason);
}

bool fillerQualificationLease::usable(const std::string& id) {
  auto h = owner.lock();
  if (!h) return false;
  std::lock_guard lk(h->mu_);
  if (!h->leaseCurrentLocked(shared_from_this()) || closed) return false;
  if (id == commandID && !commandID.empty() && cancelReason.empty()) return true;
  return !id.empty() && id == replacementID;
}

base::Error fillerQualificationLease::answer(const base::Context& ctx) {
  auto h = owner.lock();
  if (!h) return base::ContextCanceled();
  auto self = shared_from_this();
  std::weak_ptr<FillerQualification> weak = h;
  // Registered before the lock: a context already done runs the hook right here.
  const uint64_t hook = ctx.OnDone([weak] {
    if (auto o = weak.lock()) {
      std::lock_guard g(o->mu_);
      o->cv_.notify_all();
    }
  });
  std::unique_lock lk(h->mu_);
  auto result = [&]() -> base::Error {
    if (base::Error err = ctx.Err()) return err;
    if (expired) return base::DeadlineExceeded();
    if (h->leaseCurrentLocked(self) && !closed && released) return {};
    return base::ContextCanceled();
  };
  if (h->leaseCurrentLocked(self) && !closed) {
    answerReady = true;
    h->recordLocked(commandID, "", "command", 0, "resolver-answer-ready", "");
    h->recordLocked(commandID, "", "command", 0, "resolver-answer-held", "qa-answer-gate");
    h->cv_.wait(lk, [&] { return ctx.IsDone() || released || closed; });
  }
  base::Error err = result();
  lk.unlock();
  ctx.RemoveOnDone(hook);
  return err;
}

void fillerQualificationLease::finishResolve(const base::Error& err) {
  if (!err) return;
  auto h = owner.lock();
  if (!h) return;
  std::lock_guard lk(h->mu_);
  if (!h->leaseCurrentLocked(shared_from_this()) || terminal) return;
  std::string outcome = "resolution_failed";
  if (base::Is(err, base::ContextCanceled())) {
    if (cancelReason.empty()) {
      cancelReason = "ownership-revoked";
      h->recordLocked(commandID, "", "command", 0, "command-cancelled", "ownership-revoked");
    }
    h->status_.State = "cancelled";
    outcome = "cancelled";
  } else if (base::Is(err, base::DeadlineExceeded())) {
    h->status_.State = "expired";
    outcome = "deadline-exceeded";
  }
  terminal = true;
  h->recordLocked(commandID, "", "command", 0, "command-terminal", outcome);
  h->completionTestLocked();
  h->closeIfCancelledLocked();
}

std::shared_ptr<fillerQualificationSpeech> fillerQualificationLease::speech(
    uint64_t generation, bool isFiller, const std::string& id) {
  auto h = owner.lock();
  if (!h) return nullptr;
  std::lock_guard lk(h->mu_);
  const bool counts = (id == commandID && !commandID.empty() && cancelReason.empty()) ||
                      (!id.empty() && id == replacementID && !isFiller);
  if (!counts || !h->leaseCurrentLocked(shared_from_this()) || closed || generation == 0 ||
      generation <= lastSpeechGeneration) {
    return nullptr;
  }
  lastSpeechGeneration = generation;
  if (isFiller) fillerStarted = true;
  auto s = std::make_shared<fillerQualificationSpeech>();
  s->lease = shared_from_this();
  s->commandID = id;
  s->id = "speech-" + std::to_string(generation);
  s->role = isFiller ? "filler" : "final";
  s->generation = generation;
  h->recordLocked(id, s->id, s->role, generation, "speech-preparing", "");
  return s;
}

// --- The per-speech record ---

void fillerQualificationSpeech::record(const std::string& phase, const std::string& reason) {
  auto h = lease ? lease->owner.lock() : nullptr;
  if (!h) return;
  std::lock_guard lk(h->mu_);
  const bool closing = closingPhase(phase);
  if (!h->leaseCurrentLocked(lease)) return;
  if (lease->closed && !closing) return;
  if (finished || generation != lease->lastSpeechGeneration) return;
  if (!closing && commandID == lease->commandID && !lease->cancelReason.empty()) return;
  if (phase == "pcm-start") {
    if (started) return;
    started = true;
  }
  if (closing) finished = true;
  if (role == "filler") {
    if (phase == "pcm-start") lease->pcmStarted = true;
    if (phase == "qa-synthesis-held") lease->synthesisHeld = true;
    if (closing) {
      lease->fillerFinished = true;
      if (lease->terminal && lease->cancelReason.empty()) h->completionTestLocked();
    }
  }
  h->recordLocked(commandID, id, role, generation, phase, reason);
  h->closeIfCancelledLocked();
}

void fillerQualificationSpeech::finish(const base::Context& ctx, const base::Error& err) {
  bool pcm;
  {
    auto h = lease ? lease->owner.lock() : nullptr;
    if (!h) return;
    std::lock_guard lk(h->mu_);
    pcm = started;
  }
  if (ctx.IsDone() || base::Is(err, base::ContextCanceled())) {
    record("speech-cancelled", "context-cancelled");
  } else if (err || !pcm) {
    record("speech-failed", "no-natural-device-completion");
  } else {
    record("speech-finished", "natural");
  }
}

// --- Native synthesis ---

void attachFillerQualificationSpeech(const base::Context& ctx,
                                     const std::shared_ptr<fillerQualificationSpeech>& speech) {
  AttachContextValue(ctx, &fillerQualificationContextKey, speech);
}

std::shared_ptr<FillerQualificationSynthesis> FillerQualificationNativeSynthesis(
    const base::Context& ctx) {
  auto speech = std::static_pointer_cast<fillerQualificationSpeech>(
      ContextValue(ctx, &fillerQualificationContextKey));
  if (!speech || speech->role != "filler") return nullptr;
  auto hook = std::make_shared<FillerQualificationSynthesis>(speech);
  if (!hook->Current()) return nullptr;
  return hook;
}

bool FillerQualificationSynthesis::Current() {
  auto h = speech_->lease->owner.lock();
  if (!h) return false;
  std::lock_guard lk(h->mu_);
  const auto& l = speech_->lease;
  return h->leaseCurrentLocked(l) && speech_->generation == l->lastSpeechGeneration &&
         !speech_->finished && !l->closed && l->cancelReason.empty();
}

void FillerQualificationSynthesis::Started() {
  speech_->record("qa-native-fixture", "sapi-uncached");
  speech_->record("synthesis-start", "sapi");
}
void FillerQualificationSynthesis::Pending() {
  speech_->record("native-synthesis-pending", "sapi-wait-until-done-false");
}
void FillerQualificationSynthesis::Finished() { speech_->record("synthesis-finished", "sapi"); }
void FillerQualificationSynthesis::Failed() {
  speech_->record("synthesis-capability-failed", "sapi-pause-unavailable-or-completed");
}

bool FillerQualificationSynthesis::HoldRequired() {
  auto h = speech_->lease->owner.lock();
  if (!h) return false;
  std::lock_guard lk(h->mu_);
  return speech_->lease->mode == "answer-during-synthesis";
}

base::Error FillerQualificationSynthesis::Hold(const base::Context& ctx) {
  if (base::Error err = ctx.Err()) return err;
  if (!Current()) return base::ContextCanceled();
  speech_->record("qa-synthesis-held", "sapi-owner-thread-pause");
  auto h = speech_->lease->owner.lock();
  if (!h) return base::ContextCanceled();
  std::weak_ptr<FillerQualification> weak = h;
  const uint64_t hook = ctx.OnDone([weak] {
    if (auto o = weak.lock()) {
      std::lock_guard g(o->mu_);
      o->cv_.notify_all();
    }
  });
  base::Error err;
  {
    std::unique_lock lk(h->mu_);
    h->cv_.wait(lk, [&] { return ctx.IsDone() || speech_->lease->closed; });
    err = ctx.Err() ? ctx.Err() : base::ContextCanceled();
  }
  ctx.RemoveOnDone(hook);
  return err;
}

}  // namespace ombrel::engine
