// The two activation milestones of ProductAnalyticsService ("first_voice_detected" and
// "first_command_resolved"): recorded once per store and counted as recorded only once the store
// file holding them is on disk. A failed write is undone and tried again, three times in all.
#include "app/analytics/service.h"

#include <algorithm>

namespace ombrel::app {
namespace {

constexpr int kMilestoneAttempts = 3;

const base::Error& ErrUnapprovedActivationEvent() {
  static const base::Error e = base::Error::New("unapproved product analytics event");
  return e;
}

}  // namespace

void ProductAnalyticsService::RecordFirstVoiceDetected() { recordActivationMilestone(false); }

void ProductAnalyticsService::RecordFirstCommandResolved() { recordActivationMilestone(true); }

void ProductAnalyticsService::recordActivationMilestone(bool includeResolution) {
  auto [observation, granted] = beginProductAnalyticsObservation();
  if (!granted) return;
  productAnalyticsOperation op;
  op.kind = productAnalyticsOperationKind::productAnalyticsOperationActivationMilestone;
  op.generation = observation.generation;
  op.includeResolution = includeResolution;
  op.observation = observation;
  (void)enqueueOperation(std::move(op));
}

void ProductAnalyticsService::scheduleActivationMilestones(bool includeResolution,
                                                           const productAnalyticsObservation& observation) {
  std::lock_guard closing(activationStateMu_);
  if (activationClosing_) return;
  {
    std::lock_guard lk(mu_);
    if (!enabled_ || observation.generation != enabledGeneration_) return;
  }
  // Its own task: the file write must not hold up the recordings queued behind it.
  spawn([this, includeResolution, observation] { persistActivationMilestones(includeResolution, observation); });
}

void ProductAnalyticsService::persistActivationMilestones(bool includeResolution,
                                                          const productAnalyticsObservation& observation) {
  std::lock_guard one(activationMu_);
  for (int attempt = 0; attempt < kMilestoneAttempts; ++attempt) {
    if (!persistActivationMilestonesOnce(includeResolution, observation)) return;
  }
}

base::Error ProductAnalyticsService::persistActivationMilestonesOnce(bool includeResolution,
                                                                     const productAnalyticsObservation& observation) {
  std::lock_guard persist(persistMu_);
  productAnalyticsStoreFile store;
  productAnalyticsState before;
  std::vector<std::string> appended;
  int64_t numberedTo = 0;
  {
    std::lock_guard lk(mu_);
    if (!enabled_ || observation.generation != enabledGeneration_) return {};
    const bool voiceMissing = !state_.FirstVoiceDetected;
    const bool commandMissing = includeResolution && !state_.FirstCommandResolved;
    if (!voiceMissing && !commandMissing) return {};
    before = state_;
    const std::vector<queuedProductAnalyticsEvent> queueBefore = queue_;
    auto append = [&](const char* name, bool productAnalyticsState::*flag) -> base::Error {
      state_.*flag = true;
      if (base::Error err = appendContentFreeActivationEventLocked(name, observation)) return err;
      appended.push_back(queue_.back().EventID);
      milestonesUnwritten_.insert(queue_.back().EventID);
      return {};
    };
    base::Error err;
    if (voiceMissing) err = append("first_voice_detected", &productAnalyticsState::FirstVoiceDetected);
    if (!err && commandMissing) err = append("first_command_resolved", &productAnalyticsState::FirstCommandResolved);
    if (err) {
      state_ = before;
      queue_ = queueBefore;
      for (const std::string& id : appended) milestonesUnwritten_.erase(id);
      return err;
    }
    numberedTo = state_.SequenceNumber;
    store = productAnalyticsStoreFile{privacyEpoch_, state_, queue_, storeOwner_};
  }
  // Other recordings go on meanwhile: only the file lock is held across the write.
  base::Error err = writeStoreUnlocked(store);
  {
    std::lock_guard lk(mu_);
    for (const std::string& id : appended) milestonesUnwritten_.erase(id);
  }
  if (err) {
    std::lock_guard lk(mu_);
    if (enabled_ && observation.generation == enabledGeneration_) {
      // Undo this attempt alone; what others queued during the write stays.
      // Numbers others took since stay theirs, so a gap is left rather than a number reused.
      const bool othersNumbered = state_.SequenceNumber != numberedTo;
      state_.FirstVoiceDetected = before.FirstVoiceDetected;
      state_.FirstCommandResolved = before.FirstCommandResolved;
      if (!othersNumbered) state_.SequenceNumber = before.SequenceNumber;
      std::erase_if(queue_, [&](const queuedProductAnalyticsEvent& e) {
        return std::find(appended.begin(), appended.end(), e.EventID) != appended.end();
      });
    }
    return err;
  }
  wake_.Notify();
  return {};
}

base::Error ProductAnalyticsService::appendContentFreeActivationEventLocked(
    const std::string& name, const productAnalyticsObservation& observation) {
  if (base::Error err = ensureInstallationIDLocked()) return err;
  const productAnalyticsDefinition* def = catalogue_.Event(name);
  if (!def || def->Source != "client") return ErrUnapprovedActivationEvent();
  AnalyticsProperties props;
  if (catalogue_.SetIncludes(*def, "app_version")) props["app_version"] = normaliseAnalyticsIdentifier(appVersion_, 40);
  if (catalogue_.SetIncludes(*def, "traffic_class")) props["traffic_class"] = trafficClass_;
  if (catalogue_.SetIncludes(*def, "account_state")) props["account_state"] = observation.accountState;
  if (catalogue_.SetIncludes(*def, "speech_locale") && !observation.speechLocale.empty()) {
    props["speech_locale"] = observation.speechLocale;
  }
  if (catalogue_.SetIncludes(*def, "sequence_number")) props["sequence_number"] = ++state_.SequenceNumber;
  auto id = nextID();
  if (!id) return id.error();
  appendQueuedEventLocked({name, *id, observation.occurredAt, std::move(props), 0, ""});
  return {};
}

}  // namespace ombrel::app
