// The system registry's key and value model over JSON files, one per hive, under a root
// folder. Key paths are backslash-separated and compare without regard to case; so do value
// names. Only the value kinds callers need so far are modelled (strings and DWORDs).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::platform {

enum class RegistryHive { kLocalMachine, kCurrentUser };

// The key or value does not exist (the registry's ERROR_FILE_NOT_FOUND); test with base::Is.
const base::Error& RegistryNotFound();
// The value exists with another kind than the one asked for.
const base::Error& RegistryWrongType();

class Registry {
 public:
  virtual ~Registry() = default;
  virtual base::Result<std::string> ReadString(RegistryHive hive, std::string_view key,
                                               std::string_view name) = 0;
  virtual base::Result<uint32_t> ReadDword(RegistryHive hive, std::string_view key,
                                           std::string_view name) = 0;
  // Creates the key (and its parents) when missing.
  virtual base::Error WriteString(RegistryHive hive, std::string_view key, std::string_view name,
                                  std::string_view value) = 0;
  virtual base::Error WriteDword(RegistryHive hive, std::string_view key, std::string_view name,
                                 uint32_t value) = 0;
  // RegistryNotFound when the value is absent.
  virtual base::Error DeleteValue(RegistryHive hive, std::string_view key,
                                  std::string_view name) = 0;
};

// The canonical form of a key path, used to compare: separators collapsed to one "\", none at
// either end, letters folded to lower case.
std::string RegistryKeyFold(std::string_view key);

// Hives stored as "HKLM.json" and "HKCU.json" under root. Files are re-read at every call, so
// a test (or another process) can change them in between; writes replace the file atomically.
class FileRegistry final : public Registry {
 public:
  explicit FileRegistry(std::filesystem::path root);

  base::Result<std::string> ReadString(RegistryHive hive, std::string_view key,
                                       std::string_view name) override;
  base::Result<uint32_t> ReadDword(RegistryHive hive, std::string_view key,
                                   std::string_view name) override;
  base::Error WriteString(RegistryHive hive, std::string_view key, std::string_view name,
                          std::string_view value) override;
  base::Error WriteDword(RegistryHive hive, std::string_view key, std::string_view name,
                         uint32_t value) override;
  base::Error DeleteValue(RegistryHive hive, std::string_view key,
                          std::string_view name) override;

  std::filesystem::path HivePath(RegistryHive hive) const;

 private:
  std::filesystem::path root_;
  std::mutex mu_;  // serialises read-modify-write of this process
};

// The registry of this machine: "$OMBREL_REGISTRY_ROOT" when set, else "registry" under the
// configuration folder.
std::shared_ptr<Registry> SystemRegistry();

}  // namespace ombrel::platform
