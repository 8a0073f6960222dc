#include "engine/assets/safe_path.h"

#include <vector>

#include "base/text/quote.h"
#include "base/text/trim.h"

namespace ombrel::assets {
namespace {

std::string Slashes(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::vector<std::string_view> Segments(std::string_view s) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at <= s.size()) {
    size_t slash = s.find('/', at);
    if (slash == std::string_view::npos) slash = s.size();
    out.push_back(s.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

}  // namespace

base::Result<std::string> safeRelativePath(std::string_view path) {
  const std::string_view trimmed = base::TrimUnicodeSpace(path);
  if (trimmed.empty()) return std::unexpected(base::Error::New("empty relative path"));
  const std::string p = Slashes(trimmed);
  auto absolute = [&] {
    return std::unexpected(base::Error::New("absolute path not allowed: " + base::Quote(trimmed)));
  };
  if (p.starts_with('/')) return absolute();
  if (p.substr(0, p.find('/')).find(':') != std::string::npos) return absolute();

  std::vector<std::string_view> kept;
  for (std::string_view seg : Segments(p)) {
    if (seg.empty() || seg == ".") continue;
    if (seg == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
      continue;
    }
    kept.push_back(seg);
  }
  if (kept.empty() || kept.front() == "..") {
    return std::unexpected(base::Error::New("path traversal not allowed: " + base::Quote(trimmed)));
  }
  std::string out;
  for (std::string_view seg : kept) {
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}

base::Result<std::string> safeArchivePath(std::string_view name) {
  const std::string p = Slashes(name);
  for (std::string_view seg : Segments(p)) {
    if (seg == "..") {
      return std::unexpected(base::Error::New("unsafe archive path " + base::Quote(name)));
    }
  }
  return safeRelativePath(p);
}

bool IsPlainPathSegment(std::string_view s) {
  return !s.empty() && s != "." && s != ".." &&
         s.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace ombrel::assets
