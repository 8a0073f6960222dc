#include "engine/assets/state_store.h"

#include "base/atomic_file.h"
#include "base/read_file.h"
#include "base/set_aside.h"
#include "engine/assets/asset_json.h"

namespace ombrel::assets {

base::Result<State> StateStore::Load() {
  std::lock_guard lk(mu_);
  auto bytes = base::ReadUserFile(path_, base::kStoredFileLimit);
  if (!bytes) {
    if (base::IsFileMissing(bytes.error())) return State{};
    return std::unexpected(bytes.error());
  }
  return DecodeStateFile(*bytes);
}

base::Error StateStore::Save(const State& state) {
  std::lock_guard lk(mu_);
  const std::string bytes = TRY(EncodeStateFile(state));
  base::AtomicWriteOptions opts;
  opts.mode = 0644;
  opts.folder_mode = 0755;
  return base::WriteFileAtomic(path_, bytes, opts);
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

base::Error MemoryStateStore::Save(const State& state) {
  std::lock_guard lk(mu_);
  state_ = state;
  if (state_.Version == 0) state_.Version = 1;
  return {};
}

}  // namespace ombrel::assets
