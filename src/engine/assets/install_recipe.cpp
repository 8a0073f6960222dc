#include "engine/assets/install_recipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/files/atomic_file.h"
#include "base/text/quote.h"
#include "base/crypto/random.h"
#include "base/errors/scope_exit.h"
#include "engine/assets/fs_errors.h"
#include "engine/assets/models_root.h"
#include "engine/assets/safe_path.h"
#include "engine/assets/swap_marker.h"
#include "platform/files/remove_tree.h"
#include "base/files/write_all.h"

namespace ombrel::assets {
namespace fs = std::filesystem;
namespace {

base::Error MakeDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return FsErr("create", dir, ec);
  return {};
}

base::Error copyFile(const fs::path& from, const fs::path& to, mode_t perm) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return Errno("open", from);
  base::ScopeExit close_in([&] { ::close(in); });
  TRY(CheckRegularFile(in, from));
  TRY(MakeDirs(to.parent_path()));
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, perm & 0777);
  if (out < 0) return Errno("create", to);
  base::ScopeExit close_out([&] {
    if (out >= 0) ::close(out);
  });
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno("read", from);
    }
    if (n == 0) break;
    if (int e = base::WriteAll(out, std::string_view(buf, static_cast<size_t>(n)))) return Errno("write", to, e);
  }
  // On disk before the swap makes the folder the installed one.
  if (::fsync(out) != 0) return Errno("sync", to);
  const int fd = out;
  out = -1;
  if (::close(fd) != 0) return Errno("close", to);
  return {};
}

mode_t PermOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
}

base::Error installArchives(const fs::path& stage, const fs::path& temp, const ManifestAsset& asset) {
  for (const ManifestFile& f : asset.Files) {
    const std::string rel = TRY(safeRelativePath(f.TargetPath));
    TRY(extractArchive(stage / rel, temp, asset.Recipe.ArchiveRoot));
  }
  return {};
}

base::Error installRawFiles(const fs::path& stage, const fs::path& temp, const ManifestAsset& asset) {
  for (const ManifestFile& f : asset.Files) {
    const std::string rel = TRY(safeRelativePath(f.TargetPath));
    TRY(copyPath(stage / rel, temp / rel));
  }
  return {};
}

base::Error installSharedPaths(const fs::path& temp, const InstallRecipeRequest& req) {
  const Recipe& r = req.Asset.Recipe;
  if (r.SharedFrom.empty() || r.SharedPaths.empty()) return {};
  const std::string from = TRY(safeRelativePath(r.SharedFrom));
  for (const std::string& shared : r.SharedPaths) {
    const std::string rel = TRY(safeRelativePath(shared));
    fs::path found;
    for (const fs::path& root : {req.UserModelsDir, req.BundledModelsDir}) {
      const fs::path candidate = root / from / rel;
      if (TRY(EntryExists(candidate))) {
        found = candidate;
        break;
      }
    }
    if (found.empty()) {
      return base::Error::Format("shared asset path {} missing from {}", shared, r.SharedFrom);
    }
    TRY(copyPath(found, temp / rel));
  }
  return {};
}

}  // namespace

base::Error copyPath(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const fs::file_status st = fs::status(from, ec);
  if (ec) return FsErr("stat", from, ec);
  if (!fs::is_directory(st)) return copyFile(from, to, PermOf(from));
  TRY(MakeDirs(to));
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return FsErr("read folder", from, ec);
  std::sort(entries.begin(), entries.end());
  for (const fs::path& e : entries) TRY(copyPath(e, to / e.filename()));
  return {};
}

base::Result<fs::path> InstallFolder(const fs::path& user_models_dir, const ManifestAsset& asset) {
  const std::string rel = TRY(safeRelativePath(asset.Recipe.InstallDir));
  const size_t slash = rel.find('/');
  if (slash == std::string::npos || user_models_dir.empty()) return user_models_dir / rel;
  return TRY(ModelsRoot(user_models_dir, std::string_view(rel).substr(0, slash))) / rel.substr(slash + 1);
}

bool IsBuiltCopy(const fs::path& dir) { return HasSwapMark(dir, kSwapRoleBuilt); }

bool IsSwapFolderName(std::string_view name) {
  return name.ends_with(".old") || name.ends_with(".tmp") || name.find(".tmp-") != std::string_view::npos;
}

