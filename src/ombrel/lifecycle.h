// The window shell's four callbacks and the second-launch handler of the application, over its
// services: the start-up in its order, UI ready, before close, shutdown.
#pragma once

#include <functional>
#include <string>

#include "ombrel/services.h"
#include "platform/window/shell.h"

namespace ombrel::program {

// announceURL is told the UI's address once no other copy stands in the way of this one.
void SetLifecycleCallbacks(Services& s, platform::ShellOptions& options,
                           std::function<void(const std::string& url)> announceURL = {});

}  // namespace ombrel::program
