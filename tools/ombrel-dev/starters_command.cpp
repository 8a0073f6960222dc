// ombrel-dev starters generate --config DIR (--profile-id ID | --profile F.json) --gateway URL
//     --token T [--account ID] [--speech-locale TAG] [--response-locale TAG]
// Generates starter commands for one profile as the voice engine service would: fetches the
// resolve-language policy, sends the starter request, validates the answer and stores the
// accepted phrases as provisional entries of the owner's sealed learned cache in DIR/cache
// (owner: the account ID, "ombrel-dev" by default, and the profile). A second run with
// unchanged inputs reuses the stored generation without a request. Prints each event the
// generation emits as {"event","payload"} and then the result as one JSON line.
//
// The profile comes from DIR's "profiles.json" (--profile-id) or from one profile entry in a
// file (--profile); bindings are those the binding service merges for it. Without the game
// library, a game counts as a catalogue game unless it is "custom" or a local or community
// game (which then have no content here and are refused).
#include <array>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"
#include "base/files/read_file.h"
#include "app/tooling/starter_generation.h"
#include "app/tooling/starter_profile.h"
#include "base/http/http_client.h"
#include "base/formats/json_encoder.h"
#include "base/text/unicode.h"
#include "bindings/binding_service.h"
#include "engine/gateway/http_client.h"
#include "engine/resolver/cachefile/encrypted_cache_store.h"
#include "engine/resolver/sealed/scoped_cache_files.h"
#include "engine/speechlang/speechlang.h"
#include "app/profiles/profile_json.h"
#include "app/profiles/profile_views.h"
#include "ombrel-dev/dev_profiles.h"
#include "ombrel-dev/cli.h"
#include "ombrel-dev/fixed_token.h"

