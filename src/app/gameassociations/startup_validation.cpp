// Whether the executables the current owner configured by path still exist on local drives: a
// snapshot under the authority hold, the files examined under no lock, and a second snapshot
// that proves nothing changed meanwhile.
#include <filesystem>
#include <set>

#include "app/gameassociations/game_association_service.h"
#include "app/gamelibrary/game_config_service.h"
#include "base/formats/json_encoder.h"
#include "base/files/read_file.h"
#include "base/crypto/sha256.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "base/text/winpath.h"

namespace ombrel::app {
std::string EncodeStartupExecutableValidationResult(const StartupExecutableValidationResult& r) {
  base::JsonWriter w;
  w.BeginObject()
      .StringField("ownerId", r.OwnerID)
      .StringField("snapshotRevision", r.SnapshotRevision)
      .IntField("checkedCount", r.CheckedCount)
      .IntField("uncheckableCount", r.UncheckableCount)
      .Key("issues")
      .BeginArray();
  for (const auto& i : r.Issues) {
    w.BeginObject()
        .StringField("gameKey", i.GameKey)
        .StringField("gameName", i.GameName)
        .StringField("associationId", i.AssociationID)
        .StringField("executable", i.Executable)
        .StringField("path", i.Path)
        .StringField("kind", i.Kind)
        .EndObject();
  }
  w.EndArray().EndObject();
  return w.Finish().value_or("{}");
}

namespace {
bool localDriveType(platform::DriveType t) {
  switch (t) {
    case platform::DriveType::kRemovable:
    case platform::DriveType::kFixed:
    case platform::DriveType::kCdRom:
    case platform::DriveType::kRamDisk:
      return true;
    default:
      return false;
  }
}
}  // namespace

std::string GameAssociationService::startupExecutableOwnerID(const gameAssociationAuthority& a) {
  if (a.local || (a.authenticated && !a.userID.empty())) return "user:" + a.userID;
  if (a.authenticated) return "email:" + base::ToLowerSimple(a.userEmail);
  return "guest";
}

bool GameAssociationService::concreteExecutablePath(std::string_view path) {
  std::string_view p = base::TrimUnicodeSpace(path);
  if (p.empty() || p.starts_with("\\\\") || p.starts_with("//")) return false;
  return p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

bool GameAssociationService::startupExecutablePathIsLocal(std::string_view path) const {
  if (path.size() <= 2 || path[1] != ':') return false;
  const std::string root = std::string(path.substr(0, 2)) + "\\";
  return localDriveType(deps_.drives->TypeOfRoot(root));
}

bool GameAssociationService::hostExecutablePath(std::string_view path) {
  std::string_view p = base::TrimUnicodeSpace(path);
  if (p.empty() || p.starts_with("\\\\") || p.starts_with("//")) return false;
  return p.front() == '\\' || p.front() == '/';
}

bool GameAssociationService::startupHostPathIsLocal(std::string_view path) const {
  auto host = deps_.drives->HostPath(path);
  if (!host) return false;
  // The file system of the nearest folder that exists: the file itself may be gone.
  std::filesystem::path folder = host->parent_path();
  std::error_code ec;
  while (!folder.empty() && !std::filesystem::exists(folder, ec) && folder != folder.root_path()) {
    folder = folder.parent_path();
  }
  return localDriveType(platform::HostDriveType(folder));
}

base::Result<GameAssociationService::Snapshot> GameAssociationService::captureStartupExecutableSnapshot(
    const gameAssociationAuthority& a) {
  Snapshot snap;
  TRY(withAuthorityHeld(a, [&]() -> base::Error {
    std::set<std::string> keys;
    std::map<std::string, std::string> names;
    if (deps_.effectiveGames) {
      for (const GameConfig& g : deps_.effectiveGames()) {
        const std::string id(base::TrimUnicodeSpace(g.ID));
        if (id.empty() || !gameConfigVisibleInClient(g)) continue;
        keys.insert(id);
        const std::string name(base::TrimUnicodeSpace(g.Name));
        names[id] = name.empty() ? id : name;
      }
    }
    if (deps_.profiles) {
      for (const Profile& p : deps_.profiles->GetProfiles()) {
        const std::string_view owner = base::TrimUnicodeSpace(p.AccountID);
        const std::string key = profileAssociationGameKey(p);
        if ((!owner.empty() && !a.owns(owner)) || key.empty()) continue;
        keys.insert(key);
        if (names.contains(key)) continue;
        std::string name(base::TrimUnicodeSpace(p.Game));
        if (name.empty()) name = base::TrimUnicodeSpace(p.Name);
        names[key] = name.empty() ? key : name;
      }
    }
    std::lock_guard lk(mu_);
    for (const auto& [k, s] : states_) {
      if (a.owns(s.AccountID)) keys.insert(s.GameKey);
    }
    for (const std::string& key : keys) {
      auto name = names.find(key);
      snap.games.push_back({.GameKey = key,
                            .GameName = name == names.end() ? key : name->second,
                            .Executables = visibleStateForAuthorityLocked(key, a).Executables});
    }
    return {};
  }));
  base::JsonWriter w;
  w.BeginArray();
  for (const auto& g : snap.games) {
    w.BeginObject().StringField("gameKey", g.GameKey).StringField("gameName", g.GameName).Key("executables");
    WriteGameExecutableAssociations(w, g.Executables);
    w.EndObject();
  }
  w.EndArray();
  auto encoded = w.Finish();
  if (!encoded) return base::Fail(base::Wrap(encoded.error(), "encode startup executable snapshot"));
  snap.ownerID = startupExecutableOwnerID(a);
  std::string hashed = snap.ownerID;
  hashed.push_back('\0');
  hashed += *encoded;
  snap.revision = base::Sha256Hex(hashed);
  return snap;
}

base::Result<StartupExecutableValidationResult> GameAssociationService::ValidateStartupExecutables(
    const std::string& expected_owner) {
  TRY(ensureLoaded());
  const gameAssociationAuthority a = captureAuthority();
  const Snapshot first = TRY(captureStartupExecutableSnapshot(a));
  const std::string_view expected = base::TrimUnicodeSpace(expected_owner);
  if (expected.empty() || expected != first.ownerID) return base::Failf("startup executable validation owner changed");
  StartupExecutableValidationResult result{.OwnerID = first.ownerID, .SnapshotRevision = first.revision};
  for (const auto& g : first.games) {
    for (const auto& e : g.Executables) {
      const std::string path(base::TrimUnicodeSpace(e.Path));
      // A drive path is checked on a local drive; a path of this machine, kept in the store's
      // form ("\home\..."), on a local file system.
      const bool checkable = concreteExecutablePath(path) ? startupExecutablePathIsLocal(path)
                                                          : hostExecutablePath(path) && startupHostPathIsLocal(path);
      if (e.MatchType != "file_path" || !checkable) {
        ++result.UncheckableCount;
        continue;
      }
      ++result.CheckedCount;
      auto info = deps_.stat(cleanExecutablePath(path));
      if (info && !info->directory) continue;
      std::string name(base::TrimUnicodeSpace(e.Name));
      if (name.empty()) name = base::winpath::Base(path);
      const bool missing = info ? info->directory : base::IsFileMissing(info.error());
      result.Issues.push_back({.GameKey = g.GameKey,
                               .GameName = g.GameName,
                               .AssociationID = e.ID,
                               .Executable = name,
                               .Path = path,
                               .Kind = missing ? "missing" : "inaccessible"});
    }
  }
  auto second = captureStartupExecutableSnapshot(a);
  if (!second || second->ownerID != first.ownerID || second->revision != first.revision) {
    return base::Fail(errGameAssociationAuthorityChanged());
  }
  return result;
}

}  // namespace ombrel::app
