// ombrel-dev resolve: resolves one utterance locally against a profile's manual commands,
// sequences and (with --cache) a learned-command cache, and prints the result as one JSON
// line with the resolver result's keys.
//
// The learned cache is read from a plain JSON file of the cache record; it is used under the
// resolve policy its entries were learned under (the first entry's input and output policy,
// every producer that occurs), as the gateway would have set it.
#include <array>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/json_records.h"
#include "engine/resolver/cache_write_coordinator.h"
#include "engine/resolver/context_hash.h"
#include "engine/resolver/fast_track_resolver.h"
#include "engine/resolver/manual_match_index.h"
#include "engine/resolver/profile_commands.h"
#include "engine/resolver/proximity_scorer.h"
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
  base::Error Save(const CacheOwnerScope&, CacheFile&) override { return {}; }

 private:
  CacheFile file_;
};

base::Result<std::string> ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Failf("open {}: cannot read the file", path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void SetPolicyFromEntries(resolver::FastTrackResolver& r, const CacheFile& file) {
  std::string input, output;
  std::set<std::string> producers;
  for (const resolver::CacheEntry& e : file.Entries) {
    if (input.empty() && !e.InputPolicyID.empty() && !e.OutputPolicyID.empty()) {
      input = e.InputPolicyID;
      output = e.OutputPolicyID;
    }
    if (!e.ProducerPolicyID.empty()) producers.insert(e.ProducerPolicyID);
  }
  std::vector<std::string> list(producers.begin(), producers.end());
  r.SetResolvePolicy(input, output, list, list);
}

base::Error Run(const Flags& flags) {
  std::string profile_text = TRY(ReadText(*flags.Get("profile")));
  resolver::ProfileCommands profile = TRY(resolver::ParseProfileCommands(profile_text));

  std::shared_ptr<resolver::CacheStore> store;
  CacheFile file;
  if (auto cache_path = flags.Get("cache")) {
    std::string cache_text = TRY(ReadText(*cache_path));
    file = TRY_WRAP(resolver::DecodeCacheFile(cache_text), "read cache");
    store = std::make_shared<OneFileStore>(file);
  }
  auto scorer = std::make_shared<resolver::KeywordProximityScorer>(
      resolver::ProximityConfig{0.7, 0.02});
  auto r = resolver::NewFastTrackResolver(store, scorer, nullptr);

  r->LoadManualProfile(profile.ID, profile.ManualCommands, profile.LearnedCommands);
  auto index = resolver::PrepareManualIndex(base::Context::Background(), profile.ManualCommands);
  if (!index) return base::Wrap(index.error(), "prepare manual index");
  r->InstallManualIndex(*index);
  r->LoadSequencesForProfile(profile.ID, profile.Sequences);
  if (store) {
    SetPolicyFromEntries(*r, file);
    resolver::ContextHashInput input;
    input.ProfileID = profile.ID;
    input.GameID = profile.GameID;
    input.PersonalityID = profile.PersonalityID;
    input.ActiveSetID = profile.ActiveBindingSetID;
    resolver::SHA256ContextHasher hasher;
    TRY(r->LoadCache(CacheOwnerScope{"ombrel-dev", profile.ID}, input, &hasher));
  }

  engine::ResolveResult result =
      r->Resolve(*flags.Get("text"), profile.ID, profile.ActiveBindingSetID);
  std::string line = TRY(engine::ToJson(result));
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return r->Close();
}

}  // namespace

int RunResolve(const Command& self, Args args) {
  static constexpr std::array<std::string_view, 3> kFlags{"profile", "text", "cache"};
  auto flags = ParseFlags(args, kFlags);
  if (!flags) return ReportUsage(self, flags.error().Message());
  if (!flags->Get("profile")) return ReportUsage(self, "--profile is required");
  if (!flags->Get("text")) return ReportUsage(self, "--text is required");
  if (auto err = Run(*flags)) return ReportError(self, err);
  return kExitOk;
}

namespace {
const CommandRegistration kRegistration{
    Command{"resolve", "--profile FILE --text TEXT [--cache FILE]",
    "resolve an utterance locally against a profile entry of profiles.json and, "
    "optionally, a learned-command cache file",
    RunResolve}};
}  // namespace

}  // namespace ombrel::dev
