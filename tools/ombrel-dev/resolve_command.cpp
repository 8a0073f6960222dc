// ombrel-dev resolve: resolves one utterance locally against a profile's manual commands,
// sequences and (with --cache) a learned-command cache, and prints the result as one JSON
// line with the resolver result's keys.
//
// With --cache the learned cache is read from a plain JSON file of the cache record; it is used
// under the resolve policy its entries were learned under (the first entry's input and output
// policy, every producer that occurs), as the gateway would have set it.
//
// With --account the learned cache is the owner's sealed file (account and profile) in the
// configuration folder (--config, else the user's), as the application keeps it, under a fixed
// developer resolve policy.
// --learn ACTION first stores the text as a learned phrase for that action, as a cloud answer's
// rule would, and the file is written when the command ends; a later run resolves the phrase
// from the sealed file. A phrase the save would drop is reported as {"not_learned":...} with
// the reason, and nothing is stored.
#include <array>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "base/files/read_file.h"
#include "base/formats/json_encoder.h"
#include "engine/json/json_records.h"
#include "engine/resolver/cachefile/cache_write_coordinator.h"
#include "engine/resolver/cachefile/context_hash.h"
#include "engine/resolver/cachefile/encrypted_cache_store.h"
#include "engine/resolver/sealed/simple_tts_text_cache.h"
#include "engine/resolver/fast_track_resolver.h"
#include "engine/resolver/manual/manual_match_index.h"
#include "app/profiles/profile_json.h"
#include "app/profiles/profile_views.h"
#include "engine/resolver/profile_commands.h"
#include "ombrel-dev/dev_profiles.h"
#include "engine/resolver/learned/proximity_scorer.h"
#include "ombrel-dev/cli.h"

namespace ombrel::dev {
namespace {

using resolver::CacheFile;
using resolver::CacheOwnerScope;

// Serves the one cache file the command was given and never writes it back.
class OneFileStore : public resolver::CacheStore {
 public:
  explicit OneFileStore(CacheFile file) : file_(std::move(file)) {}
  base::Result<CacheFile> Load(const CacheOwnerScope&) override { return file_; }
  base::Error Save(const CacheOwnerScope&, const CacheFile&) override { return {}; }

