// The identity fields of a stored profile record, as the game-identity derivations read them.
#pragma once

#include "app/profiles/profile.h"
#include "app/voiceengine/profile/game_identity.h"

namespace ombrel::app {

inline ProfileIdentity profileRecordIdentity(const Profile& p) {
  ProfileIdentity id;
  id.ID = p.ID;
  id.Name = p.Name;
  id.Game = p.Game;
  id.GameID = p.GameID;
  id.FeedbackMode = p.FeedbackMode;
  id.VoiceID = p.VoiceID;
  id.LinkedExecutables = p.LinkedExecutables;
  return id;
}

}  // namespace ombrel::app
