#include "app/gamelibrary/layered_actions.h"

#include <algorithm>
#include <set>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "bindings/definitions/definition_yaml_reader.h"
#include "bindings/definitions/definition_yaml_writer.h"
#include "gamepack/pack.h"

namespace ombrel::app {
namespace {

using bindings::ActionDefaultMap;
using bindings::DefaultActionDef;

constexpr std::string_view kOverrideFields[] = {
    "type",        "actions",  "inter_action_delay_ms", "translations", "description",
    "category",    "successiveCalls", "default_key"};

bool overrideField(std::string_view name) {
  return std::find(std::begin(kOverrideFields), std::end(kOverrideFields), name) !=
         std::end(kOverrideFields);
}

base::Result<ActionDefaultMap> readLayerDocument(const GameDefinitionLayer& layer) {
  bool only = false;
  ActionDefaultMap doc = TRY(bindings::decodeDefinitionYAML(layer.Content, &only));
  if (!only) return base::Failf("expected one action document");
  return doc;
}

// Copies one field: listed fields always, other fields only in an overlay and when not empty.
template <typename T, typename Empty>
void mergeField(T& into, const T& from, std::string_view name, const std::set<std::string_view>& set,
                Empty&& empty) {
  if (set.contains(name) || (set.empty() && !empty(from))) into = from;
}

}  // namespace

base::Error validateAuthoringLayer(const GameDefinitionLayer& layer) {
  const ActionDefaultMap doc = TRY(readLayerDocument(layer));
  if (doc.SchemaVersion != 1) return base::Error::New("unsupported action schema version");
  std::set<std::string_view> ids;
  for (const DefaultActionDef& a : doc.Actions) {
    if (base::TrimUnicodeSpace(a.ID).empty() || !ids.insert(a.ID).second)
      return base::Error::New("invalid or duplicate action override ID");
  }
  for (const auto& [id, fields] : layer.ActionOverrides) {
    if (!ids.contains(id))
      return base::Error::Format("override for missing action {}", base::Quote(id));
    for (const std::string& f : fields) {
      if (!overrideField(f))
        return base::Error::Format("invalid action override field {}", base::Quote(f));
    }
  }
  return {};
}

base::Result<std::string> mergeAuthoringContents(std::string_view game_id,
                                                 const std::vector<GameDefinitionLayer>& layers) {
  std::map<std::string, DefaultActionDef> merged;
  for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
    if (!layer->Enabled) continue;
    TRY(validateAuthoringLayer(*layer));
    const ActionDefaultMap doc = TRY(readLayerDocument(*layer));
    if (!doc.Game.empty() && doc.Game != game_id)
      return base::Failf("action document targets {}, expected {}", base::Quote(doc.Game),
                         base::Quote(game_id));
    for (const DefaultActionDef& a : doc.Actions) {
      DefaultActionDef& m = merged[a.ID];
      m.ID = a.ID;
      std::set<std::string_view> set;
      if (auto it = layer->ActionOverrides.find(a.ID); it != layer->ActionOverrides.end())
        set.insert(it->second.begin(), it->second.end());
      auto text = [](const std::string& s) { return s.empty(); };
      auto absent = [](const auto& o) { return !o.has_value(); };
      auto none = [](const auto& c) { return c.empty(); };
      mergeField(m.Type, a.Type, "type", set, text);
      mergeField(m.Actions, a.Actions, "actions", set, none);
      mergeField(m.InterActionDelayMs, a.InterActionDelayMs, "inter_action_delay_ms", set, absent);
      mergeField(m.Translations, a.Translations, "translations", set, none);
      mergeField(m.Description, a.Description, "description", set, text);
      mergeField(m.Category, a.Category, "category", set, text);
      mergeField(m.SuccessiveCalls, a.SuccessiveCalls, "successiveCalls", set, text);
      mergeField(m.DefaultKey, a.DefaultKey, "default_key", set, absent);
      // A key-bound action from above replaces a composite below, and the other way round;
      // an override list never does this.
      if (set.empty()) {
        if (a.DefaultKey) {
          m.Type.clear();
          m.Actions.clear();
          m.InterActionDelayMs.reset();
        }
        if (a.Type == "composite") m.DefaultKey.reset();
      }
    }
  }
  ActionDefaultMap result{1, std::string(game_id), "", {}};
  for (auto& [id, action] : merged) result.Actions.push_back(std::move(action));  // byte order
  std::string yaml = TRY(bindings::encodeDefinitionYAML(result));
  auto [doc, err] = gamepack::ParseRuntimeDefinition(yaml);
  TRY(std::move(err));
  return yaml;
}

}  // namespace ombrel::app
