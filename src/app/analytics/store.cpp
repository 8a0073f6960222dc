#include "app/analytics/store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "base/text/ascii.h"
#include "base/files/atomic_file.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_record.h"
#include "base/files/read_file.h"
#include "configfile/atomic_write.h"
#include "engine/json/json_record_read.h"

namespace ombrel::app {

// Read as the files' first reader did: an absent key or null leaves a field as it is and a value
// of another type refuses the file; a whole float reads as an integer, since the files may have
// passed through a reader that keeps every number as a double. A property's value reads as
// text, flag or number (a double), a value of any other kind as none.
constexpr engine::JsonTableReader kAnalyticsFileReader{.wholeFloats = true};

// The records' fields, declared once for the writer and the reader, in their stored key order.
constexpr auto JsonFieldsOf(const productAnalyticsState*) {
  using R = productAnalyticsState;
  using base::JsonKey;
  return std::tuple{JsonKey("firstVoiceDetected", &R::FirstVoiceDetected),
                    JsonKey("firstCommandResolved", &R::FirstCommandResolved),
                    JsonKey("starterGuideDisplayed", &R::StarterGuideDisplayed),
                    JsonKey("starterFirstHitKinds", &R::StarterFirstHitKinds, base::kOmitIfEmpty),
                    JsonKey("starterPromotionSeen", &R::StarterPromotionSeen),
                    JsonKey("starterLifecycleSeen", &R::StarterLifecycleSeen, base::kOmitIfEmpty),
                    JsonKey("sessionCount", &R::SessionCount),
                    JsonKey("successfulActions", &R::SuccessfulActions),
                    JsonKey("sequenceNumber", &R::SequenceNumber)};
}
// The retry fields are left out while empty, and always in the form sent in a batch.
constexpr auto JsonFieldsOf(const queuedProductAnalyticsEvent*) {
  using R = queuedProductAnalyticsEvent;
  using base::JsonKey;
  return std::tuple{JsonKey("name", &R::Name), JsonKey("event_id", &R::EventID),
                    JsonKey("occurred_at", &R::OccurredAt), JsonKey("properties", &R::Properties),
                    JsonKey("attempts", &R::Attempts, base::kOmitIfEmpty),
                    JsonKey("next_attempt_at", &R::NextAttemptAt, base::kOmitIfEmpty)};
}
constexpr auto JsonFieldsOf(const productAnalyticsStoreFile*) {
  using R = productAnalyticsStoreFile;
  using base::JsonKey;
  return std::tuple{JsonKey("privacy_epoch", &R::PrivacyEpoch), JsonKey("state", &R::State),
                    JsonKey("queue", &R::Queue), JsonKey("owner", &R::Owner, base::kOmitIfEmpty)};
}
constexpr auto JsonFieldsOf(const productAnalyticsInstallationFile*) {
  using R = productAnalyticsInstallationFile;
  return std::tuple{base::JsonKey("id", &R::ID), base::JsonKey("privacy_epoch", &R::PrivacyEpoch)};
}

void WriteJson(base::JsonWriter& w, const productAnalyticsState& v) { base::WriteJsonRecord(w, v); }
void WriteJson(base::JsonWriter& w, const queuedProductAnalyticsEvent& v) { base::WriteJsonRecord(w, v); }

base::Error ReadJson(const nlohmann::json& j, queuedProductAnalyticsEvent& v) {
  if (!j.is_object()) return base::Error::New("event is not an object");
  return engine::ReadJsonTable(j, v, kAnalyticsFileReader);
}

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kStoreFile = "store.json";
constexpr const char* kInstallationFile = "installation.json";
constexpr const char* kStateFile = "state.json";
constexpr const char* kQueueFile = "queue.json";
// The stored files are ours and small; a larger one is damaged.
constexpr uint64_t kAnalyticsFileLimit = 16 << 20;

template <typename T>
base::Result<T> Decode(std::string_view text, const char* what) {
  const json o = TRY(base::DecodeJson(text));
  if (!o.is_object()) return base::Fail(base::Error::Format("{} is not an object", what));
  T v;
  TRY(base::Wrap(engine::ReadJsonTable(o, v, kAnalyticsFileReader), what));
  return v;
}

base::Error RemoveIfPresent(const AnalyticsFileOps& ops, const fs::path& dir, const std::string& name,
                            std::vector<base::Error>& errs) {
  base::Error err = ops.Remove(dir / name);
  if (err && !base::IsFileMissing(err)) errs.push_back(base::Wrapf(err, "remove {}", name));
  return {};
}

base::Error removeAnalyticsTemporaryFiles(const fs::path& dir, const AnalyticsFileOps& ops) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return base::Wrap(base::Error::New(ec.message()), "inspect analytics temporary files");
  }
  std::vector<base::Error> errs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      errs.push_back(base::Wrap(base::Error::New(ec.message()), "inspect analytics temporary files"));
      break;
    }
    std::error_code sec;
    if (it->is_directory(sec)) continue;
    if (!it->path().filename().string().starts_with(base::kAtomicTempPrefix)) continue;
    base::Error err = ops.Remove(it->path());
    if (err && !base::IsFileMissing(err)) errs.push_back(base::Wrap(err, "remove analytics temporary file"));
  }
  return base::Join(std::move(errs));
}

}  // namespace

