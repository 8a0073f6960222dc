#include "base/text/winpath.h"

#include <utf8proc.h>

namespace ombrel::base::winpath {
namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// s starts with prefix, ignoring case and treating both separators alike, and the match ends
// at the end of s or at a separator.
bool HasPrefixElementFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (IsSeparator(prefix[i])) {
      if (!IsSeparator(s[i])) return false;
    } else if (AsciiUpper(prefix[i]) != AsciiUpper(s[i])) {
      return false;
    }
  }
  return s.size() == prefix.size() || IsSeparator(s[prefix.size()]);
}

// Length of a UNC volume: the host and share after prefix_len leading characters.
size_t UncLen(std::string_view path, size_t prefix_len) {
  int count = 0;
  for (size_t i = prefix_len; i < path.size(); ++i) {
    if (IsSeparator(path[i]) && ++count == 2) return i;
  }
  return path.size();
}

size_t VolumeNameLen(std::string_view path) {
  // A drive letter: any byte, as Windows does, but a separator, which makes the path rooted.
  if (path.size() >= 2 && path[1] == ':' && !IsSeparator(path[0])) return 2;
  if (path.empty() || !IsSeparator(path[0])) return 0;
  if (HasPrefixElementFold(path, R"(\\.\UNC)")) return UncLen(path, 8);
  if (HasPrefixElementFold(path, R"(\\.)") || HasPrefixElementFold(path, R"(\\?)") ||
      HasPrefixElementFold(path, R"(\??)")) {
    // Local device or root local device: the element after the prefix is the volume.
    if (path.size() == 3) return 3;
    for (size_t i = 4; i < path.size(); ++i) {
      if (IsSeparator(path[i])) return i;
    }
    return path.size();
  }
  if (path.size() >= 2 && IsSeparator(path[1])) return UncLen(path, 2);
  return 0;
}

}  // namespace

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string VolumeName(std::string_view path) {
  return FromSlash(path.substr(0, VolumeNameLen(path)));
}

std::string Clean(std::string_view original) {
  const size_t vol_len = VolumeNameLen(original);
  const std::string_view vol = original.substr(0, vol_len);
  const std::string_view path = original.substr(vol_len);
  if (path.empty()) {
    // A bare UNC or device volume ("\\host\share", "\\.\COM1", "\??\C:") stays as it is.
    if (vol_len > 1 && IsSeparator(original[0])) return FromSlash(original);
    return std::string(original) + ".";
  }
  const bool rooted = IsSeparator(path[0]);
  const size_t n = path.size();
  std::string out;
  size_t r = 0, dotdot = 0;  // dotdot: where ".." must stop backtracking in out
  if (rooted) {
    out += kSeparator;
    r = dotdot = 1;
  }
  while (r < n) {
    if (IsSeparator(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || IsSeparator(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || IsSeparator(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && !IsSeparator(out[w])) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += kSeparator;
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += kSeparator;
      for (; r < n && !IsSeparator(path[r]); ++r) out += path[r];
    }
  }
  if (out.empty()) out = ".";

  // Cleaning must not turn a relative path into one with a volume: "a\..\c:" would become
  // the drive "c:", and "\a\..\??\c:" the device path "\??\c:".
  const bool unchanged = path.substr(0, out.size()) == out;
  if (vol_len == 0 && !unchanged) {
    for (char c : out) {
      if (IsSeparator(c)) break;
      if (c == ':') {
        out.insert(0, ".\\");
        break;
      }
    }
    if (out.size() >= 3 && IsSeparator(out[0]) && out[1] == '?' && out[2] == '?') {
      out.insert(0, "\\.");
    }
  }
  return FromSlash(std::string(vol) + out);
}

std::string Join(std::span<const std::string_view> elems) {
  std::string b;
  for (std::string_view e : elems) {
    if (b.empty()) {
      // the first non-empty element goes in as it is
    } else if (IsSeparator(b.back())) {
      // Leading separators of the next element would otherwise make a UNC path.
      while (!e.empty() && IsSeparator(e.front())) e.remove_prefix(1);
      // "\" and "??" must not become the device prefix "\??".
      if (b.size() == 1 && e.starts_with("??") && (e.size() == 2 || IsSeparator(e[2]))) {
        b += ".\\";
      }
    } else if (b.back() == ':') {
      // "C:" + "a" stays relative to the drive: "C:a".
    } else {
      b += kSeparator;
    }
    b += e;
  }
  if (b.empty()) return "";
  return Clean(b);
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(VolumeNameLen(path));
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  path.remove_prefix(i);
  if (path.empty()) return std::string(1, kSeparator);
  return std::string(path);
}

std::string Dir(std::string_view path) {
  const size_t vol_len = VolumeNameLen(path);
  const std::string vol = FromSlash(path.substr(0, vol_len));
  size_t i = path.size();
  while (i > vol_len && !IsSeparator(path[i - 1])) --i;
  std::string dir = Clean(path.substr(vol_len, i - vol_len));
  if (dir == "." && vol_len > 2) return vol;  // a UNC volume
  return vol + dir;
}

std::string Ext(std::string_view path) {
  for (size_t i = path.size(); i > 0 && !IsSeparator(path[i - 1]); --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

bool IsAbs(std::string_view path) {
  const size_t l = VolumeNameLen(path);
  if (l == 0) return false;
  if (IsSeparator(path[0]) && IsSeparator(path[1])) return true;
  return path.size() > l && IsSeparator(path[l]);
}

std::string ToSlash(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string FromSlash(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string FoldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    if (*p < 0x80) {
      out += AsciiUpper(static_cast<char>(*p));
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = utf8proc_iterate(p, left, &cp);
    if (len <= 0) {
      out += static_cast<char>(*p);
      ++p;
      --left;
      continue;
    }
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_toupper(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    p += len;
    left -= len;
  }
  return out;
}

std::string Key(std::string_view path) { return FoldCase(Clean(path)); }

bool EqualFold(std::string_view a, std::string_view b) { return Key(a) == Key(b); }

bool HasPrefixFold(std::string_view path, std::string_view folder) {
  const std::string p = Key(path);
  const std::string f = Key(folder);
  if (!p.starts_with(f)) return false;
  return p.size() == f.size() || f.back() == kSeparator || p[f.size()] == kSeparator;
}

}  // namespace ombrel::base::winpath
