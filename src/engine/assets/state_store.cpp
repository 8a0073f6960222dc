#include "engine/assets/state_store.h"

#include "base/files/atomic_file.h"
#include "base/files/keyed_merge.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/files/read_file.h"
#include "base/files/set_aside.h"
#include "engine/assets/asset_json.h"
#include "platform/files/store_lock.h"

namespace ombrel::assets {

State MergeStateChanges(const State& stored, const State& base, const State& state) {
  State out = stored;
  out.Version = state.Version == 0 ? 1 : state.Version;
  out.Assets = base::MergeKeyed(base.Assets, state.Assets, stored.Assets);
  return out;
}

base::Result<State> StateStore::Load() {
  std::lock_guard lk(mu_);
  return LoadLocked();
}

base::Result<State> StateStore::LoadLocked() {
  auto bytes = base::ReadUserFile(path_, base::kStoredFileLimit);
  if (!bytes) {
    if (base::IsFileMissing(bytes.error())) return State{};
    return std::unexpected(bytes.error());
  }
  return DecodeStateFile(*bytes);
}

base::Result<State> StateStore::Save(const State& state, const State& base) {
  std::lock_guard lk(mu_);
  platform::StoreFileLock file = TRY_WRAP(platform::LockStoreFile(path_), "lock asset state");
  auto stored = LoadLocked();
  if (!stored) {
    // Nothing of it can be merged; the damaged bytes are kept for whoever wants them.
    auto aside = base::SetAsideDamaged(path_);
    if (!aside) return std::unexpected(base::Join(stored.error(), aside.error()));
    base::Logf("[Assets] state unreadable at save, set aside path={} err={}", base::Quote(aside->string()),
               base::Quote(stored.error().Message()));
    stored = State{};
  }
  State merged = MergeStateChanges(*stored, base, state);
  const std::string bytes = TRY(EncodeStateFile(merged));
  base::AtomicWriteOptions opts;
  opts.mode = 0644;
  opts.folder_mode = 0755;
  TRY(base::WriteFileAtomic(path_, bytes, opts));
  return merged;
}

base::Result<std::string> StateStore::SetAsideDamaged() {
  std::lock_guard lk(mu_);
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path_, ec))) return std::string();
  auto aside = base::SetAsideDamaged(path_);
  if (!aside) return std::unexpected(aside.error());
  return aside->string();
}

base::Result<State> MemoryStateStore::Load() {
  std::lock_guard lk(mu_);
  State s = state_;
  if (s.Version == 0) s.Version = 1;
  return s;
}

base::Result<State> MemoryStateStore::Save(const State& state, const State& base) {
  std::lock_guard lk(mu_);
  state_ = MergeStateChanges(state_, base, state);
  return state_;
}

}  // namespace ombrel::assets
