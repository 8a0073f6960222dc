// seal_learned_cache CONFIG_DIR ACCOUNT PROFILE [--generated N] [--policy IN OUT PRODUCER]
//                    [--action-type TYPE] PHRASE...
// Writes one owner's sealed learned cache into a configuration folder as the application's
// store writes it (the folder's "cache", this user's protector and machine), one learned
// English entry per phrase, after N generated ones ("generated phrase <i>", with a long reply
// each, so that a few thousand make a file of megabytes); the program's tests then read it
// through the running program. With --policy every entry carries those language-policy IDs,
// under which alone the resolver matches it; --action-type replaces "single_action", whose
// entries go stale in a profile that binds no action of their ID.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/resolver/cachefile/encrypted_cache_store.h"
#include "platform/data_protection.h"
#include "platform/folders/folders.h"

using namespace ombrel;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: seal_learned_cache CONFIG_DIR ACCOUNT PROFILE [--generated N] [--policy IN OUT PRODUCER] "
                 "[--action-type TYPE] PHRASE...\n");
    return 2;
  }
  resolver::ScopedCacheFilesOptions o;
  o.rootDir = std::filesystem::path(argv[1]) / "cache";
  auto keyDir = platform::DataProtectionKeyDir(platform::ProcessEnv);
  o.protector = keyDir ? std::make_shared<platform::DataProtector>(*keyDir)
                       : platform::DataProtector::Unavailable(keyDir.error());
  resolver::EncryptedFileCacheStore store(std::make_shared<resolver::scopedCacheFiles>(o));
  int first = 4;
  size_t generated = 0;
  const char* policy[3] = {"", "", ""};
  if (argc > first + 1 && std::strcmp(argv[first], "--generated") == 0) {
    generated = std::strtoul(argv[first + 1], nullptr, 10);
    first += 2;
  }
  if (argc > first + 3 && std::strcmp(argv[first], "--policy") == 0) {
    for (int i = 0; i < 3; ++i) policy[i] = argv[first + 1 + i];
    first += 4;
  }
  const char* actionType = "single_action";
  if (argc > first + 1 && std::strcmp(argv[first], "--action-type") == 0) {
    actionType = argv[first + 1];
    first += 2;
  }
  std::vector<std::string> phrases;
  for (size_t i = 0; i < generated; ++i) phrases.push_back("generated phrase " + std::to_string(i));
  for (int i = first; i < argc; ++i) phrases.emplace_back(argv[i]);
  resolver::CacheFile cache;
  for (size_t i = 0; i < phrases.size(); ++i) {
    resolver::CacheEntry e;
    e.Phrase = phrases[i];
    if (i < generated) e.TTSText = std::string(300, 'x');
    e.Action = "learned_" + std::to_string(i);
    e.ActionType = actionType;
    e.Source = "learned";
    e.EntryKind = "primary";
    e.AliasGroup = e.Phrase;
    e.Confidence = 0.9;
    e.SpeechLocale = "en-US";
    e.ResponseLocale = "en-US";
    e.InputPolicyID = policy[0];
    e.OutputPolicyID = policy[1];
    e.ProducerPolicyID = policy[2];
    cache.Entries.push_back(std::move(e));
  }
  if (base::Error err = store.Save({argv[2], argv[3]}, cache)) {
    std::fprintf(stderr, "seal_learned_cache: %s\n", err.Message().c_str());
    return 1;
  }
  return 0;
}
