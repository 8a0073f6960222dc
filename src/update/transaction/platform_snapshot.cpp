#include "update/transaction/platform_snapshot.h"
#include "base/formats/nesting_refusal.h"

#include <nlohmann/json.hpp>

#include "base/text/ascii.h"
#include "base/formats/bounded_json.h"
#include "base/text/encoding.h"
#include "base/crypto/sha256.h"
#include "update/durable/machine_registry.h"
#include "update/durable/path_rules.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::RegistryNode;

json EncodeNode(const RegistryNode& node) {
  json out = json::object();
  if (!node.values.empty()) {
    json values = json::array();
    for (const auto& v : node.values) {
      json j = {{"name", v.name}, {"type", v.type}};
      if (!v.data.empty()) j["data"] = base::Base64Encode(v.data);
      values.push_back(std::move(j));
    }
    out["values"] = std::move(values);
  }
  if (!node.sub_keys.empty()) {
    json subs = json::array();
    for (const auto& s : node.sub_keys) subs.push_back({{"name", s.name}, {"node", EncodeNode(s.node)}});
    out["subKeys"] = std::move(subs);
  }
  return out;
}

base::Error Malformed(std::string_view what) {
  return base::Error::Format("platform state is malformed: {}", what);
}

base::Result<std::string> Text(const json& j, const char* key, bool required) {
  auto it = j.find(key);
  if (it == j.end()) {
    if (required) return base::Fail(Malformed(std::string(key) + " is missing"));
    return std::string();
  }
  if (!it->is_string()) return base::Fail(Malformed(std::string(key) + " is not text"));
  return it->get<std::string>();
}

base::Result<std::string> Bytes(const json& j) {
  std::string b64 = TRY(Text(j, "data", false));
  base::Result<std::string> bytes = base::Base64Decode(b64);
  if (!bytes) return base::Fail(Malformed("data is not Base64"));
  return *bytes;
}

base::Result<bool> Flag(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_boolean()) return base::Fail(Malformed(std::string(key) + " is not a bool"));
  return it->get<bool>();
}

const json* List(const json& j, const char* key, base::Error* err) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  if (!it->is_array()) *err = Malformed(std::string(key) + " is not a list");
  return &*it;
}

// Depth is bounded here too, so a hostile record cannot exhaust the stack before validation.
base::Result<RegistryNode> DecodeNode(const json& j, int depth) {
  if (!j.is_object()) return base::Fail(Malformed("a registry node is not an object"));
  if (depth > kSnapshotMaxDepth) {
    return base::Fail(base::RefusedNesting(base::Error::New("registry snapshot exceeds maximum depth")));
  }
  RegistryNode node;
  base::Error err;
  if (const json* values = List(j, "values", &err); values && !err) {
    for (const json& v : *values) {
      if (!v.is_object()) return base::Fail(Malformed("a registry value is not an object"));
      auto type = v.find("type");
      if (type == v.end() || !type->is_number_unsigned() || type->get<uint64_t>() > UINT32_MAX) {
        return base::Fail(Malformed("a registry value type is not a 32-bit number"));
      }
      node.values.push_back({TRY(Text(v, "name", true)), static_cast<uint32_t>(type->get<uint64_t>()),
                             TRY(Bytes(v))});
    }
  }
  if (err) return base::Fail(err);
  if (const json* subs = List(j, "subKeys", &err); subs && !err) {
    for (const json& s : *subs) {
      if (!s.is_object() || !s.contains("node")) return base::Fail(Malformed("a subkey has no node"));
      node.sub_keys.push_back({TRY(Text(s, "name", true)), TRY(DecodeNode(s["node"], depth + 1))});
    }
  }
  if (err) return base::Fail(err);
  return node;
}

base::Result<windowsTransactionPlatformState> DecodeState(const json& j) {
  if (!j.is_object()) return base::Fail(Malformed("not an object"));
  windowsTransactionPlatformState s;
  auto version = j.find("version");
  if (version == j.end() || !version->is_number_integer()) return base::Fail(Malformed("version is not a number"));
  if (version->get<int64_t>() != 1) {
    return base::Failf("unsupported Windows platform state version {}", version->get<int64_t>());
  }
  s.managed = TRY(Flag(j, "managed"));
  base::Error err;
  if (const json* reg = List(j, "registry", &err); reg && !err) {
    for (const json& r : *reg) {
      if (!r.is_object()) return base::Fail(Malformed("a registry entry is not an object"));
      windowsRegistrySnapshot e{TRY(Text(r, "name", true)), TRY(Flag(r, "exists")), std::nullopt};
      if (r.contains("root") && !r["root"].is_null()) e.root = TRY(DecodeNode(r["root"], 0));
      s.registry.push_back(std::move(e));
    }
  }
  if (err) return base::Fail(err);
  if (const json* cuts = List(j, "shortcuts", &err); cuts && !err) {
    for (const json& c : *cuts) {
      if (!c.is_object()) return base::Fail(Malformed("a shortcut entry is not an object"));
      s.shortcuts.push_back({TRY(Text(c, "name", true)), TRY(Flag(c, "exists")),
                             TRY(Text(c, "sha256", false)), TRY(Bytes(c))});
    }
  }
  if (err) return base::Fail(err);
  return s;
}

}  // namespace

