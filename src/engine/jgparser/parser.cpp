#include "engine/jgparser/parser.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/formats/xml_depth.h"
#include "engine/jgparser/gremlin_text.h"

namespace ombrel::jgparser {
namespace {

// An element's own character data as written: its text and CDATA children joined, text of
// nested elements left out.
std::string Text(const pugi::xml_node& n) {
  std::string out;
  for (pugi::xml_node c : n.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

// Repeated elements along a path are gathered across all their parents, in document order.
std::vector<pugi::xml_node> Children(const std::vector<pugi::xml_node>& parents, const char* name) {
  std::vector<pugi::xml_node> out;
  for (const pugi::xml_node& p : parents) {
    for (pugi::xml_node c : p.children(name)) out.push_back(c);
  }
  return out;
}
std::vector<pugi::xml_node> Children(const pugi::xml_node& parent, const char* name) {
  return Children(std::vector<pugi::xml_node>{parent}, name);
}

// A single-valued field takes the last element of its name.
std::string LastChildText(const pugi::xml_node& parent, const char* name) {
  std::string out;
  for (pugi::xml_node c : parent.children(name)) out = Text(c);
  return out;
}

// An integer field: white space around the digits is allowed and empty counts as 0; anything
// else fails the whole read.
base::Result<int64_t> IntField(std::string_view text) {
  if (text.empty()) return int64_t{0};
  if (std::optional<int64_t> v = ParseInt(base::TrimUnicodeSpace(text))) return *v;
  return base::Failf("invalid integer {}", base::Quote(text));
}

int64_t IntOrZero(std::string_view text) { return ParseInt(text).value_or(0); }

base::Result<pugi::xml_node> LoadProfile(std::string_view data, pugi::xml_document& doc) {
  pugi::xml_parse_result r = doc.load_buffer(data.data(), data.size(),
                                             pugi::parse_default | pugi::parse_ws_pcdata,
                                             pugi::encoding_utf8);
  if (!r) return base::Failf("XML syntax error at offset {}: {}", r.offset, r.description());
  TRY(base::CheckXmlDepth(doc));
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "profile") {
    return base::Failf("expected element type <profile> but have <{}>", root.name());
  }
  return root;
}

engine::JGDevice MakeDevice(std::string id, std::string name) {
  const std::string lower = base::ToLowerASCII(name);
  engine::JGDevice d;
  d.ID = std::move(id);
  d.IsVJoy = lower.find("vjoy") != std::string::npos;
  d.VJoyID = d.IsVJoy ? extractVJoyID(name) : 0;
  d.Name = std::move(name);
  return d;
}

struct r14Action {
  std::string type;
  std::vector<std::string> action_ids;
  std::vector<std::pair<std::string, std::string>> properties;  // name, value
};

}  // namespace

int64_t extractVJoyID(std::string_view name) {
  static const Regex pattern(R"(vjoy.*?device.*?(\d+))", /*caseless=*/true);
  std::optional<std::vector<std::string>> m = pattern.Find(name);
  if (!m) return 0;
  return ParseInt((*m)[1]).value_or(0);
}

base::Error parseR14(std::string_view data, engine::JGProfile& profile) {
  pugi::xml_document doc;
  pugi::xml_node root = TRY(LoadProfile(data, doc));

  // Integer fields are checked before anything is used, so a bad one fails the whole read.
  std::vector<pugi::xml_node> inputs = Children(Children(root, "inputs"), "input");
  std::vector<int64_t> input_ids;
  for (const pugi::xml_node& in : inputs) {
    int64_t id = 0;
    for (pugi::xml_node c : in.children("input-id")) id = TRY(IntField(Text(c)));
    input_ids.push_back(id);
  }

  std::map<std::string, size_t> device_index;
  for (const pugi::xml_node& d : Children(Children(root, "devices"), "device")) {
    profile.Devices.push_back(MakeDevice(LastChildText(d, "device-id"), LastChildText(d, "device-name")));
    device_index[profile.Devices.back().ID] = profile.Devices.size() - 1;
  }

  std::map<std::string, r14Action> actions;
  for (const pugi::xml_node& a : Children(Children(root, "library"), "action")) {
    r14Action action;
    action.type = a.attribute("type").value();
    for (const pugi::xml_node& id : Children(Children(a, "actions"), "action-id")) {
      action.action_ids.push_back(Text(id));
    }
    for (const pugi::xml_node& p : Children(a, "property")) {
      action.properties.emplace_back(LastChildText(p, "name"), LastChildText(p, "value"));
    }
    actions[a.attribute("id").value()] = std::move(action);
  }

  for (size_t i = 0; i < inputs.size(); ++i) {
    const pugi::xml_node& in = inputs[i];
    std::string device_id = LastChildText(in, "device-id");
    if (!device_index.contains(device_id)) continue;
    std::string root_action;
    for (pugi::xml_node cfg : in.children("action-configuration")) {
      for (pugi::xml_node r : cfg.children("root-action")) root_action = Text(r);
    }
    auto root_it = actions.find(root_action);
    if (root_it == actions.end() || root_it->second.action_ids.empty()) continue;
    auto map_it = actions.find(root_it->second.action_ids.front());
    if (map_it == actions.end() || map_it->second.type != "map-to-vjoy") continue;
    engine::JGMapping m;
    m.SourceDeviceID = device_id;
    m.SourceType = LastChildText(in, "input-type");
    m.SourceID = input_ids[i];
    for (const auto& [name, value] : map_it->second.properties) {
      if (name == "vjoy-device-id") m.TargetVJoyID = IntOrZero(value);
      if (name == "vjoy-input-type") m.TargetType = value;
      if (name == "vjoy-input-id") m.TargetID = IntOrZero(value);
    }
    if (m.TargetVJoyID > 0) profile.Mappings.push_back(std::move(m));
  }
  return {};
}

base::Error parseOld(std::string_view data, engine::JGProfile& profile) {
  pugi::xml_document doc;
  pugi::xml_node root = TRY(LoadProfile(data, doc));

  std::vector<pugi::xml_node> devices = Children(Children(root, "devices"), "device");
  // Every remap's vjoy attribute must be an integer, used or not.
  std::map<const void*, int64_t> remap_vjoy;
  for (const char* type : {"axis", "button"}) {
    for (const pugi::xml_node& remap :
         Children(Children(Children(Children(Children(devices, "mode"), type), "container"),
                           "action-set"),
                  "remap")) {
      remap_vjoy[remap.internal_object()] = TRY(IntField(remap.attribute("vjoy").value()));
    }
  }

  for (const pugi::xml_node& d : devices) {
    std::string guid = d.attribute("device-guid").value();
    profile.Devices.push_back(MakeDevice(guid, d.attribute("name").value()));
    for (const pugi::xml_node& mode : Children(d, "mode")) {
      for (const char* type : {"axis", "button"}) {
        for (const pugi::xml_node& input : Children(mode, type)) {
          int64_t source_id = IntOrZero(input.attribute("id").value());
          for (const pugi::xml_node& set : Children(Children(input, "container"), "action-set")) {
            pugi::xml_node remap;
            for (pugi::xml_node r : set.children("remap")) remap = r;
            if (!remap) continue;
            int64_t vjoy = remap_vjoy[remap.internal_object()];
            if (vjoy <= 0) continue;
            std::string target = remap.attribute(type).value();
            engine::JGMapping m;
            m.SourceDeviceID = guid;
            m.SourceType = type;
            m.SourceID = source_id;
            m.TargetVJoyID = vjoy;
            m.TargetType = type;
            m.TargetID = target.empty() ? source_id : IntOrZero(target);
            profile.Mappings.push_back(std::move(m));
          }
        }
      }
    }
  }
  return {};
}

base::Result<engine::JGProfile> Parser::Parse(std::span<const uint8_t> bytes) {
  std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  static const Regex version_pattern(R"re(<profile[^>]*version="(\d+)")re", /*caseless=*/false);
  std::optional<std::vector<std::string>> m = version_pattern.Find(data);
  if (!m) return base::Failf("jgparser: no version attribute found");
  std::optional<int64_t> version = ParseInt((*m)[1]);
  if (!version) {
    return base::Fail(base::Wrap(
        base::Error::New("parsing " + base::Quote((*m)[1]) + ": value out of range"),
        "jgparser: invalid version"));
  }
  engine::JGProfile profile;
  if (*version > 13) {
    profile.Version = "R14";
    TRY_WRAP(parseR14(data, profile), "jgparser R14");
  } else if (*version >= 1) {
    profile.Version = "Old";
    TRY_WRAP(parseOld(data, profile), "jgparser Old");
  } else {
    return base::Failf("jgparser: unsupported version {}", *version);
  }
  return profile;
}

}  // namespace ombrel::jgparser
