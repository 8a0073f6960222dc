// What the local resolver answers, and the context the pipeline hands it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/records/composite_definition.h"
#include "base/errors/error.h"
#include "engine/json/json_fwd.h"

namespace ombrel::base {
template <typename T>
class Channel;
}

namespace ombrel::engine {

// Token of the private cache entry a result was chosen from; opaque to everyone but the
// resolver, which gets it back once the command succeeded.
struct PrivateCacheSelection {
  uint64_t Sequence = 0;
};

// A reply text that arrives after the result (one text, then the queue is closed).
using DeferredTextQueue = base::Channel<std::string>;

struct ResolveResult {
  bool Matched = false;                          // "matched"
  // The action ID; for literal manual commands the literal input itself.
  std::string Action{};                            // "action"
  std::string ActionType{};                        // "actionType"
  std::optional<CompositeDefinition> Composite{};  // "composite", omitted when absent
  std::string InputKind{};                         // not serialised; "literal" for literal input
  std::string Source{};                            // "source"
  std::string CacheSource{};                       // "cacheSource", omitted when empty
  std::string CachePhrase{};                       // "cachePhrase", omitted when empty
  std::string CacheEntryID{};                      // "cacheEntryId", omitted when empty
  std::string MatchedPhrase{};                     // "matchedPhrase", omitted when empty
  bool ManualMatchAmbiguous = false;             // "manualMatchAmbiguous", omitted when false
  std::string TTSText{};                           // "ttsText"
  std::string GenericTTSText{};                    // "genericTtsText", omitted when empty
  std::string SpeechLocale{};                      // "speechLocale", omitted when empty
  std::string ResponseLocale{};                    // "responseLocale", omitted when empty
  std::string InputPolicyID{};                     // "inputPolicyId", omitted when empty
  std::string OutputPolicyID{};                    // "outputPolicyId", omitted when empty
  std::string ProducerPolicyID{};                  // "producerPolicyId", omitted when empty
  std::shared_ptr<DeferredTextQueue> DeferredTTSText{};                // not serialised
  std::optional<engine::PrivateCacheSelection> PrivateCacheSelection{};  // not serialised
  std::string StarterMatcherKind{};                // not serialised
  double Confidence = 0;                         // "confidence"
  int64_t DurationMs = 0;                        // "durationMs", omitted when 0
};

// The last executed action, offered to the resolver for 30 s after it ran.
struct PreviousActionContext {
  std::string ActionID{};
  std::string Phrase{};
  std::string Source{};
  std::chrono::system_clock::time_point ExecutedAt{};
  std::string ProfileID{};
  std::string BindingSetID{};
};

struct ResolveContext {
  std::optional<engine::PreviousActionContext> PreviousAction{};
  // Action ID to "allow", "avoid" or "conditional".
  std::map<std::string, std::string> SuccessiveCalls{};
};

void WriteJson(base::JsonWriter& w, const ResolveResult& v);

}  // namespace ombrel::engine