std::filesystem::path platformHiveFile(const InstallLocations& at) {
  return fs::path(machineRegistryRoot(at)) / "HKLM.json";
}

std::string EncodePlatformState(const windowsTransactionPlatformState& state) {
  json out = {{"version", state.version}, {"managed", state.managed}};
  if (!state.registry.empty()) {
    json reg = json::array();
    for (const auto& r : state.registry) {
      json e = {{"name", r.name}, {"exists", r.exists}};
      if (r.root) e["root"] = EncodeNode(*r.root);
      reg.push_back(std::move(e));
    }
    out["registry"] = std::move(reg);
  }
  if (!state.shortcuts.empty()) {
    json cuts = json::array();
    for (const auto& c : state.shortcuts) {
      json e = {{"name", c.name}, {"exists", c.exists}};
      if (!c.sha256.empty()) e["sha256"] = c.sha256;
      if (!c.data.empty()) e["data"] = base::Base64Encode(c.data);
      cuts.push_back(std::move(e));
    }
    out["shortcuts"] = std::move(cuts);
  }
  return out.dump();
}

base::Result<windowsTransactionPlatformState> ParsePlatformState(std::string_view bytes) {
  json j = base::ParseJson(bytes);
  if (j.is_discarded()) return base::Fail(Malformed("not JSON"));
  return DecodeState(j);
}

base::Result<bool> isCanonicalManagedAppPath(std::string_view app_path, const InstallLocations& at) {
  if (at.prefix.empty()) return base::Failf("locate the installation: no installation prefix");
  if (!samePath(app_path, canonicalApplicationPath(at))) return false;
  if (base::Error e = rejectReparsePathComponents(std::string(app_path))) return base::Fail(e);
  return true;
}

base::Result<std::string> captureTransactionPlatformState(std::string_view app_path,
                                                          const InstallLocations& at) {
  windowsTransactionPlatformState state;
  state.managed = TRY(isCanonicalManagedAppPath(app_path, at));
  if (!state.managed) return EncodePlatformState(state);
  SnapshotBudget budget;
  const fs::path hive = platformHiveFile(at);
  for (const PlatformRegistryTarget& t : platformRegistryTargets()) {
    base::Result<std::optional<RegistryNode>> tree = platform::ReadRegistryTree(hive, t.key);
    base::Result<RegistryNode> node = RegistryNode{};
    if (tree && *tree) node = snapshotRegistryNode(**tree, 0, &budget);
    if (!tree || !node) {
      return base::Fail(base::Wrapf(tree ? node.error() : tree.error(), "snapshot registry target {}",
                                    t.label));
    }
    windowsRegistrySnapshot entry{std::string(t.label), tree->has_value(), std::nullopt};
    if (entry.exists) entry.root = std::move(*node);
    state.registry.push_back(std::move(entry));
  }
  for (const platformShortcutTarget& t : TRY(platformShortcutPaths(at))) {
    state.shortcuts.push_back(TRY(snapshotShortcut(t.name, t.path, &budget)));
  }
  std::string encoded = EncodePlatformState(state);
  if (encoded.size() > kPlatformStateMaxBytes) {
    return base::Failf("platform snapshot exceeds transaction journal size limit");
  }
  return encoded;
}

base::Result<std::optional<windowsTransactionPlatformState>> decodeWindowsPlatformState(
    const PlatformJournal& journal, const InstallLocations& at) {
  if (!journal.platform_state.empty()) {
    windowsTransactionPlatformState s = TRY(ParsePlatformState(journal.platform_state));
    if (!s.managed && (!s.registry.empty() || !s.shortcuts.empty())) {
      return base::Failf("unmanaged Windows platform state contains snapshots");
    }
    return s;
  }
  if (journal.journal_version != 2) return std::nullopt;
  if (TRY(isCanonicalManagedAppPath(journal.app_path, at))) {
    return base::Failf("version 2 managed transaction has no platform state");
  }
  return windowsTransactionPlatformState{};
}

