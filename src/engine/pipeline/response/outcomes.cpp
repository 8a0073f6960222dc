// Every finished command leaves one action-log record: what was heard, what it resolved to,
// whether it worked, how long it took and for which profile.
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "base/time/time.h"
#include "engine/json/json_records.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/response/command_outcome.h"
#include "engine/pipeline/response/response_stage.h"
#include "engine/pipeline/speech/speech_filler_qualification.h"

namespace ombrel::engine {

std::chrono::nanoseconds ResponseStage::elapsedOutcome(std::chrono::system_clock::time_point start) {
  if (start == std::chrono::system_clock::time_point{}) return std::chrono::nanoseconds::zero();
  const auto d = resolution_->nowForOutcome() - start;
  return d < std::chrono::nanoseconds::zero() ? std::chrono::nanoseconds::zero()
                                              : std::chrono::duration_cast<std::chrono::nanoseconds>(d);
}

int64_t ResponseStage::transcriptReadyLatencyMs() {
  base::WallTime ready;
  {
    std::shared_lock lk(locks_.mu);
    ready = transcript_->transcriptReadyAtLocked();
  }
  if (ready == base::WallTime{}) return 0;
  const int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsedOutcome(ready)).count();
  return ms > 0 ? ms : 0;
}

ActionLogEntry ResponseStage::newActionLogEntryWithCommandID(const std::string& phrase,
                                                        const std::string& resolvedAction,
                                                        const std::string& source, bool success,
                                                        int64_t fallbackLatencyMs,
                                                        const std::string& commandID) {
  ActionLogEntry e;
  {
    std::shared_lock lk(locks_.mu);
    e.ProfileID = profile_.activeProfileID;
    e.ProfileName = profile_.activeProfileName;
    e.BindingSetID = profile_.activeBindingSetID;
  }
  int64_t latency = transcriptReadyLatencyMs();
  if (latency < 1) latency = fallbackLatencyMs;
  const auto now = std::chrono::system_clock::now();
  e.ID = nextActionLogEntryID(now);
  e.Timestamp = base::FormatRFC3339(base::Time::FromTimePoint(
      std::chrono::time_point_cast<std::chrono::seconds>(now)).Local());
  e.Phrase = phrase;
  e.ResolvedAction = resolvedAction;
  e.Source = source;
  e.Success = success;
  e.LatencyMs = latency;
  e.Outcome = newLocalCommandOutcome(source, resolvedAction, success, latency);
  const std::string_view id = base::TrimUnicodeSpace(commandID);
  if (!id.empty()) e.Outcome->CommandID = std::string(id);
  return e;
}

void ResponseStage::applyNaturalCommandOperation(ActionLogEntry* entry, const naturalCommandRef& op,
                                            bool measureTimeToAction) {
  if (!entry || !op) return;
  const gatewayResolveAuthority& a = op->Authority;
  if (a.accountScoped) entry->OwnerID = a.accountID.empty() ? "guest" : "user:" + a.accountID;
  entry->ProfileID = a.profileID;
  entry->ProfileName = a.profileName;
  entry->BindingSetID = a.bindingSetID;
  entry->GameID = a.gameID;
  entry->GameName = a.gameName;
  entry->InputPolicyID = a.inputPolicyID;
  entry->ChatSubmissionID = op->chatSubmissionID;
  if (!entry->Outcome) return;
  CommandOutcome& o = *entry->Outcome;
  o.CommandID = op->CommandID;
  const int64_t execution = o.Durations.ExecutionMs;
  o.Durations = op->durations;
  o.Durations.ExecutionMs = execution;
  o.Durations.FeedbackStartMs = 0;
  o.Durations.TimeToActionMs = 0;
  if (measureTimeToAction) {
    const int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsedOutcome(op->startedAt))
            .count();
    o.Durations.TimeToActionMs = ms > 0 ? ms : 0;
  }
}

void ResponseStage::appendTerminalCommandOutcomeWithResponse(
    const std::string& transcript, const std::string& source, const naturalCommandRef& op,
    const std::string& outcome, const std::shared_ptr<actionLogResponseTracker>& tracker,
    const std::string& errorCategory) {
  ActionLogEntry e = newActionLogEntryWithCommandID(transcript, "", source, false,
                                                    transcriptReadyLatencyMs(),
                                                    op ? op->CommandID : std::string());
  e.Outcome->Stage = "resolution";
  e.Outcome->Outcome = outcome;
  e.Outcome->ErrorCategory = errorCategory;
  applyNaturalCommandOperation(&e, op, false);
  appendActionLogEntryWithResponse(tracker, std::move(e));
}

void ResponseStage::appendTerminalCommandOutcomeWithResponse(const std::string& transcript,
                                                        const std::string& source,
                                                        const naturalCommandRef& op,
                                                        const std::string& outcome,
                                                        const std::string& errorCategory) {
  appendTerminalCommandOutcomeWithResponse(transcript, source, op, outcome, nullptr,
                                           errorCategory);
}

std::shared_ptr<actionLogResponseTracker> ResponseStage::newCommandResponseTracker() {
  std::shared_ptr<ActionLogger> sink;
  {
    std::shared_lock lk(locks_.mu);
    sink = components_.logger;
  }
  return newActionLogResponseTracker(sink);
}

void ResponseStage::appendActionLogEntryWithResponse(
    const std::shared_ptr<actionLogResponseTracker>& tracker, ActionLogEntry entry) {
  if (tracker) entry.ResponseText = currentResponse(tracker);
  appendActionLogEntry(entry);
  bindResponse(tracker, entry);
}

void ResponseStage::appendActionLogEntry(const ActionLogEntry& entry) {
  std::shared_lock life(locks_.lifecycleMutationMu);
  if (run_.stopped.load() != 0) return;
  if (auto harness = speech_->currentFillerQualification(); harness && entry.Outcome) {
    harness->terminal(entry.Outcome->CommandID, entry.Outcome->Outcome);
  }
  std::shared_ptr<ActionLogger> sink;
  {
    std::shared_lock lk(locks_.mu);
    sink = components_.logger;
  }
  if (sink) {
    sink->Append(entry);
    return;
  }
  // The record's own encoding, so the UI sees exactly the stored form.
  base::Result<std::string> bytes = ToJson(entry);
  if (!bytes) return;
  core_.emit("ombrel:action-log", nlohmann::json::parse(*bytes));
}

void ResponseStage::recordSuccessfulActionContext(const std::string& phrase,
                                             const std::string& actionID,
                                             const std::string& source,
                                             std::chrono::system_clock::time_point executedAt) {
  const std::string id(base::TrimUnicodeSpace(actionID));
  const std::string src(base::TrimUnicodeSpace(source));
  if (id.empty() || src.empty() || base::ToLowerSimple(src) == "system") return;
  std::unique_lock lk(locks_.mu);
  if (!profile_.bindings.contains(id)) return;
  lastActionContext = PreviousActionContext{id,
                                            std::string(base::TrimUnicodeSpace(phrase)),
                                            src,
                                            executedAt,
                                            profile_.activeProfileID,
                                            profile_.activeBindingSetID};
}

}  // namespace ombrel::engine
