// One natural command in flight, from its finished transcript to its result, and the hand-offs
// through which command resolution reaches the stages around it: quick react and streaming
// admission (the pipeline's own unless replaced), the response handling that executes a local
// result or dispatches a gateway answer, and the speech around a cloud wait. The pipeline
// installs its own response and speech hand-offs when it is built; tests and tools replace
// them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/concurrency/context.h"
#include "engine/records/action_log_entry.h"
#include "engine/gateway/records/records.h"
#include "engine/pipeline/core/records.h"
#include "engine/records/resolve_result.h"
#include "engine/pipeline/speech/tts_variant_request_context.h"

namespace ombrel::engine {

struct guidedCommandArming;
struct streamingRequest;
struct fillerQualificationLease;
class actionLogResponseTracker;

struct naturalCommandOperation {
  std::string CommandID;         // a random v4 UUID
  std::string chatSubmissionID;  // empty for spoken commands
  gatewayResolveAuthority Authority;
  std::string speechLocale;
  std::string responseLocale;
  std::chrono::system_clock::time_point startedAt{};
  CommandDurations durations;
  bool spoken = false;
  int lookupCapability = 0;  // 1: the gateway's "lookup-v1" applies
  std::shared_ptr<guidedCommandArming> guidedCommand;
  std::mutex guidedMu;
  bool guidedTerminal = false;  // guidedMu
  uint64_t quickReactSpeechStartGeneration = 0;
  uint64_t processingStateRevision = 0;  // the "processing" state it owns; 0 for none
  std::shared_ptr<streamingRequest> streaming;
  // Carries the spoken reply into the action-log entry; set by quick react or execution.
  std::shared_ptr<actionLogResponseTracker> responseTracker;
  std::shared_ptr<fillerQualificationLease> fillerQualification;
};

using naturalCommandRef = std::shared_ptr<naturalCommandOperation>;

struct naturalCommandHandoffs {
  // --- Command stages; unset means the pipeline's own ---
  // Registers a streaming request for the operation; false when the queue of live requests is
  // full. Unset: the pipeline's streaming coordinator admits it.
  std::function<bool(const naturalCommandRef& op)> prepareStreamingOperation;
  // True when quick react took the command. Unset: the pipeline's own quick react decides.
  std::function<bool(const std::string& transcript, const naturalCommandRef& op)>
      tryQuickReactForOperation;

  // --- Response handling ---
  // Replaces the pipeline's own local execution (tests). Unset: the pipeline performs the
  // result under the execution lease.
  std::function<void(const std::string& transcript, const naturalCommandRef& op,
                     const std::vector<gatewayResolveAuthority>& authorities,
                     const ResolveResult& result)>
      executeCommandForOperation;
  // Dispatches a gateway answer by its type; returns the authority as it is after the dispatch.
  // The answer's learned rules come back cleared when the handler refused to learn them.
  // Unset: nothing is dispatched (the slot's finish returns "processing" to "listening").
  std::function<gatewayResolveAuthority(
      gateway::AIResponse& response, const std::string& transcript,
      const naturalCommandRef& op, int64_t networkMs, const ttsVariantRequestContext& speech,
      const gatewayResolveAuthority& authority)>
      handleAIResponseWithTTSContextForOperation;
  // Starts the progress speech of a command waiting for the cloud: a streaming command's own,
  // else a thinking filler spoken only while stillCurrent says so; the returned function stops
  // it. Unset: none.
  std::function<std::function<void()>(const base::Context& ctx, const naturalCommandRef& op,
                                      const std::string& commandID,
                                      std::function<bool()> stillCurrent)>
      startThinkingProgress;
  // Queues the speech-variant enrichment of an answer's seed. Unset: none is queued.
  std::function<void(const gateway::AIResponse& response, const ttsVariantRequestContext& speech,
                     const gatewayResolveAuthority& authority)>
      queueTTSVariantEnrichment;
};

}  // namespace ombrel::engine

namespace ombrel::engine {

// True when the command may only use manual commands: nobody is signed in.
bool naturalCommandAuthorityRequiresManualOnly(const gatewayResolveAuthority& a);
// Whether a local result fits the command's speech and response languages.
bool localResultExecutableForLocales(const std::string& speechLocale,
                                     const std::string& responseLocale, const ResolveResult& r);
// The previous action may be offered: at most 30 s old, same profile and binding set.
bool previousActionContextEligible(const std::string& profileID, const std::string& bindingSetID,
                                   std::chrono::system_clock::time_point now,
                                   const PreviousActionContext& previous);
// Learned-phrase results must name an action of an executable type.
bool localResultAllowedBySourceContract(const ResolveResult& r);
bool localNaturalCacheActionTypeAllowed(const std::string& actionType);
// "manual", "manual_fuzzy", "sequence" or "correction" (trimmed, lower-cased).
bool isProfileOnlyResultSource(const std::string& source);

}  // namespace ombrel::engine
