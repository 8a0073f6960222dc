// How a running program is recognised as a profile's game: by its executable's name, its full
// path or a fragment of its window title; the identity keys that tell processes apart between
// two polls; and the rule that keeps one first-party game's profile from claiming another
// first-party game's executable. Pure functions, callable from any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records/geometry.h"

namespace ombrel::app {

// How a profile links a program ("process_name", "file_path" or "window_title").
struct LinkedExecutable {
  std::string name;
  std::string path;
  std::string matchType;
};

// The first-party games as executable matching needs them.
struct FirstPartyGame {
  std::string id;
  std::vector<std::string> associatedApps;
};

std::string executableBaseName(std::string_view nameOrPath);
bool executableNameMatches(std::string_view a, std::string_view b);
std::string normaliseExecutablePath(std::string_view path);
bool executablePathMatches(std::string_view a, std::string_view b);
bool matchesExecutable(const engine::WindowInfo* window, std::string_view linkName,
                       std::string_view linkPath, std::string_view matchType);

// A profile as process matching sees it: its game and its links in order.
struct ProfileLinks {
  std::string id;
  std::string gameId;
  std::vector<LinkedExecutable> links;
};

bool matchesProcessProfile(const std::vector<FirstPartyGame>& games, std::string_view name,
                           int64_t pid, std::string_view path, const ProfileLinks& profile);
std::vector<std::string> processIdentityKeys(std::string_view name, int64_t pid,
                                             std::string_view path);
std::set<std::string> runningProcessKeys(const std::vector<engine::ProcessInfo>& processes);
bool isNewProcessIdentity(std::string_view name, int64_t pid, std::string_view path,
                          const std::set<std::string>& previous);
// The first candidate matching the first new process; empty when none.
std::string findNewProcessProfile(const std::vector<FirstPartyGame>& games,
                                  const std::vector<engine::ProcessInfo>& processes,
                                  const std::set<std::string>& previous,
                                  const std::vector<ProfileLinks>& candidates);
bool isForeignGameDefaultExecutable(const std::vector<FirstPartyGame>& games,
                                    std::string_view gameID, std::string_view linkName,
                                    std::string_view linkPath, std::string_view matchType);
std::string associatedGameIDForExecutable(const std::vector<FirstPartyGame>& games,
                                          std::string_view linkName, std::string_view linkPath,
                                          std::string_view matchType);
bool linkedExecutableMatchesAssociatedApp(std::string_view linkName, std::string_view linkPath,
                                          std::string_view matchType,
                                          std::string_view associatedApp);

}  // namespace ombrel::app
