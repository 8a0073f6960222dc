// The update operation lock: at most one update operation changes an installation at a time,
// across every process of the machine. One lock per (application path, scope word), held as an
// flock on a root-owned file in the protected lock folder, so no user can plant or pre-create
// it. Every lock file is 0600 and its owner's alone, so no other user can hold one to block
// updates. The unelevated apply coordinator takes its "coordinator" lock in a folder of its own
// (in its configuration folder); its elevated worker takes root's "coordinator" lock for it,
// which excludes other users' coordinators and the installer's guard. A holder that dies
// releases its lock.
//
// Ownership belongs to the acquiring thread: that thread takes it again at once (each
// acquisition has its own Release), every other thread, here or in another process, waits.
// Callers take "coordinator" before "transaction" and release in the reverse order.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "update/durable/locations.h"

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
