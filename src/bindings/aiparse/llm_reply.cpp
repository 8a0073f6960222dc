#include "bindings/aiparse/llm_reply.h"

#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"

namespace ombrel::bindings {
namespace {

constexpr size_t kMaxFailureBody = 4096;

// A text member: absent or null gives empty, another type is an error.
base::Error ReadText(const nlohmann::json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return base::Error::Format("{}: expected a string", key);
  out = it->get<std::string>();
  return {};
}

base::Result<BindingDef> ReadBinding(const std::string& id, const nlohmann::json& value) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const nlohmann::json& j = value.is_null() ? kEmpty : value;
  if (!j.is_object()) return base::Failf("binding {}: expected an object", id);
  std::string type, key, category, successive;
  for (auto [name, out] : {std::pair{"type", &type}, std::pair{"key", &key},
                           std::pair{"category", &category},
                           std::pair{"successiveCalls", &successive}}) {
    if (base::Error e = ReadText(j, name, *out)) return base::Fail(base::Wrapf(e, "binding {}", id));
  }
  std::vector<std::string> modifiers;
  if (auto m = j.find("modifiers"); m != j.end() && !m->is_null()) {
    if (!m->is_array()) return base::Failf("binding {}: modifiers: expected an array", id);
    for (const nlohmann::json& v : *m) {
      if (!v.is_string()) return base::Failf("binding {}: modifiers: expected strings", id);
      modifiers.push_back(v.get<std::string>());
    }
  }
  return BindingDef{.Type = type.empty() ? "keyboard" : type,
                    .Key = std::move(key),
                    .Modifiers = std::move(modifiers),
                    .Category = category.empty() ? "uncategorized" : category,
                    .SuccessiveCalls = NormaliseSuccessiveCalls(successive)};
}

}  // namespace

base::Result<BindingMap> decodeLLMParseResponse(std::string_view body) {
  nlohmann::json doc = base::ParseJson(body);
  if (doc.is_discarded()) return base::Failf("invalid JSON");
  BindingMap out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return base::Failf("expected an object");
  auto bindings = doc.find("bindings");
  if (bindings == doc.end() || bindings->is_null()) return out;
  if (!bindings->is_object()) return base::Failf("bindings: expected an object");
  for (const auto& [id, value] : bindings->items()) {
    out[id] = TRY(ReadBinding(id, value));
  }
  return out;
}

std::string readLLMParseFailureReason(std::string_view body) {
  if (body.size() > kMaxFailureBody) return {};
  nlohmann::json doc = base::ParseJson(body);
  if (doc.is_discarded() || !doc.is_object()) return {};
  std::string error, reason;
  if (ReadText(doc, "error", error) || ReadText(doc, "reason", reason)) return {};
  if (error != "parse_failed") return {};
  return reason;
}

base::Error llmGatewayError(int status, std::string_view body) {
  if (status == 422) {
    const std::string reason = readLLMParseFailureReason(body);
    const char* text = nullptr;
    if (reason == "no_valid_bindings") text = "AI parsing found no valid bindings in this file.";
    if (reason == "unrepairable_model_json") text = "AI parsing returned an unreadable result.";
    if (text) return base::Error::Format("llm gateway error: status {} ({}): {}", status, reason, text);
  }
  return base::Error::Format("llm gateway error: status {}", status);
}

}  // namespace ombrel::bindings
