// One stored correction of a profile: a phrase that was resolved to the wrong action, and the
// action meant. The correction store keeps these in "corrections_<profile>.json"; the resolver
// reads Phrase, InputPolicyID, CorrectAction and ActionType.
#pragma once

#include <string>

#include "base/time/time.h"

namespace ombrel::resolver {

struct CorrectionEntry {
  std::string Phrase{};           // "phrase", as it was heard
  std::string CanonicalPhrase{};  // "canonical_phrase", left out when empty
  std::string WrongAction{};      // "wrong_action"
  std::string CorrectAction{};    // "correct_action"
  std::string ActionType{};       // "action_type" of the correct action
  std::string ProfileID{};        // "profile_id"
  std::string GameID{};           // "game_id", left out when empty
  std::string SpeechLocale{};     // "speech_locale", left out when empty
  std::string InputContextID{};   // "input_context_id", left out when empty
  std::string InputPolicyID{};    // "input_policy_id", left out when empty
  base::Time CreatedAt{};         // "created_at"
  bool Synced = false;            // "synced"
  // "owner_id", left out when empty: the account that made the correction; only that
  // account's session may send it to the gateway.
  std::string OwnerID{};

  friend bool operator==(const CorrectionEntry&, const CorrectionEntry&) = default;
};

}  // namespace ombrel::resolver