namespace ombrel::dev {
namespace {

base::Result<nlohmann::json> ReadJsonFile(const std::string& path) {
  std::string text = TRY(base::ReadUserFile(path, kMaxDevInputBytes));
  return TRY_WRAP(base::DecodeJson(text), path);
}

// The profile entry of that ID in "profiles.json" (the {"version", "profiles"} wrapper or a
// bare list).
base::Result<nlohmann::json> ProfileEntryFromConfig(const std::string& configDir,
                                                    const std::string& id) {
  nlohmann::json file = TRY(ReadJsonFile(configDir + "/profiles.json"));
  const nlohmann::json list = file.is_object() ? file.value("profiles", nlohmann::json::array()) : file;
  if (list.is_array()) {
    for (const nlohmann::json& entry : list) {
      if (entry.is_object() && entry.value("id", "") == id) return entry;
    }
  }
  return base::Fail(base::Error::New("profile not found"));
}

// What starter generation reads of a profile entry, as the store's record gives it; a file
// entry that never stored the cache-warming setting has it on, as the store's upgrade does.
base::Result<app::StarterProfile> StarterProfileFromJson(const nlohmann::json& entry) {
  const app::Profile record = TRY_WRAP(app::DecodeProfile(entry.dump()), "read profile");
  app::StarterProfile p = app::StarterProfileFromRecord(record);
  if (auto it = entry.find("cacheWarmingEnabled"); it == entry.end() || !it->is_boolean()) {
    p.CacheWarmingEnabled = true;
  }
  return p;
}

base::Error Run(const Flags& flags) {
  const std::string configDir = *flags.Get("config");
  nlohmann::json entry;
  std::shared_ptr<bindings::ProfileLookup> lookup;
  std::shared_ptr<app::ProfileService> stored;  // outlives the lookup over it
  if (auto file = flags.Get("profile")) {
    entry = TRY(ReadJsonFile(*file));
    if (!entry.is_object()) return base::Error::Format("{} is not a profile entry", *file);
    lookup = app::StaticBindingProfileLookup({TRY_WRAP(app::DecodeProfile(entry.dump()), *file)});
  } else {
    // The generation's own first check, made before the folder is searched for a blank ID.
    const std::string id(base::TrimUnicodeSpace(*flags.Get("profile-id")));
    if (id.empty()) return base::Error::New("profile id required");
    entry = TRY(ProfileEntryFromConfig(configDir, id));
    stored = TRY(OpenProfileStore(configDir));
    lookup = app::NewBindingProfileLookup(*stored);
  }
  const app::StarterProfile profile = TRY(StarterProfileFromJson(entry));
  auto bindingService = bindings::NewBindingService({.configDir = configDir, .profiles = lookup});

  const std::string gatewayURL = *flags.Get("gateway");
  const std::string token = flags.Get("token").value_or("");
  const std::string account = flags.Get("account").value_or("ombrel-dev");
  gateway::Config cfg = gateway::DefaultConfig();
  cfg.BaseURL = gatewayURL;
  auto client = gateway::NewHTTPClient(cfg, std::make_shared<FixedToken>(token));

  gateway::ResolvePolicyRequest policyRequest;
  policyRequest.GameID = std::string(base::TrimUnicodeSpace(profile.GameID));
  policyRequest.SpeechLocale = speechlang::Locale(flags.Get("speech-locale").value_or("en-US"));
  const std::string responseTag = flags.Get("response-locale").value_or("");
  policyRequest.ResponseLocale =
      responseTag.empty() ? policyRequest.SpeechLocale : speechlang::Locale(responseTag);

  resolver::ScopedCacheFilesOptions files;
  files.rootDir = std::filesystem::path(configDir) / "cache";
  auto store = std::make_shared<resolver::EncryptedFileCacheStore>(
      std::make_shared<resolver::scopedCacheFiles>(files));

  std::mutex mu;
  std::vector<nlohmann::ordered_json> events;
  app::StarterGenerationDeps d;
  d.captureAuthority = [&](const std::string& id) -> base::Result<app::StarterCacheAuthority> {
    resolver::CacheOwnerScope scope = TRY(resolver::NewCacheOwnerScope(account, id));
    return app::StarterCacheAuthority{account, token, 1, 1, scope};
  };
  d.profileContext = [&](const std::string& id) -> std::optional<app::StarterProfileContext> {
    if (id != profile.ID) return std::nullopt;
    return app::StarterProfileContext{profile, bindingService->GetScopedEffectiveActions(id)};
  };
  d.acquirePolicy = [&](const base::Context& ctx, uint64_t, const app::StarterProfile&,
                        const app::StarterCacheAuthority&) -> base::Result<app::StarterPolicy> {
    base::Result<gateway::ResolvePolicySnapshot> snapshot =
        client->FetchResolvePolicy(ctx, policyRequest);
    if (!snapshot) return base::Fail(base::Wrap(snapshot.error(), "starter generation language policy unavailable"));
    std::lock_guard lk(mu);
    policyRequest.InputContextID = snapshot->InputContextID;
    return app::StarterPolicy{*snapshot, std::nullopt, false, policyRequest};
  };
  d.runtimePolicyRequest = [&](const app::StarterProfile&) {
    std::lock_guard lk(mu);
    return policyRequest;
  };
  d.gatewayURL = [&] { return gatewayURL; };
  d.send = app::NewStarterHTTPSender(std::make_shared<base::HttpClient>());
  d.cache = app::NewStarterCacheAccess(nullptr, store);
  d.emit = [&](const std::string& name, const nlohmann::json& payload) {
    std::lock_guard lk(mu);
    events.push_back({{"event", name}, {"payload", payload}});
  };
  app::StarterGenerator generator(std::move(d));
  base::Result<app::StarterGenerationResult> result = generator.GenerateStarterCommands(profile.ID);
  for (const auto& e : events) PrintJsonLine(e);
  if (!result) return result.error();
  base::JsonWriter w;
  app::WriteJson(w, *result);
  PrintJsonLine(nlohmann::ordered_json::parse(TRY(w.Finish())));
  return {};
}

int RunStarters(const Command& self, Args args) {
  if (args.empty() || args[0] != "generate") return ReportUsage(self, "the action must be generate");
  static constexpr std::array<std::string_view, 8> kFlags{
      "config", "profile-id", "profile", "gateway", "token", "account", "speech-locale",
      "response-locale"};
  auto flags = ParseFlags(args.subspan(1), kFlags);
  if (!flags) return ReportUsage(self, flags.error().Message());
  if (!flags->Get("config") || !flags->Get("gateway")) {
    return ReportUsage(self, "--config and --gateway are required");
  }
  if (!flags->Get("profile-id") == !flags->Get("profile")) {
    return ReportUsage(self, "give one of --profile-id and --profile");
  }
  if (auto err = Run(*flags)) return ReportError(self, err);
  return kExitOk;
}

const CommandRegistration kRegistration{Command{
    "starters",
    "generate --config DIR (--profile-id ID | --profile F.json) --gateway URL --token T "
    "[--account ID] [--speech-locale TAG] [--response-locale TAG]",
    "generate starter commands for a profile through the gateway and store them as "
    "provisional entries of the account's learned cache in DIR/cache",
    RunStarters}};

}  // namespace
}  // namespace ombrel::dev
