#include "bindings/parsers/json_parser.h"

#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"
#include "base/text/unicode.h"
#include "bindings/definitions/action_definition.h"
#include "bindings/parsers/capped_file.h"

namespace ombrel::bindings {
namespace {

// An object binding; none when a member has the wrong kind (the entry is then skipped).
std::optional<BindingDef> ObjectBinding(const nlohmann::json& v) {
  BindingDef def;
  auto text = [&](const char* key, std::string& out) {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  std::string type, policy;
  if (!text("key", def.Key) || !text("type", type) || !text("successiveCalls", policy)) {
    return std::nullopt;
  }
  if (auto it = v.find("modifiers"); it != v.end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    for (const nlohmann::json& m : *it) {
      if (m.is_null()) {
        def.Modifiers.emplace_back();
      } else if (m.is_string()) {
        def.Modifiers.push_back(m.get<std::string>());
      } else {
        return std::nullopt;
      }
    }
  }
  def.Key = base::ToUpperSimple(def.Key);
  def.Type = type.empty() ? "keyboard" : type;
  def.SuccessiveCalls = NormaliseSuccessiveCalls(policy);
  return def;
}

}  // namespace

base::Result<BindingMap> parseJSONBindings(std::string_view text) {
  if (static_cast<int64_t>(text.size()) > kMaxDefinitionBytes) {
    return base::Failf("file too large ({} bytes > {} max)", text.size(), kMaxDefinitionBytes);
  }
  if (base::Error err = base::CheckJsonNesting(text)) return base::Fail(base::Wrap(err, "invalid JSON"));
  nlohmann::json doc = base::ParseJson(text);
  if (doc.is_discarded()) return base::Failf("invalid JSON: the text is not valid JSON");
  if (!doc.is_object()) return base::Failf("invalid JSON: want an object of categories");
  BindingMap out;
  for (const auto& [category, actions] : doc.items()) {
    if (actions.is_null()) continue;
    if (!actions.is_object()) {
      return base::Failf("invalid JSON: category {} is not an object of actions", category);
    }
    for (const auto& [action, value] : actions.items()) {
      std::optional<BindingDef> def;
      if (value.is_string()) {
        def = BindingDef{.Type = "keyboard", .Key = base::ToUpperSimple(value.get<std::string>()),
                         .SuccessiveCalls = "conditional"};
      } else if (value.is_object() || value.is_null()) {
        def = ObjectBinding(value);
      }
      if (!def) continue;
      def->Category = category.empty() ? "uncategorized" : category;
      out[action] = std::move(*def);
    }
  }
  if (static_cast<int64_t>(out.size()) > kMaxDefinitionActions) {
    return base::Failf("too many actions ({} > {} max)", out.size(), kMaxDefinitionActions);
  }
  return out;
}

base::Result<BindingMap> jsonParser::Parse(const std::string& path) {
  return parseJSONBindings(TRY(readSizeLimitedFile(path, kMaxDefinitionBytes)));
}

}  // namespace ombrel::bindings
