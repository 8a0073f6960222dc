// Events of command resolution sent to the UI.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/gateway/records/records.h"
#include "base/errors/error.h"
#include "engine/json/json_fwd.h"

namespace ombrel::engine {

struct GuidedCommandEvent {
  std::string Stage{};           // "stage"
  std::string RecoveryReason{};  // "recoveryReason", omitted when empty
};

struct NaturalCommandSignInRequiredEvent {
  std::string Reason{};  // "reason"
  std::string Source{};  // "source"
};

struct QuickReactEvent {
  std::string Status{};  // "status"
  std::string Phrase{};  // "phrase"
  std::string Action{};  // "action", omitted when empty
};

struct StreamingQuestion {
  std::string RequestID{};                              // "request_id"
  std::string ClarificationID{};                        // "clarification_id"
  std::string Question{};                               // "question"
  std::vector<gateway::ClarificationChoice> Choices{};  // "choices", omitted when empty
  std::string ExpiresAt{};                              // "expires_at"
  int64_t Round = 0;                                  // "round"
  std::string ProfileID{};                              // "profile_id"
  uint64_t Ordinal = 0;                               // "ordinal"
  std::string Status{};                                 // "status"
};

void WriteJson(base::JsonWriter& w, const GuidedCommandEvent& v);
void WriteJson(base::JsonWriter& w, const NaturalCommandSignInRequiredEvent& v);
void WriteJson(base::JsonWriter& w, const QuickReactEvent& v);

}  // namespace ombrel::engine
