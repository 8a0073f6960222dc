// The system actions the assistant offers to the cloud system endpoint, split into those
// available now and those that are not (with the reason), and the check of the arguments the
// cloud answers "search_settings" with. The catalogue is constant data built once.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ombrel::base {
class JsonWriter;
}

namespace ombrel::systemaction {

struct PromptAction {
  std::string ActionID{};            // "action_id"
  std::string DisplayName{};         // "display_name"
  std::string Description{};         // "description"
  std::string ArgumentsSchema{};     // "arguments_schema": a JSON-schema object, as JSON text
  std::string ConfirmationPolicy{};  // "confirmation_policy"
};

struct UnavailableAction {
  std::string ActionID{};           // "action_id"
  std::string DisplayName{};        // "display_name"
  std::string UnavailableReason{};  // "unavailable_reason"
};

void WriteJson(base::JsonWriter& w, const PromptAction& v);
void WriteJson(base::JsonWriter& w, const UnavailableAction& v);

struct PromptPayload {
  std::vector<PromptAction> Available;
  std::vector<UnavailableAction> Unavailable;
};

// Every catalogue entry in order: unavailable with "active profile required" when it needs an
// active profile and there is none, else with "vision unavailable" when it needs vision and
// vision is not available, else available.
PromptPayload BuildPromptPayload(bool vision_available, bool active_profile_present);

struct SettingsSearchArguments {
  std::string Query;  // trimmed
  std::string Scope;  // "global" or "game"
  bool Valid = false;
};

// Valid only for an object whose keys are "query" (a string of 1 to 200 code points after
// trimming, valid UTF-8) and optionally "scope" (exactly "global" or "game"; "global" when
// absent). Anything else gives an empty, invalid result.
SettingsSearchArguments ParseSettingsSearchArguments(const nlohmann::json& arguments);

}  // namespace ombrel::systemaction
