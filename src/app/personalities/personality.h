// A response style of the assistant: the prompt that goes with gateway requests. Nine are
// built in; signed-in users write their own, each owned by one account.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/errors/error.h"
#include "base/formats/json_encoder.h"

namespace ombrel::app {

struct Personality {
  std::string ID{};         // a built-in ID, or a random version-4 UUID
  std::string AccountID{};  // the owner's user ID; empty for built-ins
  std::string Name{};
  std::string Prompt{};
  std::string Tone{};
  bool BuiltIn = false;
  friend bool operator==(const Personality&, const Personality&) = default;
};

// {"id", "accountId" (left out when empty), "name", "prompt", "tone", "builtIn"}.
void WriteJson(base::JsonWriter& w, const Personality& p);
base::Error ReadJson(const nlohmann::json& j, Personality& out);

// The nine built-ins, in the order they are listed.
const std::vector<Personality>& BuiltInPersonalities();
bool IsBuiltInPersonalityID(std::string_view id);

}  // namespace ombrel::app
