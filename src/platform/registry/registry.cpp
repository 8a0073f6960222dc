#include "platform/registry/registry.h"
#include "platform/registry/hive_file.h"

#include <nlohmann/json.hpp>

#include "base/files/atomic_file.h"
#include "base/formats/bounded_json.h"
#include "base/files/read_file.h"
#include "base/text/unicode.h"
#include "platform/folders/folders.h"

namespace ombrel::platform {
namespace {

using nlohmann::json;

const char* HiveFile(RegistryHive hive) {
  return hive == RegistryHive::kLocalMachine ? "HKLM.json" : "HKCU.json";
}

std::string FoldName(std::string_view name) { return base::ToLowerSimple(name); }

// The stored spelling of a key whose path folds to the same text.
json::iterator FindKey(json& hive, std::string_view key) {
  std::string want = RegistryKeyFold(key);
  for (auto it = hive.begin(); it != hive.end(); ++it) {
    if (RegistryKeyFold(it.key()) == want) return it;
  }
  return hive.end();
}

json::iterator FindValue(json& values, std::string_view name) {
  std::string want = FoldName(name);
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (FoldName(it.key()) == want) return it;
  }
  return values.end();
}

// The value's record {"type": ..., "data": ...}, or RegistryNotFound.
base::Result<json> LookUp(const std::filesystem::path& path, std::string_view key,
                          std::string_view name) {
  json hive = TRY(LoadHiveFile(path));
  auto k = FindKey(hive, key);
  if (k == hive.end() || !k->is_object()) return base::Fail(RegistryNotFound());
  auto v = FindValue(*k, name);
  if (v == k->end() || !v->is_object()) return base::Fail(RegistryNotFound());
  return *v;
}

// The key path as stored for a new key: the caller's spelling with clean separators.
std::string CleanKey(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '\\' || c == '/') {
      if (!out.empty() && out.back() != '\\') out.push_back('\\');
    } else {
      out.push_back(c);
    }
  }
  if (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// A stored value's type word; "" when the record is not an object or its type not a string
// (the hive is a user-writable file, so any JSON may stand where a value should be).
std::string StoredType(const json& v) {
  if (!v.is_object()) return "";
  auto t = v.find("type");
  return t != v.end() && t->is_string() ? t->get<std::string>() : "";
}

}  // namespace

base::Result<json> LoadHiveFile(const std::filesystem::path& path) {
  base::Result<std::string> bytes = base::ReadUserFile(path, base::kStoredFileLimit);
  if (!bytes) {
    if (base::IsFileMissing(bytes.error())) return json::object();
    return base::Fail(base::Wrapf(bytes.error(), "read registry hive {}", path.string()));
  }
  json j = base::ParseJson(*bytes);
  if (j.is_discarded() || !j.is_object()) {
    return base::Failf("read registry hive {}: not a JSON object", path.string());
  }
  return j;
}

const base::Error& RegistryNotFound() {
  static const base::Error e = base::Error::New("registry key or value not found");
  return e;
}

const base::Error& RegistryWrongType() {
  static const base::Error e = base::Error::New("registry value has another type");
  return e;
}

std::string RegistryKeyFold(std::string_view key) {
  return base::ToLowerSimple(CleanKey(key));
}

FileRegistry::FileRegistry(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path FileRegistry::HivePath(RegistryHive hive) const {
  return root_ / HiveFile(hive);
}

base::Result<std::string> FileRegistry::ReadString(RegistryHive hive, std::string_view key,
                                                   std::string_view name) {
  std::lock_guard lk(mu_);
  json v = TRY(LookUp(HivePath(hive), key, name));
  if (StoredType(v) != "string" || !v.contains("data") || !v["data"].is_string()) {
    return base::Fail(RegistryWrongType());
  }
  return v["data"].get<std::string>();
}

base::Result<uint32_t> FileRegistry::ReadDword(RegistryHive hive, std::string_view key,
                                               std::string_view name) {
  std::lock_guard lk(mu_);
  json v = TRY(LookUp(HivePath(hive), key, name));
  if (StoredType(v) != "dword" || !v.contains("data") ||
      !v["data"].is_number_unsigned() || v["data"].get<uint64_t>() > UINT32_MAX) {
    return base::Fail(RegistryWrongType());
  }
  return static_cast<uint32_t>(v["data"].get<uint64_t>());
}

namespace {

base::Error Store(const std::filesystem::path& path, std::string_view key, std::string_view name,
                  json record) {
  json hive = TRY(LoadHiveFile(path));
  auto k = FindKey(hive, key);
  if (k == hive.end()) {
    hive[CleanKey(key)] = json::object();
    k = FindKey(hive, key);
  }
  auto v = FindValue(*k, name);
  if (v != k->end()) {
    *v = std::move(record);  // keeps the stored spelling of the name, as the registry does
  } else {
    (*k)[std::string(name)] = std::move(record);
  }
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return base::Error::Format("create registry folder: {}", ec.message());
  return base::WriteFileAtomic(path, hive.dump(2) + "\n");
}

}  // namespace

base::Error FileRegistry::WriteString(RegistryHive hive, std::string_view key,
                                      std::string_view name, std::string_view value) {
  std::lock_guard lk(mu_);
  return Store(HivePath(hive), key, name, json{{"type", "string"}, {"data", std::string(value)}});
}

base::Error FileRegistry::WriteDword(RegistryHive hive, std::string_view key,
                                     std::string_view name, uint32_t value) {
  std::lock_guard lk(mu_);
  return Store(HivePath(hive), key, name, json{{"type", "dword"}, {"data", value}});
}

base::Error FileRegistry::DeleteValue(RegistryHive hive, std::string_view key,
                                      std::string_view name) {
  std::lock_guard lk(mu_);
  std::filesystem::path path = HivePath(hive);
  json doc = TRY(LoadHiveFile(path));
  auto k = FindKey(doc, key);
  if (k == doc.end()) return RegistryNotFound();
  auto v = FindValue(*k, name);
  if (v == k->end()) return RegistryNotFound();
  k->erase(v);
  return base::WriteFileAtomic(path, doc.dump(2) + "\n");
}

std::shared_ptr<Registry> SystemRegistry() {
  static const std::shared_ptr<Registry> registry = [] {
    std::optional<std::string> root = ProcessEnv("OMBREL_REGISTRY_ROOT");
    std::filesystem::path dir =
        root && !root->empty() ? std::filesystem::path(*root) : ConfigDir() / "registry";
    return std::make_shared<FileRegistry>(dir);
  }();
  return registry;
}

}  // namespace ombrel::platform
