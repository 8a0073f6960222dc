// The demo-data store: this machine's review preference for onboarding-demo records and the
// server references of the review records the client took part in, in one sealed file
// ("demo-quality-review.omc": 12-byte nonce, AES-256-GCM ciphertext, 16-byte tag). Nothing is
// cached: every operation reads, opens and parses the whole file under mu, changes it and
// writes it back. It fails closed: a file that cannot be read, opened or parsed fails every
// operation and is never overwritten.
//
// The key comes from the machine ID and a constant label, which anyone on this machine can
// derive again: the key only ties the file to the machine. What keeps other users out is the
// file's owner-only mode (0600 in a 0700 folder), so a file that grants group or others any
// access is refused on reading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/onboarding/demo/demo_types.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "base/time/time.h"
#include "platform/machine_id.h"

namespace ombrel::app {

inline constexpr std::string_view kDemoDataStoreFile = "demo-quality-review.omc";
inline constexpr size_t kDemoDataReferenceLimit = 100;
inline constexpr size_t kDemoDataReferenceMaxBytes = 4096;

struct demoDataReference {
  std::string id{};
  std::string reference{};
  std::string createdAt{};
  std::string expiresAt{};
  bool pendingConfirmation = false;
  uint64_t preferenceGeneration = 0;
  bool cleanupPending = false;
};

struct demoDataStoreState {
  int64_t version = 1;
  bool objected = false;
  uint64_t preferenceGeneration = 0;
  std::vector<demoDataReference> references{};
};

struct DemoDataReferenceSummary {
  std::string ID{};
  std::string Label{};
  std::string CreatedAt{};
};

struct DemoDataPreference {
  bool Objected = false;
  DemoQualityReviewPolicy Policy{};
  int64_t RecordCount = 0;
  std::vector<DemoDataReferenceSummary> Records{};
  // Records whose deletion on the server is not confirmed yet ("cleanupPending").
  int64_t CleanupPending = 0;
};
// As the UI is answered.
void WriteJson(base::JsonWriter& w, const DemoDataPreference& v);

// The stored bytes of a state; the store's own encoding (key order and omissions fixed).
base::Result<std::string> encodeDemoDataStoreState(const demoDataStoreState& s);
// Unknown keys are ignored; anything else that is not a state of version 1 fails.
base::Result<demoDataStoreState> decodeDemoDataStoreState(std::string_view bytes);

struct demoDataStoreOptions {
  std::filesystem::path path{};
  // Unset: the owner-only atomic writer.
  std::function<base::Error(const std::filesystem::path&, std::string_view)> writeFile{};
  platform::MachineIDSource machineID = platform::SystemMachineID;
  std::function<base::Time()> now{};  // unset: the system clock
};

class demoDataStore {
 public:
  explicit demoDataStore(demoDataStoreOptions options);

  base::Result<std::string> key() const;

  base::Result<DemoDataPreference> preference(const DemoQualityReviewPolicy& policy);
  struct authority {
    bool objected = false;
    uint64_t generation = 0;
  };
  base::Result<authority> reviewAuthority();
  base::Result<bool> prepareIfAllowed(std::string_view reference, std::string_view expiresAt,
                                      uint64_t generation);
  base::Error markConfirmed(std::string_view reference, uint64_t generation);

  struct preferenceChange {
    demoDataStoreState state{};
    std::vector<demoDataReference> cleanup{};
  };
  // Marks for server clean-up every reference not yet confirmed, and with cleanConfirmed the
  // confirmed ones too (an objection asks the server to delete every record it keeps).
  base::Result<preferenceChange> beginPreferenceChange(bool cleanConfirmed);
  base::Result<demoDataStoreState> finishPreferenceChange(bool objected,
                                                          const std::vector<demoDataReference>& cleaned,
                                                          uint64_t generation);

  struct confirmation {
    base::Context context;
    uint64_t id = 0;
    bool allowed = false;
  };
  base::Result<confirmation> beginConfirmation(uint64_t generation, const base::Context* parent);
  void finishConfirmation(uint64_t id);

  struct referenceList {
    std::vector<demoDataReference> references{};  // newest first
    bool objected = false;
  };
  base::Result<referenceList> references();
  struct removal {
    bool found = false;
    demoDataReference removed{};
  };
  base::Result<removal> remove(std::string_view id);

  const std::filesystem::path& path() const { return options_.path; }

 private:
  base::Result<demoDataStoreState> loadLocked();
  base::Error saveLocked(const demoDataStoreState& state);
  base::Result<authority> reviewAuthorityLocked();
  base::Time now() const;

  demoDataStoreOptions options_;
  std::mutex mu;
  std::mutex confirmationMu;  // taken before mu
  std::map<uint64_t, base::CancelFunc> confirmations;  // under confirmationMu
  uint64_t nextConfirmation = 0;                       // under confirmationMu
};

// "demo-quality-review.omc" in the configuration folder.
std::filesystem::path demoDataStorePath(const std::filesystem::path& configFolder);

}  // namespace ombrel::app
