// The running window shell as the services take it: an event emitter, a message dialog and a
// file dialog that forward to the shell from the start-up callback's hand-over to the shutdown
// callback's end (and do nothing outside that).
#pragma once

#include <memory>
#include <utility>

#include "app/event_emitter.h"
#include "app/file_dialog.h"
#include "platform/shell/shell_context_hold.h"

namespace ombrel::app {

class ShellLink {
 public:
  void Attach(platform::ShellContext* shell) { shell_.Attach(shell); }
  // At the shell's shutdown: the services' threads outlive the shell's context, and nothing they
  // send through this link reaches it once this returns.
  void Detach() { shell_.Release(); }
  bool Attached() const { return shell_.Attached(); }
  // Runs use(context) while the shell is attached; false when it is not.
  template <typename F>
  bool Use(F&& use) {
    return shell_.Use(std::forward<F>(use));
  }

  std::shared_ptr<EventEmitter> Events();
  std::shared_ptr<platform::MessageDialog> Dialog();
  std::shared_ptr<FileDialogs> FileDialog();

 private:
  platform::ShellContextHold shell_;
};

}  // namespace ombrel::app
