// Readers of files that game launchers write: Steam's library list and app manifests (the
// key/value text format), the Epic launcher's ".item" manifests and the RSI launcher's settings
// and logs. Every reader is tolerant: what it cannot read it leaves out.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::app {

// One node of Steam's key/value text: a quoted (or bare) key with a quoted value or a braced
// block of children, in file order.
struct VdfNode {
  std::string key{};
  std::string value{};
  std::vector<VdfNode> children{};
  bool block = false;
};

// The nodes of the text; "\\" and "\"" escapes read as one character. Nesting is limited to
// 64 levels; what cannot be read ends the reading and keeps what came before.
std::vector<VdfNode> parseVdf(std::string_view text);

// What a reader of a launcher's file found, up to the number of folders asked for; cut when the
// file names more (or reading was stopped) and the rest was left unread.
struct LauncherFolders {
  std::vector<std::string> folders{};
  bool cut = false;
};

// The "path" values of a library list, wherever they stand in the tree, "/" turned into "\"
// for Windows paths, trimmed, blanks and repeats dropped. App numbers and sizes are not folders.
std::vector<std::string> parseSteamLibraryFolders(std::string_view text);
// The first `limit` of them.
LauncherFolders parseSteamLibraryFolders(std::string_view text, size_t limit);

// The first "installdir" pair's value ("" when none), doubled backslashes made single, trimmed.
std::string parseSteamInstallDir(std::string_view text);

// The "name" and "installdir" pairs of an app manifest, each search stopping at its second.
struct SteamManifestPairs {
  std::vector<std::string> names{};
  std::vector<std::string> installDirs{};
};
SteamManifestPairs steamManifestPairs(std::string_view text);

struct epicDiscoveryManifest {
  std::string DisplayName{};
  std::string InstallLocation{};
  std::string LaunchExecutable{};
};
// A JSON object; keys matched exactly or, failing that, without regard to case.
base::Result<epicDiscoveryManifest> decodeEpicManifest(std::string_view bytes);

// Library folders named in an RSI launcher file: the JSON pass, the labelled-value pass and
// the drive-path pass, deduplicated.
std::vector<std::string> parseRSILauncherLibraryPaths(std::string_view content);
// The first `limit` distinct ones in that order. Stops early, with what it found and cut set,
// when ctx is done.
LauncherFolders parseRSILauncherLibraryPaths(std::string_view content, const base::Context& ctx, size_t limit);
// The Star Citizen root of a launcher library folder (none or one).
std::vector<std::string> starCitizenRootsFromRSILibrary(std::string_view folder);

}  // namespace ombrel::app
