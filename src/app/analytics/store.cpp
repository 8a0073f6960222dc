#include "app/analytics/store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "base/ascii.h"
#include "base/atomic_file.h"
#include "base/bounded_json.h"
#include "base/read_file.h"
#include "configfile/atomic_write.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using nlohmann::json;

constexpr const char* kStoreFile = "store.json";
constexpr const char* kInstallationFile = "installation.json";
constexpr const char* kStateFile = "state.json";
constexpr const char* kQueueFile = "queue.json";
// The stored files are ours and small; a larger one is damaged.
constexpr uint64_t kAnalyticsFileLimit = 16 << 20;

ojson ValueJson(const AnalyticsValue& v) {
  return std::visit(
      [](const auto& x) -> ojson {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else {
          return x;
        }
      },
      v);
}

AnalyticsValue ValueFromJson(const json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_number()) return j.get<double>();
  if (j.is_boolean()) return j.get<bool>();
  return std::monostate{};
}

ojson StateJson(const productAnalyticsState& s) {
  ojson o = ojson::object();
  o["firstVoiceDetected"] = s.FirstVoiceDetected;
  o["firstCommandResolved"] = s.FirstCommandResolved;
  o["starterGuideDisplayed"] = s.StarterGuideDisplayed;
  if (!s.StarterFirstHitKinds.empty()) o["starterFirstHitKinds"] = s.StarterFirstHitKinds;
  o["starterPromotionSeen"] = s.StarterPromotionSeen;
  if (!s.StarterLifecycleSeen.empty()) o["starterLifecycleSeen"] = s.StarterLifecycleSeen;
  o["sessionCount"] = s.SessionCount;
  o["successfulActions"] = s.SuccessfulActions;
  o["sequenceNumber"] = s.SequenceNumber;
  return o;
}

// withRetry: the stored form; without, the form sent in a batch.
ojson QueueJson(const std::vector<queuedProductAnalyticsEvent>& q, bool withRetry = true) {
  ojson a = ojson::array();
  for (const auto& e : q) {
    ojson o = ojson::object();
    o["name"] = e.Name;
    o["event_id"] = e.EventID;
    o["occurred_at"] = e.OccurredAt;
    ojson props = ojson::object();
    for (const auto& [k, v] : e.Properties) props[k] = ValueJson(v);
    o["properties"] = std::move(props);
    if (withRetry && e.Attempts != 0) o["attempts"] = e.Attempts;
    if (withRetry && !e.NextAttemptAt.empty()) o["next_attempt_at"] = e.NextAttemptAt;
    a.push_back(std::move(o));
  }
  return a;
}

template <typename T>
void ReadIf(const json& o, const char* key, T& out) {
  auto it = o.find(key);
  if (it != o.end() && !it->is_null()) out = it->get<T>();
}

// A whole number that fits the field; floats are accepted when whole (the files may have passed
// through a reader that keeps every number as a double).
template <typename T>
T WholeNumber(const json& j) {
  if (j.is_number_float()) {
    const double d = j.get<double>();
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (!(d >= lo && d < hi) || d != std::trunc(d)) throw std::invalid_argument("not a whole number in range");
    return static_cast<T>(d);
  }
  if (j.is_number_unsigned()) {
    const uint64_t u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) throw std::invalid_argument("number out of range");
    return static_cast<T>(u);
  }
  if (j.is_number_integer()) {
    const int64_t i = j.get<int64_t>();
    if (std::is_unsigned_v<T> && i < 0) throw std::invalid_argument("negative number");
    return static_cast<T>(i);
  }
  throw std::invalid_argument("not a number");
}

template <typename T>
void ReadNumber(const json& o, const char* key, T& out) {
  auto it = o.find(key);
  if (it != o.end() && !it->is_null()) out = WholeNumber<T>(*it);
}

productAnalyticsState StateFromJson(const json& o) {
  productAnalyticsState s;
  if (!o.is_object()) throw std::invalid_argument("state is not an object");
  ReadIf(o, "firstVoiceDetected", s.FirstVoiceDetected);
  ReadIf(o, "firstCommandResolved", s.FirstCommandResolved);
  ReadIf(o, "starterGuideDisplayed", s.StarterGuideDisplayed);
  ReadIf(o, "starterFirstHitKinds", s.StarterFirstHitKinds);
  ReadIf(o, "starterPromotionSeen", s.StarterPromotionSeen);
  ReadIf(o, "starterLifecycleSeen", s.StarterLifecycleSeen);
  ReadNumber(o, "sessionCount", s.SessionCount);
  ReadNumber(o, "successfulActions", s.SuccessfulActions);
  ReadNumber(o, "sequenceNumber", s.SequenceNumber);
  return s;
}

