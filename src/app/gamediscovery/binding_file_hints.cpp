#include "app/gamediscovery/binding_file_hints.h"
#include "base/text/ascii.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace ombrel::app {
namespace {

std::vector<std::string_view> splitSlash(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t slash = s.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, slash - start));
    start = slash + 1;
  }
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool reservedDeviceName(std::string_view component) {
  const std::string stem = base::ToUpperASCII(component.substr(0, component.find('.')));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

namespace {

enum class PathFault { kNone, kNotPortable, kTooManyComponents, kBadComponent, kControlCharacters, kReservedName };

PathFault portableRelativePathFault(std::string_view path) {
  if (path.empty() || path.size() > kMaxBindingFileHintBytes ||
      path.find_first_of("\\:*?[]{}$%~<>|\"") != std::string_view::npos || path.front() == '/')
    return PathFault::kNotPortable;
  const auto components = splitSlash(path);
  if (components.size() > kMaxBindingFileHintComponents) return PathFault::kTooManyComponents;
  for (std::string_view c : components) {
    if (c.empty() || c == "." || c == ".." || isSpace(c.front()) || isSpace(c.back()) || c.back() == '.')
      return PathFault::kBadComponent;
    if (std::any_of(c.begin(), c.end(), [](char ch) {
          const auto u = static_cast<unsigned char>(ch);
          return u < 32 || u == 127;
        }))
      return PathFault::kControlCharacters;
    if (reservedDeviceName(c)) return PathFault::kReservedName;
  }
  return PathFault::kNone;
}

// The fault in words about what the path is ("path", "binding file hint").
base::Error faultError(PathFault fault, std::string_view subject) {
  switch (fault) {
    case PathFault::kNone:
      return {};
    case PathFault::kNotPortable:
      return base::Error::Format("{} must be an exact portable relative path", subject);
    case PathFault::kTooManyComponents:
      return base::Error::Format("{} has too many components", subject);
    case PathFault::kBadComponent:
      return base::Error::Format("invalid {} component", subject);
    case PathFault::kControlCharacters:
      return base::Error::Format("{} contains control characters", subject);
    case PathFault::kReservedName:
      return base::Error::Format("{} contains a reserved device name", subject);
  }
  return {};
}

}  // namespace

base::Error validatePortableRelativePath(std::string_view path) {
  return faultError(portableRelativePathFault(path), "path");
}

base::Error validateGameBindingFileHints(const std::vector<std::string>& hints) {
  if (hints.size() > kMaxBindingFileHints) return base::Error::New("too many binding file hints");
  for (const std::string& hint : hints) TRY(faultError(portableRelativePathFault(hint), "binding file hint"));
  return {};
}

std::optional<std::string> verifiedBindingSuggestionRoot(std::string_view folder) {
  if (folder.size() > kMaxSuggestionRootBytes || !folder.starts_with('/') ||
      folder.starts_with("//") || folder.starts_with("\\\\"))
    return std::nullopt;
  std::string cleaned = std::filesystem::path(folder).lexically_normal().string();
  while (cleaned.size() > 1 && cleaned.back() == '/') cleaned.pop_back();
  const std::string_view rest = std::string_view(cleaned).substr(1);
  if (rest.empty()) return std::nullopt;  // the root folder itself
  const auto components = splitSlash(rest);
  if (components.size() > kMaxSuggestionRootComponents) return std::nullopt;
  std::string level;
  for (std::string_view c : components) {
    level.append("/").append(c);
    struct stat st {};
    if (::lstat(level.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  }
  return cleaned;
}

base::Result<std::string> bindingFileHintCandidate(const platform::ConfinedRoot& root,
                                                   std::string_view hint) {
  const auto components = splitSlash(hint);
  std::string relative;
  for (size_t i = 0; i < components.size(); ++i) {
    if (i) relative.push_back('/');
    relative.append(components[i]);
    auto kind = root.Lstat(relative);
    if (!kind) return base::Fail(base::Wrap(kind.error(), "check suggested binding file"));
    const bool last = i + 1 == components.size();
    if (*kind == platform::EntryKind::kMissing || *kind == platform::EntryKind::kSymlink) return "";
    if (!last && *kind != platform::EntryKind::kDirectory) return "";
    if (last && *kind != platform::EntryKind::kRegular) return "";
  }
  return root.path() + "/" + relative;
}

base::Result<std::string> suggestBindingFileInRoot(const std::string& folder,
                                                   const std::vector<std::string>& hints) {
  auto root = platform::ConfinedRoot::Open(folder);
  if (!root) return std::string();
  for (const std::string& hint : hints) {
    std::string found = TRY(bindingFileHintCandidate(*root, hint));
    if (!found.empty()) return found;
  }
  return std::string();
}

}  // namespace ombrel::app
