// Remapping profiles of versions 1 to 13: devices list modes, modes list axes and buttons, and
// an input's remap sits in container / action-set / remap with its target in attributes; the
// vJoy devices are listed apart, entry N standing for vJoy N.
#include "app/gremlin/remap.h"
#include "app/gremlin/text.h"
#include "base/text/trim.h"
#include "engine/jgparser/gremlin_text.h"

namespace ombrel::app {
namespace {

using gremlin::EqualFold;

base::Result<std::map<int64_t, std::string>> v9SourceVJoyDeviceGUIDs(
    const xmlTreeElement& root, const std::vector<gremlinRemapPair>& pairs) {
  const xmlTreeElement* list = root.firstChild("vjoy-devices");
  if (!list) return base::Failf("legacy profile is missing vjoy-devices");
  std::vector<xmlTreeElement*> vjoy_devices = list->children("vjoy-device");
  std::map<int64_t, std::string> out;
  for (const gremlinRemapPair& pair : pairs) {
    const int64_t s = pair.SourceVJoyID;
    if (s < 1 || static_cast<size_t>(s) > vjoy_devices.size()) {
      return base::Failf("legacy profile does not contain vJoy device {}", s);
    }
    std::string guid = base::TrimmedUnicode(vjoy_devices[static_cast<size_t>(s - 1)]->attr("device-guid"));
    if (guid.empty()) return base::Failf("legacy vJoy device {} is missing a device-guid", s);
    out[s] = guid;
  }
  return out;
}

int64_t v9TargetInputID(const xmlTreeElement& remap, const xmlTreeElement& input,
                        const std::string& type) {
  std::string number = base::TrimmedUnicode(remap.attr(type));
  if (number.empty()) number = base::TrimmedUnicode(input.attr("id"));
  return jgparser::ParseInt(number).value_or(0);
}

std::map<gremlinTargetKey, gremlinTargetInput> collectV9TargetInputs(const xmlTreeElement& devices,
                                                                     int64_t target) {
  std::map<gremlinTargetKey, gremlinTargetInput> out;
  const std::string want = std::to_string(target);
  for (const xmlTreeElement* device : devices.children("device")) {
    for (const xmlTreeElement* mode : device->children("mode")) {
      for (const std::string type : {"axis", "button"}) {
        for (const xmlTreeElement* input : mode->children(type)) {
          for (const xmlTreeElement* remap : input->descendants("remap")) {
            if (base::TrimmedUnicode(remap->attr("vjoy")) != want) continue;
            int64_t number = v9TargetInputID(*remap, *input, type);
            if (number > 0) out.try_emplace({type, number}, gremlinTargetInput{type, number});
          }
        }
      }
    }
  }
  return out;
}

xmlTreeElement* v9FindDevice(xmlTreeElement& devices, std::string_view guid) {
  for (xmlTreeElement* d : devices.children("device")) {
    if (EqualFold(base::TrimmedUnicode(d->attr("device-guid")), guid)) return d;
  }
  return devices.addChild(xmlElem("device", {{"device-guid", std::string(guid)},
                                             {"label", ""},
                                             {"name", "vJoy Device"},
                                             {"type", "joystick"}}));
}

xmlTreeElement* v9EnsureMode(xmlTreeElement& device) {
  for (xmlTreeElement* mode : device.children("mode")) {
    if (mode->attr("name") == "Default") return mode;
  }
  return device.addChild(xmlElem("mode", {{"name", "Default"}}));
}

xmlTreeElement* v9FindModeInput(const xmlTreeElement& mode, const gremlinTargetKey& key) {
  for (xmlTreeElement* input : mode.children(key.Type)) {
    if (base::TrimmedUnicode(input->attr("id")) == std::to_string(key.ID)) return input;
  }
  return nullptr;
}

void v9SetInputRemap(xmlTreeElement& input, int64_t target, const gremlinTargetKey& key) {
  xmlTreeElement* container = input.ensureChild("container");
  container->setAttr("type", "basic");
  xmlTreeElement* remap = container->ensureChild("action-set")->ensureChild("remap");
  remap->Attr.clear();
  if (key.Type == "axis") {
    remap->setAttr("axis", std::to_string(key.ID));
    remap->setAttr("axis-scaling", "1.0");
    remap->setAttr("axis-type", "absolute");
  } else {
    remap->setAttr("button", std::to_string(key.ID));
  }
  remap->setAttr("vjoy", std::to_string(target));
}

void ensureV9VJoyInputID(xmlTreeElement& root, int64_t source) {
  xmlTreeElement* settings = root.ensureChild("settings");
  for (const xmlTreeElement* input : settings->children("vjoy-input")) {
    if (base::TrimmedUnicode(input->attr("id")) == std::to_string(source)) return;
  }
  settings->addChild(xmlElem("vjoy-input", {{"id", std::to_string(source)}}));
}

}  // namespace

base::Result<gremlinRewriteResult> generateGremlinV9(xmlTreeElement& root,
                                                     const std::vector<gremlinRemapPair>& pairs) {
  xmlTreeElement* devices = root.firstChild("devices");
  if (!devices) return base::Failf("legacy profile is missing devices");
  std::map<int64_t, std::string> guids = TRY(v9SourceVJoyDeviceGUIDs(root, pairs));
  gremlinRewriteResult result{.Version = "v9"};
  for (const gremlinRemapPair& pair : pairs) {
    const int64_t t = pair.TargetVJoyID;
    const std::string& guid = guids[pair.SourceVJoyID];
    std::map<gremlinTargetKey, gremlinTargetInput> targets = collectV9TargetInputs(*devices, t);
    if (targets.empty()) return base::Failf("legacy profile has no mappings targeting vJoy {}", t);
    xmlTreeElement* mode = v9EnsureMode(*v9FindDevice(*devices, guid));
    for (const gremlinTargetKey& key : sortedTargetKeys(targets)) {
      xmlTreeElement* input = v9FindModeInput(*mode, key);
      if (input) {
        ++result.UpdatedMappings;
      } else {
        input = mode->addChild(
            xmlElem(key.Type, {{"description", ""}, {"id", std::to_string(key.ID)}}));
        ++result.AddedMappings;
      }
      v9SetInputRemap(*input, t, key);
    }
    result.AppliedMappings.push_back(
        GremlinAppliedMapping{pair.SourceVJoyID, t, guid, static_cast<int64_t>(targets.size())});
    ensureV9VJoyInputID(root, pair.SourceVJoyID);
  }
  return result;
}

}  // namespace ombrel::app
