// Where the asset state lives: "state.json" in the assets folder, or memory for tests.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "base/error.h"
#include "engine/assets/asset_types.h"

namespace ombrel::assets {

class Store {
 public:
  virtual ~Store() = default;
  virtual base::Result<State> Load() = 0;
  virtual base::Error Save(const State& state) = 0;
  // A store that failed to load moves its damaged content out of the way, so the next save
  // starts afresh; gives where it went ("" when there is nothing to move).
  virtual base::Result<std::string> SetAsideDamaged() { return std::string(); }
};

// A missing file loads as an empty state; a damaged one fails to load and is left as it is.
// Saves go through the atomic writer, so a failed save keeps the previous file whole.
class StateStore final : public Store {
 public:
  explicit StateStore(std::filesystem::path path) : path_(std::move(path)) {}
  base::Result<State> Load() override;
  base::Error Save(const State& state) override;
  // Renamed to "state.json.damaged-<UTC time>".
  base::Result<std::string> SetAsideDamaged() override;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::mutex mu_;
  const std::filesystem::path path_;
};

class MemoryStateStore final : public Store {
 public:
  base::Result<State> Load() override;
  base::Error Save(const State& state) override;

 private:
  std::mutex mu_;
  State state_;
};

}  // namespace ombrel::assets
