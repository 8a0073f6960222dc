// The resolve-policy snapshot file (".omp") once opened: the snapshots by key, each checked as
// a fresh answer of the gateway would be before use.
#include "engine/gateway/records/policy_records.h"
#include "engine/resolver/sealed/policy_snapshot_store.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  auto snapshots = resolver::decodePolicySnapshotFile(fuzz::Text(data, size));
  if (!snapshots) return 0;
  for (const auto& [key, entry] : *snapshots) (void)gateway::ValidResolvePolicySnapshot(entry.Snapshot);
  return 0;
}