base::Error CheckInstallDir(const ManifestAsset& asset, const std::vector<ManifestAsset>& manifest_assets) {
  const base::Error refused =
      base::Error::Format("refusing install folder {} of asset {}", base::Quote(asset.Recipe.InstallDir), asset.ID);
  auto rel = safeRelativePath(asset.Recipe.InstallDir);
  if (!rel) return refused;
  const size_t slash = rel->find('/');
  if (slash == std::string::npos || rel->find('/', slash + 1) != std::string::npos) return refused;
  const std::string_view top = std::string_view(*rel).substr(0, slash);
  const std::string_view name = std::string_view(*rel).substr(slash + 1);
  if (asset.ID.starts_with(kVoiceAssetPrefix)) {
    if (top != "tts" || name != std::string_view(asset.ID).substr(kVoiceAssetPrefix.size())) return refused;
  } else if (!asset.ID.starts_with(kSTTAssetPrefix) || top != "stt") {
    return refused;
  }
  // The swap of an asset keeps its old copy at "<folder>.old" and builds the new one at
  // "<folder>.tmp-<suffix>" beside it: an asset installed under such a name would be taken for
  // another's leftover and deleted or renamed into place.
  if (IsSwapFolderName(name)) {
    return base::Error::Format("{}: the name of a folder an install uses for its swap", refused.Message());
  }
  for (const ManifestAsset& other : manifest_assets) {
    if (other.ID == asset.ID) continue;
    if (auto o = safeRelativePath(other.Recipe.InstallDir); o && *o == *rel) {
      return base::Error::Format("refusing install folder {} of asset {}: it is the folder of {}",
                                 base::Quote(asset.Recipe.InstallDir), asset.ID, other.ID);
    }
  }
  return {};
}

namespace {

// Leftovers of installs a crash or a kill broke off: "<final>.tmp" and "<final>.tmp-<suffix>"
// that carry an install's mark (a folder so named without it is the user's). Only called under
// the assets lock, so none of them belongs to a running install.
base::Error RemoveStaleTempFolders(const fs::path& final_dir) {
  const std::string prefix = final_dir.filename().string() + ".tmp";
  const fs::path parent = final_dir.parent_path();
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name != prefix && !name.starts_with(prefix + "-")) continue;
    if (!IsBuiltCopy(parent / name)) continue;
    TRY(platform::RemoveTreeBelow(parent, name));
  }
  return {};
}

// Every folder below dir, and dir itself, flushed to disk (the files were, as they were
// written): the swap's rename must not outlive, after a power cut, the content it puts in place.
base::Error SyncFolders(const fs::path& dir) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(st)) TRY(base::SyncFolder(it->path()));
  }
  if (ec) return FsErr("read folder", dir, ec);
  return base::SyncFolder(dir);
}

}  // namespace

base::Error InstallRecipeWithRequest(const InstallRecipeRequest& req) {
  const fs::path final_dir = TRY(InstallFolder(req.UserModelsDir, req.Asset));
  const std::string suffix = TRY(base::RandomHex(8));
  const fs::path temp_dir = final_dir.string() + ".tmp-" + suffix;
  TRY(RecoverInterruptedPromotion(final_dir));
  TRY(RemoveStaleTempFolders(final_dir));
  TRY(MakeDirs(temp_dir));
  TRY(MarkSwapFolder(temp_dir, kSwapRoleBuilt));
  base::ScopeExit drop_temp([&] { (void)platform::RemoveTreeNoFollow(temp_dir); });

  if (req.Asset.Recipe.Type == kRecipeArchive) {
    TRY(installArchives(req.StageDir, temp_dir, req.Asset));
  } else if (req.Asset.Recipe.Type == kRecipeRawFiles) {
    TRY(installRawFiles(req.StageDir, temp_dir, req.Asset));
  } else {
    return base::Error::New("unsupported recipe type " + base::Quote(req.Asset.Recipe.Type));
  }
  TRY(installSharedPaths(temp_dir, req));
  TRY(SyncFolders(temp_dir));
  if (req.Promote) return req.Promote(final_dir, temp_dir);
  return promoteInstallDirectories(final_dir, temp_dir);
}

}  // namespace ombrel::assets
