#include "app/gamediscovery/launcher_files.h"

#include <nlohmann/json.hpp>
#include <set>

#include "app/gamediscovery/discovery_paths.h"
#include "app/gamediscovery/launcher_labels.h"
#include "base/text/ascii.h"
#include "base/formats/bounded_json.h"
#include "base/concurrency/context.h"
#include "base/formats/nesting_refusal.h"
#include "base/text/regex.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

constexpr int kMaxVdfDepth = 64;
// Work one pattern may spend at one place of a launcher's file: far past what any real manifest
// needs, far short of a stall.
constexpr uint32_t kLauncherMatchLimit = 1'000'000;

struct VdfTokens {
  std::string_view text;
  size_t pos = 0;

  enum class Kind { kEnd, kString, kOpen, kClose };
  Kind next(std::string& out) {
    for (;;) {
      while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
      if (pos + 1 < text.size() && text[pos] == '/' && text[pos + 1] == '/') {
        while (pos < text.size() && text[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    if (pos >= text.size()) return Kind::kEnd;
    const char c = text[pos];
    if (c == '{') return ++pos, Kind::kOpen;
    if (c == '}') return ++pos, Kind::kClose;
    out.clear();
    if (c == '"') {
      ++pos;
      while (pos < text.size() && text[pos] != '"') {
        if (text[pos] == '\\' && pos + 1 < text.size() && (text[pos + 1] == '\\' || text[pos + 1] == '"')) ++pos;
        out.push_back(text[pos++]);
      }
      if (pos >= text.size()) return Kind::kEnd;  // an unterminated string ends the text
      ++pos;
      return Kind::kString;
    }
    while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos])) && text[pos] != '{' &&
           text[pos] != '}' && text[pos] != '"') {
      out.push_back(text[pos++]);
    }
    return Kind::kString;
  }
};

// Reads nodes until the closing brace of this level (or the end); false when the text ended
// inside a block or broke off.
bool readVdfLevel(VdfTokens& t, std::vector<VdfNode>& out, int depth) {
  std::string tok;
  for (;;) {
    VdfTokens::Kind k = t.next(tok);
    if (k == VdfTokens::Kind::kEnd) return depth == 0;
    if (k == VdfTokens::Kind::kClose) return depth > 0;
    if (k == VdfTokens::Kind::kOpen) return false;
    VdfNode node{.key = tok};
    const size_t before = t.pos;
    std::string value;
    k = t.next(value);
    if (k == VdfTokens::Kind::kString && value.starts_with('[')) {  // a platform condition on the key
      k = t.next(value);
    }
    if (k == VdfTokens::Kind::kString) {
      node.value = value;
      out.push_back(std::move(node));
      // A platform condition after a value.
      const size_t after = t.pos;
      std::string cond;
      if (t.next(cond) != VdfTokens::Kind::kString || !cond.starts_with('[')) t.pos = after;
      continue;
    }
    if (k == VdfTokens::Kind::kOpen) {
      if (depth + 1 >= kMaxVdfDepth) {
        (void)base::RefusedNesting(base::Error::Format("VDF nesting deeper than {} levels", kMaxVdfDepth - 1));
        return false;
      }
      node.block = true;
      const bool ok = readVdfLevel(t, node.children, depth + 1);
      out.push_back(std::move(node));
      if (!ok) return false;
      continue;
    }
    (void)before;
    return false;
  }
}

void collectPaths(const std::vector<VdfNode>& nodes, std::vector<std::string>& out) {
  for (const VdfNode& n : nodes) {
    if (n.block) {
      collectPaths(n.children, out);
    } else if (base::ToLowerSimple(n.key) == "path") {
      std::string v(base::TrimUnicodeSpace(n.value));
      if (isWindowsDiscoveryPath(v)) {
        for (char& c : v) {
          if (c == '/') c = '\\';
        }
      }
      if (!v.empty()) out.push_back(v);
    }
  }
}

std::string singleBackslashes(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    out.push_back(v[i]);
    if (v[i] == '\\' && i + 1 < v.size() && v[i + 1] == '\\') ++i;
  }
  return out;
}

const base::Regex& installDirPattern() {
  static const base::Regex re(R"re("installdir"\s+"([^"]+)")re", true, kLauncherMatchLimit);
  return re;
}
const base::Regex& namePattern() {
  static const base::Regex re(R"re("name"\s+"([^"\r\n]+)")re", true, kLauncherMatchLimit);
  return re;
}

std::vector<std::string> firstTwo(const base::Regex& re, std::string_view text) {
  std::vector<std::string> out;
  for (const auto& m : re.FindAll(text)) {
    if (out.size() == 2) break;
    out.push_back(m[1]);
  }
  return out;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool containsCaseless(std::string_view text, std::string_view lowerWord) {
  if (lowerWord.size() > text.size()) return false;
  for (size_t i = 0; i + lowerWord.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < lowerWord.size() && asciiLower(text[i + k]) == lowerWord[k]) ++k;
    if (k == lowerWord.size()) return true;
  }
  return false;
}

void collectRSILauncherPaths(const nlohmann::json& v, const std::string& key, std::vector<std::string>& out) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) collectRSILauncherPaths(it.value(), it.key(), out);
  } else if (v.is_array()) {
    for (const auto& e : v) collectRSILauncherPaths(e, key, out);
  } else if (v.is_string() && !key.empty()) {
    std::string k;
    for (char c : key) {
      if (c != '_' && c != '-') k.push_back(c);
    }
    k = base::ToLowerASCII(k);
    auto has = [&](const char* s) { return k.find(s) != std::string::npos; };
    const bool take = (has("library") && (has("folder") || has("path") || k == "library")) ||
                      (has("install") && (has("folder") || has("path") || has("location") || has("directory")));
    if (!take) return;
    std::string s(base::TrimUnicodeSpace(v.get<std::string>()));
    if (!s.empty()) out.push_back(std::move(s));
  }
}

}  // namespace

