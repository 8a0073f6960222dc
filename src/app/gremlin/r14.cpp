// Remapping profiles of version 14 and later: inputs, an action library and a device list are
// separate; an input reaches its map-to-vjoy action through its root action.
#include <algorithm>
#include <set>

#include "app/gremlin/remap.h"
#include "app/gremlin/text.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/crypto/uuid.h"
#include "engine/jgparser/gremlin_text.h"

namespace ombrel::app {
namespace {

using gremlin::EqualFold;
using ActionIndex = std::map<std::string, xmlTreeElement*>;

std::string normaliseGremlinDeviceID(std::string_view id) { return base::ToLowerASCII(base::TrimmedUnicode(id)); }

bool IsVJoyName(std::string_view name) { return base::ToLowerASCII(name).find("vjoy") != std::string::npos; }

std::vector<xmlTreeElement*> r14VJoyDevices(const xmlTreeElement& root) {
  std::vector<xmlTreeElement*> out;
  const xmlTreeElement* devices = root.firstChild("devices");
  if (!devices) return out;
  for (xmlTreeElement* d : devices->children("device")) {
    if (IsVJoyName(d->firstChildText("device-name"))) out.push_back(d);
  }
  return out;
}

std::vector<int64_t> r14SettingsVJoyInputIDs(const xmlTreeElement& root) {
  std::vector<int64_t> out;
  const xmlTreeElement* settings = root.firstChild("settings");
  if (!settings) return out;
  for (const xmlTreeElement* id : settings->children("vjoy-input-id")) {
    std::optional<int64_t> v = jgparser::ParseInt(base::TrimmedUnicode(id->text()));
    if (v && *v > 0) out.push_back(*v);
  }
  return out;
}

xmlTreeElement* r14FindDevice(const xmlTreeElement& root, std::string_view guid) {
  const xmlTreeElement* devices = root.firstChild("devices");
  if (!devices) return nullptr;
  for (xmlTreeElement* d : devices->children("device")) {
    if (EqualFold(base::TrimmedUnicode(d->firstChildText("device-id")), base::TrimmedUnicode(guid))) return d;
  }
  return nullptr;
}

void ensureR14VJoyDevice(xmlTreeElement& root, std::string_view guid) {
  if (base::TrimmedUnicode(guid).empty() || r14FindDevice(root, guid)) return;
  xmlTreeElement* devices = root.ensureChild("devices");
  xmlTreeElement* device = devices->addChild(xmlElem("device"));
  device->addChild(xmlTextElem("device-id", base::ToLowerASCII(guid)));
  device->addChild(xmlTextElem("device-name", "vJoy Device"));
}

base::Result<std::map<int64_t, std::string>> r14SourceVJoyDeviceIDs(
    xmlTreeElement& root, const std::vector<gremlinRemapPair>& pairs,
    const gremlinRuntimeVJoyIDs* runtime_ids) {
  const std::vector<xmlTreeElement*> vjoy_devices = r14VJoyDevices(root);
  const std::vector<int64_t> settings_ids = r14SettingsVJoyInputIDs(root);
  std::map<int64_t, std::string> out;
  for (const gremlinRemapPair& pair : pairs) {
    const int64_t s = pair.SourceVJoyID;
    if (runtime_ids) {
      auto it = runtime_ids->find(s);
      if (it != runtime_ids->end() && !base::TrimmedUnicode(it->second).empty()) {
        std::string guid = base::ToLowerASCII(base::TrimmedUnicode(it->second));
        ensureR14VJoyDevice(root, guid);
        out[s] = guid;
        continue;
      }
    }
    if (vjoy_devices.empty()) return base::Failf("R14 profile does not list any vJoy input devices");
    std::optional<size_t> index;
    if (!settings_ids.empty() && settings_ids.size() == vjoy_devices.size()) {
      for (size_t i = 0; i < settings_ids.size(); ++i) {
        if (settings_ids[i] == s) index = i;  // the last entry when listed twice
      }
    }
    if (!index && s >= 1 && static_cast<size_t>(s) <= vjoy_devices.size()) {
      index = static_cast<size_t>(s - 1);
    }
    if (!index) {
      return base::Failf("R14 profile does not contain a vJoy input device for vJoy {}", s);
    }
    std::string id = base::TrimmedUnicode(vjoy_devices[*index]->firstChildText("device-id"));
    if (id.empty()) return base::Failf("R14 vJoy input device for vJoy {} is missing a device-id", s);
    out[s] = id;
  }
  return out;
}

ActionIndex r14ActionsByID(const xmlTreeElement& library) {
  ActionIndex out;
  for (xmlTreeElement* a : library.children("action")) {
    std::string id = base::TrimmedUnicode(a->attr("id"));
    if (!id.empty()) out[id] = a;
  }
  return out;
}

std::set<std::string> r14VJoyDeviceIDSet(const xmlTreeElement& root) {
  std::set<std::string> out;
  for (const xmlTreeElement* d : r14VJoyDevices(root)) {
    std::string id = normaliseGremlinDeviceID(d->firstChildText("device-id"));
    if (!id.empty()) out.insert(id);
  }
  return out;
}

xmlTreeElement* r14InputMapAction(const xmlTreeElement& input, const ActionIndex& actions) {
  const xmlTreeElement* config = input.firstChild("action-configuration");
  if (!config) return nullptr;
  auto root_it = actions.find(base::TrimmedUnicode(config->firstChildText("root-action")));
  if (root_it == actions.end()) return nullptr;
  const xmlTreeElement* list = root_it->second->firstChild("actions");
  if (!list) return nullptr;
  for (const xmlTreeElement* id : list->children("action-id")) {
    auto it = actions.find(base::TrimmedUnicode(id->text()));
    if (it != actions.end() && it->second->attr("type") == "map-to-vjoy") return it->second;
  }
  return nullptr;
}

std::map<std::string, std::string> r14ActionProperties(const xmlTreeElement& action) {
  std::map<std::string, std::string> out;
  for (const xmlTreeElement* p : action.children("property")) {
    std::string name = base::TrimmedUnicode(p->firstChildText("name"));
    if (!name.empty()) out[name] = base::TrimmedUnicode(p->firstChildText("value"));
  }
  return out;
}

bool r14IsStaleVJoySourceInput(const xmlTreeElement& input, const ActionIndex& actions,
                               const std::set<std::string>& vjoy_ids,
                               const std::set<std::string>& source_ids,
                               const std::set<int64_t>& targets) {
  std::string id = normaliseGremlinDeviceID(input.firstChildText("device-id"));
  if (id.empty() || !vjoy_ids.contains(id) || source_ids.contains(id)) return false;
  const xmlTreeElement* map = r14InputMapAction(input, actions);
  if (!map) return false;
  std::optional<int64_t> device = jgparser::ParseInt(r14ActionProperties(*map)["vjoy-device-id"]);
  return device && targets.contains(*device);
}

void r14RemoveStaleVJoySourceInputs(xmlTreeElement& inputs, const ActionIndex& actions,
                                    const std::set<std::string>& vjoy_ids,
                                    const std::set<std::string>& source_ids,
                                    const std::set<int64_t>& targets) {
  std::erase_if(inputs.Children, [&](const xmlTreeNode& n) {
    return n.Element && n.Element->Name.Local == "input" &&
           r14IsStaleVJoySourceInput(*n.Element, actions, vjoy_ids, source_ids, targets);
  });
}

std::map<gremlinTargetKey, gremlinTargetInput> collectR14TargetInputs(
    const xmlTreeElement& inputs, const ActionIndex& actions,
    const std::set<std::string>& vjoy_ids, int64_t target) {
  std::map<gremlinTargetKey, gremlinTargetInput> out;
  for (const xmlTreeElement* input : inputs.children("input")) {
    if (vjoy_ids.contains(normaliseGremlinDeviceID(input->firstChildText("device-id")))) continue;
    const xmlTreeElement* map = r14InputMapAction(*input, actions);
    if (!map) continue;
    std::map<std::string, std::string> props = r14ActionProperties(*map);
    if (props["vjoy-device-id"] != std::to_string(target)) continue;
    std::string type = props["vjoy-input-type"];
    if (type.empty()) type = base::TrimmedUnicode(input->firstChildText("input-type"));
    std::optional<int64_t> number = jgparser::ParseInt(props["vjoy-input-id"]);
    if (!number || *number < 1) {
      number = jgparser::ParseInt(base::TrimmedUnicode(input->firstChildText("input-id"))).value_or(0);
    }
    if (type.empty() || *number <= 0) continue;
    out.try_emplace(gremlinTargetKey{type, *number}, gremlinTargetInput{type, *number, map});
  }
  return out;
}

xmlTreeElement* r14FindInput(const xmlTreeElement& inputs, std::string_view device_id,
                             std::string_view type, int64_t number) {
  for (xmlTreeElement* input : inputs.children("input")) {
    if (EqualFold(base::TrimmedUnicode(input->firstChildText("device-id")), base::TrimmedUnicode(device_id)) &&
        base::TrimmedUnicode(input->firstChildText("input-type")) == type &&
        base::TrimmedUnicode(input->firstChildText("input-id")) == std::to_string(number))
      return input;
  }
  return nullptr;
}

std::unique_ptr<xmlTreeElement> r14PropertyElement(std::string type, std::string name,
                                                   std::string value) {
  auto p = xmlElem("property", {{"type", std::move(type)}});
  p->addChild(xmlTextElem("name", std::move(name)));
  p->addChild(xmlTextElem("value", std::move(value)));
  return p;
}

void r14SetProperty(xmlTreeElement& action, std::string type, std::string name,
                    std::string value) {
  for (xmlTreeElement* p : action.children("property")) {
    if (base::TrimmedUnicode(p->firstChildText("name")) != name) continue;
    p->setAttr("type", std::move(type));
    p->ensureChild("value")->setText(std::move(value));
    return;
  }
  action.addChild(r14PropertyElement(std::move(type), std::move(name), std::move(value)));
}

void r14ApplyMapToVJoyProperties(xmlTreeElement& action, int64_t target, const std::string& type,
                                 int64_t number, bool with_template) {
  r14SetProperty(action, "int", "vjoy-device-id", std::to_string(target));
  r14SetProperty(action, "int", "vjoy-input-id", std::to_string(number));
  r14SetProperty(action, "input_type", "vjoy-input-type", type);
  if (type == "axis") {
    r14SetProperty(action, "axis_mode", "axis-mode", "absolute");
    r14SetProperty(action, "float", "axis-scaling", "1.0");
  }
  if (!with_template) {
    r14SetProperty(action, "string", "action-label", "Map to vJoy");
    r14SetProperty(action, "activation-mode", "activation-mode", "both");
  }
}

bool r14UpdateExistingInputAction(const xmlTreeElement& input, const ActionIndex& actions,
                                  int64_t target, const std::string& type, int64_t number) {
  xmlTreeElement* map = r14InputMapAction(input, actions);
  if (!map) return false;
  r14ApplyMapToVJoyProperties(*map, target, type, number, /*with_template=*/true);
  return true;
}

void r14SetInputRootAction(xmlTreeElement& input, const std::string& root_id) {
  input.ensureChild("action-configuration")->ensureChild("root-action")->setText(root_id);
}

std::unique_ptr<xmlTreeElement> r14InputElement(const std::string& device_id,
                                                const std::string& type, int64_t number,
                                                const std::string& root_id) {
  auto input = xmlElem("input");
  input->addChild(xmlTextElem("device-id", device_id));
  input->addChild(xmlTextElem("input-type", type));
  input->addChild(xmlTextElem("mode", "Default"));
  input->addChild(xmlTextElem("input-id", std::to_string(number)));
  xmlTreeElement* config = input->addChild(xmlElem("action-configuration"));
  config->addChild(xmlTextElem("root-action", root_id));
  config->addChild(xmlTextElem("behavior", type));
  return input;
}

std::unique_ptr<xmlTreeElement> r14RootActionElement(const std::string& id,
                                                     const std::string& map_id) {
  auto action = xmlElem("action", {{"id", id}, {"type", "root"}});
  action->addChild(xmlElem("actions"))->addChild(xmlTextElem("action-id", map_id));
  action->addChild(r14PropertyElement("string", "action-label", "Root"));
  action->addChild(r14PropertyElement("activation-mode", "activation-mode", "disallowed"));
  return action;
}

std::unique_ptr<xmlTreeElement> r14MapToVJoyActionElement(const std::string& id, int64_t target,
                                                          const std::string& type,
                                                          int64_t number,
                                                          const xmlTreeElement* templ) {
  std::unique_ptr<xmlTreeElement> action;
  if (templ) {
    action = templ->clone();
    action->setAttr("id", id);
    action->setAttr("type", "map-to-vjoy");
  } else {
    action = xmlElem("action", {{"id", id}, {"type", "map-to-vjoy"}});
  }
  r14ApplyMapToVJoyProperties(*action, target, type, number, templ != nullptr);
  return action;
}

void ensureR14VJoyInputID(xmlTreeElement& root, int64_t source) {
  xmlTreeElement* settings = root.ensureChild("settings");
  for (const xmlTreeElement* id : settings->children("vjoy-input-id")) {
    if (base::TrimmedUnicode(id->text()) == std::to_string(source)) return;
  }
  settings->addChild(xmlTextElem("vjoy-input-id", std::to_string(source)));
}

}  // namespace

std::vector<gremlinTargetKey> sortedTargetKeys(
    const std::map<gremlinTargetKey, gremlinTargetInput>& inputs) {
  // The map's order is by type bytes, then number.
  std::vector<gremlinTargetKey> out;
  for (const auto& [key, _] : inputs) out.push_back(key);
  return out;
}

base::Result<gremlinRewriteResult> generateGremlinR14(xmlTreeElement& root,
                                                      const std::vector<gremlinRemapPair>& pairs,
                                                      const gremlinRuntimeVJoyIDs* runtime_ids) {
  xmlTreeElement* inputs = root.firstChild("inputs");
  xmlTreeElement* library = root.firstChild("library");
  if (!inputs || !library) return base::Failf("R14 profile is missing inputs or library");
  std::map<int64_t, std::string> source_ids = TRY(r14SourceVJoyDeviceIDs(root, pairs, runtime_ids));
  ActionIndex actions = r14ActionsByID(*library);

  const std::set<std::string> vjoy_ids = r14VJoyDeviceIDSet(root);
  std::set<std::string> source_set;
  for (const auto& [_, id] : source_ids) source_set.insert(normaliseGremlinDeviceID(id));
  std::set<int64_t> targets;
  for (const gremlinRemapPair& p : pairs) {
    if (p.TargetVJoyID > 0) targets.insert(p.TargetVJoyID);
  }
  if (!vjoy_ids.empty() && !targets.empty()) {
    r14RemoveStaleVJoySourceInputs(*inputs, actions, vjoy_ids, source_set, targets);
  }

  gremlinRewriteResult result{.Version = "v14"};
  for (const gremlinRemapPair& pair : pairs) {
    const int64_t t = pair.TargetVJoyID;
    const std::string& device_id = source_ids[pair.SourceVJoyID];
    std::map<gremlinTargetKey, gremlinTargetInput> target_inputs =
        collectR14TargetInputs(*inputs, actions, vjoy_ids, t);
    if (target_inputs.empty()) return base::Failf("R14 profile has no mappings targeting vJoy {}", t);
    for (const gremlinTargetKey& key : sortedTargetKeys(target_inputs)) {
      const gremlinTargetInput& target_input = target_inputs[key];
      xmlTreeElement* existing = r14FindInput(*inputs, device_id, key.Type, key.ID);
      if (existing && r14UpdateExistingInputAction(*existing, actions, t, key.Type, key.ID)) {
        ++result.UpdatedMappings;
        continue;
      }
      std::string root_id = TRY(base::NewUUID());
      std::string map_id = TRY(base::NewUUID());
      if (existing) {
        r14SetInputRootAction(*existing, root_id);
      } else {
        inputs->addChild(r14InputElement(device_id, key.Type, key.ID, root_id));
      }
      actions[root_id] = library->addChild(r14RootActionElement(root_id, map_id));
      actions[map_id] = library->addChild(
          r14MapToVJoyActionElement(map_id, t, key.Type, key.ID, target_input.TemplateAction));
      ++result.AddedMappings;
    }
    result.AppliedMappings.push_back(GremlinAppliedMapping{
        pair.SourceVJoyID, t, device_id, static_cast<int64_t>(target_inputs.size())});
    ensureR14VJoyInputID(root, pair.SourceVJoyID);
  }
  return result;
}

}  // namespace ombrel::app
