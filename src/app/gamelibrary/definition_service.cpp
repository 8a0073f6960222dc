#include "app/gamelibrary/definition_service.h"

#include <algorithm>
#include <set>

#include "app/gamelibrary/catalogue_sync.h"
#include "app/gamelibrary/community_layer.h"
#include "app/gamelibrary/local_games.h"
#include "base/formats/json_encoder.h"
#include "base/text/quote.h"
#include "base/files/read_file.h"
#include "base/text/unicode.h"
#include "bindings/definitions/definition_merge.h"
#include "bindings/definitions/definition_rules.h"
#include "base/files/stored_file.h"
#include "configfile/atomic_write.h"

namespace ombrel::app {
namespace {

using base::Error;

const char* const kStartupPending = "game catalogue startup is not complete";
const char* const kNoCatalogue = "game definition catalogue unavailable";

bool endsWithJSON(const std::string& name) {
  return name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0;
}

// The IDs named by the folder's ".json" files, in ascending name order; none when it cannot be
// listed. A missing folder is reported as missing.
base::Result<std::vector<std::string>> listDefinitionFiles(const std::filesystem::path& dir, bool* missing) {
  std::error_code ec;
  std::vector<std::string> ids;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    if (missing) *missing = ec == std::errc::no_such_file_or_directory;
    return base::Failf("{}", ec.message());
  }
  for (const auto& entry : it) {
    std::error_code tec;
    if (entry.is_directory(tec)) continue;
    const std::string name = entry.path().filename().string();
    if (endsWithJSON(name)) ids.push_back(name.substr(0, name.size() - 5));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

GameDefinitionService::GameDefinitionService(std::shared_ptr<bindings::GameDefinitionCatalogue> catalogue,
                                             std::filesystem::path dir, base::RandomSource* random)
    : dir_(std::move(dir)), catalogue_(std::move(catalogue)), random_(random ? random : &base::SystemRandom()) {}

std::filesystem::path GameDefinitionService::fileOf(const std::string& game_id) const {
  return dir_ / (game_id + ".json");
}

base::Error GameDefinitionService::startup(std::shared_ptr<EventEmitter> events) {
  std::lock_guard lock(mu);
  events_ = std::move(events);
  startupPending_ = false;
  return loadDefinitions();
}

void GameDefinitionService::setChangeHandler(ChangeHandler handler) {
  std::lock_guard lock(mu);
  onChange_ = std::move(handler);
}

void GameDefinitionService::setCommunityMutation(CommunityMutation hook) {
  std::lock_guard lock(mu);
  communityMutation_ = std::move(hook);
}

void GameDefinitionService::setEmergencyCommunityStop(ChangeHandler stop) {
  std::lock_guard lock(mu);
  emergencyCommunityStop_ = std::move(stop);
}

GameDefinitionService::CommunityMutation GameDefinitionService::communityMutationHook() {
  std::lock_guard lock(mu);
  return communityMutation_;
}

base::Error GameDefinitionService::loadDefinitions() {
  bool missing = false;
  auto ids = listDefinitionFiles(dir_, &missing);
  if (!ids) {
    if (missing) return {};
    return base::Wrap(ids.error(), "read game definitions");
  }
  std::vector<Error> failures;
  for (const std::string& id : *ids) {
    auto stored = loadStoredLocked(id);
    if (!stored) {
      failures.push_back(base::Join(stored.error(), failClosedLocked(id)));
      continue;
    }
    if (auto snap = snapshotLocked(*stored); !snap) {
      failures.push_back(base::Join(base::Wrapf(snap.error(), "apply game definition {}", base::Quote(id)),
                                    failClosedLocked(id)));
    }
  }
  return base::Join(std::move(failures));
}

base::Result<storedGameDefinitionStack> GameDefinitionService::loadStoredLocked(const std::string& id) {
  const std::string bytes = TRY(base::ReadUserFile(fileOf(id), base::kStoredFileLimit));
  auto decoded = decodeStoredStack(bytes);
  if (!decoded) return base::Fail(base::Wrapf(decoded.error(), "invalid persisted game definition {}", base::Quote(id)));
  storedGameDefinitionStack s = std::move(*decoded);
  if (s.Version != 1 || s.GameID != id) return base::Failf("invalid persisted game definition {}", base::Quote(id));
  TRY(rebaseStoredGameLocked(s));
  TRY(validateStoredStack(s, *gameCatalogueInForce(), catalogue_.get()));
  snapshots_.erase(id);
  stacks_[id] = s;
  loaded_[id] = true;
  return s;
}

base::Error GameDefinitionService::rebaseStoredGameLocked(storedGameDefinitionStack& s) {
  s.Origin = TRY(storedStackOrigin(s));
  const auto canonical = canonicalOmbrelLayer(s.GameID, *gameCatalogueInForce(), catalogue_.get());
  if (s.Origin != "ombrel") {
    if (canonical) return identityConflict(s.GameID);
    return {};
  }
  std::vector<GameDefinitionLayer> layers;
  bool found = false;
  for (GameDefinitionLayer& l : s.Layers) {
    if (l.Source != "ombrel") {
      layers.push_back(std::move(l));
      continue;
    }
    if (found || l.ID != "ombrel" || l.Name != "Ombrel") return Error::New("invalid persisted Ombrel layer identity");
    found = true;
    s.OmbrelDisabled = !l.Enabled;
    if (canonical) {
      GameDefinitionLayer replaced = *canonical;
      replaced.Enabled = l.Enabled;
      layers.push_back(std::move(replaced));
    }
  }
  if (canonical && !found) {
    GameDefinitionLayer appended = *canonical;
    appended.Enabled = !s.OmbrelDisabled;
    layers.push_back(std::move(appended));
  }
  s.Layers = std::move(layers);
  return {};
}

base::Result<storedGameDefinitionStack> GameDefinitionService::stackLocked(const std::string& game_id) {
  if (startupPending_) return base::Failf("{}", kStartupPending);
  if (!catalogue_) return base::Failf("{}", kNoCatalogue);
  const std::string id(base::TrimUnicodeSpace(game_id));
  if (!bindings::validGameID(id)) return base::Failf("invalid game definition gameId");
  if (loaded_.contains(id)) {
    if (auto it = stacks_.find(id); it != stacks_.end()) return it->second;
    return base::Failf("unknown game: {}", id);
  }
  auto stored = loadStoredLocked(id);
  if (stored) return stored;
  if (base::IsFileMissing(stored.error())) {
    loaded_[id] = true;
    if (gameCatalogueInForce()->find(id)) {
      storedGameDefinitionStack s{1, id, "ombrel", false, {}, "", "", false};
      if (auto canonical = canonicalOmbrelLayer(id, *gameCatalogueInForce(), catalogue_.get()))
        s.Layers.push_back(std::move(*canonical));
      stacks_[id] = s;
      return s;
    }
    return base::Failf("unknown game: {}", id);
  }
  return base::Fail(base::Join(stored.error(), failClosedLocked(id)));
}

base::Error GameDefinitionService::failClosedLocked(const std::string& id) {
  snapshots_.erase(id);
  if (!catalogue_) return Error::New(kNoCatalogue);
  auto empty = bindings::MergeDefinitionContents(id, {});
  if (!empty) return base::Wrapf(empty.error(), "disable invalid game definition {}", base::Quote(id));
  auto prepared = catalogue_->PrepareEffectiveDefinition(id, *empty);
  if (!prepared) return base::Wrapf(prepared.error(), "disable invalid game definition {}", base::Quote(id));
  if (prepared->publish) prepared->publish();
  return {};
}

base::Result<GameDefinitionService::PreparedSnapshot> GameDefinitionService::prepareSnapshotLocked(
    const storedGameDefinitionStack& stored, bool applyQuarantine) {
  const auto quarantine = applyQuarantine ? quarantined_.find(stored.GameID) : quarantined_.end();
  storedGameDefinitionStack s = stored;
  if (quarantine != quarantined_.end()) {
    if (auto record = stackCommunityRecord(s)) {
      record->Status = quarantine->second;
      s.Community = encodeCommunityInstallation(*record);
    }
  }
  PreparedEffectiveGame effective = TRY(prepareEffective(s, catalogue_.get()));
  if (quarantine != quarantined_.end()) {
    effective.game.Disabled = true;
    effective.game.ContentAuthority.reset();
    effective.publish = nullptr;
  }
  const std::string revision = TRY(revisionForDefinition(s));
  PreparedSnapshot out;
  out.stack.GameID = s.GameID;
  out.stack.Revision = revision;
  out.stack.Layers = s.Layers;
  out.stack.EffectiveGame = std::move(effective.game);
  out.stack.EffectiveActions = std::move(effective.actions);
  if (auto it = refreshErrors_.find(s.GameID); it != refreshErrors_.end()) out.stack.RuntimeRefreshError = it->second;
  out.stack.Community = s.Community;
  out.publish = std::move(effective.publish);
  return out;
}

base::Result<GameDefinitionStack> GameDefinitionService::snapshotLocked(const storedGameDefinitionStack& s) {
  if (auto it = snapshots_.find(s.GameID); it != snapshots_.end()) {
    GameDefinitionStack copy = it->second;
    auto err = refreshErrors_.find(s.GameID);
    copy.RuntimeRefreshError = err == refreshErrors_.end() ? "" : err->second;
    return copy;
  }
  PreparedSnapshot prepared = TRY(prepareSnapshotLocked(s));
  if (prepared.publish) prepared.publish();
  snapshots_[s.GameID] = prepared.stack;
  return prepared.stack;
}

base::Result<platform::StoreFileLock> GameDefinitionService::lockDefinitions() const {
  return platform::LockStoreFile(dir_ / ".definitions");
}

base::Error GameDefinitionService::writeStackFile(const storedGameDefinitionStack& s) {
  const std::string bytes = TRY(encodeStoredStack(s));
  // Never a file the next read would refuse.
  TRY(base::CheckStoredFileSize(bytes, base::kStoredFileLimit));
  return configfile::WriteAtomic(fileOf(s.GameID), bytes);
}

base::Error GameDefinitionService::persistLocked(const storedGameDefinitionStack& s) {
  const platform::StoreFileLock lock = TRY(lockDefinitions());
  return writeStackFile(s);
}

bool GameDefinitionService::gameExistsLocked(const std::string& id) {
  if (gameCatalogueInForce()->find(id) || stacks_.contains(id)) return true;
  std::error_code ec;
  return std::filesystem::exists(fileOf(id), ec);
}

void GameDefinitionService::commitLocked(const storedGameDefinitionStack& s, PreparedSnapshot& prepared) {
  stacks_[s.GameID] = s;
  loaded_[s.GameID] = true;
  refreshErrors_.erase(s.GameID);
  if (prepared.publish) prepared.publish();
  prepared.stack.RuntimeRefreshError.clear();
  snapshots_[s.GameID] = prepared.stack;
}

void GameDefinitionService::emitDefinitionChange(const std::string& game_id, const std::string& revision) {
  std::shared_ptr<EventEmitter> events;
  {
    std::lock_guard lock(mu);
    events = events_;
  }
  if (!events) return;
  base::JsonWriter w;
  w.BeginObject().StringField("gameId", game_id).StringField("revision", revision).EndObject();
  const std::string payload = w.Finish().value_or("null");
  events->Emit("ombrel:game-library-changed", payload);
  events->Emit("ombrel:game-definitions-changed", payload);
}

GameDefinitionStack GameDefinitionService::finishMutation(const std::string& id, GameDefinitionStack prepared) {
  emitDefinitionChange(id, prepared.Revision);
  ChangeHandler handler;
  {
    std::lock_guard lock(mu);
    handler = onChange_;
  }
  Error failed = handler ? handler(id) : Error{};
  std::lock_guard lock(mu);
  if (failed) refreshErrors_[id] = failed.Message();
  auto it = refreshErrors_.find(id);
  prepared.RuntimeRefreshError = it == refreshErrors_.end() ? "" : it->second;
  return prepared;
}

base::Result<GameDefinitionStack> GameDefinitionService::GetDefinitions(const std::string& game_id) {
  std::lock_guard lock(mu);
  const storedGameDefinitionStack s = TRY(stackLocked(game_id));
  return snapshotLocked(s);
}

base::Result<GameConfig> GameDefinitionService::effectiveGame(const std::string& game_id) {
  GameDefinitionStack s = TRY(GetDefinitions(game_id));
  return std::move(s.EffectiveGame);
}

base::Result<GameDefinitionStack> GameDefinitionService::SaveDefinitions(const GameDefinitionStack& given) {
  std::lock_guard mutation(runtimeRefreshMu);
  std::unique_lock lock(mu);
  const std::string id(base::TrimUnicodeSpace(given.GameID));
  const storedGameDefinitionStack current = TRY(stackLocked(id));
  TRY(validateCommunityLayerEdit(given.Layers, current));
  const std::string revision = TRY(revisionForDefinition(current));
  if (given.Revision != revision) return base::Failf("stale game definition revision");
  const uint64_t epoch = safetyEpochs_[id];
  storedGameDefinitionStack next = current;
  next.Version = 1;
  next.GameID = id;
  next.Layers = given.Layers;
  auto prepared = std::make_shared<PreparedSnapshot>(TRY(prepareSnapshotLocked(next)));
  lock.unlock();

  auto commit = [this, id, epoch, next, prepared]() -> Error {
    std::lock_guard l(mu);
    if (safetyEpochs_[id] != epoch) return Error::New("game definition safety changed after this mutation was prepared");
    if (Error err = persistLocked(next)) return base::Wrap(err, "save game definitions");
    commitLocked(next, *prepared);
    return {};
  };
  auto rollback = [this, id, epoch, current]() -> Error {
    std::lock_guard l(mu);
    if (safetyEpochs_[id] != epoch) return Error::New("game definition safety changed after this mutation was prepared");
    TRY(persistLocked(current));
    stacks_[id] = current;
    snapshots_.erase(id);
    auto snap = snapshotLocked(current);
    return snap ? Error{} : snap.error();
  };
  const CommunityMutation hook = communityMutationHook();
  Error err = hook ? hook(id, prepared->stack.EffectiveGame.DefaultConfirmActions, commit, rollback) : commit();
  if (err) return base::Fail(std::move(err));
  return finishMutation(id, prepared->stack);
}

base::Result<GameDefinitionStack> GameDefinitionService::CreateGame(const std::string& raw_name) {
  std::lock_guard mutation(runtimeRefreshMu);
  std::unique_lock lock(mu);
  if (startupPending_) return base::Failf("{}", kStartupPending);
  if (!catalogue_) return base::Failf("{}", kNoCatalogue);
  const std::string name(base::TrimUnicodeSpace(raw_name));
  const std::string slug = definitionSlug(name);
  if (name.empty() || name.size() > 120 || slug.empty()) return base::Failf("invalid game definition name");
  std::string base = "local-" + slug;
  if (base.size() > 64) {
    base.resize(64);
    while (!base.empty() && base.back() == '-') base.pop_back();
  }
  const platform::StoreFileLock files = TRY_WRAP(lockDefinitions(), "create game definition");
  std::string id = base;
  for (int n = 2; gameExistsLocked(id); n++) {
    const std::string suffix = "-" + std::to_string(n);
    id = base.substr(0, std::min(base.size(), 64 - suffix.size())) + suffix;
  }
  std::string content = TRY(bindings::MergeDefinitionContents(id, {}));
  auto token = randomDefinitionToken(*random_);
  if (!token) return base::Fail(base::Wrap(token.error(), "create game definition identity"));
  const storedGameDefinitionStack s = newLocalStack(id, "local-" + *token, name, std::move(content));
  PreparedSnapshot prepared = TRY(prepareSnapshotLocked(s));
  if (Error err = writeStackFile(s)) return base::Fail(base::Wrap(err, "create game definition"));
  commitLocked(s, prepared);
  lock.unlock();
  return finishMutation(id, prepared.stack);
}

base::Result<GameDefinitionStack> GameDefinitionService::ensureLocalGame(const std::string& game_id,
                                                                         const std::string& raw_name) {
  std::lock_guard lock(mu);
  if (startupPending_) return base::Failf("{}", kStartupPending);
  const std::string id(base::TrimUnicodeSpace(game_id));
  const std::string name(base::TrimUnicodeSpace(raw_name));
  if (!bindings::validGameID(id) || name.empty() || name.size() > 120) return base::Failf("invalid local game definition");
  if (gameCatalogueInForce()->find(id)) return base::Failf("local game definition conflicts with a built-in game");
  const platform::StoreFileLock files = TRY_WRAP(lockDefinitions(), "create game definition");
  if (!gameExistsLocked(id)) {
    if (!catalogue_) return base::Failf("{}", kNoCatalogue);
    std::string content = TRY(bindings::MergeDefinitionContents(id, {}));
    const storedGameDefinitionStack s = newLocalStack(id, legacyConversionLayerID(id), name, std::move(content));
    PreparedSnapshot prepared = TRY(prepareSnapshotLocked(s));
    if (Error err = writeStackFile(s)) return base::Fail(base::Wrap(err, "create game definition"));
    stacks_[id] = s;
    loaded_[id] = true;
    if (prepared.publish) prepared.publish();
    snapshots_[id] = prepared.stack;
    return prepared.stack;
  }
  const storedGameDefinitionStack s = TRY(stackLocked(id));
  if (!hasLegacyConversionLayer(id, s)) return base::Failf("local game definition identity is already in use");
  return snapshotLocked(s);
}

base::Result<GameDefinitionStack> GameDefinitionService::refreshRuntimeWithWarnings(const std::string& game_id,
                                                                                    std::vector<Error> warnings) {
  std::lock_guard mutation(runtimeRefreshMu);
  ChangeHandler handler;
  std::string id(base::TrimUnicodeSpace(game_id));
  {
    std::lock_guard lock(mu);
    TRY(stackLocked(id));
    refreshErrors_.erase(id);
    handler = onChange_;
  }
  if (handler) warnings.push_back(handler(id));
  std::vector<std::string> texts;
  for (const Error& w : warnings)
    if (w) texts.push_back(w.Message());
  std::lock_guard lock(mu);
  if (!texts.empty()) {
    std::string joined;
    for (const auto& t : texts) joined += (joined.empty() ? "" : "\n") + t;
    refreshErrors_[id] = joined;
  }
  const storedGameDefinitionStack s = TRY(stackLocked(id));
  return snapshotLocked(s);
}

void GameDefinitionService::rememberRuntimeWarning(const std::string& game_id, const Error& err) {
  std::lock_guard lock(mu);
  const std::string id(base::TrimUnicodeSpace(game_id));
  if (err) {
    refreshErrors_[id] = err.Message();
  } else {
    refreshErrors_.erase(id);
  }
}

std::vector<std::string> GameDefinitionService::customGameIDs() {
  std::lock_guard lock(mu);
  const auto catalogue = gameCatalogueInForce();
  std::set<std::string> ids;
  if (auto files = listDefinitionFiles(dir_, nullptr)) {
    for (const std::string& id : *files)
      if (bindings::validGameID(id) && !catalogue->find(id)) ids.insert(id);
  }
  for (const auto& [id, stack] : stacks_)
    if (!catalogue->find(id)) ids.insert(id);
  return {ids.begin(), ids.end()};
}

}  // namespace ombrel::app
