// Package-wide switch handlers, set once by the voice engine service and called by the system
// assistant's intents; an empty slot means switching is unavailable.
#pragma once

#include <functional>
#include <string>

#include "base/errors/error.h"

namespace ombrel::engine {

using SwitchBindingSetHandler = std::function<base::Result<std::string>(
    const std::string& activeProfileID, const std::string& bindingSetName)>;
using SwitchProfileHandler =
    std::function<base::Result<std::string>(const std::string& profileName)>;
void SetSwitchBindingSetHandler(SwitchBindingSetHandler handler);
void SetSwitchProfileHandler(SwitchProfileHandler handler);
SwitchBindingSetHandler CurrentSwitchBindingSetHandler();
SwitchProfileHandler CurrentSwitchProfileHandler();

}  // namespace ombrel::engine
