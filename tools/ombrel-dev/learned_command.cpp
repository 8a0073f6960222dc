// ombrel-dev learned list|delete|clear --config DIR --account ID --profile-id ID [--phrase P]
// The learned-phrase cache of one owner (an account and a profile) in the sealed cache files of
// a configuration folder ("cache" in it), read and changed through the learned-phrase cache
// service as the UI would, signed in as that account. list prints one JSON line per entry in
// file order; delete (of a plain phrase) and clear print one line saying what was done.
#include <nlohmann/json.hpp>

#include "app/commands/cache_service.h"
#include "base/formats/json_encoder.h"
#include "engine/resolver/cachefile/encrypted_cache_store.h"
#include "engine/resolver/sealed/scoped_cache_files.h"
#include "ombrel-dev/cli.h"
#include "ombrel-dev/dev_account.h"

namespace ombrel::dev {
namespace {

using nlohmann::ordered_json;

int RunLearned(const Command& self, Args args) {
  if (args.empty()) return ReportUsage(self, "missing action");
  const std::string_view action = args[0];
  if (action != "list" && action != "delete" && action != "clear") {
    return ReportUsage(self, "want list, delete or clear");
  }
  static constexpr std::string_view kKnown[] = {"config", "account", "profile-id", "phrase"};
  base::Result<Flags> flags = ParseFlags(args.subspan(1), kKnown);
  if (!flags) return ReportUsage(self, flags.error().Message());
  for (const char* required : {"config", "account", "profile-id"}) {
    if (!flags->Get(required)) return ReportUsage(self, fmt::format("--{} is required", required));
  }
  if (action == "delete" && !flags->Get("phrase")) return ReportUsage(self, "--phrase is required");
  const std::string profile = *flags->Get("profile-id");

  const std::filesystem::path cacheRoot = std::filesystem::path(*flags->Get("config")) / "cache";
  // Entries are sealed with the owner key: without it there is nothing to list, and a listing
  // must not make one.
  std::error_code ec;
  if (action == "list" && !std::filesystem::exists(cacheRoot / resolver::kOwnerKeyFile, ec)) return kExitOk;
  resolver::ScopedCacheFilesOptions options;
  options.rootDir = cacheRoot;
  auto store = std::make_shared<resolver::EncryptedFileCacheStore>(
      std::make_shared<resolver::scopedCacheFiles>(std::move(options)));
  app::CacheService service(std::make_shared<DevAccount>(*flags->Get("account")));
  service.Wire(nullptr, nullptr, store);

  if (action == "list") {
    auto entries = service.GetCacheEntries(profile);
    if (!entries) return ReportError(self, entries.error());
    for (const resolver::CacheEntry& e : *entries) {
      base::JsonWriter w;
      resolver::WriteJson(w, e);
      auto line = w.Finish();
      if (!line) return ReportError(self, line.error());
      PrintJsonLine(ordered_json::parse(*line));
    }
    return kExitOk;
  }
  if (action == "delete") {
    const std::string phrase = *flags->Get("phrase");
    if (base::Error err = service.DeleteCacheEntry(profile, phrase)) return ReportError(self, err);
    PrintJsonLine(ordered_json{{"deleted", phrase}});
    return kExitOk;
  }
  if (base::Error err = service.ClearCache(profile)) return ReportError(self, err);
  PrintJsonLine(ordered_json{{"cleared", true}});
  return kExitOk;
}

const CommandRegistration kRegistration{Command{
    "learned", "list|delete|clear --config DIR --account ID --profile-id ID [--phrase P]",
    "list, delete or clear an owner's learned phrases through the cache service", RunLearned}};

}  // namespace
}  // namespace ombrel::dev