base::Error validateTransactionPlatformJournal(const PlatformJournal& journal,
                                               const InstallLocations& at) {
  if (journal.platform_state.size() > kPlatformStateMaxBytes) {
    return base::Error::New("platform snapshot exceeds transaction journal size limit");
  }
  std::optional<windowsTransactionPlatformState> s = TRY(decodeWindowsPlatformState(journal, at));
  if (!s || !s->managed) return {};
  if (s->registry.size() != 3) return base::Error::New("platform registry snapshot set is incomplete");
  SnapshotBudget budget;
  for (size_t i = 0; i < 3; ++i) {
    const windowsRegistrySnapshot& e = s->registry[i];
    if (e.name != platformRegistryTargets()[i].label) {
      return base::Error::New("platform registry snapshot order is invalid");
    }
    if (e.exists != e.root.has_value()) {
      return base::Error::Format("platform registry snapshot {} has inconsistent existence data", e.name);
    }
    if (e.root) {
      if (base::Error err = validateRegistryNode(*e.root, 0, &budget)) {
        return base::Wrapf(err, "validate registry snapshot {}", e.name);
      }
    }
  }
  if (s->shortcuts.size() != 3) return base::Error::New("platform shortcut snapshot set is incomplete");
  static constexpr std::array<std::string_view, 3> kNames = {"app_menu", "updater_menu", "desktop"};
  for (size_t i = 0; i < 3; ++i) {
    const windowsShortcutSnapshot& c = s->shortcuts[i];
    if (c.name != kNames[i]) return base::Error::New("platform shortcut snapshot order is invalid");
    if (!c.exists) {
      if (!c.sha256.empty() || !c.data.empty()) {
        return base::Error::Format("absent platform shortcut snapshot {} contains data", c.name);
      }
      continue;
    }
    if (c.data.empty() || c.data.size() > kSnapshotMaxShortcutBytes || c.sha256.size() != 64 ||
        !base::IsHex(c.sha256)) {
      return base::Error::Format("platform shortcut snapshot {} is invalid", c.name);
    }
    if (base::ToLowerASCII(c.sha256) != base::Sha256Hex(c.data)) {
      return base::Error::Format("platform shortcut snapshot {} checksum is invalid", c.name);
    }
    if (base::Error err = budget.AddBytes(c.data.size())) return err;
  }
  return {};
}

base::Error restoreTransactionPlatformState(const PlatformJournal& journal,
                                            const InstallLocations& at) {
  std::optional<windowsTransactionPlatformState> s = TRY(decodeWindowsPlatformState(journal, at));
  if (!s || !s->managed) return {};
  const fs::path hive = platformHiveFile(at);
  for (size_t i = 0; i < 3; ++i) {
    const PlatformRegistryTarget& t = platformRegistryTargets()[i];
    const windowsRegistrySnapshot& e = s->registry.at(i);
    if (base::Error err = platform::ReplaceRegistryTree(hive, t.key, e.root ? &*e.root : nullptr)) {
      return base::Wrapf(err, "restore registry target {}", t.label);
    }
  }
  std::vector<platformShortcutTarget> targets = TRY(platformShortcutPaths(at));
  for (size_t i = 0; i < targets.size(); ++i) {
    if (base::Error err = restoreShortcut(targets[i].path, s->shortcuts.at(i))) {
      return base::Wrapf(err, "restore shortcut {}", targets[i].name);
    }
  }
  return {};
}

base::Error validatePreviousTransactionPlatformState(const PlatformJournal& journal,
                                                     const InstallLocations& at) {
  std::optional<windowsTransactionPlatformState> s = TRY(decodeWindowsPlatformState(journal, at));
  if (!s || !s->managed) return {};
  std::string fresh = TRY(captureTransactionPlatformState(journal.app_path, at));
  windowsTransactionPlatformState now = TRY(ParsePlatformState(fresh));
  if (!(now == *s)) {
    return base::Error::New(
        "installer-owned registry or shortcut state does not match the previous installation");
  }
  return {};
}

base::Error makeInstalledTransactionPlatformStateDurable(const PlatformJournal& journal,
                                                         const InstallLocations& at) {
  if (!TRY(isCanonicalManagedAppPath(journal.app_path, at))) return {};
  // Every write of the hive stand-in already reaches the disk before it returns; a key that is
  // missing cannot be flushed.
  const fs::path hive = platformHiveFile(at);
  for (const PlatformRegistryTarget& t : platformRegistryTargets()) {
    base::Result<std::optional<RegistryNode>> tree = platform::ReadRegistryTree(hive, t.key);
    if (!tree) return base::Wrapf(tree.error(), "flush registry target {}", t.label);
    if (!*tree) {
      return base::Wrapf(base::Error::New("registry key not found"), "flush registry target {}", t.label);
    }
  }
  SnapshotBudget budget;
  for (const platformShortcutTarget& t : TRY(platformShortcutPaths(at))) {
    base::Result<windowsShortcutSnapshot> snap = snapshotShortcut(t.name, t.path, &budget);
    if (!snap) return base::Wrapf(snap.error(), "snapshot installed shortcut {} for persistence", t.name);
    if (!snap->exists) return base::Error::Format("installed shortcut {} is missing", t.name);
    if (base::Error err = restoreShortcut(t.path, *snap)) {
      return base::Wrapf(err, "persist installed shortcut {}", t.name);
    }
  }
  return {};
}

}  // namespace ombrel::update
