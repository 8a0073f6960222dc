// A profile entry of "profiles.json" as the resolver reads it (its manual commands, learned
// commands and sequences), then loaded into a resolver and its phrases resolved.
#include "engine/resolver/profile_commands.h"
#include "engine/resolver/fake_cache_store.h"
#include "resolver_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  auto profile = resolver::ParseProfileCommands(fuzz::Text(data, size));
  if (!profile) return 0;
  auto r = fuzz::LoadedResolver(std::make_shared<resolver::FakeCacheStore>());
  const std::string& id = fuzz::Owner().profileID;
  r->LoadManualProfile(id, profile->ManualCommands, profile->LearnedCommands);
  r->LoadSequencesForProfile(id, profile->Sequences);
  for (size_t i = 0; i < profile->ManualCommands.size() && i < 4; ++i) {
    (void)r->Resolve(profile->ManualCommands[i].Phrase, id, profile->ActiveBindingSetID);
  }
  for (size_t i = 0; i < profile->Sequences.size() && i < 2; ++i) {
    (void)r->Resolve(profile->Sequences[i].TriggerPhrase, id, "");
  }
  FUZZ_CHECK(!r->Close());
  return 0;
}
