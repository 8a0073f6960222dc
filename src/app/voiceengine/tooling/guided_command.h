// The guided first command: one starter phrase of the profile, known to resolve locally to one
// of its bound actions, or the part of the setup to fix before one can be taught.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ombrel::app {

struct GuidedCommand {
  std::string ID{};
  std::string DisplayPhrase{};
  std::string ActionID{};
  std::string RecoveryTarget{};  // "sign_in", "profiles", "bindings", "generate", "voice"
  bool Eligible = false;
  std::string DismissalKey{};
};
nlohmann::json GuidedCommandJson(const GuidedCommand& g);

// "v2-" and 64 hexadecimal digits, stable for the same user, profile and entry; empty when
// any of them is blank.
std::string guidedCommandDismissalKey(const std::string& profileID, const std::string& entryID,
                                      const std::string& userID);
// The four reasons the UI knows, else "unknown_authority".
std::string guidedCommandArmFailureReason(const std::string& errorText);

}  // namespace ombrel::app
