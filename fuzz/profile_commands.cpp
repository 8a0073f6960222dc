// A profile record of "profiles.json" read by the profile store's reader, its manual commands,
// learned commands and sequences loaded into a resolver and its phrases resolved.
#include "app/profiles/profile_json.h"
#include "app/profiles/profile_views.h"
#include "engine/resolver/cachefile/fake_cache_store.h"
#include "resolver_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  auto record = app::DecodeProfile(fuzz::Text(data, size));
  if (!record) return 0;
  const resolver::ProfileCommands profile = app::ResolverProfileCommands(*record);
  auto r = fuzz::LoadedResolver(std::make_shared<resolver::FakeCacheStore>());
  const std::string& id = fuzz::Owner().profileID;
  r->LoadManualProfile(id, profile.ManualCommands, profile.LearnedCommands);
  r->LoadSequencesForProfile(id, profile.Sequences);
  for (size_t i = 0; i < profile.ManualCommands.size() && i < 4; ++i) {
    (void)r->Resolve(profile.ManualCommands[i].Phrase, id, profile.ActiveBindingSetID);
  }
  for (size_t i = 0; i < profile.Sequences.size() && i < 2; ++i) {
    (void)r->Resolve(profile.Sequences[i].TriggerPhrase, id, "");
  }
  FUZZ_CHECK(!r->Close());
  return 0;
}