queuedProductAnalyticsEvent EventFromJson(const json& o) {
  if (!o.is_object()) throw std::invalid_argument("event is not an object");
  queuedProductAnalyticsEvent e;
  ReadIf(o, "name", e.Name);
  ReadIf(o, "event_id", e.EventID);
  ReadIf(o, "occurred_at", e.OccurredAt);
  if (auto it = o.find("properties"); it != o.end() && !it->is_null()) {
    if (!it->is_object()) throw std::invalid_argument("properties is not an object");
    for (const auto& [k, v] : it->items()) e.Properties[k] = ValueFromJson(v);
  }
  ReadNumber(o, "attempts", e.Attempts);
  ReadIf(o, "next_attempt_at", e.NextAttemptAt);
  return e;
}

base::Error RemoveIfPresent(const AnalyticsFileOps& ops, const fs::path& dir, const std::string& name,
                            std::vector<base::Error>& errs) {
  base::Error err = ops.Remove(dir / name);
  if (err && !base::IsFileMissing(err)) errs.push_back(base::Wrapf(err, "remove {}", name));
  return {};
}

base::Error RemoveAnalyticsTemporaryFiles(const fs::path& dir, const AnalyticsFileOps& ops) {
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

std::string encodeAnalyticsState(const productAnalyticsState& s) { return StateJson(s).dump(); }
std::string encodeAnalyticsQueue(const std::vector<queuedProductAnalyticsEvent>& q) { return QueueJson(q).dump(); }
std::string encodeAnalyticsEventPayloads(const std::vector<queuedProductAnalyticsEvent>& q) {
  return QueueJson(q, false).dump();
}

std::string encodeAnalyticsStore(const productAnalyticsStoreFile& f) {
  ojson o = ojson::object();
  o["privacy_epoch"] = f.PrivacyEpoch;
  o["state"] = StateJson(f.State);
  o["queue"] = QueueJson(f.Queue);
  if (!f.Owner.empty()) o["owner"] = f.Owner;
  return o.dump();
}

std::string encodeAnalyticsInstallation(const productAnalyticsInstallationFile& f) {
  ojson o = ojson::object();
  o["id"] = f.ID;
  o["privacy_epoch"] = f.PrivacyEpoch;
  return o.dump();
}

base::Result<productAnalyticsStoreFile> decodeAnalyticsStore(std::string_view text) {
  try {
    TRY(base::CheckJsonNesting(text));
    const json o = json::parse(text);
    if (!o.is_object()) return base::Fail(base::Error::New("analytics store is not an object"));
    productAnalyticsStoreFile f;
    ReadNumber(o, "privacy_epoch", f.PrivacyEpoch);
    if (auto it = o.find("state"); it != o.end() && !it->is_null()) f.State = StateFromJson(*it);
    if (auto it = o.find("queue"); it != o.end() && !it->is_null()) {
      if (!it->is_array()) return base::Fail(base::Error::New("analytics queue is not an array"));
      for (const auto& e : *it) f.Queue.push_back(EventFromJson(e));
    }
    ReadIf(o, "owner", f.Owner);
    return f;
  } catch (const std::exception& e) {
    return base::Fail(base::Error::New(e.what()));
  }
}

base::Result<productAnalyticsInstallationFile> decodeAnalyticsInstallation(std::string_view text) {
  try {
    TRY(base::CheckJsonNesting(text));
    const json o = json::parse(text);
    if (!o.is_object()) return base::Fail(base::Error::New("analytics installation is not an object"));
    productAnalyticsInstallationFile f;
    ReadIf(o, "id", f.ID);
    ReadNumber(o, "privacy_epoch", f.PrivacyEpoch);
    return f;
  } catch (const std::exception& e) {
    return base::Fail(base::Error::New(e.what()));
  }
}

base::Result<std::string> AnalyticsFileOps::Read(const fs::path& p) const {
  if (read) return read(p);
  return base::ReadUserFile(p, kAnalyticsFileLimit);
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
  return configfile::WriteAtomic(p, bytes);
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
  if (base::Error err = RemoveAnalyticsTemporaryFiles(dir, ops)) errs.push_back(err);
  return base::Join(std::move(errs));
}

base::Error writeProductAnalyticsStoreUnlocked(const fs::path& dir, const AnalyticsFileOps& ops,
                                               const productAnalyticsStoreFile& store) {
  if (base::Error err = ops.Write(dir / kStoreFile, encodeAnalyticsStore(store))) return err;
  (void)configfile::WriteAtomic(dir / kStateFile, encodeAnalyticsState(store.State));
  (void)configfile::WriteAtomic(dir / kQueueFile, encodeAnalyticsQueue(store.Queue));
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
