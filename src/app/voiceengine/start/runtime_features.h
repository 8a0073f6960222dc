// The wake-word and push-to-talk rule shared by the engine start and the live feature settings.
#pragma once

#include <optional>

#include "app/profiles/profile.h"
#include "base/errors/error.h"

namespace ombrel::app {

// A profile on push-to-talk without a binding would hear neither its wake word nor a key:
// refused with an error that names the missing binding.
base::Error missingPTTBinding(const std::optional<Profile>& profile);

}  // namespace ombrel::app
