#include "platform/registry/registry_tree.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/files/atomic_file.h"
#include "base/text/encoding.h"
#include "base/files/read_file.h"
#include "platform/registry/hive_file.h"
#include "platform/registry/registry.h"

namespace ombrel::platform {

bool RegistryNode::operator==(const RegistryNode&) const = default;

namespace {

using nlohmann::json;

// The key's components as folded and as spelled.
std::vector<std::string> Components(std::string_view key) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : key) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// A stored key lies at or below want when its folded components start with want's.
std::optional<std::vector<std::string>> Below(const std::string& stored,
                                              const std::vector<std::string>& want) {
  std::vector<std::string> spelled = Components(stored);
  if (spelled.size() < want.size()) return std::nullopt;
  for (size_t i = 0; i < want.size(); ++i) {
    if (RegistryKeyFold(spelled[i]) != want[i]) return std::nullopt;
  }
  return std::vector<std::string>(spelled.begin() + static_cast<long>(want.size()), spelled.end());
}

base::Result<RawRegistryValue> DecodeValue(const std::string& name, const json& v) {
  auto bad = [&] { return base::Failf("registry value {} has an unknown form", name); };
  if (!v.is_object() || !v.contains("type") || !v["type"].is_string()) return bad();
  const std::string type = v["type"].get<std::string>();
  const json* data = v.contains("data") ? &v["data"] : nullptr;
  if (type == "string" && data && data->is_string()) {
    return RawRegistryValue{name, kRegistryTypeString, data->get<std::string>()};
  }
  if (type == "dword" && data && data->is_number_unsigned() && data->get<uint64_t>() <= UINT32_MAX) {
    uint32_t n = static_cast<uint32_t>(data->get<uint64_t>());
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return RawRegistryValue{name, kRegistryTypeDword, bytes};
  }
  if (type == "raw" && v.contains("kind") && v["kind"].is_number_unsigned() &&
      v["kind"].get<uint64_t>() <= UINT32_MAX && data && data->is_string()) {
    base::Result<std::string> bytes = base::Base64Decode(data->get<std::string>());
    if (!bytes) return bad();
    return RawRegistryValue{name, static_cast<uint32_t>(v["kind"].get<uint64_t>()), *bytes};
  }
  return bad();
}

// Strings and DWORDs go back in the forms the typed readers take, so a restored registration
// reads as it did.
json EncodeValue(const RawRegistryValue& v) {
  if (v.type == kRegistryTypeString) return json{{"type", "string"}, {"data", v.data}};
  if (v.type == kRegistryTypeDword && v.data.size() == 4) {
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<uint8_t>(v.data[static_cast<size_t>(i)]);
    return json{{"type", "dword"}, {"data", n}};
  }
  return json{{"type", "raw"}, {"kind", v.type}, {"data", base::Base64Encode(v.data)}};
}

RegistryNode& Child(RegistryNode& node, const std::string& name) {
  std::string folded = RegistryKeyFold(name);
  for (RegistrySubKey& s : node.sub_keys) {
    if (RegistryKeyFold(s.name) == folded) return s.node;
  }
  node.sub_keys.push_back({name, {}});
  return node.sub_keys.back().node;
}

void SortNode(RegistryNode& node) {
  std::sort(node.values.begin(), node.values.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  std::sort(node.sub_keys.begin(), node.sub_keys.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  for (RegistrySubKey& s : node.sub_keys) SortNode(s.node);
}

void WriteNode(json& hive, const std::string& path, const RegistryNode& node) {
  json values = json::object();
  for (const RawRegistryValue& v : node.values) values[v.name] = EncodeValue(v);
  hive[path] = std::move(values);
  for (const RegistrySubKey& s : node.sub_keys) WriteNode(hive, path + "\\" + s.name, s.node);
}

std::vector<std::string> Folded(std::string_view key) {
  std::vector<std::string> out = Components(key);
  for (std::string& c : out) c = RegistryKeyFold(c);
  return out;
}

}  // namespace

base::Result<std::optional<RegistryNode>> ReadRegistryTree(const std::filesystem::path& hive_file,
                                                           std::string_view key) {
  json hive = TRY(LoadHiveFile(hive_file));
  const std::vector<std::string> want = Folded(key);
  std::optional<RegistryNode> root;
  for (auto it = hive.begin(); it != hive.end(); ++it) {
    std::optional<std::vector<std::string>> rel = Below(it.key(), want);
    if (!rel) continue;
    if (!it->is_object()) return base::Failf("registry key {} has an unknown form", it.key());
    if (!root) root.emplace();
    RegistryNode* node = &*root;
    for (const std::string& c : *rel) node = &Child(*node, c);
    for (auto v = it->begin(); v != it->end(); ++v) {
      node->values.push_back(TRY(DecodeValue(v.key(), *v)));
    }
  }
  if (root) SortNode(*root);
  return root;
}

base::Error ReplaceRegistryTree(const std::filesystem::path& hive_file, std::string_view key,
                                const RegistryNode* node) {
  json hive = TRY(LoadHiveFile(hive_file));
  const std::vector<std::string> want = Folded(key);
  for (auto it = hive.begin(); it != hive.end();) {
    if (Below(it.key(), want)) {
      it = hive.erase(it);
    } else {
      ++it;
    }
  }
  if (node) {
    std::string path;
    for (const std::string& c : Components(key)) path += (path.empty() ? "" : "\\") + c;
    WriteNode(hive, path, *node);
  }
  return base::WriteFileAtomic(hive_file, hive.dump(2) + "\n");
}

}  // namespace ombrel::platform