std::vector<queuedProductAnalyticsEvent> analyticsQueueWithJsonNumbers(std::vector<queuedProductAnalyticsEvent> q) {
  for (auto& e : q) {
    for (auto& [name, value] : e.Properties) {
      if (const double* d = std::get_if<double>(&value); d && !std::isfinite(*d)) value = std::monostate{};
    }
  }
  return q;
}

std::string encodeAnalyticsState(const productAnalyticsState& s) { return base::JsonRecordBytes(s); }
std::string encodeAnalyticsQueue(const std::vector<queuedProductAnalyticsEvent>& q) {
  return base::JsonRecordBytes(analyticsQueueWithJsonNumbers(q));
}
std::string encodeAnalyticsEventPayloads(const std::vector<queuedProductAnalyticsEvent>& q) {
  std::vector<queuedProductAnalyticsEvent> sent = analyticsQueueWithJsonNumbers(q);
  for (auto& e : sent) {
    e.Attempts = 0;
    e.NextAttemptAt.clear();
  }
  return base::JsonRecordBytes(sent);
}

std::string encodeAnalyticsStore(const productAnalyticsStoreFile& f) {
  productAnalyticsStoreFile out = f;
  out.Queue = analyticsQueueWithJsonNumbers(f.Queue);
  return base::JsonRecordBytes(out);
}

std::string encodeAnalyticsInstallation(const productAnalyticsInstallationFile& f) { return base::JsonRecordBytes(f); }

base::Result<productAnalyticsStoreFile> decodeAnalyticsStore(std::string_view text) {
  return Decode<productAnalyticsStoreFile>(text, "analytics store");
}

base::Result<productAnalyticsInstallationFile> decodeAnalyticsInstallation(std::string_view text) {
  return Decode<productAnalyticsInstallationFile>(text, "analytics installation");
}

base::Result<std::string> readAnalyticsJSON(const fs::path& path) {
  return base::ReadUserFile(path, kAnalyticsFileLimit);
}

base::Error writeAnalyticsJSON(const fs::path& path, std::string_view compactJson) {
  return configfile::WriteAtomic(path, compactJson);
}

base::Result<std::string> AnalyticsFileOps::Read(const fs::path& p) const {
  if (read) return read(p);
  return readAnalyticsJSON(p);
}

base::Error AnalyticsFileOps::Remove(const fs::path& p) const {
  if (remove) return remove(p);
  if (::unlink(p.c_str()) != 0) {
    return base::Error(std::make_shared<base::FileSystemError>("remove", p, errno));
  }
  return {};
}

base::Error AnalyticsFileOps::Write(const fs::path& p, std::string_view bytes) const {
  if (write) return write(p, bytes);
  return writeAnalyticsJSON(p, bytes);
}

bool validStoredAnalyticsOccurredAt(std::string_view occurredAt, const base::Time& now) {
  auto t = base::ParseRFC3339(occurredAt);
  if (!t) return false;
  if (t->Sub(now) > std::chrono::minutes(5)) return false;
  if (now.Sub(*t) > std::chrono::hours(24 * 7)) return false;
  return true;
}

bool validStoredAnalyticsEnvelope(std::string_view eventID, std::string_view occurredAt,
                                  std::string_view nextAttemptAt, int64_t attempts, const base::Time& now) {
  if (!isAnalyticsID(eventID)) return false;
  if (attempts < 0 || attempts >= kMaximumAttempts) return false;
  if (!validStoredAnalyticsOccurredAt(occurredAt, now)) return false;
  return nextAttemptAt.empty() || base::ParseRFC3339(nextAttemptAt).has_value();
}

bool validStoredAnalyticsProperties(const AnalyticsValidation& v, const AnalyticsProperties& props,
                                    const productAnalyticsDefinition& def) {
  for (const auto& [name, value] : props) {
    if (v.prohibited->count(base::ToLowerASCII(name))) return false;
    auto p = v.plan->Properties.find(name);
    if (p == v.plan->Properties.end() || !v.plan->SetIncludes(def, name)) return false;
    if (!validProductAnalyticsValue(value, p->second)) return false;
  }
  return true;
}

