// The inventory scan: which assets have a ready copy in the shipped "models" folder or in the
// user's, looked for in "tts/<voice>" and "stt/<folder>". Reads the disk, writes nothing.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "engine/assets/asset_types.h"

namespace ombrel::assets {

struct InventoryScanRequest {
  std::vector<std::string> VoiceIDs;
  std::vector<std::string> STTProcessorIDs;
  std::map<std::string, std::string> STTProcessorDirs;  // processor ID to folder below "stt"
  int64_t DefaultRevision = 0;
  std::map<std::string, int64_t> AssetRevisionByID;
  // Files that must all exist for a folder to count as installed; none: any file will do.
  std::map<std::string, std::vector<std::string>> ExpectedFilesByID;
  std::map<std::string, InstallInfo> InstalledByID;  // the user copies the state records
};

class InventoryScanner {
 public:
  InventoryScanner(std::filesystem::path bundled_dir, std::filesystem::path user_dir)
      : bundled_dir_(std::move(bundled_dir)), user_dir_(std::move(user_dir)) {}
  base::Result<Inventory> Scan(const InventoryScanRequest& req) const;

 private:
  std::filesystem::path bundled_dir_;
  std::filesystem::path user_dir_;
};

// The scan request for a manifest and the recorded state.
InventoryScanRequest BuildScanRequest(const Manifest& manifest, const State& state);

}  // namespace ombrel::assets
