#include "app/bindings/binding_file_suggestion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/unicode.h"

namespace ombrel::app {
namespace {

constexpr size_t kMaxHints = 32;
constexpr size_t kMaxHintBytes = 512;
constexpr size_t kMaxHintComponents = 16;
constexpr size_t kMaxRootBytes = 4096;
constexpr size_t kMaxRootComponents = 64;
constexpr size_t kMaxInstallations = 32;

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

bool IsReservedDeviceName(std::string_view component) {
  std::string base = base::ToLowerSimple(component.substr(0, component.find('.')));
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
  return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) &&
         base[3] >= '0' && base[3] <= '9';
}

}  // namespace

base::Error validateGameBindingFileHints(const std::vector<std::string>& hints) {
  if (hints.size() > kMaxHints) return base::Error::New("too many binding file hints");
  for (const std::string& hint : hints) {
    if (hint.empty() || hint.size() > kMaxHintBytes || hint.starts_with('/') ||
        hint.find_first_of("\\:*?[]{}$%~<>|\"") != std::string::npos) {
      return base::Error::New("binding file hint must be an exact portable relative path");
    }
    if (std::any_of(hint.begin(), hint.end(), [](char c) {
          return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        })) {
      return base::Error::New("binding file hint contains control characters");
    }
    const std::vector<std::string> parts = Split(hint, '/');
    if (parts.size() > kMaxHintComponents) return base::Error::New("binding file hint has too many components");
    for (const std::string& part : parts) {
      if (part.empty() || part == "." || part == ".." || base::TrimSpace(part) != part || part.ends_with('.')) {
        return base::Error::New("invalid binding file hint component");
      }
      if (IsReservedDeviceName(part)) return base::Error::New("binding file hint contains a reserved device name");
    }
  }
  return {};
}

std::optional<std::string> verifiedBindingSuggestionRoot(const std::string& install_path) {
  if (install_path.empty() || install_path.size() > kMaxRootBytes || install_path[0] != '/' ||
      install_path.starts_with("//")) {
    return std::nullopt;
  }
  const std::filesystem::path clean = std::filesystem::path(install_path).lexically_normal();
  std::filesystem::path at = "/";
  size_t components = 0;
  for (const std::filesystem::path& part : clean.relative_path()) {
    if (part.empty()) continue;  // a trailing separator
    if (++components > kMaxRootComponents) return std::nullopt;
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  }
  if (components == 0) return std::nullopt;  // the root itself
  std::string out = clean.string();
  while (out.size() > 1 && out.ends_with('/')) out.pop_back();
  return out;
}

base::Result<std::string> suggestBindingFileInRoot(const std::string& root,
                                                   const std::vector<std::string>& hints) {
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root_fd < 0) return std::string();
  for (const std::string& hint : hints) {
    const std::vector<std::string> parts = Split(hint, '/');
    int dir = ::dup(root_fd);
    bool skip = false;
    std::string found;
    base::Error failed;
    for (size_t i = 0; i < parts.size() && !skip && !failed; ++i) {
      struct stat st {};
      if (::fstatat(dir, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
          skip = true;
        } else {
          failed = base::Error::New(std::strerror(errno));
        }
        break;
      }
      const bool last = i + 1 == parts.size();
      if (S_ISLNK(st.st_mode)) {
        skip = true;
      } else if (last) {
        if (S_ISREG(st.st_mode)) found = (std::filesystem::path(root) / hint).string();
        else skip = true;
      } else if (!S_ISDIR(st.st_mode)) {
        skip = true;
      } else {
        const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
          if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) skip = true;
          else failed = base::Error::New(std::strerror(errno));
        } else {
          ::close(dir);
          dir = next;
        }
      }
    }
    ::close(dir);
    if (failed) {
      ::close(root_fd);
      return base::Fail(base::Wrap(failed, "check suggested binding file"));
    }
    if (!found.empty()) {
      ::close(root_fd);
      return found;
    }
  }
  ::close(root_fd);
  return std::string();
}

base::Result<std::string> suggestBindingFile(const std::string& game_id, BindingGameCatalogue* catalogue,
                                             BindingGameDiscovery* discovery) {
  const std::string id(base::TrimSpace(game_id));
  if (id.empty() || id == "custom" || !discovery || !catalogue) return std::string();
  std::optional<std::vector<std::string>> hints = catalogue->BindingFileHints(id);
  if (!hints || hints->empty() || validateGameBindingFileHints(*hints)) return std::string();
  size_t seen = 0;
  for (const GameInstallation& inst : discovery->Installations()) {
    if (inst.GameID != id) continue;
    if (++seen > kMaxInstallations) break;
    std::optional<std::string> root = verifiedBindingSuggestionRoot(inst.InstallPath);
    if (!root) continue;
    std::string found = TRY(suggestBindingFileInRoot(*root, *hints));
    if (!found.empty()) return found;
  }
  return std::string();
}

}  // namespace ombrel::app
