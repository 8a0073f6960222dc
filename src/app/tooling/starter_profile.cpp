#include "app/tooling/starter_profile.h"

#include "app/voiceengine/profile/profile_record_identity.h"
#include "base/text/unicode.h"
#include "gamepack/record/pack_record.h"

namespace ombrel::app {

StarterProfile StarterProfileFromRecord(const Profile& record) {
  StarterProfile p;
  p.ID = record.ID;
  p.Name = record.Name;
  p.GameName = record.Game;
  p.GameID = record.GameID;
  const ProfileIdentity identity = profileRecordIdentity(record);
  p.ResolveGameID = profileResolveGameID(&identity);
  p.ActiveBindingSetID = record.ActiveBindingSetID;
  p.CacheWarmingEnabled = record.CacheWarmingEnabled;
  p.AlwaysConfirmActions.assign(record.AlwaysConfirmActions.begin(), record.AlwaysConfirmActions.end());
  for (const LinkedExecutable& e : record.LinkedExecutables) {
    if (e.matchType != "window_title") p.LinkedExecutables.push_back(e.path);
  }
  const std::string game(base::TrimUnicodeSpace(p.GameID));
  p.CatalogueGameEnabled = !game.empty() && game != "custom" && !gamepack::IsUnshippedGameID(game);
  for (const ManualCommand& c : record.ManualCommands) p.ManualCommands.push_back({c.Phrase, c.Aliases, c.Action});
  for (const Sequence& s : record.Sequences) p.SequenceTriggers.push_back(s.TriggerPhrase);
  return p;
}

}  // namespace ombrel::app
