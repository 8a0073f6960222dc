// Interrupt and termination: the first SIGINT or SIGTERM is logged as "Received signal %v" and
// ends the process with exit code 1. Before it exits, the clean-up set here runs (bounded to a
// few seconds): keys a game holds down through our input must not stay pressed after we are
// gone. Nothing else (no quit sequence, no shutdown callback) runs on this path.
#pragma once

#include <functional>

namespace ombrel::crashlog {

// Call first thing in main. The signals are handed to one watcher thread.
void InstallSignalHandler();
// What runs before the exit; replaces any earlier clean-up.
void SetInterruptCleanup(std::function<void()> cleanup);

}  // namespace ombrel::crashlog
