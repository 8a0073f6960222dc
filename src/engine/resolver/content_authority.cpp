#include "engine/resolver/content_authority.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"

namespace ombrel::resolver {
namespace {

// Decoded JSON numbers are floating point, whatever their text.
void NumbersToFloat(nlohmann::json& v) {
  if (v.is_number_integer()) {
    v = v.get<double>();
  } else if (v.is_structured()) {
    for (auto& item : v) NumbersToFloat(item);
  }
}

}  // namespace

std::optional<gateway::JsonValueMap> cloneContentBindings(
    const std::optional<gateway::JsonValueMap>& bindings) {
  if (!bindings) return std::nullopt;
  gateway::JsonValueMap copy;
  for (const auto& [action, value] : *bindings) {
    nlohmann::json decoded = base::ParseJson(value);
    if (decoded.is_discarded()) throw std::logic_error("invalid resolver binding snapshot");
    NumbersToFloat(decoded);
    auto encoded = base::EncodeJson(decoded);
    if (!encoded) throw std::logic_error("invalid resolver binding snapshot");
    copy.emplace(action, std::move(*encoded));
  }
  return copy;
}

std::optional<gateway::ResolvePolicyRequest> correctionContentContext(
    const ContextHashInput& hash_input, std::string_view loaded_profile_id,
    std::string_view loaded_input_policy_id, std::string_view profile_id,
    std::string_view input_policy_id) {
  if (profile_id != loaded_profile_id || input_policy_id != loaded_input_policy_id) {
    return std::nullopt;
  }
  gateway::ResolvePolicyRequest request;
  request.GameID = hash_input.GameID;
  request.GameContent = gateway::CloneContent(hash_input.GameContent);
  // No bindings and empty bindings are both left out of the request.
  if (auto bindings = cloneContentBindings(hash_input.ContentBindings)) {
    request.Bindings = std::move(*bindings);
  }
  return request;
}

}  // namespace ombrel::resolver
