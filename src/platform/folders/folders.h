// Per-user folders, from the XDG base-directory variables. None of these functions creates the
// folder it names: callers create the folders they write into.
//
// Each takes the environment as a lookup function so tests can supply their own; the overloads
// without one read the process environment. Variables that are unset, empty or hold a relative
// path are treated alike: as absent.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::platform {

// One environment variable, or nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
// A lookup in "NAME=value" entries (the first of a name holds); entries must outlive it.
EnvLookup LookupIn(const std::vector<std::string>& entries);

// The process environment.
std::optional<std::string> ProcessEnv(std::string_view name);

// The configuration folder: "$XDG_CONFIG_HOME/ombrel", else "$HOME/.config/ombrel". When neither
// variable is usable, the relative path "ombrel", which resolves against the current folder
// each time it is used.
std::filesystem::path ConfigDir(const EnvLookup& env);
std::filesystem::path ConfigDir();

// The local application-data folder: "$XDG_DATA_HOME", else "$HOME/.local/share"; an error when
// neither variable is usable.
base::Result<std::filesystem::path> LocalAppDataDir(const EnvLookup& env);
base::Result<std::filesystem::path> LocalAppDataDir();

// The updates cache (downloaded installer, update diagnostics log): "ombrel/updates" below the
// local application-data folder.
base::Result<std::filesystem::path> UpdatesCacheDir(const EnvLookup& env);
base::Result<std::filesystem::path> UpdatesCacheDir();

// "$TMPDIR", else "/tmp".
std::filesystem::path TempDir(const EnvLookup& env);
std::filesystem::path TempDir();

}  // namespace ombrel::platform
