// The update operation lock: at most one update operation changes an installation at a time,
// across every process of the machine. One lock per (application path, scope word), held as an
// flock on a root-owned file in the protected lock folder, so no user can plant or pre-create
// it. The "transaction" lock file is root's alone; the "coordinator" lock file is readable by
// everyone, because the unelevated apply coordinator takes it. A holder that dies releases it.
//
// Ownership belongs to the acquiring thread: that thread takes it again at once (each
// acquisition has its own Release), every other thread, here or in another process, waits.
// Callers take "coordinator" before "transaction" and release in the reverse order.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "update/locations.h"

namespace ombrel::update {

// "another Ombrel update is already in progress"; recognised by identity, returned unwrapped.
const base::Error& errUpdateInProgress();

class updateOperationLock {
 public:
  virtual ~updateOperationLock() = default;
  // Releases once; every call returns the outcome of that one release.
  virtual base::Error Release() = 0;
};

// "Halvorn.Ombrel.Updater." + scope + "." + 32 hex digits of SHA-256(lower(clean(path)) NUL
// scope).
std::string updateOperationLockName(std::string_view app_path, std::string_view scope);

// wait <= 0 tries once. The lock is released on destruction if Release was not called, on the
// acquiring thread.
base::Result<std::unique_ptr<updateOperationLock>> acquireUpdateOperationLockWait(
    const InstallLocations& at, std::string_view app_path, std::string_view scope,
    std::chrono::nanoseconds wait);

}  // namespace ombrel::update
