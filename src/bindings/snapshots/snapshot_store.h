// Committed AI parses on disk: one snapshot a pair of source file and game, in
// "bindings/llm-snapshots/<sha256>.json" below the configuration folder. The binding service
// reads an "llm" file's bindings from its snapshot instead of parsing the file again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "bindings/binding_model.h"

namespace ombrel::bindings {

// The path that identifies a file: trimmed, cleaned lexically, made absolute, "\" as "/".
// Windows paths (a drive letter, a UNC or device path) are also lower-cased, as Windows
// compares them; POSIX paths keep their case, since their file systems tell case apart.
std::string normaliseSnapshotSourcePath(std::string_view path);

// The normalised source path, one NUL byte, the trimmed game ID.
std::string snapshotIdentity(std::string_view source_path, std::string_view game_id);

// The canonical form AI results pass through: keys trimmed (blank ones dropped), input types,
// keys, modifiers, axes, categories and activation modes in canonical form.
BindingMap normalizeBindingMap(const BindingMap& bindings);

struct SnapshotLoad {
  BindingMap bindings{};
  bool found = false;
};

struct SnapshotRaw {
  std::string bytes{};
  bool existed = false;
};

class bindingSnapshotStore {
 public:
  explicit bindingSnapshotStore(std::filesystem::path root_dir) : rootDir(std::move(root_dir)) {}

  base::Error Save(std::string_view source_path, std::string_view game_id,
                   const BindingMap& bindings) const;
  // Not found, without an error, when there is no snapshot or it belongs to another request.
  base::Result<SnapshotLoad> Load(std::string_view source_path, std::string_view game_id) const;
  base::Result<SnapshotRaw> Raw(std::string_view source_path, std::string_view game_id) const;
  // Puts back what Raw returned: the bytes, or no file when there was none.
  base::Error RestoreRaw(std::string_view source_path, std::string_view game_id,
                         std::string_view bytes, bool existed) const;

  std::filesystem::path snapshotPath(std::string_view source_path, std::string_view game_id) const;

 private:
  std::filesystem::path rootDir;
};

}  // namespace ombrel::bindings
