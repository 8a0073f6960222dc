// seal_learned_cache CONFIG_DIR ACCOUNT PROFILE PHRASE...
// Writes one owner's sealed learned cache into a configuration folder as the application's
// store writes it (the folder's "cache", this user's protector and machine), one learned
// English entry per phrase; the program's tests then read it through the running program.
#include <cstdio>

#include "engine/resolver/encrypted_cache_store.h"
#include "platform/data_protection.h"
#include "platform/folders.h"

using namespace ombrel;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: seal_learned_cache CONFIG_DIR ACCOUNT PROFILE PHRASE...\n");
    return 2;
  }
  resolver::ScopedCacheFilesOptions o;
  o.rootDir = std::filesystem::path(argv[1]) / "cache";
  auto keyDir = platform::DataProtectionKeyDir(platform::ProcessEnv);
  o.protector = keyDir ? std::make_shared<platform::DataProtector>(*keyDir)
                       : platform::DataProtector::Unavailable(keyDir.error());
  resolver::EncryptedFileCacheStore store(std::make_shared<resolver::scopedCacheFiles>(o));
  resolver::CacheFile cache;
  for (int i = 4; i < argc; ++i) {
    resolver::CacheEntry e;
    e.Phrase = argv[i];
    e.Action = "learned_" + std::to_string(i);
    e.ActionType = "single_action";
    e.Source = "learned";
    e.EntryKind = "primary";
    e.AliasGroup = e.Phrase;
    e.Confidence = 0.9;
    e.SpeechLocale = "en-US";
    e.ResponseLocale = "en-US";
    cache.Entries.push_back(std::move(e));
  }
  if (base::Error err = store.Save({argv[2], argv[3]}, cache)) {
    std::fprintf(stderr, "seal_learned_cache: %s\n", err.Message().c_str());
    return 1;
  }
  return 0;
}
