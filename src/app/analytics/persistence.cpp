// The persistence worker and the installation identifier of ProductAnalyticsService.
#include "app/analytics/service.h"

namespace ombrel::app {

void ProductAnalyticsService::persistQueueLocked() { persistWake_.Notify(); }

void ProductAnalyticsService::runPersistence(base::Context ctx) {
  while (persistWake_.Wait(ctx) != analyticsSignal::Outcome::kDone) (void)persistSnapshot();
}

base::Error ProductAnalyticsService::persistSnapshot() { return persistSnapshot(true); }

base::Error ProductAnalyticsService::persistSnapshot(bool checkPermission) {
  productAnalyticsStoreFile snapshot;
  uint64_t g = 0;
  // The file lock first: a copy taken while a milestone write is under way could hold the
  // milestone that write then undoes.
  std::lock_guard persist(persistMu_);
  {
    std::lock_guard lk(mu_);
    if (!enabled_) return {};
    // Deep copies: the worker encodes without the state lock.
    snapshot = productAnalyticsStoreFile{privacyEpoch_, state_, queue_, storeOwner_};
    g = enabledGeneration_;
  }
  // A snapshot of an earlier generation would bring back files a switch-off removed.
  if (g != asyncGeneration_) return {};
  // A change after this copy (a batch the collector took, say) is waiting: its store write
  // comes before these mirrors, so that a killed process leaves the newer store behind.
  auto superseded = [this] { return persistWake_.Pending(); };
  if (!checkPermission) return writeProductAnalyticsStoreUnlocked(dir_, files_, snapshot, superseded);
  if (!usagePermitted()) return base::ContextCanceled();
  return writeProductAnalyticsStoreUnlocked(dir_, files_, snapshot, superseded);
}

base::Error ProductAnalyticsService::writeStoreUnlocked(const productAnalyticsStoreFile& store) {
  if (!usagePermitted()) return base::ContextCanceled();
  return writeProductAnalyticsStoreUnlocked(dir_, files_, store);
}

base::Result<std::string> ProductAnalyticsService::nextID() { return newID_(); }

base::Error ProductAnalyticsService::ensureInstallationIDLocked() {
  if (usageAllowed_ && !usageAllowed_()) return base::ContextCanceled();
  if (isAnalyticsID(installationID_)) return {};
  auto id = nextID();
  if (!id) return id.error();
  installationID_ = *id;
  return files_.Write(dir_ / "installation.json",
                      encodeAnalyticsInstallation({installationID_, privacyEpoch_}));
}

}  // namespace ombrel::app
