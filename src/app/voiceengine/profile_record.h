// The full profile record of whatever the profile lookup hands back: the record itself, or a
// record carrying a summary's fields (the rest at their defaults: no wake word, no
// push-to-talk) while the lookup still gives summaries.
#pragma once

#include <optional>
#include <type_traits>

#include "app/profiles/profile.h"
#include "base/error.h"

namespace ombrel::app {

template <typename P>
std::optional<Profile> asProfileRecord(const std::optional<P>& found) {
  if constexpr (std::is_same_v<P, Profile>) {
    return found;
  } else {
    if (!found) return std::nullopt;
    Profile p;
    p.ID = found->ID;
    p.Name = found->Name;
    p.ActiveBindingSetID = found->ActiveBindingSetID;
    p.GameID = found->GameID;
    p.Game = found->Game;
    p.PersonalityID = found->PersonalityID;
    p.VoiceID = found->VoiceID;
    return p;
  }
}

// A profile on push-to-talk without a binding would hear neither its wake word nor a key:
// refused with an error that names the missing binding.
base::Error missingPTTBinding(const std::optional<Profile>& profile);

}  // namespace ombrel::app
