// Where the asset state lives: "state.json" in the assets folder, or memory for tests.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "base/errors/error.h"
#include "engine/assets/asset_types.h"

namespace ombrel::assets {

// Another program on the same folder (the application and the developer tool) saves its own
// assets' entries into the same file: a save writes only the entries this process changed
// since base (what it last loaded or saved) and keeps every other entry as stored. An entry
// in base and not in state is a removal.
State MergeStateChanges(const State& stored, const State& base, const State& state);

class Store {
 public:
  virtual ~Store() = default;
  virtual base::Result<State> Load() = 0;
  // The state as stored after the save (MergeStateChanges).
  virtual base::Result<State> Save(const State& state, const State& base) = 0;
  // A store that failed to load moves its damaged content out of the way, so the next save
  // starts afresh; gives where it went ("" when there is nothing to move).
  virtual base::Result<std::string> SetAsideDamaged() { return std::string(); }
};

// A missing file loads as an empty state; a damaged one fails to load and is left as it is.
// Saves go through the atomic writer, so a failed save keeps the previous file whole, and
// read the file again under "state.json.lock" (innermost of the assets locks), so two
// programs never lose each other's entries.
class StateStore final : public Store {
 public:
  explicit StateStore(std::filesystem::path path) : path_(std::move(path)) {}
  base::Result<State> Load() override;
  base::Result<State> Save(const State& state, const State& base) override;
  // Renamed to "state.json.damaged-<UTC time>".
  base::Result<std::string> SetAsideDamaged() override;
  const std::filesystem::path& path() const { return path_; }

 private:
  base::Result<State> LoadLocked();
  std::mutex mu_;
  const std::filesystem::path path_;
};

class MemoryStateStore final : public Store {
 public:
  base::Result<State> Load() override;
  base::Result<State> Save(const State& state, const State& base) override;

 private:
  std::mutex mu_;
  State state_;
};

}  // namespace ombrel::assets
