// Whole key trees of a FileRegistry hive with raw typed values, for callers that must put a
// tree back exactly as it was. A value's type is the registry's numeric code: "string" values
// read as type 1 with their UTF-8 bytes, "dword" values as type 4 with four little-endian
// bytes, and any other type is kept as stored bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::platform {

inline constexpr uint32_t kRegistryTypeString = 1;
inline constexpr uint32_t kRegistryTypeDword = 4;

struct RawRegistryValue {
  std::string name;
  uint32_t type = 0;
  std::string data;
  bool operator==(const RawRegistryValue&) const = default;
};

struct RegistryNode;
struct RegistrySubKey;

struct RegistryNode {
  std::vector<RawRegistryValue> values;  // sorted by name bytes
  std::vector<RegistrySubKey> sub_keys;  // sorted by name bytes
  bool operator==(const RegistryNode&) const;
};

struct RegistrySubKey {
  std::string name;
  RegistryNode node;
  bool operator==(const RegistrySubKey&) const = default;
};

// The tree at key in the hive file, or none when no stored key is the key or lies below it.
base::Result<std::optional<RegistryNode>> ReadRegistryTree(const std::filesystem::path& hive_file,
                                                           std::string_view key);

// Deletes the key with everything below it and, when node is given, writes node in its place,
// in one durable replacement of the hive file.
base::Error ReplaceRegistryTree(const std::filesystem::path& hive_file, std::string_view key,
                                const RegistryNode* node);

}  // namespace ombrel::platform
