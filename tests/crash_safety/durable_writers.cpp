#include "crash_safety/durable_writers.h"

#include <fmt/format.h>

#include <memory>

#include "app/actionlog/action_log_service.h"
#include "app/auth/records.h"
#include "app/gameassociations/game_association_service.h"
#include "app/bindings/generated_binding_file.h"
#include "app/personalities/personality_service.h"
#include "app/profiles/profile_store.h"
#include "app/settings/settings_service.h"
#include "app/voiceengine/speech/thinking_filler_cache.h"
#include "bindings/snapshots/snapshot_store.h"
#include "engine/resolver/corrections/correction_store.h"
#include "engine/waiting/waiting.h"
#include "platform/registry/registry.h"
#include "app/auth/service.h"
#include "app/auth/session/session_file.h"
#include "app/gremlin/joystick_gremlin_service.h"
#include "app/gremlin/remap.h"
#include "fake_product_api.h"
#include "base/files/atomic_file.h"
#include "base/time/fake_clock.h"
#include "configfile/atomic_write.h"
#include "engine/jgparser/parser.h"
#include "engine/resolver/cachefile/context_hash.h"
#include "engine/resolver/cachefile/encrypted_cache_store.h"
#include "engine/resolver/fast_track_resolver.h"
#include "engine/resolver/sealed/policy_snapshot_store.h"
#include "engine/resolver/sealed/simple_tts_text_cache.h"
#include "platform/data_protection.h"
#include "update/durable/durable_files.h"
#include "testing/test_support.h"

