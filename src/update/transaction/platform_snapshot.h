// The installer-owned machine state of a managed installation: its three registry trees (in the
// machine hive's stand-in) and its three desktop entries, captured into the transaction
// journal's "platformState" before the installer runs, validated wherever the journal is read,
// put back byte for byte on rollback, compared afterwards, and made durable after an install.
// Any other application path has an empty "unmanaged" record and every operation is a no-op.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "platform/registry/registry_tree.h"
#include "update/durable/locations.h"

namespace ombrel::update {

inline constexpr int kSnapshotMaxDepth = 16;
inline constexpr uint64_t kSnapshotMaxItems = 512;
inline constexpr uint64_t kSnapshotMaxBytes = 8388608;
inline constexpr uint64_t kSnapshotMaxValueBytes = 4194304;
inline constexpr uint64_t kSnapshotMaxShortcutBytes = 2097152;
inline constexpr uint64_t kPlatformStateMaxBytes = 15728640;

// One capture's (or one validation's) running totals.
struct SnapshotBudget {
  uint64_t items = 0;
  uint64_t bytes = 0;
  base::Error AddItems(uint64_t n);
  base::Error AddBytes(uint64_t n);
};

struct PlatformRegistryTarget {
  std::string_view label;
  std::string_view key;
};
const std::array<PlatformRegistryTarget, 3>& platformRegistryTargets();

struct platformShortcutTarget {
  std::string name;
  std::filesystem::path path;
};

// The applications folder stands in for the all-users programs menu, and a folder of the
// installation's shared data for the public desktop, which this system does not have.
base::Result<std::vector<platformShortcutTarget>> platformShortcutPaths(const InstallLocations& at);
std::filesystem::path platformHiveFile(const InstallLocations& at);

struct windowsRegistrySnapshot {
  std::string name;
  bool exists = false;
  std::optional<platform::RegistryNode> root;
  bool operator==(const windowsRegistrySnapshot&) const = default;
};

struct windowsShortcutSnapshot {
  std::string name;
  bool exists = false;
  std::string sha256;
  std::string data;
  bool operator==(const windowsShortcutSnapshot&) const = default;
};

struct windowsTransactionPlatformState {
  int version = 1;
  bool managed = false;
  std::vector<windowsRegistrySnapshot> registry;
  std::vector<windowsShortcutSnapshot> shortcuts;
  bool operator==(const windowsTransactionPlatformState&) const = default;
};

std::string EncodePlatformState(const windowsTransactionPlatformState& state);
// Members read by name, unknown ones ignored; shapes checked, limits left to validation.
base::Result<windowsTransactionPlatformState> ParsePlatformState(std::string_view bytes);

// The journal members these operations use.
struct PlatformJournal {
  std::string app_path;
  int journal_version = 0;
  std::string platform_state;  // empty when absent
};

base::Result<bool> isCanonicalManagedAppPath(std::string_view app_path, const InstallLocations& at);

base::Result<platform::RegistryNode> snapshotRegistryNode(const platform::RegistryNode& key,
                                                          int depth, SnapshotBudget* budget);
base::Error validateRegistryNode(const platform::RegistryNode& node, int depth,
                                 SnapshotBudget* budget);
base::Result<windowsShortcutSnapshot> snapshotShortcut(const std::string& name,
                                                       const std::filesystem::path& path,
                                                       SnapshotBudget* budget);
base::Error restoreShortcut(const std::filesystem::path& path, const windowsShortcutSnapshot& entry);

base::Result<std::string> captureTransactionPlatformState(std::string_view app_path,
                                                          const InstallLocations& at);
base::Result<std::optional<windowsTransactionPlatformState>> decodeWindowsPlatformState(
    const PlatformJournal& journal, const InstallLocations& at);
base::Error validateTransactionPlatformJournal(const PlatformJournal& journal,
                                               const InstallLocations& at);
base::Error restoreTransactionPlatformState(const PlatformJournal& journal,
                                            const InstallLocations& at);
base::Error validatePreviousTransactionPlatformState(const PlatformJournal& journal,
                                                     const InstallLocations& at);
base::Error makeInstalledTransactionPlatformStateDurable(const PlatformJournal& journal,
                                                         const InstallLocations& at);

}  // namespace ombrel::update
