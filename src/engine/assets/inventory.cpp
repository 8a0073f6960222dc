#include "engine/assets/inventory.h"

#include <system_error>

#include "engine/assets/fs_errors.h"
#include "engine/assets/models_root.h"
#include "engine/assets/safe_path.h"
#include "platform/files/confined_root.h"

namespace ombrel::assets {
namespace fs = std::filesystem;
namespace {

// Whether the folder, or one below it, holds an entry that is not a folder.
base::Result<bool> HasAnyFile(const fs::path& dir, bool top) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (top) return false;  // a missing or unlistable folder is simply not installed
    return std::unexpected(FsErr("read folder", dir, ec));
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& e = *it;
    std::error_code tec;
    const bool is_dir = e.symlink_status(tec).type() == fs::file_type::directory;
    if (tec) return std::unexpected(FsErr("stat", e.path(), tec));
    if (!is_dir) return true;
    if (TRY(HasAnyFile(e.path(), false))) return true;
  }
  if (ec) return std::unexpected(FsErr("read folder", dir, ec));
  return false;
}

base::Result<bool> dirReady(const fs::path& dir, const std::vector<std::string>& expected) {
  if (expected.empty()) return HasAnyFile(dir, true);
  for (const std::string& rel : expected) {
    const std::string clean = TRY(safeRelativePath(rel));
    std::error_code ec;
    (void)fs::symlink_status(dir / clean, ec);
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      return false;
    }
    if (ec) return std::unexpected(FsErr("stat", dir / clean, ec));
  }
  return true;
}

// HasAnyFile's rule below a folder reached without a link: a link inside is not a file of the
// model.
base::Result<bool> HasAnyRegularFile(const platform::ConfinedRoot& root, const std::string& rel) {
  for (const std::string& name : TRY(root.List(rel, 100000))) {
    const std::string child = rel + "/" + name;
    const platform::EntryKind kind = TRY(root.Lstat(child));
    if (kind == platform::EntryKind::kRegular) return true;
    if (kind == platform::EntryKind::kDirectory && TRY(HasAnyRegularFile(root, child))) return true;
  }
  return false;
}

// The user's copy at kind_root/rel, judged as install and uninstall treat it: the folder of its
// kind may be the user's link (already followed by ModelsRoot); a link below it, at the asset's
// folder, on the way to an expected file or at the file, is an entry of the user's that holds no
// model, never entered.
bool userDirReady(const fs::path& kind_root, const std::string& rel, const std::vector<std::string>& expected) {
  auto root = platform::ConfinedRoot::Open(kind_root.string());
  if (!root) return false;  // missing or unreadable: simply not installed
  auto top = root->Lstat(rel);
  if (!top || *top != platform::EntryKind::kDirectory) return false;
  if (expected.empty()) {
    auto any = HasAnyRegularFile(*root, rel);
    return any && *any;
  }
  for (const std::string& e : expected) {
    auto clean = safeRelativePath(e);
    if (!clean) return false;
    auto kind = root->Lstat(rel + "/" + *clean);
    if (!kind || *kind == platform::EntryKind::kMissing || *kind == platform::EntryKind::kSymlink) return false;
  }
  return true;
}

}  // namespace

base::Result<Inventory> InventoryScanner::Scan(const InventoryScanRequest& req) const {
  Inventory inv;
  auto one = [&](const std::string& asset_id, const fs::path& rel) -> base::Error {
    static const std::vector<std::string> kNone;
    auto ex = req.ExpectedFilesByID.find(asset_id);
    const std::vector<std::string>& expected = ex == req.ExpectedFilesByID.end() ? kNone : ex->second;
    auto rev = req.AssetRevisionByID.find(asset_id);
    const int64_t revision = rev == req.AssetRevisionByID.end() ? req.DefaultRevision : rev->second;
    if (TRY(dirReady(bundled_dir_ / rel, expected))) {
      inv.Installed[asset_id] = InstallInfo{std::string(kSourceBundled), revision, ""};
      return {};
    }
    // The folder of the asset's kind may be the user's link to another disk (models_root.h); one
    // that install and uninstall refuse holds nothing installed.
    for (const std::string& e : expected) TRY(safeRelativePath(e));
    const auto kind_root = ModelsRoot(user_dir_, rel.begin()->string());
    if (kind_root && userDirReady(*kind_root, rel.lexically_relative(*rel.begin()).generic_string(), expected)) {
      InstallInfo info{std::string(kSourceUser), 0, ""};
      if (auto rec = req.InstalledByID.find(asset_id); rec != req.InstalledByID.end()) {
        info.Revision = rec->second.Revision;
        info.SHA256 = rec->second.SHA256;
      }
      inv.Installed[asset_id] = info;
    }
    return {};
  };
  // An ID that is not one plain folder name cannot name an installed folder: it is never found.
  for (const std::string& id : req.VoiceIDs) {
    if (IsPlainPathSegment(id)) TRY(one(VoiceAssetID(id), fs::path("tts") / id));
  }
  for (const std::string& id : req.STTProcessorIDs) {
    auto dir = req.STTProcessorDirs.find(id);
    if (dir == req.STTProcessorDirs.end()) {
      if (IsPlainPathSegment(id)) TRY(one(STTProcessorAssetID(id), fs::path("stt") / id));
      continue;
    }
    const std::string folder = TRY(safeRelativePath(dir->second));
    TRY(one(STTProcessorAssetID(id), fs::path("stt") / folder));
  }
  return inv;
}

InventoryScanRequest BuildScanRequest(const Manifest& manifest, const State& state) {
  InventoryScanRequest req;
  for (const ManifestAsset& a : manifest.Assets) {
    req.AssetRevisionByID[a.ID] = a.Revision;
    std::vector<std::string>& expected = req.ExpectedFilesByID[a.ID];
    if (a.Recipe.Type != kRecipeArchive) {
      for (const ManifestFile& f : a.Files) {
        if (!f.TargetPath.empty()) expected.push_back(f.TargetPath);
      }
      expected.insert(expected.end(), a.Recipe.SharedPaths.begin(), a.Recipe.SharedPaths.end());
    }
    std::string_view id = a.ID;
    if (a.Kind == kKindVoice) {
      if (id.starts_with(kVoiceAssetPrefix)) id.remove_prefix(kVoiceAssetPrefix.size());
      req.VoiceIDs.emplace_back(id);
    } else if (a.Kind == kKindSTTProcessor) {
      if (id.starts_with(kSTTAssetPrefix)) id.remove_prefix(kSTTAssetPrefix.size());
      req.STTProcessorIDs.emplace_back(id);
      if (a.Recipe.InstallDir.starts_with("stt/")) {
        req.STTProcessorDirs[std::string(id)] = a.Recipe.InstallDir.substr(4);
      }
    }
  }
  for (const auto& [id, st] : state.Assets) {
    if (StatusIsInstalled(st.Status)) {
      req.InstalledByID[id] = InstallInfo{std::string(kSourceUser), st.Revision, st.SHA256};
    }
  }
  req.DefaultRevision = 0;
  return req;
}

}  // namespace ombrel::assets
