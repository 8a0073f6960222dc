// Starter-command generation as the application runs it: the account's cache authority, the
// profile store and the binding service's effective actions, the running engine's language
// policy (or one fetched from the gateway), the sealed learned cache and the engine's locks.
#pragma once

#include <memory>

#include "app/tooling/starter_generation.h"

namespace ombrel::program {

struct Services;

// The services must outlive the generator.
std::shared_ptr<app::StarterGenerator> NewApplicationStarterGenerator(Services& services);

}  // namespace ombrel::program
