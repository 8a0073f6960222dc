#include "app/shell/gamedetection/executable_match.h"

#include "base/text/unicode.h"
#include "base/text/winpath.h"

namespace ombrel::app {

namespace {


// The part from the last "." on, or none.
std::string_view Extension(std::string_view base) {
  size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

}  // namespace

std::string executableBaseName(std::string_view nameOrPath) {
  std::string_view s = base::TrimUnicodeSpace(nameOrPath);
  while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.remove_suffix(1);
  if (size_t sep = s.find_last_of("\\/"); sep != std::string_view::npos) s.remove_prefix(sep + 1);
  return base::ToLowerSimple(s);
}

bool executableNameMatches(std::string_view a, std::string_view b) {
  std::string x = executableBaseName(a), y = executableBaseName(b);
  if (x.empty() || y.empty()) return false;
  if (x == y) return true;
  std::string_view ex = Extension(x), ey = Extension(y);
  if (!ex.empty() && !ey.empty()) return false;
  std::string_view rx = std::string_view(x).substr(0, x.size() - ex.size());
  std::string_view ry = std::string_view(y).substr(0, y.size() - ey.size());
  return !rx.empty() && rx == ry;
}

std::string normaliseExecutablePath(std::string_view path) {
  std::string_view s = base::TrimUnicodeSpace(path);
  if (s.empty()) return "";
  return base::ToLowerSimple(base::winpath::Clean(base::winpath::FromSlash(s)));
}

bool executablePathMatches(std::string_view a, std::string_view b) {
  std::string x = normaliseExecutablePath(a), y = normaliseExecutablePath(b);
  return !x.empty() && x == y;
}

bool matchesExecutable(const engine::WindowInfo* window, std::string_view linkName,
                       std::string_view linkPath, std::string_view matchType) {
  if (!window) return false;
  if (matchType == "file_path") return executablePathMatches(window->ExePath, linkPath);
  if (matchType == "process_name") return executableNameMatches(window->ProcessName, linkName);
  if (matchType == "window_title") {
    std::string title = base::TrimLower(window->WindowTitle);
    std::string name = base::TrimLower(linkName);
    return !title.empty() && !name.empty() && title.find(name) != std::string::npos;
  }
  return false;
}

bool matchesProcessProfile(const std::vector<FirstPartyGame>& games, std::string_view name,
                           int64_t, std::string_view path, const ProfileLinks& profile) {
  for (const auto& link : profile.links) {
    if (isForeignGameDefaultExecutable(games, profile.gameId, link.name, link.path,
                                       link.matchType)) {
      continue;
    }
    if (link.matchType == "file_path" && executablePathMatches(path, link.path)) return true;
    if (link.matchType == "process_name" && executableNameMatches(name, link.name)) return true;
  }
  return false;
}

std::vector<std::string> processIdentityKeys(std::string_view name, int64_t,
                                             std::string_view path) {
  std::vector<std::string> keys;
  if (std::string p = normaliseExecutablePath(path); !p.empty()) keys.push_back("path:" + p);
  if (std::string n = executableBaseName(name); !n.empty()) keys.push_back("name:" + n);
  return keys;
}

std::set<std::string> runningProcessKeys(const std::vector<engine::ProcessInfo>& processes) {
  std::set<std::string> keys;
  for (const auto& p : processes) {
    for (auto& k : processIdentityKeys(p.Name, p.PID, p.Path)) keys.insert(std::move(k));
  }
  return keys;
}

bool isNewProcessIdentity(std::string_view name, int64_t pid, std::string_view path,
                          const std::set<std::string>& previous) {
  auto keys = processIdentityKeys(name, pid, path);
  if (keys.empty()) return false;
  for (const auto& k : keys) {
    if (previous.count(k)) return false;
  }
  return true;
}

std::string findNewProcessProfile(const std::vector<FirstPartyGame>& games,
                                  const std::vector<engine::ProcessInfo>& processes,
                                  const std::set<std::string>& previous,
                                  const std::vector<ProfileLinks>& candidates) {
  for (const auto& p : processes) {
    if (!isNewProcessIdentity(p.Name, p.PID, p.Path, previous)) continue;
    for (const auto& c : candidates) {
      if (matchesProcessProfile(games, p.Name, p.PID, p.Path, c)) return c.id;
    }
  }
  return "";
}

bool linkedExecutableMatchesAssociatedApp(std::string_view linkName, std::string_view linkPath,
                                          std::string_view, std::string_view associatedApp) {
  return executableNameMatches(associatedApp, linkName) ||
         executableNameMatches(associatedApp, linkPath);
}

std::string associatedGameIDForExecutable(const std::vector<FirstPartyGame>& games,
                                          std::string_view linkName, std::string_view linkPath,
                                          std::string_view matchType) {
  for (const auto& g : games) {
    for (const auto& app : g.associatedApps) {
      if (linkedExecutableMatchesAssociatedApp(linkName, linkPath, matchType, app)) return g.id;
    }
  }
  return "";
}

bool isForeignGameDefaultExecutable(const std::vector<FirstPartyGame>& games,
                                    std::string_view gameID, std::string_view linkName,
                                    std::string_view linkPath, std::string_view matchType) {
  std::string_view id = base::TrimUnicodeSpace(gameID);
  if (id.empty() || id == "custom") return false;
  bool firstParty = false;
  for (const auto& g : games) firstParty = firstParty || g.id == id;
  if (!firstParty) return false;
  std::string owner = associatedGameIDForExecutable(games, linkName, linkPath, matchType);
  return !owner.empty() && owner != id;
}

}  // namespace ombrel::app
