// The path rules of the updater's command line and worker checks. They are written for both
// path syntaxes: the Windows one (drive letters, "\" and "/", names compared without regard to
// case), in which the installer's contract states its examples, and this machine's, in which
// paths are compared exactly as written. The program always uses HostPathRules().
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::update {

struct PathRules {
  bool windows = false;
  // File names of the installed programs and the completion marker.
  std::string_view app_name;
  std::string_view updater_name;
  std::string_view marker_name;
  // The release installer's extension, compared ignoring case; empty when any name is taken.
  std::string_view installer_ext;
};

const PathRules& HostPathRules();
const PathRules& WindowsPathRules();

// Lexical only: separators unified, repeated ones, "." and ".." resolved; "" gives ".".
std::string CleanPath(std::string_view path, const PathRules& rules = HostPathRules());
bool IsAbsolutePath(std::string_view path, const PathRules& rules = HostPathRules());
// The last element and the folder above it, of the cleaned path.
std::string PathBase(std::string_view path, const PathRules& rules = HostPathRules());
std::string PathDir(std::string_view path, const PathRules& rules = HostPathRules());
// The extension of the last element, from its last ".", dot included.
std::string PathExt(std::string_view path, const PathRules& rules = HostPathRules());
// Names compared as the file system compares them: ignoring case on Windows, exactly here.
bool SameName(std::string_view a, std::string_view b, const PathRules& rules = HostPathRules());

// Both cleaned, then compared (with Unicode case folding for Windows paths). No file access.
bool samePath(std::string_view a, std::string_view b, const PathRules& rules = HostPathRules());

// "%s is required" for a path blank after trimming, "%s must be absolute" for a relative one.
base::Error validateAbsolutePath(std::string_view label, std::string_view path,
                                 const PathRules& rules = HostPathRules());
// An absolute path of the application executable, not directly in a file-system root.
base::Error validateAppPath(std::string_view path, const PathRules& rules = HostPathRules());
// validateAppPath, and the path is its own cleaned form.
base::Error validateCanonicalAppPath(std::string_view path,
                                     const PathRules& rules = HostPathRules());

}  // namespace ombrel::update
