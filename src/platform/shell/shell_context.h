// What the shell's lifecycle callbacks and the services get of the running window shell: events
// to and from the UI, window operations, dialogs and the UI's address.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/errors/error.h"
#include "platform/shell/window_shell.h"

namespace ombrel::platform {

// What the callbacks and the services get of the running shell. Every operation may be called
// from any thread; window operations do nothing without a window.
class ShellContext {
 public:
  virtual ~ShellContext() = default;
  virtual void EmitEvent(const std::string& name, const nlohmann::json& payload) = 0;
  // Handlers of events the UI sends, called on the bridge's event thread in arrival order.
  virtual void OnEvent(const std::string& name,
                       std::function<void(const nlohmann::json& payload)> handler) = 0;
  virtual void ShowWindow() = 0;
  virtual void HideWindow() = 0;
  virtual void UnminimiseWindow() = 0;
  virtual bool IsWindowMinimised() = 0;
  virtual void SetWindowSize(int width, int height) = 0;
  virtual void SetWindowMinSize(int width, int height) = 0;
  virtual void CentreWindow() = 0;
  // While lifted the window keeps no minimum size, so it can be laid over a smaller screen
  // rectangle (the region overlay); lowered again, the last minimum size set holds again.
  virtual void LiftWindowMinSize(bool /*lifted*/) {}
  // The frameless window's own title bar: minimise, a close request as the window manager's
  // close button makes it (the before-close callback decides), and a move that follows the
  // pointer from screen point x, y while its button is held. Nothing without a window.
  virtual void MinimiseWindow() {}
  virtual void RequestWindowClose() {}
  virtual void BeginWindowMove(int /*x*/, int /*y*/) {}
  // Ends RunShell: the shutdown callback runs, then it returns.
  virtual void Quit() = 0;
  // The chosen button; the cancel button when dismissed or without a window.
  virtual base::Result<std::string> ShowMessageDialog(const MessageDialogOptions& options) = 0;
  // The chosen path; empty when cancelled or without a window.
  virtual base::Result<std::string> OpenFileDialog(const FileDialogOptions& options) = 0;
  virtual base::Result<std::string> SaveFileDialog(const FileDialogOptions& options) = 0;
  // The address of the UI with its token.
  virtual std::string URL() = 0;
};

}  // namespace ombrel::platform