std::vector<queuedProductAnalyticsEvent> validLoadedQueue(const AnalyticsValidation& v,
                                                          const std::vector<queuedProductAnalyticsEvent>& queue,
                                                          const base::Time& now) {
  std::vector<queuedProductAnalyticsEvent> kept;
  std::unordered_set<std::string> seen;
  for (auto it = queue.rbegin(); it != queue.rend() && kept.size() < kMaximumQueueEvents; ++it) {
    const auto& e = *it;
    if (seen.count(e.EventID)) continue;
    const productAnalyticsDefinition* def = v.plan->Event(e.Name);
    if (!def || def->Source != "client" || def->Purpose != "optional_product") continue;
    if (!validStoredAnalyticsEnvelope(e.EventID, e.OccurredAt, e.NextAttemptAt, e.Attempts, now)) continue;
    if (!validStoredAnalyticsProperties(v, e.Properties, *def)) continue;
    seen.insert(e.EventID);
    kept.push_back(e);
  }
  return {kept.rbegin(), kept.rend()};
}

bool analyticsFileMayExist(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT;
}

bool analyticsTemporaryFilesPresent(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return ec != std::errc::no_such_file_or_directory;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return true;
    std::error_code sec;
    if (it->is_directory(sec)) continue;
    if (it->path().filename().string().starts_with(base::kAtomicTempPrefix)) return true;
  }
  return false;
}

base::Result<LoadedAnalytics> loadAnalyticsAtEnablement(const fs::path& dir, uint64_t epoch,
                                                        const AnalyticsFileOps& ops,
                                                        const AnalyticsValidation& v, const base::Time& now) {
  std::optional<productAnalyticsStoreFile> store;
  bool storePresent = false;
  if (auto bytes = ops.Read(dir / kStoreFile)) {
    storePresent = true;
    if (auto decoded = decodeAnalyticsStore(*bytes)) store = std::move(*decoded);
  } else {
    storePresent = !base::IsFileMissing(bytes.error());
  }
  std::optional<productAnalyticsInstallationFile> record;
  bool recordPresent = false;
  if (auto bytes = ops.Read(dir / kInstallationFile)) {
    recordPresent = true;
    if (auto decoded = decodeAnalyticsInstallation(*bytes)) record = std::move(*decoded);
  } else {
    recordPresent = !base::IsFileMissing(bytes.error());
  }
  const bool mirrors = analyticsFileMayExist(dir / kStateFile) || analyticsFileMayExist(dir / kQueueFile);

  const bool wipe = (storePresent && (!store || store->PrivacyEpoch != epoch)) ||
                    (recordPresent && (!record || record->PrivacyEpoch != epoch)) ||
                    (storePresent && !record) || (!storePresent && mirrors) ||
                    analyticsTemporaryFilesPresent(dir);
  LoadedAnalytics out;
  if (wipe) {
    if (base::Error err = removeAnalyticsFilesUnlocked(dir, ops)) return base::Fail(err);
    out.store.PrivacyEpoch = epoch;
    return out;
  }
  if (store) out.store = std::move(*store);
  out.store.PrivacyEpoch = epoch;
  out.store.Queue = validLoadedQueue(v, out.store.Queue, now);
  out.installation = std::move(record);
  return out;
}

base::Error removeAnalyticsFilesUnlocked(const fs::path& dir, const AnalyticsFileOps& ops) {
  std::vector<base::Error> errs;
  for (const char* name : {kInstallationFile, kStoreFile, kQueueFile, kStateFile}) {
    (void)RemoveIfPresent(ops, dir, name, errs);
    (void)RemoveIfPresent(ops, dir, std::string(name) + ".tmp", errs);
  }
  if (base::Error err = removeAnalyticsTemporaryFiles(dir, ops)) errs.push_back(err);
  return base::Join(std::move(errs));
}

base::Error writeProductAnalyticsStoreUnlocked(const fs::path& dir, const AnalyticsFileOps& ops,
                                               const productAnalyticsStoreFile& store,
                                               const std::function<bool()>& superseded) {
  if (base::Error err = ops.Write(dir / kStoreFile, encodeAnalyticsStore(store))) return err;
  if (superseded && superseded()) return {};
  (void)writeAnalyticsJSON(dir / kStateFile, encodeAnalyticsState(store.State));
  if (superseded && superseded()) return {};
  (void)writeAnalyticsJSON(dir / kQueueFile, encodeAnalyticsQueue(store.Queue));
  return {};
}

std::optional<std::string> readAnalyticsStoreOwnerUnlocked(const std::filesystem::path& dir,
                                                           const AnalyticsFileOps& ops) {
  auto bytes = ops.Read(dir / kStoreFile);
  if (!bytes) return std::nullopt;
  auto store = decodeAnalyticsStore(*bytes);
  if (!store) return std::nullopt;
  return store->Owner;
}

std::string analyticsTimestamp(const base::Time& t) { return base::FormatRFC3339Nano(t.UTC()); }

}  // namespace ombrel::app
