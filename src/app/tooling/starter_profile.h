// What starter generation reads of a stored profile.
#pragma once

#include "app/profiles/profile.h"
#include "app/tooling/starter_request.h"

namespace ombrel::app {

// The profile's identity, game, confirmation list, linked programs (window-title links are not
// programs) and the phrases the starter phrases must not repeat. Without the game library, a
// game counts as a catalogue game unless it is custom or a local or community game.
StarterProfile StarterProfileFromRecord(const Profile& record);

}  // namespace ombrel::app