 private:
  CacheFile file_;
};

base::Result<std::string> ReadText(const std::string& path) {
  return base::ReadUserFile(path, kMaxDevInputBytes);
}

void SetPolicyFromEntries(resolver::FastTrackResolver& r, const CacheFile& file) {
  std::string input, output;
  std::set<std::string> producers;
  for (const resolver::CacheEntry& e : file.Entries) {
    if (input.empty() && !e.InputPolicyID.empty() && !e.OutputPolicyID.empty()) {
      input = e.InputPolicyID;
      output = e.OutputPolicyID;
    }
    if (!e.ProducerPolicyID.empty()) producers.insert(e.ProducerPolicyID.str());
  }
  std::vector<std::string> list(producers.begin(), producers.end());
  r.SetResolvePolicy(input, output, list, list);
}

// The resolve policy of --account runs: the gateway would assign it, and learned entries are
// usable only under the policy they were learned under.
constexpr const char* kDevInputPolicy = "ombrel-dev-input";
constexpr const char* kDevOutputPolicy = "ombrel-dev-output";
constexpr const char* kDevProducer = "ombrel-dev-producer";

gateway::NewRule DevRule(const std::string& phrase, const std::string& action) {
  gateway::NewRule rule;
  rule.Phrase = phrase;
  rule.ActionID = action;
  rule.ActionType = "single_action";
  rule.Confidence = 0.9;
  rule.InputPolicyID = kDevInputPolicy;
  rule.OutputPolicyID = kDevOutputPolicy;
  rule.ProducerPolicyID = kDevProducer;
  return rule;
}

void WriteLine(const std::string& line) {
  std::string out = line + '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

base::Error Run(const Flags& flags) {
  app::Profile record;
  if (auto path = flags.Get("profile")) {
    const std::string text = TRY(ReadText(*path));
    record = TRY_WRAP(app::DecodeProfile(text), "read profile");
  } else {
    record = TRY(ReadStoredProfile(*flags.Get("config"), *flags.Get("profile-id")));
  }
  resolver::ProfileCommands profile = app::ResolverProfileCommands(record);

  std::shared_ptr<resolver::CacheStore> store;
  std::shared_ptr<resolver::TTSTextCache> tts;
  CacheFile file;
  std::optional<CacheOwnerScope> owner;
  if (auto account = flags.Get("account")) {
    owner = TRY(resolver::NewCacheOwnerScope(*account, profile.ID));
    // The sealed files of the configuration folder the profile came from, else the user's own.
    std::shared_ptr<resolver::scopedCacheFiles> files;
    if (auto config = flags.Get("config")) {
      resolver::ScopedCacheFilesOptions options;
      options.rootDir = std::filesystem::path(*config) / "cache";
      files = std::make_shared<resolver::scopedCacheFiles>(std::move(options));
    } else {
      files = resolver::newScopedCacheFiles();
    }
    store = std::make_shared<resolver::EncryptedFileCacheStore>(files);
    tts = std::make_shared<resolver::SimpleTTSTextCache>(files);
  } else if (auto cache_path = flags.Get("cache")) {
    std::string cache_text = TRY(ReadText(*cache_path));
    file = TRY_WRAP(resolver::DecodeCacheFile(cache_text), "read cache");
    store = std::make_shared<OneFileStore>(file);
  }
  auto scorer = std::make_shared<resolver::KeywordProximityScorer>(
      resolver::ProximityConfig{0.7, 0.02});
  auto r = resolver::NewFastTrackResolver(store, scorer, tts);

  r->LoadManualProfile(profile.ID, profile.ManualCommands, profile.LearnedCommands);
  auto index = resolver::PrepareManualIndex(base::Context::Background(), profile.ManualCommands);
  if (!index) return base::Wrap(index.error(), "prepare manual index");
  r->InstallManualIndex(*index);
  r->LoadSequencesForProfile(profile.ID, profile.Sequences);
  if (store) {
    if (owner) {
      r->SetResolvePolicy(kDevInputPolicy, kDevOutputPolicy, {kDevProducer}, {kDevProducer});
    } else {
      SetPolicyFromEntries(*r, file);
    }
    resolver::ContextHashInput input;
    input.ProfileID = profile.ID;
    input.GameID = profile.GameID;
    input.PersonalityID = profile.PersonalityID;
    input.ActiveSetID = profile.ActiveBindingSetID;
    resolver::SHA256ContextHasher hasher;
    TRY(r->LoadCache(owner ? *owner : CacheOwnerScope{"ombrel-dev", profile.ID}, input, &hasher));
  }
  if (auto action = flags.Get("learn")) {
    const std::string text = *flags.Get("text");
    // The save decides: it drops some phrases without an error, as it drops a cloud answer's.
    const auto saved = TRY_WRAP(r->SaveLearnedRuleReporting(profile.ID, DevRule(text, *action)), "learn");
    base::JsonWriter w;
    w.BeginObject();
    if (saved.stored) {
      w.StringField("learned", text).StringField("action", *action);
    } else {
      w.StringField("not_learned", text).StringField("action", *action);
      w.StringField("reason", saved.dropReason);
    }
    w.EndObject();
    WriteLine(TRY(w.Finish()));
  }

  engine::ResolveResult result =
      r->Resolve(*flags.Get("text"), profile.ID, profile.ActiveBindingSetID);
  WriteLine(TRY(engine::ToJson(result)));
  return r->Close();
}

}  // namespace

int RunResolve(const Command& self, Args args) {
  static constexpr std::array<std::string_view, 7> kFlags{"profile", "text", "cache", "account",
                                                          "learn", "config", "profile-id"};
  auto flags = ParseFlags(args, kFlags);
  if (!flags) return ReportUsage(self, flags.error().Message());
  const bool stored = flags->Get("config") && flags->Get("profile-id");
  if (flags->Get("profile").has_value() == stored ||
      flags->Get("config").has_value() != flags->Get("profile-id").has_value()) {
    return ReportUsage(self, "--profile or --config with --profile-id is required");
  }
  if (!flags->Get("text")) return ReportUsage(self, "--text is required");
  if (flags->Get("account") && flags->Get("cache")) {
    return ReportUsage(self, "--account and --cache exclude each other");
  }
  if (flags->Get("learn") && !flags->Get("account")) {
    return ReportUsage(self, "--learn needs --account");
  }
  if (auto err = Run(*flags)) return ReportError(self, err);
  return kExitOk;
}

namespace {
const CommandRegistration kRegistration{
    Command{"resolve",
    "--profile FILE | --config DIR --profile-id ID --text TEXT "
    "[--cache FILE | --account ID [--learn ACTION]]",
    "resolve an utterance locally against a profile entry of profiles.json and, "
    "optionally, a learned-command cache file or the account's sealed learned cache "
    "(--learn first learns the text for ACTION)",
    RunResolve}};
}  // namespace

}  // namespace ombrel::dev
