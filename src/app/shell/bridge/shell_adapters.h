// The running window shell as the services take it: an event emitter, a message dialog and a
// file dialog that
// forward to the shell once the start-up callback has handed it over (and do nothing before).
#pragma once

#include <atomic>
#include <memory>

#include "app/event_emitter.h"
#include "app/file_dialog.h"
#include "platform/shell/shell_context.h"

namespace ombrel::app {

class ShellLink {
 public:
  void Attach(platform::ShellContext* shell) { shell_.store(shell); }
  platform::ShellContext* Shell() const { return shell_.load(); }

  std::shared_ptr<EventEmitter> Events();
  std::shared_ptr<platform::MessageDialog> Dialog();
  std::shared_ptr<FileDialogs> FileDialog();

 private:
  std::atomic<platform::ShellContext*> shell_{nullptr};
};

}  // namespace ombrel::app
