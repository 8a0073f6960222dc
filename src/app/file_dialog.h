// The window shell's file dialogs as the services use them.
#pragma once

#include <string>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::app {

struct FileFilter {
  std::string DisplayName{};
  std::string Pattern{};  // "*.xml"
};

struct OpenFileDialogOptions {
  std::string Title{};
  std::vector<FileFilter> Filters{};
  std::string DefaultDirectory{};  // "" for none
  std::string DefaultFilename{};   // "" for none
  bool Folder = false;             // choose a folder instead of a file
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen path, or "" when the user cancels.
  virtual base::Result<std::string> OpenFile(const OpenFileDialogOptions& options) = 0;
  // The path to write, or "" when the user cancels.
  virtual base::Result<std::string> SaveFile(const OpenFileDialogOptions&) {
    return base::Fail(base::Error::New("save dialog not available"));
  }
};

}  // namespace ombrel::app
