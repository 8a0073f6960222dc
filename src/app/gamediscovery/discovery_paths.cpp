#include "app/gamediscovery/discovery_paths.h"

#include <fmt/format.h>

#include <filesystem>
#include <set>

#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "base/text/winpath.h"

namespace ombrel::app {
namespace {

constexpr int kMaxPercentExpansions = 64;

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string expandShellReferences(std::string_view in, const DiscoveryEnv& env) {
  std::string out;
  for (size_t i = 0; i < in.size();) {
    if (in[i] != '$' || i + 1 >= in.size()) {
      out.push_back(in[i++]);
      continue;
    }
    if (in[i + 1] == '{') {
      const size_t close = in.find('}', i + 2);
      if (close == std::string_view::npos) {
        out.append(in.substr(i));
        break;
      }
      const std::string name(in.substr(i + 2, close - i - 2));
      const std::string value = env ? env(name) : "";
      out.append(value.empty() ? "$" + name : value);
      i = close + 1;
      continue;
    }
    size_t end = i + 1;
    while (end < in.size() && isNameChar(in[end])) ++end;
    if (end == i + 1) {
      out.push_back(in[i++]);
      continue;
    }
    const std::string name(in.substr(i + 1, end - i - 1));
    const std::string value = env ? env(name) : "";
    out.append(value.empty() ? "$" + name : value);
    i = end;
  }
  return out;
}

std::string cleanHostPath(std::string_view path) {
  std::string s = std::filesystem::path(std::string(path)).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

}  // namespace

bool isWindowsDiscoveryPath(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) return true;
  return p.starts_with("\\\\") || p.starts_with("//");
}

std::string cleanDiscoveryPath(std::string_view path) {
  if (path.empty()) return ".";
  if (isWindowsDiscoveryPath(path)) return base::winpath::Clean(path);
  return cleanHostPath(path);
}

std::string gameDiscoveryPathKey(std::string_view path) {
  std::string key = cleanDiscoveryPath(base::TrimUnicodeSpace(path));
  for (char& c : key) {
    if (c == '/') c = '\\';
  }
  while (!key.empty() && key.back() == '\\') key.pop_back();
  return base::ToLowerSimple(key);
}

bool sameGameDiscoveryPath(std::string_view a, std::string_view b) {
  return gameDiscoveryPathKey(a) == gameDiscoveryPathKey(b);
}

std::string gameDiscoverySourceID(std::string_view kind, std::string_view path) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : gameDiscoveryPathKey(path)) {
    hash ^= c;
    hash *= 16777619u;
  }
  return fmt::format("{}-{:08x}", kind, hash);
}

std::vector<std::string> dedupeGameDiscoveryPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& p : paths) {
    std::string_view t = base::TrimUnicodeSpace(p);
    if (t.empty() || !seen.insert(gameDiscoveryPathKey(t)).second) continue;
    out.push_back(cleanDiscoveryPath(t));
  }
  return out;
}

std::string joinDiscoveryPath(std::string_view base, std::initializer_list<std::string_view> parts) {
  const bool windows = isWindowsDiscoveryPath(base);
  std::string out(base);
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    std::string p(part);
    for (char& c : p) {
      if (c == '/' || c == '\\') c = windows ? '\\' : '/';
    }
    if (!out.empty() && out.back() != '/' && out.back() != '\\') out.push_back(windows ? '\\' : '/');
    out += p;
  }
  return cleanDiscoveryPath(out);
}

std::string discoveryPathBase(std::string_view path) {
  if (isWindowsDiscoveryPath(path)) return base::winpath::Base(path);
  const std::string c = cleanHostPath(path);
  const size_t slash = c.rfind('/');
  return slash == std::string::npos ? c : (c.size() == 1 ? c : c.substr(slash + 1));
}

std::string discoveryPathDir(std::string_view path) {
  if (isWindowsDiscoveryPath(path)) return base::winpath::Dir(path);
  const std::string c = cleanHostPath(path);
  const size_t slash = c.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : c.substr(0, slash);
}

std::string expandGameDiscoveryPath(std::string_view path, const DiscoveryEnv& env) {
  std::string s = expandShellReferences(path, env);
  for (int round = 0; round < kMaxPercentExpansions; ++round) {
    const size_t open = s.find('%');
    if (open == std::string::npos) break;
    const size_t close = s.find('%', open + 1);
    if (close == std::string::npos) break;
    const std::string value = env ? env(s.substr(open + 1, close - open - 1)) : "";
    if (value.empty()) break;
    s = s.substr(0, open) + value + s.substr(close + 1);
  }
  return cleanDiscoveryPath(s);
}

bool sameDiscoveryTitle(std::string_view a, std::string_view b) {
  auto normal = [](std::string_view t) {
    std::string out;
    std::string word;
    size_t i = 0;
    auto flush = [&] {
      if (word.empty()) return;
      if (!out.empty()) out.push_back(' ');
      out += word;
      word.clear();
    };
    while (i < t.size()) {
      const base::DecodedRune r = base::DecodeRune(t.substr(i));
      const size_t width = r.width ? r.width : 1;
      if (base::IsSpace(r.cp)) flush();
      else word.append(t.substr(i, width));
      i += width;
    }
    flush();
    return base::ToLowerSimple(out);
  };
  const std::string na = normal(a);
  return !na.empty() && na == normal(b);
}

}  // namespace ombrel::app
