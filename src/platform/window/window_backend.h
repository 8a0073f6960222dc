// What the shell needs of a window: a loop that runs until Quit, the window operations and
// the dialogs. The headless back-end has no window: its loop only waits for Quit.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/errors/error.h"
#include "platform/window/shell.h"

namespace ombrel::platform {

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  // Runs on the thread that created the back-end until Quit is called (from any thread). An
  // operation from another thread waits for the loop; once the loop has ended, it is answered
  // at once, unrun (dialogs as dismissed), and so is one that was still waiting for it.
  virtual void Run() = 0;
  virtual void Quit() = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void Unminimise() = 0;
  virtual bool IsMinimised() = 0;
  virtual void SetSize(int width, int height) = 0;
  virtual void SetMinSize(int width, int height) = 0;
  virtual void Centre() = 0;
  virtual void LiftMinSize(bool /*lifted*/) {}
  virtual void Minimise() {}
  virtual void RequestClose() {}
  virtual void BeginMove(int /*x*/, int /*y*/) {}
  virtual base::Result<std::string> MessageDialog(const MessageDialogOptions& options) = 0;
  virtual base::Result<std::string> FileDialog(const FileDialogOptions& options, bool save) = 0;
};

std::unique_ptr<WindowBackend> NewHeadlessBackend();

// A WebKitGTK window showing url. onCloseRequest runs on the window's thread when the user
// closes the window; true keeps it open, false ends the loop. Fails without a display.
base::Result<std::unique_ptr<WindowBackend>> NewWebKitBackend(const WindowOptions& options,
                                                              const std::string& url,
                                                              std::function<bool()> onCloseRequest);

}  // namespace ombrel::platform
