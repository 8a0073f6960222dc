#include "engine/systemaction/system_action_catalogue.h"

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/formats/json_encoder.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"

namespace ombrel::systemaction {
namespace {

using nlohmann::json;

constexpr size_t kMaxSettingsQueryCodePoints = 200;

struct CatalogueEntry {
  PromptAction action;
  bool needs_active_profile = false;
  bool needs_vision = false;
};

// A JSON-schema object; as a map its members go out in byte order.
std::string Schema(json properties = nullptr, json required = nullptr) {
  json schema = {{"type", "object"}, {"additionalProperties", false}};
  if (!properties.is_null()) schema["properties"] = std::move(properties);
  if (!required.is_null()) schema["required"] = std::move(required);
  return base::EncodeJson(schema).value();
}

json StringProperty(std::string_view description) {
  return {{"type", "string"}, {"description", description}};
}

std::vector<CatalogueEntry> BuildCatalogue() {
  const std::string empty = Schema();
  json search_properties = {
      {"query",
       {{"type", "string"},
        {"minLength", 1},
        {"maxLength", 200},
        {"description", "Concise setting search query, not an instruction to change settings."}}},
      {"scope",
       {{"type", "string"},
        {"enum", {"global", "game"}},
        {"description", "Defaults to global. Game requires an active profile and game."}}},
  };
  auto entry = [](std::string id, std::string name, std::string description, std::string schema,
                  bool needs_profile = false, bool needs_vision = false) {
    return CatalogueEntry{
        {std::move(id), std::move(name), std::move(description), std::move(schema), "immediate"},
        needs_profile,
        needs_vision};
  };
  return {
      entry("open_settings", "Open Settings", "Open the Ombrel settings screen.", empty),
      entry("search_settings", "Search Settings",
            "Find Ombrel settings without changing them. Global searches app settings; game "
            "searches the active game's setup and shared game settings.",
            Schema(std::move(search_properties), {"query"})),
      entry("show_app", "Show App", "Bring the Ombrel window to the front.", empty),
      entry("hide_app", "Hide App", "Minimize Ombrel to the system tray.", empty),
      entry("pause", "Pause Listening", "Pause command processing.", empty),
      entry("start_listening", "Start Listening", "Resume command processing.", empty),
      entry("stop_listening", "Stop Listening", "Stop listening until Ombrel is started again.",
            empty),
      entry("create_profile", "Create Profile", "Open guided Ombrel profile creation.", empty),
      entry("describe_system_actions", "Describe System Actions",
            "Answer questions about what Ombrel System Chat and Ombrel capabilities can do right "
            "now.",
            Schema({{"topic", StringProperty("Capability topic to describe, such as overview, "
                                             "profiles, watchers, vision, focus_capture or "
                                             "settings.")}})),
      entry("switch_profile", "Switch Profile", "Switch to another Ombrel profile.",
            Schema({{"profile_name", StringProperty("Target profile name.")}}, {"profile_name"})),
      entry("switch_binding_set", "Switch Binding Set",
            "Switch the active binding set for the current profile.",
            Schema({{"binding_set_name", StringProperty("Target binding set name.")}},
                   {"binding_set_name"}),
            /*needs_profile=*/true),
      entry("create_watcher", "Create Watcher",
            "Draft a passive screen watcher for a described region.",
            Schema({{"description", StringProperty("Watcher goal described by the user.")}},
                   {"description"}),
            /*needs_profile=*/true, /*needs_vision=*/true),
  };
}

const std::vector<CatalogueEntry>& Catalogue() {
  static const std::vector<CatalogueEntry> catalogue = BuildCatalogue();
  return catalogue;
}

}  // namespace

void WriteJson(base::JsonWriter& w, const PromptAction& v) {
  w.BeginObject()
      .StringField("action_id", v.ActionID)
      .StringField("display_name", v.DisplayName)
      .StringField("description", v.Description)
      .RawField("arguments_schema", v.ArgumentsSchema)
      .StringField("confirmation_policy", v.ConfirmationPolicy)
      .EndObject();
}

void WriteJson(base::JsonWriter& w, const UnavailableAction& v) {
  w.BeginObject()
      .StringField("action_id", v.ActionID)
      .StringField("display_name", v.DisplayName)
      .StringField("unavailable_reason", v.UnavailableReason)
      .EndObject();
}

PromptPayload BuildPromptPayload(bool vision_available, bool active_profile_present) {
  PromptPayload payload;
  for (const CatalogueEntry& entry : Catalogue()) {
    const PromptAction& a = entry.action;
    if (entry.needs_active_profile && !active_profile_present) {
      payload.Unavailable.push_back({a.ActionID, a.DisplayName, "active profile required"});
    } else if (entry.needs_vision && !vision_available) {
      payload.Unavailable.push_back({a.ActionID, a.DisplayName, "vision unavailable"});
    } else {
      payload.Available.push_back(a);
    }
  }
  return payload;
}

SettingsSearchArguments ParseSettingsSearchArguments(const json& arguments) {
  if (!arguments.is_object()) return {};
  for (const auto& [key, value] : arguments.items()) {
    if (key != "query" && key != "scope") return {};
  }
  auto query = arguments.find("query");
  if (query == arguments.end() || !query->is_string()) return {};
  const std::string& raw = query->get_ref<const std::string&>();
  const std::string_view trimmed = base::TrimUnicodeSpace(raw);
  if (trimmed.empty() || !base::IsValidUtf8(trimmed) ||
      base::CodePointCount(trimmed) > kMaxSettingsQueryCodePoints) {
    return {};
  }
  std::string scope = "global";
  if (auto s = arguments.find("scope"); s != arguments.end()) {
    if (!s->is_string()) return {};
    scope = s->get<std::string>();
    if (scope != "global" && scope != "game") return {};
  }
  return {std::string(trimmed), std::move(scope), true};
}

}  // namespace ombrel::systemaction