namespace ombrel::crashsafety {
namespace {

namespace fs = std::filesystem;
using resolver::CacheOwnerScope;
using testing::ReadFile;

const CacheOwnerScope kOwner{"acct-1", "profile-a"};

// A file large enough that a partial write leaves a real half.
std::string PlainContent(int gen) {
  std::string out;
  while (out.size() < 64 * 1024) out += fmt::format("generation {}\n", gen);
  return out;
}

base::Result<int> LoadPlain(const fs::path& file) {
  if (!fs::exists(file)) return base::Failf("{} is missing", file.string());
  const std::string bytes = ReadFile(file);
  for (int gen = 1; gen <= 3; ++gen) {
    if (bytes == PlainContent(gen)) return gen;
  }
  return base::Failf("{} holds {} bytes of no generation", file.string(), bytes.size());
}

// The private cache root of the folder: its own protector key and a fixed machine ID, shared
// by the child that writes and the test that loads.
class FixedMachine final : public resolver::DeviceIDProvider {
 public:
  base::Result<std::string> MachineID() override { return std::string("crash-safety-machine"); }
};

std::shared_ptr<resolver::scopedCacheFiles> CacheFiles(const fs::path& dir) {
  resolver::ScopedCacheFilesOptions o;
  o.rootDir = dir / "cache";
  o.deviceProvider = std::make_shared<FixedMachine>();
  o.protector = std::make_shared<platform::DataProtector>(dir / "protect");
  return std::make_shared<resolver::scopedCacheFiles>(std::move(o));
}

std::string LearnedPhrase(int gen) { return fmt::format("open cargo bay {}", gen); }

// The resolver's own persistence: a learned rule saved, written by the flush at Close.
base::Error WriteLearned(const fs::path& dir, int gen) {
  auto store = std::make_shared<resolver::EncryptedFileCacheStore>(CacheFiles(dir));
  base::FakeClock clock;
  resolver::FastTrackResolverOptions options;
  options.clock = &clock;
  auto r = resolver::NewFastTrackResolver(store, nullptr, nullptr, options);
  r->SetResolvePolicy("lp1_in", "lp1_out", {"lp1_producer"}, {"lp1_producer"});
  resolver::ContextHashInput context;
  context.ProfileID = kOwner.profileID;
  context.GameID = "game-x";
  resolver::SHA256ContextHasher hasher;
  TRY(r->LoadCache(kOwner, context, &hasher));
  gateway::NewRule rule;
  rule.Phrase = LearnedPhrase(gen);
  rule.ActionID = fmt::format("cargo.open.{}", gen);
  rule.ActionType = "single_action";
  rule.Confidence = 0.9;
  rule.InputPolicyID = "lp1_in";
  rule.OutputPolicyID = "lp1_out";
  rule.ProducerPolicyID = "lp1_producer";
  TRY(r->SaveLearnedRule(kOwner.profileID, rule));
  return r->Close();
}

// The newest generation among the learned phrases; a file that was discarded has none.
base::Result<int> LoadLearned(const fs::path& dir) {
  resolver::EncryptedFileCacheStore store(CacheFiles(dir));
  resolver::CacheFile file = TRY(store.Load(kOwner));
  int newest = 0;
  for (const resolver::CacheEntry& e : file.Entries) {
    for (int gen = 1; gen <= 3; ++gen) {
      if (e.Phrase == LearnedPhrase(gen)) newest = std::max(newest, gen);
    }
  }
  if (newest == 0) return base::Failf("the learned cache holds none of the learned phrases");
  return newest;
}

const char* kPolicyKey = "game-x";

base::Error WritePolicy(const fs::path& dir, int gen) {
  gateway::ResolvePolicySnapshot s;
  s.Version = 1;
  s.SpeechLocale = "en-US";
  s.ResponseLocale = "en-US";
  s.InputContextID = "si1_" + std::string(64, '0');
  s.InputPolicyID = "lp1_" + std::string(64, 'a');
  s.OutputPolicyID = "lp1_" + std::string(64, 'b');
  s.ProducerPolicyIDs = {"lp1_" + std::string(64, 'c')};
  s.OutputProducerPolicyIDs = s.ProducerPolicyIDs;
  s.RefreshAfterMs = 60000 * gen;
  resolver::PolicySnapshotStore store(CacheFiles(dir));
  return store.Save(kOwner, kPolicyKey, s, base::Time::FromUnix(1700000000 + gen));
}

base::Result<int> LoadPolicy(const fs::path& dir) {
  resolver::PolicySnapshotStore store(CacheFiles(dir));
  auto entry = TRY(store.Load(kOwner, kPolicyKey));
  if (!entry) return base::Failf("no policy snapshot under the key");
  return static_cast<int>(entry->Snapshot.RefreshAfterMs / 60000);
}

resolver::TTSVariantContext ReplyContext() {
  resolver::TTSVariantContext c;
  c.GameID = "game-x";
  c.Provider = "Piper";
  c.ResponseLocale = "en-US";
  c.InputPolicyID = "in-1";
  c.OutputPolicyID = "out-1";
  c.ProducerAuthorityID = "prod-hash";
  return c;
}

std::string ReplyText(int gen) { return fmt::format("Cargo bay open, take {}", gen); }

base::Error WriteReplies(const fs::path& dir, int gen) {
  resolver::SimpleTTSTextCache cache(CacheFiles(dir));
  TRY(cache.Put(kOwner, "open cargo bay", ReplyContext(), {ReplyText(gen)}));
  return cache.Close();
}

base::Result<int> LoadReplies(const fs::path& dir) {
  resolver::SimpleTTSTextCache cache(CacheFiles(dir));
  TRY(cache.Load(kOwner));
  int newest = 0;
  for (const std::string& text : cache.GetAll(kOwner, "open cargo bay", ReplyContext())) {
    for (int gen = 1; gen <= 3; ++gen) {
      if (text == ReplyText(gen)) newest = std::max(newest, gen);
    }
  }
  if (newest == 0) return base::Failf("the reply-text cache holds none of the replies");
  return newest;
}

// A sign-in against a fake product API on loopback, after the start-up restore of the
// previous session (which the fake accepts).
base::Error WriteSession(const fs::path& dir, int gen) {
  app::testing::FakeProductApi api;
  api.AddAccount({"user-1", "ada@example.com", fmt::format("Gen {}", gen), "correct horse"});
  for (int token = 1; token <= 3; ++token) api.AddSession(fmt::format("tok-{}", token), "ada@example.com");
  base::FakeClock clock;
  app::AuthServiceOptions o;
  o.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  o.base_url = api.Url();
  o.config_dir = dir / "config";
  o.clock = &clock;
  o.protector = std::make_shared<platform::DataProtector>(dir / "protect");
  auto service = app::NewAuthService(std::move(o));
  base::CancelableContext shell = base::WithCancel(base::Context::Background());
  service->startup(shell.ctx);
  service->waitForInitialSessionRestore(base::Context::Background());
  app::AuthResult r = service->Login("ada@example.com", "correct horse");
  if (!r.Success) return base::Error::Format("sign-in failed: {}", r.Error);
  return {};
}

base::Result<int> LoadSession(const fs::path& dir) {
  const fs::path config = dir / "config";
  if (fs::exists(config / app::kRevokedFile)) return 0;
  platform::DataProtector protector(dir / "protect");
  app::SessionData data = TRY(app::parsePersistedSession(ReadFile(config / app::kSessionFile), protector));
  int gen = 0;
  if (std::sscanf(data.Name.c_str(), "Gen %d", &gen) != 1 || data.AccessToken.empty()) {
    return base::Failf("the session names {}", data.Name);
  }
  return gen;
}

// The user's profile: the fixture, labelled with the generation (the remap keeps the label).
std::string GremlinProfile(int gen) {
  std::string text = ReadFile(testing::SourceDir() / "tests/fixtures/gremlin/flight-v14.xml");
  const std::string label = "label=\"Flight\"";
  text.replace(text.find(label), label.size(), fmt::format("label=\"Flight {}\"", gen));
  return text;
}

const std::vector<engine::VJoyDeviceMapping> kGremlinMappings = {
    engine::VJoyDeviceMapping{.GameDeviceID = 1, .OmbrelDeviceID = 3, .Mode = "remapped"}};

// The user saves the profile, then remaps it.
base::Error WriteGremlin(const fs::path& dir, int gen) {
  fs::create_directories(dir);
  testing::WriteFile(dir / "flight.xml", GremlinProfile(gen));
  fs::copy_file(testing::SourceDir() / "tests/fixtures/gremlin/system.log", dir / "system.log",
                fs::copy_options::overwrite_existing);
  app::JoystickGremlinService service;
  auto result = service.RemapGremlinProfile(kGremlinMappings, (dir / "flight.xml").string());
  return result ? base::Error() : result.error();
}

// What the remapper itself would load: the copy must be a profile its reader takes; its label
// names the generation (new actions get fresh IDs, so the bytes differ at every remap).
base::Result<int> LoadGremlin(const fs::path& dir) {
  const fs::path out = dir / "flight.ombrel.xml";
  if (!fs::exists(out)) return base::Failf("{} is missing", out.string());
  const std::string bytes = ReadFile(out);
  jgparser::Parser parser;
  engine::JGProfile profile = TRY_WRAP(
      parser.Parse({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}),
      "read the remapped profile");
  auto root = TRY(app::parseXMLTree(bytes));
  int gen = 0;
  if (std::sscanf(root->attr("label").c_str(), "Flight %d", &gen) != 1) {
    return base::Failf("{} has the label {}", out.string(), root->attr("label"));
  }
  return gen;
}

// The generation a name or text carries ("Gen 2"), or 0.
int GenerationIn(std::string_view text) {
  for (int gen = 1; gen <= 3; ++gen) {
    if (text == fmt::format("Gen {}", gen)) return gen;
  }
  return 0;
}

// A generated binding file is a new file each time: the newest complete one names the
// generation, and no file may hold anything else.
base::Error WriteGenerated(const fs::path& dir, int gen) {
  auto path = app::writeGeneratedBindingFile(dir, "pilot", "binds.yaml", PlainContent(gen));
  return path ? base::Error() : path.error();
}

base::Result<int> LoadGenerated(const fs::path& dir) {
  int newest = 0;
  for (const auto& e : fs::directory_iterator(dir / "bindings" / "generated" / "pilot")) {
    // A killed write's temporary file is no binding file; the next write removes it.
    if (e.path().filename().string().starts_with(base::kAtomicTempPrefix)) continue;
    newest = std::max(newest, TRY(LoadPlain(e.path())));
  }
  return newest;
}

// The store's saves: each generation adds a profile named after it.
base::Error WriteProfiles(const fs::path& dir, int gen) {
  app::ProfileService store;
  store.startup(base::Context::Background(), dir);
  TRY(store.profileLoadError());
  auto created = store.CreateProfile(fmt::format("Gen {}", gen), "Game", "custom");
  return created ? base::Error() : created.error();
}

base::Result<int> LoadProfiles(const fs::path& dir) {
  app::ProfileService store;
  store.startup(base::Context::Background(), dir);
  TRY(store.profileLoadError());
  int newest = 0;
  for (const app::Profile& p : store.GetProfiles()) newest = std::max(newest, GenerationIn(p.Name));
  return newest;
}

base::Error WritePersonalities(const fs::path& dir, int gen) {
  app::PersonalityService store;
  store.startup(base::Context::Background(), dir);
  auto created = store.CreatePersonality(fmt::format("Gen {}", gen), "prompt", "tone");
  return created ? base::Error() : created.error();
}

base::Result<int> LoadPersonalities(const fs::path& dir) {
  if (!fs::exists(dir / "personalities.json")) return base::Failf("personalities.json is missing");
  app::PersonalityService store;
  store.startup(base::Context::Background(), dir);
  int newest = 0;
  for (const app::Personality& p : store.previewPersonalities()) newest = std::max(newest, GenerationIn(p.Name));
  return newest;
}

constexpr const char* kCorrectionProfile = "6f1c2a9e-3b4d-4c5e-8f70-1a2b3c4d5e6f";

base::Error WriteCorrections(const fs::path& dir, int gen) {
  resolver::CorrectionEntry e;
  e.Phrase = fmt::format("Gen {}", gen);
  e.WrongAction = "a";
  e.CorrectAction = "b";
  e.ProfileID = kCorrectionProfile;
  return resolver::FileCorrectionStore(dir).Save(kCorrectionProfile, std::vector<resolver::CorrectionEntry>{e});
}

base::Result<int> LoadCorrections(const fs::path& dir) {
  auto list = TRY(resolver::FileCorrectionStore(dir).Load(kCorrectionProfile));
  if (!list || list->size() != 1) return base::Failf("the corrections file holds no single correction");
  return GenerationIn(list->front().Phrase);
}

// Phrases the filler rules accept: the default bank's first three, one per generation.
std::string FillerPhrase(int gen) { return waiting::BankForPersonality("default").at(size_t(gen - 1)); }

base::Error WriteFillers(const fs::path& dir, int gen) {
  app::thinkingFillerCache cache(dir / "thinking_fillers.json");
  cache.load();
  return cache.set("key", {FillerPhrase(gen)});
}

base::Result<int> LoadFillers(const fs::path& dir) {
  if (!fs::exists(dir / "thinking_fillers.json")) return base::Failf("the filler file is missing");
  app::thinkingFillerCache cache(dir / "thinking_fillers.json");
  cache.load();
  const std::vector<std::string> got = cache.get("key");
  for (int gen = 1; gen <= 3; ++gen) {
    if (got == std::vector<std::string>{FillerPhrase(gen)}) return gen;
  }
  return base::Failf("the filler file holds none of the generations");
}

constexpr const char* kSnapshotSource = "C:\\Games\\binds.xml";

base::Error WriteSnapshot(const fs::path& dir, int gen) {
  bindings::BindingMap map;
  map["a"] = engine::BindingDef{.Type = "keyboard", .Key = fmt::format("F{}", gen)};
  return bindings::bindingSnapshotStore(dir / "snapshots").Save(kSnapshotSource, "game-x", map);
}

base::Result<int> LoadSnapshot(const fs::path& dir) {
  bindings::SnapshotLoad got = TRY(bindings::bindingSnapshotStore(dir / "snapshots").Load(kSnapshotSource, "game-x"));
  if (!got.found || !got.bindings.contains("a")) return base::Failf("no snapshot found");
  int gen = 0;
  if (std::sscanf(got.bindings.at("a").Key.c_str(), "F%d", &gen) != 1) return base::Failf("snapshot key");
  return gen;
}

base::Error WriteRegistry(const fs::path& dir, int gen) {
  return platform::FileRegistry(dir / "registry")
      .WriteDword(platform::RegistryHive::kCurrentUser, "Software\\Ombrel", "Generation", uint32_t(gen));
}

base::Result<int> LoadRegistry(const fs::path& dir) {
  return static_cast<int>(TRY(platform::FileRegistry(dir / "registry")
                                  .ReadDword(platform::RegistryHive::kCurrentUser, "Software\\Ombrel", "Generation")));
}

// The action log: the newest entry names the generation; the earlier ones stay beside it.
base::Error WriteActionLog(const fs::path& dir, int gen) {
  app::ActionLogService log(app::ActionLogOptions{dir / "actionlog"});
  log.startup(nullptr);
  engine::ActionLogEntry e;
  e.ID = fmt::format("entry-{}", gen);
  e.Phrase = fmt::format("Gen {}", gen);
  e.InputSummary = std::string(16 * 1024, 'k');
  e.Success = true;
  log.Append(e);
  log.Flush();
  if (!fs::exists(dir / "actionlog" / app::kActionLogFile)) return base::Error::New("the action log was not written");
  return {};
}

base::Result<int> LoadActionLog(const fs::path& dir) {
  app::ActionLogService log(app::ActionLogOptions{dir / "actionlog"});
  log.startup(nullptr);
  const std::vector<engine::ActionLogEntry> entries = log.GetActionLog();
  if (entries.empty()) return base::Failf("the action log loaded empty");
  return GenerationIn(entries.front().Phrase);
}

base::Error WriteAssociations(const fs::path& dir, int gen) {
  app::GameAssociationDeps d;
  d.configDir = dir;
  d.localDevelopmentIdentity = true;
  app::GameAssociationService store(d);
  app::GameAssociationState next = TRY(store.GetAssociations("g"));
  const std::string exe = fmt::format("Gen {}", gen);
  next.Executables = {{.ID = "a", .Name = exe, .Path = exe, .MatchType = "process_name", .Source = "configured", .Enabled = true}};
  auto saved = store.SaveAssociations(next);
  return saved ? base::Error() : saved.error();
}

base::Result<int> LoadAssociations(const fs::path& dir) {
  app::GameAssociationDeps d;
  d.configDir = dir;
  d.localDevelopmentIdentity = true;
  app::GameAssociationService store(d);
  const app::GameAssociationState got = TRY(store.GetAssociations("g"));
  if (got.Executables.size() != 1) return base::Failf("{} executables", got.Executables.size());
  return GenerationIn(got.Executables[0].Name);
}

// Sequences of several durable steps, for the power-loss check only (they have no generation
// a kill could be judged by): a migration writes its backup and then the migrated file; a
// settings file that does not load is moved aside and then the defaults are written.
base::Error WriteMigration(const fs::path& dir, int gen) {
  fs::remove(dir / "personalities.json.v0.bak");
  testing::WriteFile(dir / "personalities.json", fmt::format(R"([{{"id":"p","name":"Gen {}"}}])", gen));
  app::PersonalityService store;
  store.startup(base::Context::Background(), dir);
  if (!fs::exists(dir / "personalities.json.v0.bak")) return base::Error::New("no backup was written");
  return {};
}

base::Error WriteQuarantine(const fs::path& dir, int) {
  testing::WriteFile(dir / "settings.json", "not json at all");
  app::SettingsService service;
  service.startup(base::Context::Background(), dir);
  return {};
}

base::Result<int> NoGeneration(const fs::path&) { return base::Failf("not a generational writer"); }

}  // namespace

const std::vector<DurableWriter>& DurableWriters() {
  static const std::vector<DurableWriter> writers = {
      {"WriteFileAtomic",
       [](const fs::path& dir, int gen) {
         return base::WriteFileAtomic(dir / "settings.json", PlainContent(gen));
       },
       [](const fs::path& dir) { return LoadPlain(dir / "settings.json"); }},
      {"WriteFileAtomicOwnerOnly",
       [](const fs::path& dir, int gen) {
         return base::WriteFileAtomicOwnerOnly(dir / "private" / "account.json", PlainContent(gen));
       },
       [](const fs::path& dir) -> base::Result<int> {
         TRY(base::VerifyOwnerOnly(dir / "private" / "account.json"));
         return LoadPlain(dir / "private" / "account.json");
       }},
      // The configuration files' writer: its own replace step and error texts.
      {"ConfigFile",
       [](const fs::path& dir, int gen) {
         return configfile::WriteAtomic(dir / "config" / "settings.json", PlainContent(gen));
       },
       [](const fs::path& dir) { return LoadPlain(dir / "config" / "settings.json"); }},
      {"LearnedCache", WriteLearned, LoadLearned},
      {"PolicySnapshot", WritePolicy, LoadPolicy},
      {"ReplyTextCache", WriteReplies, LoadReplies},
      {"SessionFile", WriteSession, LoadSession},
      {"GremlinRemap", WriteGremlin, LoadGremlin},
      {"GeneratedBindingFile", WriteGenerated, LoadGenerated},
      {"ProfileStore", WriteProfiles, LoadProfiles},
      {"PersonalityStore", WritePersonalities, LoadPersonalities},
      {"CorrectionStore", WriteCorrections, LoadCorrections},
      {"ThinkingFillers", WriteFillers, LoadFillers},
      {"BindingSnapshot", WriteSnapshot, LoadSnapshot},
      {"Registry", WriteRegistry, LoadRegistry},
      {"ActionLog", WriteActionLog, LoadActionLog},
      {"UpdaterControlFile",
       [](const fs::path& dir, int gen) {
         return update::writeJSONDataAtomic(dir / "helper" / "updater-ready.json", PlainContent(gen));
       },
       [](const fs::path& dir) { return LoadPlain(dir / "helper" / "updater-ready.json"); }},
      {"UpdaterFileCopy",
       [](const fs::path& dir, int gen) {
         testing::WriteFile(dir / "source", PlainContent(gen));
         return update::copyFileAtomic(dir / "source", dir / "backup" / "ombrel-updater", 0700);
       },
       [](const fs::path& dir) { return LoadPlain(dir / "backup" / "ombrel-updater"); }},
      {"MigrationBackupThenWriteBack", WriteMigration, NoGeneration},
      {"QuarantineThenDefaults", WriteQuarantine, NoGeneration},
      ModelPromotionWriter(),
      CommunityInstallWriter(),
      {"GameAssociations", WriteAssociations, LoadAssociations},
  };
  return writers;
}

const DurableWriter* FindDurableWriter(std::string_view name) {
  for (const DurableWriter& w : DurableWriters()) {
    if (w.name == name) return &w;
  }
  return nullptr;
}

}  // namespace ombrel::crashsafety
