// Product analytics' files in its own folder: "store.json" (milestone state and the queue not
// yet sent), "installation.json" (the pseudonymous installation identifier) and the two mirrors
// "state.json" and "queue.json", which are written after the store and never read back. Files
// of another privacy epoch, unreadable files and leftovers of an interrupted write are wiped
// when analytics is switched on; a stored queue is filtered before it is used again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/analytics/event_plan.h"
#include "app/analytics/values.h"
#include "base/errors/error.h"
#include "base/time/time.h"
#include "engine/json/json_fwd.h"

namespace ombrel::base {
class JsonWriter;
}

namespace ombrel::app {

struct productAnalyticsState {
  bool FirstVoiceDetected = false;
  bool FirstCommandResolved = false;
  bool StarterGuideDisplayed = false;
  std::map<std::string, bool> StarterFirstHitKinds;
  bool StarterPromotionSeen = false;
  std::map<std::string, bool> StarterLifecycleSeen;
  int64_t SessionCount = 0;
  int64_t SuccessfulActions = 0;
  int64_t SequenceNumber = 0;

  friend bool operator==(const productAnalyticsState&, const productAnalyticsState&) = default;
};

struct queuedProductAnalyticsEvent {
  std::string Name;
  std::string EventID;
  std::string OccurredAt;
  AnalyticsProperties Properties;
  int64_t Attempts = 0;
  std::string NextAttemptAt;

  friend bool operator==(const queuedProductAnalyticsEvent&, const queuedProductAnalyticsEvent&) = default;
};

struct productAnalyticsStoreFile {
  uint64_t PrivacyEpoch = 0;
  productAnalyticsState State;
  std::vector<queuedProductAnalyticsEvent> Queue;
  // "owner": whose store it is ("guest" or the account's user ID), so that a later start takes
  // it up only for that owner. Left out when empty; a store of an earlier version has none.
  std::string Owner;
};

struct productAnalyticsInstallationFile {
  std::string ID;
  uint64_t PrivacyEpoch = 0;
};

inline constexpr size_t kMaximumQueueEvents = 500;
inline constexpr int64_t kMaximumAttempts = 5;

// Compact JSON in the files' key order.
std::string encodeAnalyticsState(const productAnalyticsState& s);
std::string encodeAnalyticsQueue(const std::vector<queuedProductAnalyticsEvent>& q);
std::string encodeAnalyticsStore(const productAnalyticsStoreFile& f);
// The events as a batch carries them: without "attempts" and "next_attempt_at".
std::string encodeAnalyticsEventPayloads(const std::vector<queuedProductAnalyticsEvent>& q);
std::string encodeAnalyticsInstallation(const productAnalyticsInstallationFile& f);
// One event in its stored form, for records that hold a queue of them; read by the stored
// files' rules (anything but an object is refused).
void WriteJson(base::JsonWriter& w, const queuedProductAnalyticsEvent& v);
base::Error ReadJson(const nlohmann::json& j, queuedProductAnalyticsEvent& v);
// q with the property values that have no JSON form (NaN, infinities) as null, as they are
// written.
std::vector<queuedProductAnalyticsEvent> analyticsQueueWithJsonNumbers(std::vector<queuedProductAnalyticsEvent> q);
// Lenient: keys the record does not name are ignored; numbers read back as doubles.
base::Result<productAnalyticsStoreFile> decodeAnalyticsStore(std::string_view text);
base::Result<productAnalyticsInstallationFile> decodeAnalyticsInstallation(std::string_view text);

// The default file operations: the whole file, bounded (a missing file fails with
// base::IsFileMissing true); compact JSON written atomically by the configuration-file writer,
// whose errors are returned unchanged.
base::Result<std::string> readAnalyticsJSON(const std::filesystem::path& path);
base::Error writeAnalyticsJSON(const std::filesystem::path& path, std::string_view compactJson);

// The replaceable file operations; an empty one falls back to its default.
struct AnalyticsFileOps {
  // The whole file; a missing file fails with base::IsFileMissing true.
  std::function<base::Result<std::string>(const std::filesystem::path&)> read;
  // A missing file fails with base::IsFileMissing true.
  std::function<base::Error(const std::filesystem::path&)> remove;
  // Writes atomically.
  std::function<base::Error(const std::filesystem::path&, std::string_view)> write;

  base::Result<std::string> Read(const std::filesystem::path& p) const;
  base::Error Remove(const std::filesystem::path& p) const;
  base::Error Write(const std::filesystem::path& p, std::string_view bytes) const;
};

struct AnalyticsValidation {
  const productAnalyticsCatalogueFile* plan = nullptr;
  const std::set<std::string>* prohibited = nullptr;
};

// Parses, is at most 5 minutes ahead of now and at most 7 days before it.
bool validStoredAnalyticsOccurredAt(std::string_view occurredAt, const base::Time& now);
bool validStoredAnalyticsEnvelope(std::string_view eventID, std::string_view occurredAt,
                                  std::string_view nextAttemptAt, int64_t attempts, const base::Time& now);
bool validStoredAnalyticsProperties(const AnalyticsValidation& v, const AnalyticsProperties& props,
                                    const productAnalyticsDefinition& def);
// The newest 500 acceptable events, oldest first; of duplicate IDs the newest stays.
std::vector<queuedProductAnalyticsEvent> validLoadedQueue(const AnalyticsValidation& v,
                                                          const std::vector<queuedProductAnalyticsEvent>& queue,
                                                          const base::Time& now);

struct LoadedAnalytics {
  productAnalyticsStoreFile store;
  std::optional<productAnalyticsInstallationFile> installation;
};

// Reconciles the folder with privacy epoch P: wipes it when any file is of another epoch,
// unreadable, inconsistent or a leftover temporary file is present. Caller holds the file lock.
base::Result<LoadedAnalytics> loadAnalyticsAtEnablement(const std::filesystem::path& dir, uint64_t epoch,
                                                        const AnalyticsFileOps& ops,
                                                        const AnalyticsValidation& v, const base::Time& now);

// Every analytics file, its ".tmp" twin and leftover temporary files; the folder stays.
base::Error removeAnalyticsFilesUnlocked(const std::filesystem::path& dir, const AnalyticsFileOps& ops);
bool analyticsFileMayExist(const std::filesystem::path& path);
bool analyticsTemporaryFilesPresent(const std::filesystem::path& dir);

// The "owner" of "store.json" ("" when it names none); none when the store is missing or unreadable.
std::optional<std::string> readAnalyticsStoreOwnerUnlocked(const std::filesystem::path& dir,
                                                           const AnalyticsFileOps& ops);

// "store.json", then the mirrors (whose failures are ignored). A mirror is left to the next
// write once superseded() tells that a newer snapshot waits: the mirrors may lag, but the
// store's own next write should not wait for files nothing reads back.
base::Error writeProductAnalyticsStoreUnlocked(const std::filesystem::path& dir, const AnalyticsFileOps& ops,
                                               const productAnalyticsStoreFile& store,
                                               const std::function<bool()>& superseded = {});

// RFC 3339 in UTC with up to nine fraction digits, trailing zeros dropped.
std::string analyticsTimestamp(const base::Time& t);

}  // namespace ombrel::app
