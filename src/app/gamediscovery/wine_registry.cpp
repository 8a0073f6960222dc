#include "app/gamediscovery/wine_registry.h"

#include <set>

#include "base/text/trim.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

std::string keyOf(std::string_view path) {
  std::string s;
  for (char c : path) {
    if (c == '/') c = '\\';
    if (c == '\\' && !s.empty() && s.back() == '\\') continue;
    s.push_back(c);
  }
  while (!s.empty() && s.back() == '\\') s.pop_back();
  while (!s.empty() && s.front() == '\\') s.erase(s.begin());
  return base::ToLowerSimple(s);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A quoted string starting at s[pos] == '"'; pos moves past the closing quote. False when the
// string does not end on the line.
bool readQuoted(std::string_view s, size_t& pos, std::string& out) {
  out.clear();
  if (pos >= s.size() || s[pos] != '"') return false;
  ++pos;
  while (pos < s.size()) {
    const char c = s[pos++];
    if (c == '"') return true;
    if (c != '\\' || pos >= s.size()) {
      out.push_back(c);
      continue;
    }
    const char e = s[pos++];
    switch (e) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case '0': out.push_back('\0'); break;
      case 'x': {
        char32_t cp = 0;
        int digits = 0;
        while (digits < 4 && pos < s.size() && hexDigit(s[pos]) >= 0) {
          cp = cp * 16 + static_cast<char32_t>(hexDigit(s[pos++]));
          ++digits;
        }
        if (digits == 0) out.push_back('x');
        else base::AppendUtf8(out, cp);
        break;
      }
      default: out.push_back(e);
    }
  }
  return false;
}

}  // namespace

WineRegistryHive WineRegistryHive::Parse(std::string_view text) {
  WineRegistryHive hive;
  Key* current = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // The key name runs to the last "]"; the rest is its time stamp.
      const size_t close = line.rfind(']');
      if (close == std::string_view::npos || close == 0) {
        current = nullptr;
        continue;
      }
      std::string name;
      std::string_view raw = line.substr(1, close - 1);
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '\\') ++i;
        name.push_back(raw[i]);
      }
      const std::string k = keyOf(name);
      if (k.empty()) {
        current = nullptr;
        continue;
      }
      auto [it, fresh] = hive.index_.emplace(k, hive.keys_.size());
      if (fresh) hive.keys_.push_back({.path = name, .values = {}});
      current = &hive.keys_[it->second];
      continue;
    }
    if (!current) continue;
    std::string name;
    size_t pos = 0;
    if (line.front() == '@') {
      pos = 1;
    } else if (!readQuoted(line, pos, name)) {
      continue;
    }
    if (pos >= line.size() || line[pos] != '=') continue;
    ++pos;
    std::string_view rest = line.substr(pos);
    if (rest.starts_with("str(2):")) pos += 7;
    else if (rest.starts_with("str(1):")) pos += 7;
    else if (!rest.starts_with("\"")) continue;  // dwords, binary and other types are not read
    std::string value;
    if (!readQuoted(line, pos, value)) continue;
    current->values.emplace_back(std::move(name), std::move(value));
  }
  return hive;
}

const WineRegistryHive::Key* WineRegistryHive::find(std::string_view key_path) const {
  auto it = index_.find(keyOf(key_path));
  return it == index_.end() ? nullptr : &keys_[it->second];
}

bool WineRegistryHive::hasValue(std::string_view key_path, std::string_view name) const {
  const Key* k = find(key_path);
  if (!k) return false;
  const std::string want = base::ToLowerSimple(name);
  for (const auto& [n, v] : k->values) {
    if (base::ToLowerSimple(n) == want) return true;
  }
  return false;
}

std::string WineRegistryHive::stringValue(std::string_view key_path, std::string_view name) const {
  const Key* k = find(key_path);
  if (!k) return "";
  const std::string want = base::ToLowerSimple(name);
  for (const auto& [n, v] : k->values) {
    if (base::ToLowerSimple(n) == want) return std::string(base::TrimUnicodeSpace(v));
  }
  return "";
}

std::vector<std::string> WineRegistryHive::subKeys(std::string_view key_path) const {
  const std::string prefix = keyOf(key_path) + "\\";
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const Key& k : keys_) {
    const std::string lower = keyOf(k.path);
    if (!lower.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(lower).substr(prefix.size());
    const size_t sep = rest.find('\\');
    const size_t n = sep == std::string_view::npos ? rest.size() : sep;
    if (n == 0 || !seen.insert(std::string(rest.substr(0, n))).second) continue;
    // The name as written: the same span of the key's own path.
    const std::string written = [&] {
      std::string norm;
      for (char c : k.path) {
        if (c == '/') c = '\\';
        if (c == '\\' && !norm.empty() && norm.back() == '\\') continue;
        norm.push_back(c);
      }
      while (!norm.empty() && norm.front() == '\\') norm.erase(norm.begin());
      return norm;
    }();
    if (written.size() >= prefix.size() + n) out.push_back(written.substr(prefix.size(), n));
    else out.push_back(std::string(rest.substr(0, n)));
  }
  return out;
}

}  // namespace ombrel::app
