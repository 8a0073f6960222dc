// The window shell's four callbacks and the second-launch handler of the application, over its
// services: the start-up in its order, UI ready, before close, shutdown.
#pragma once

#include "ombrel/services.h"
#include "platform/window/shell.h"

namespace ombrel::program {

void SetLifecycleCallbacks(Services& s, platform::ShellOptions& options);

}  // namespace ombrel::program
