// The definition service's side of community games: the transactional replacement of a
// game's pack and the in-memory quarantine.
#include <system_error>

#include "app/gamelibrary/community_layer.h"
#include "app/gamelibrary/definition_service.h"
#include "app/gamelibrary/runtime_games.h"
#include "base/formats/json_encoder.h"
#include "base/files/read_file.h"
#include "gamepack/pack.h"

namespace ombrel::app {
namespace {

using base::Error;

const char* const kSafetyChanged = "game definition safety changed after this mutation was prepared";

}  // namespace

base::Result<std::optional<storedGameDefinitionStack>> GameDefinitionService::existingStackLocked(
    const std::string& id) {
  if (loaded_.contains(id)) {
    if (auto it = stacks_.find(id); it != stacks_.end()) return std::optional{it->second};
    return std::optional<storedGameDefinitionStack>{};
  }
  auto stored = loadStoredLocked(id);
  if (stored) return std::optional{std::move(*stored)};
  if (base::IsFileMissing(stored.error())) return std::optional<storedGameDefinitionStack>{};
  return base::Fail(stored.error());
}

Error GameDefinitionService::replaceCommunity(const std::optional<gamepack::Pack>& pack,
                                              const std::function<Error()>& commitState,
                                              const std::function<Error()>& undoState,
                                              const CommunityInstallation& record, bool runMutationHook) {
  std::lock_guard mutation(runtimeRefreshMu);
  std::unique_lock lock(mu);
  if (startupPending_) return Error::New("game catalogue startup is not complete");
  if (!catalogue_) return Error::New("game definition catalogue unavailable");
  const std::string id = record.GameID;
  const std::optional<storedGameDefinitionStack> old = TRY(existingStackLocked(id));
  std::optional<CommunityInstallation> oldRecord;
  if (old) {
    oldRecord = stackCommunityRecord(*old);
    if (old->Origin != "community" || !oldRecord || oldRecord->PackageID != record.PackageID ||
        oldRecord->RegistryOrigin != record.RegistryOrigin)
      return Error::New("community game identity collision");
  }
  const uint64_t epoch = safetyEpochs_[id];

  storedGameDefinitionStack next;
  next.Version = 1;
  next.GameID = id;
  next.Origin = "community";
  next.Community = encodeCommunityInstallation(record);
  bool enabled = old ? !old->CommunityDisabled : true;
  if (old) {
    for (const GameDefinitionLayer& l : old->Layers) {
      if (l.Source == "community") {
        enabled = l.Enabled;
        continue;
      }
      next.Layers.push_back(l);
    }
  }
  if (pack) {
    next.CommunityPack = TRY(gamepack::Encode(*pack));
    GameDefinitionLayer base = TRY(communityBaseLayer(id, *pack));
    base.Enabled = enabled;
    next.Layers.push_back(std::move(base));
  }
  next.CommunityDisabled = !enabled;
  auto prepared = std::make_shared<PreparedSnapshot>(TRY(prepareSnapshotLocked(next, false)));
  lock.unlock();

  auto restoreFile = [this, id, old]() -> Error {
    if (old) return persistLocked(*old);
    std::error_code ec;
    std::filesystem::remove(fileOf(id), ec);
    return ec ? Error::New(ec.message()) : Error{};
  };
  auto commit = [&]() -> Error {
    std::lock_guard l(mu);
    if (safetyEpochs_[id] != epoch) return Error::New(kSafetyChanged);
    // The subscription is written first when a pack comes in, last when one goes: a kill
    // between the two then leaves a subscription whose layer start-up rebuilds from the saved
    // content, or an "uninstalled" record, never a community layer that nothing owns.
    if (pack) {
      if (Error err = commitState()) return base::Join(std::move(err), undoState());
      if (Error err = persistLocked(next)) return base::Join(std::move(err), undoState());
    } else {
      TRY(persistLocked(next));
      if (Error err = commitState()) {
        Error restored = restoreFile();
        return base::Join(std::move(err), std::move(restored), undoState());
      }
    }
    quarantined_.erase(id);
    commitLocked(next, *prepared);
    return {};
  };
  auto rollback = [&]() -> Error {
    std::lock_guard l(mu);
    if (safetyEpochs_[id] != epoch) return Error::New(kSafetyChanged);
    std::vector<Error> errs;
    errs.push_back(restoreFile());
    if (old) {
      stacks_[id] = *old;
      snapshots_.erase(id);
      if (auto snap = snapshotLocked(*old); !snap) errs.push_back(snap.error());
    } else {
      stacks_.erase(id);
      snapshots_.erase(id);
      loaded_.erase(id);
      errs.push_back(failClosedLocked(id));
    }
    errs.push_back(undoState());
    return base::Join(std::move(errs));
  };
  const CommunityMutation hook = runMutationHook ? communityMutationHook() : nullptr;
  Error err = hook ? hook(id, prepared->stack.EffectiveGame.DefaultConfirmActions, commit, rollback) : commit();
  if (err) return err;
  emitDefinitionChange(id, prepared->stack.Revision);
  return {};
}

std::vector<GameDefinitionService::CommunityStack> GameDefinitionService::communityStacks() {
  std::lock_guard lock(mu);
  std::vector<CommunityStack> out;
  for (const auto& [id, s] : stacks_) {
    if (s.Origin != "community") continue;
    out.push_back({id, stackCommunityRecord(s), s.CommunityPack});
  }
  return out;
}

void GameDefinitionService::emitLibraryChanged(const std::string& game_id) {
  std::shared_ptr<EventEmitter> events;
  std::string revision;
  {
    std::lock_guard lock(mu);
    events = events_;
    if (auto it = stacks_.find(game_id); it != stacks_.end()) revision = revisionForDefinition(it->second).value_or("");
  }
  if (!events) return;
  base::JsonWriter w;
  w.BeginObject().StringField("gameId", game_id).StringField("revision", revision).EndObject();
  events->Emit("ombrel:game-library-changed", w.Finish().value_or("null"));
}

Error GameDefinitionService::quarantineCommunityWithStatus(const std::string& id, const std::string& status) {
  std::unique_lock lock(mu);
  safetyEpochs_[id]++;
  std::string revision;
  std::string recordName;
  if (auto it = stacks_.find(id); it != stacks_.end()) {
    if (auto record = stackCommunityRecord(it->second)) {
      quarantined_[id] = status;
      revision = revisionForDefinition(it->second).value_or("");
      recordName = record->Name;
    }
  }
  GameConfig config = runtimeEffectiveGameConfig(id).first;
  config.ID = id;
  config.Disabled = true;
  config.Source = "community";
  config.ContentAuthority.reset();
  if (!recordName.empty() && (config.Name.empty() || config.Name == id)) config.Name = recordName;
  publishRuntimeEffectiveGame(nullptr, config);
  Error failed = failClosedLocked(id);
  auto stop = emergencyCommunityStop_;
  lock.unlock();
  if (stop) failed = base::Join(std::move(failed), stop(id));
  emitDefinitionChange(id, revision);
  return failed;
}

}  // namespace ombrel::app
