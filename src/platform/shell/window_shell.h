// The window shell's desktop operations the services call: opening a web address in the
// user's browser, a modal message dialog, and the arguments of a second launch of the
// program. Each is an interface; tests and tools use the fakes in fake_shell.h.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::platform {

class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  // Opens url (http or https only) in the user's web browser.
  virtual base::Error OpenURL(const base::Context& ctx, const std::string& url) = 0;
};

// Runs "xdg-open URL" from an argument vector (never a shell) and reports its failure.
std::shared_ptr<BrowserOpener> XdgBrowserOpener();

// The checks every opener applies before handing a URL to the desktop: an absolute http or
// https URL, so that nothing else (a file path, an option) reaches the opener.
base::Error CheckBrowserURL(const std::string& url);

struct MessageDialogOptions {
  std::string type;  // "info", "warning", "error" or "question"
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
  std::string default_button;
  std::string cancel_button;
};

class MessageDialog {
 public:
  virtual ~MessageDialog() = default;
  // Shows the dialog modally and returns the text of the button the user chose (the cancel
  // button when the dialog was dismissed).
  virtual base::Result<std::string> Show(const base::Context& ctx,
                                         const MessageDialogOptions& options) = 0;
};

struct FileDialogFilter {
  std::string display_name;  // "Binding files"
  std::string pattern;       // "*.binds;*.xml", matched without regard to case
  bool executables = false;  // also every regular file this user may run (native programs)
};

// Whether a file the dialog lists passes the filter.
bool FileDialogFilterAccepts(const FileDialogFilter& filter, const std::string& path);

struct FileDialogOptions {
  std::string title;
  std::string default_directory;
  std::string default_filename;
  std::vector<FileDialogFilter> filters;
  bool folder = false;  // a folder picker (open dialogs only)
};

// The arguments (without the program path) of later launches of the program while this one
// runs; the single-instance lock hands them over.
using SecondLaunchHandler = std::function<void(const std::vector<std::string>& args)>;

class SecondLaunchSource {
 public:
  virtual ~SecondLaunchSource() = default;
  // Replaces the handler; an empty one stops delivery. The handler runs on the source's own
  // thread and must not block for long.
  virtual void SetSecondLaunchHandler(SecondLaunchHandler handler) = 0;
};

}  // namespace ombrel::platform
