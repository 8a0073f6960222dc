// Windows path text, handled lexically on UTF-8 strings (never through the file system), with
// the rules of the Windows path syntax: both "\" and "/" separate, drive letters ("C:"),
// UNC shares ("\\server\share") and device paths ("\\?\C:", "\\.\UNC\server\share") are
// volume names, and names compare without regard to case.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace ombrel::base::winpath {

inline constexpr char kSeparator = '\\';

bool IsSeparator(char c);

// The leading volume name ("C:", "\\host\share", "\\?\C:"), separators turned to "\".
std::string VolumeName(std::string_view path);
// Shortest equivalent path: one "\" between elements, "." removed, ".." resolved, a
// trailing separator dropped; the volume name is kept and never climbed above. "" gives ".".
std::string Clean(std::string_view path);
// Joins the non-empty elements with "\" and cleans the result; "" when all are empty.
// "C:" and "a" give "C:a" (relative to the drive's current folder).
std::string Join(std::span<const std::string_view> elems);
inline std::string Join(std::initializer_list<std::string_view> elems) {
  return Join(std::span<const std::string_view>(elems.begin(), elems.size()));
}
// The last element, trailing separators ignored: "." for "", "\" for a bare root.
std::string Base(std::string_view path);
// All but the last element, cleaned.
std::string Dir(std::string_view path);
// The extension of the last element, dot included ("" when none).
std::string Ext(std::string_view path);
// True for a drive letter followed by a separator, or a UNC or device path.
bool IsAbs(std::string_view path);

std::string ToSlash(std::string_view path);
std::string FromSlash(std::string_view path);

// Upper-cases each code point by its simple mapping, as the Windows file system compares
// names; bytes that are not valid UTF-8 are kept as they are.
std::string FoldCase(std::string_view text);
// The comparison key of a path: cleaned, then case-folded. Equal keys name the same path.
std::string Key(std::string_view path);
bool EqualFold(std::string_view a, std::string_view b);
// True when path is folder or lies below it, compared by whole elements without regard to
// case: C:\Games\X is in C:\Games, C:\GamesX is not.
bool HasPrefixFold(std::string_view path, std::string_view folder);

}  // namespace ombrel::base::winpath
