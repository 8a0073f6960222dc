#include "update/durable/path_rules.h"

#include <vector>

#include "base/text/unicode.h"
#include "base/text/winpath.h"

namespace ombrel::update {
namespace {

namespace winpath = base::winpath;

// This machine's paths: "/" alone separates, and a leading "/" is the only root.
std::string CleanPosix(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> elems;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view e = path.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!elems.empty() && elems.back() != "..") {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(e);
      }
      continue;
    }
    elems.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < elems.size(); ++k) {
    if (k > 0) out += '/';
    out += elems[k];
  }
  return out.empty() ? "." : out;
}

std::string BasePosix(std::string_view path) {
  const std::string c = CleanPosix(path);
  if (c == "/") return "/";
  const size_t cut = c.rfind('/');
  return cut == std::string::npos ? c : c.substr(cut + 1);
}

std::string DirPosix(std::string_view path) {
  const std::string c = CleanPosix(path);
  const size_t cut = c.rfind('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return c.substr(0, cut);
}

}  // namespace

const PathRules& HostPathRules() {
  static const PathRules rules{false, "ombrel", "ombrel-updater", "update-complete.json", ""};
  return rules;
}

const PathRules& WindowsPathRules() {
  static const PathRules rules{true, "ombrel.exe", "OmbrelUpdater.exe", "update-complete.json",
                               ".exe"};
  return rules;
}

std::string CleanPath(std::string_view path, const PathRules& rules) {
  return rules.windows ? winpath::Clean(path) : CleanPosix(path);
}

bool IsAbsolutePath(std::string_view path, const PathRules& rules) {
  return rules.windows ? winpath::IsAbs(path) : path.starts_with('/');
}

std::string PathBase(std::string_view path, const PathRules& rules) {
  return rules.windows ? winpath::Base(path) : BasePosix(path);
}

std::string PathDir(std::string_view path, const PathRules& rules) {
  return rules.windows ? winpath::Dir(path) : DirPosix(path);
}

std::string PathExt(std::string_view path, const PathRules& rules) {
  if (rules.windows) return winpath::Ext(path);
  // From the last "." after the last separator, as written (not cleaned: "a/b." keeps ".").
  for (size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == '/') break;
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

bool SameName(std::string_view a, std::string_view b, const PathRules& rules) {
  return rules.windows ? winpath::EqualFold(a, b) : a == b;
}

bool samePath(std::string_view a, std::string_view b, const PathRules& rules) {
  if (rules.windows) return winpath::Key(a) == winpath::Key(b);
  return CleanPosix(a) == CleanPosix(b);
}

base::Error validateAbsolutePath(std::string_view label, std::string_view path,
                                 const PathRules& rules) {
  if (base::TrimUnicodeSpace(path).empty()) return base::Error::Format("{} is required", label);
  if (!IsAbsolutePath(path, rules)) return base::Error::Format("{} must be absolute", label);
  return base::Error();
}

base::Error validateAppPath(std::string_view path, const PathRules& rules) {
  TRY(validateAbsolutePath("application path", path, rules));
  if (!SameName(PathBase(path, rules), rules.app_name, rules)) {
    return base::Error::Format("application executable must be named {}", rules.app_name);
  }
  const std::string dir = PathDir(CleanPath(path, rules), rules);
  if (samePath(PathDir(dir, rules), dir, rules)) {
    return base::Error::New("application directory cannot be a filesystem root");
  }
  return base::Error();
}

base::Error validateCanonicalAppPath(std::string_view path, const PathRules& rules) {
  TRY(validateAppPath(path, rules));
  if (path != CleanPath(path, rules)) return base::Error::New("application path must be canonical");
  return base::Error();
}

}  // namespace ombrel::update
