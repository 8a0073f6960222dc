// One action of a profile's scoped effective action list (EffectiveAction), with the fields the
// resolver reads; it stands in for the key-binding package's record until that package lands.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/binding_def.h"
#include "engine/json_fwd.h"

namespace ombrel::resolver {

using engine::BindingDef;

struct EffectiveAction {
  std::string ID{};
  std::map<std::string, std::string> Translations{};  // locale to text
  std::string Description{};
  std::string Category{};
  std::string SuccessiveCalls{};
  std::optional<BindingDef> Binding{};  // the winning binding; none when unbound
  std::string BindingSetID{};
};

// "allow", "avoid" or "conditional" (trimmed, lower-cased); anything else is "conditional".
std::string NormaliseSuccessiveCalls(std::string_view policy);

}  // namespace ombrel::resolver