std::vector<VdfNode> parseVdf(std::string_view text) {
  VdfTokens t{.text = text};
  std::vector<VdfNode> out;
  (void)readVdfLevel(t, out, 0);
  return out;
}

std::vector<std::string> parseSteamLibraryFolders(std::string_view text) {
  return parseSteamLibraryFolders(text, SIZE_MAX).folders;
}

LauncherFolders parseSteamLibraryFolders(std::string_view text, size_t limit) {
  std::vector<std::string> paths;
  collectPaths(parseVdf(text), paths);
  LauncherFolders out{.folders = dedupeGameDiscoveryPaths(paths)};
  if (out.folders.size() > limit) {
    out.folders.resize(limit);
    out.cut = true;
  }
  return out;
}

std::string parseSteamInstallDir(std::string_view text) {
  auto m = installDirPattern().Find(text);
  if (!m) return "";
  return std::string(base::TrimUnicodeSpace(singleBackslashes((*m)[1])));
}

SteamManifestPairs steamManifestPairs(std::string_view text) {
  return {.names = firstTwo(namePattern(), text), .installDirs = firstTwo(installDirPattern(), text)};
}

base::Result<epicDiscoveryManifest> decodeEpicManifest(std::string_view bytes) {
  const nlohmann::json j = base::ParseJson(bytes);
  if (!j.is_object()) return base::Failf("epic manifest is not a JSON object");
  auto field = [&](const char* name) -> base::Result<std::string> {
    const nlohmann::json* found = nullptr;
    if (auto it = j.find(name); it != j.end()) {
      found = &*it;
    } else {
      const std::string want = base::ToLowerASCII(name);
      for (auto it2 = j.begin(); it2 != j.end(); ++it2) {
        if (base::ToLowerASCII(it2.key()) == want) {
          found = &it2.value();
          break;
        }
      }
    }
    if (!found || found->is_null()) return std::string();
    if (!found->is_string()) return base::Failf("epic manifest field {} is not text", name);
    return found->get<std::string>();
  };
  epicDiscoveryManifest m;
  m.DisplayName = TRY(field("DisplayName"));
  m.InstallLocation = TRY(field("InstallLocation"));
  m.LaunchExecutable = TRY(field("LaunchExecutable"));
  return m;
}

std::vector<std::string> parseRSILauncherLibraryPaths(std::string_view content) {
  return parseRSILauncherLibraryPaths(content, base::Context::Background(), SIZE_MAX).folders;
}

LauncherFolders parseRSILauncherLibraryPaths(std::string_view content, const base::Context& ctx, size_t limit) {
  // Distinct folders as they are found: a file naming hundreds of thousands stops at the limit.
  std::vector<std::string> found;
  std::set<std::string> keys;
  bool full = false;
  auto add = [&](std::string v) {
    if (full || base::TrimUnicodeSpace(v).empty() || keys.contains(gameDiscoveryPathKey(v))) return;
    if (found.size() == limit) {
      full = true;
      return;
    }
    keys.insert(gameDiscoveryPathKey(v));
    found.push_back(std::move(v));
  };
  const nlohmann::json j = base::ParseJson(content);
  if (!j.is_discarded()) {
    std::vector<std::string> values;
    collectRSILauncherPaths(j, "", values);
    for (std::string& v : values) add(std::move(v));
  }
  if (!full) {
    for (const std::string& v : labelledLauncherValues(content, ctx)) {
      add(std::string(base::TrimUnicodeSpace(singleBackslashes(v))));
      if (full) break;
    }
  }
  size_t start = 0;
  while (!full && start <= content.size() && !ctx.IsDone()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = content.substr(start, end - start);
    if (containsCaseless(line, "starcitizen") || containsCaseless(line, "libraryfolder")) {
      for (const std::string& m : launcherDrivePaths(line)) add(std::string(base::TrimUnicodeSpace(singleBackslashes(m))));
    }
    start = end + 1;
  }
  return {.folders = dedupeGameDiscoveryPaths(found), .cut = full || ctx.IsDone()};
}

std::vector<std::string> starCitizenRootsFromRSILibrary(std::string_view folder) {
  std::string_view t = base::TrimUnicodeSpace(folder);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  const std::string cleaned = cleanDiscoveryPath(t);
  if (t.empty() || cleaned == ".") return {};
  const std::string last = base::ToLowerASCII(discoveryPathBase(cleaned));
  const std::string parent = discoveryPathDir(cleaned);
  if ((last == "ptu" || last == "eptu" || last == "live" || last == "hotfix" || last == "tech-preview") &&
      base::ToLowerASCII(discoveryPathBase(parent)) == "starcitizen") {
    return {parent};
  }
  if (last == "starcitizen") return {cleaned};
  return {joinDiscoveryPath(cleaned, {"StarCitizen"})};
}

}  // namespace ombrel::app
