// The user's corrections of one profile, as a plain versioned JSON file
// "corrections_<profile ID>.json" in the data folder (the configuration folder).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "engine/json/json_fwd.h"
#include "engine/resolver/corrections/correction_entry.h"
#include "platform/files/store_lock.h"

namespace ombrel::resolver {

class CorrectionStore {
 public:
  virtual ~CorrectionStore() = default;
  // None when the profile has no file.
  virtual base::Result<std::optional<std::vector<CorrectionEntry>>> Load(
      const std::string& profile_id) = 0;
  // No list writes "items" as null.
  virtual base::Error Save(const std::string& profile_id,
                           const std::optional<std::vector<CorrectionEntry>>& entries) = 0;
  // Held by a change from before its Load until after its Save, so that another process
  // changing the same file waits (none for a store that no other process shares).
  virtual base::Result<platform::StoreFileLock> LockForChange(const std::string& /*profile_id*/) {
    return platform::StoreFileLock();
  }
};

inline constexpr int64_t kCorrectionsFileVersion = 1;

class FileCorrectionStore final : public CorrectionStore {
 public:
  explicit FileCorrectionStore(std::filesystem::path data_dir) : dataDir_(std::move(data_dir)) {}

  // An older file is first copied to "<file>.v0.bak", upgraded and written back.
  base::Result<std::optional<std::vector<CorrectionEntry>>> Load(
      const std::string& profile_id) override;
  // Replaces the whole file atomically; the last save wins.
  base::Error Save(const std::string& profile_id,
                   const std::optional<std::vector<CorrectionEntry>>& entries) override;
  // flock on "<file>.lock" beside the profile's file.
  base::Result<platform::StoreFileLock> LockForChange(const std::string& profile_id) override;

  // The profile's file; refused for an ID that is not a plain file-name part, so no ID can
  // name a file outside the data folder.
  base::Result<std::filesystem::path> pathFor(const std::string& profile_id) const;

 private:
  std::filesystem::path dataDir_;
};

void WriteJson(base::JsonWriter& w, const CorrectionEntry& v);
base::Error ReadJson(const nlohmann::json& j, CorrectionEntry& out);

}  // namespace ombrel::resolver
