// Path text as game discovery compares and joins it. A path is in one of two forms: a Windows
// path (a drive letter or a "\\" share, cleaned by base/winpath) or a path of this machine
// ("/home/...", cleaned lexically); anything else is cleaned as a path of this machine.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::app {

// Environment lookup: "" when unset.
using DiscoveryEnv = std::function<std::string(std::string_view name)>;

bool isWindowsDiscoveryPath(std::string_view path);
// The platform's path cleaning: "" gives ".".
std::string cleanDiscoveryPath(std::string_view path);
// Trimmed, cleaned, "/" turned into "\", trailing "\" removed, lower-cased.
std::string gameDiscoveryPathKey(std::string_view path);
bool sameGameDiscoveryPath(std::string_view a, std::string_view b);
// kind, "-" and the 32-bit FNV-1a hash of the path's key as 8 lower-case hex digits.
std::string gameDiscoverySourceID(std::string_view kind, std::string_view path);
// Blanks and repeats by key dropped, the first written form kept, trimmed and cleaned.
std::vector<std::string> dedupeGameDiscoveryPaths(const std::vector<std::string>& paths);
// The parts joined with the base's separator (a relative part's "/" or "\" become it), cleaned.
std::string joinDiscoveryPath(std::string_view base, std::initializer_list<std::string_view> parts);
std::string discoveryPathBase(std::string_view path);
std::string discoveryPathDir(std::string_view path);

// "$NAME" and "${NAME}" replaced (unset ones kept, braces dropped), then "%NAME%" references
// replaced from the start again until none is left or one is unset; at most 64 replacements,
// so a value that refers to itself ends. The result is cleaned.
std::string expandGameDiscoveryPath(std::string_view path, const DiscoveryEnv& env);

// Titles compared with runs of white space made one space, ends trimmed, case folded; an empty
// title is never the same as any other.
bool sameDiscoveryTitle(std::string_view a, std::string_view b);

}  // namespace ombrel::app
