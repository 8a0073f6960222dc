// The process-wide table of the action-map game's activation modes: action identifier (trimmed,
// lower-cased) to the mode of its first-party default key. Replaced whole by each first-party
// publication and read as one value without any service lock; empty until the first.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bindings/definitions/action_definition.h"

namespace ombrel::bindings {

using StarCitizenActivationModes = std::map<std::string, std::string>;

std::shared_ptr<const StarCitizenActivationModes> starCitizenActivationModes();
void storeStarCitizenActivationModes(std::shared_ptr<const StarCitizenActivationModes> table);

// Every action with a default key contributes defaultKeyActivationMode of that key.
std::shared_ptr<const StarCitizenActivationModes> makeStarCitizenActivationModes(
    const std::vector<DefaultActionDef>& actions);

}  // namespace ombrel::bindings
