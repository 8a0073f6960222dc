// The machine hive the updater reads its registration from. Elevated runs use only the
// root-owned store "<state root>/Registry" and never the OMBREL_REGISTRY_ROOT variable: a user
// who sets a variable must not decide what an elevated process trusts. Unelevated runs may
// re-point it for development and tests.
#pragma once

#include <memory>

#include "base/errors/error.h"
#include "platform/registry/registry.h"
#include "update/durable/locations.h"

namespace ombrel::update {

std::string machineRegistryRoot(const InstallLocations& at);

// Elevated: the store, whose folders are checked as protected state folders when they exist; a
// folder that is not gives a registry whose every call fails with that error. Unelevated: the
// variable when set, else the same store.
std::shared_ptr<platform::Registry> machineRegistry(const InstallLocations& at, bool elevated);

// Makes the store's folder (elevated writers only: the installer's registration).
base::Error ensureMachineRegistryRoot(const InstallLocations& at);

}  // namespace ombrel::update
