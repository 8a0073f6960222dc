#include "engine/resolver/sealed/policy_snapshot_store.h"

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "base/text/trim.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "engine/gateway/records/records_json.h"
#include "engine/json/json_read.h"
#include "engine/resolver/sealed/sealed_bytes.h"

namespace ombrel::resolver {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int64_t kSnapshotFileVersion = 2;

using SnapshotMap = PolicySnapshotMap;


const base::Error& InvalidSnapshotFile() {
  static const base::Error e = base::Error::New("invalid policy snapshot cache");
  return e;
}

base::Result<std::string> EncodeSnapshots(const SnapshotMap& snapshots) {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("version").Int(kSnapshotFileVersion);
  w.Key("snapshots").BeginObject();
  for (const auto& [key, entry] : snapshots) {
    w.Key(key).BeginObject();
    w.Key("snapshot");
    gateway::WriteJson(w, entry.Snapshot);
    w.Key("fetched_at").String(base::FormatRFC3339Nano(entry.FetchedAt.UTC()));
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
  return w.Finish();
}

}  // namespace

base::Result<PolicySnapshotMap> decodePolicySnapshotFile(std::string_view plaintext) {
  json j = base::ParseJson(plaintext);
  if (!j.is_object()) return base::Fail(InvalidSnapshotFile());
  auto version = j.find("version");
  if (version == j.end() || !version->is_number_integer() ||
      version->get<int64_t>() != kSnapshotFileVersion) {
    return base::Fail(InvalidSnapshotFile());
  }
  PolicySnapshotMap out;
  auto snapshots = j.find("snapshots");
  if (snapshots == j.end() || snapshots->is_null()) return out;
  if (!snapshots->is_object()) return base::Fail(InvalidSnapshotFile());
  for (auto it = snapshots->begin(); it != snapshots->end(); ++it) {
    if (!it->is_object()) return base::Fail(InvalidSnapshotFile());
    PolicySnapshotCacheEntry entry;
    if (auto s = it->find("snapshot"); s != it->end() && !s->is_null()) {
      if (gateway::ReadJson(*s, entry.Snapshot)) return base::Fail(InvalidSnapshotFile());
    }
    if (auto f = it->find("fetched_at"); f != it->end() && !f->is_null()) {
      if (!f->is_string()) return base::Fail(InvalidSnapshotFile());
      auto t = base::ParseRFC3339(f->get<std::string>());
      if (!t) return base::Fail(InvalidSnapshotFile());
      entry.FetchedAt = t->UTC();
    }
    out.emplace(it.key(), std::move(entry));
  }
  return out;
}

std::string PolicySnapshotKey(std::string_view cache_identity, std::string_view speech_locale,
                              std::string_view response_locale, std::string_view input_context_id) {
  std::string key(base::TrimUnicodeSpace(cache_identity));
  for (std::string_view part : {speech_locale, response_locale, input_context_id}) {
    key += '\0';
    key += base::TrimUnicodeSpace(part);
  }
  return key;
}

PolicySnapshotStore::PolicySnapshotStore(std::shared_ptr<scopedCacheFiles> files)
    : files_(files ? std::move(files) : newScopedCacheFiles()) {}

base::Result<std::optional<PolicySnapshotCacheEntry>> PolicySnapshotStore::Load(
    const CacheOwnerScope& scope, std::string_view key) {
  if (!scope.valid() || base::TrimUnicodeSpace(key).empty()) {
    return base::Fail(base::Error::New("valid policy snapshot owner and key required"));
  }
  fs::path path = TRY(files_->filePath(scope, kPolicySnapshotPurpose, kPolicySnapshotSuffix));
  auto sealed = readPrivateFile(path);
  if (!sealed) return base::Fail(base::Wrap(sealed.error(), "read policy snapshot cache"));
  if (!sealed->has_value()) return std::optional<PolicySnapshotCacheEntry>();
  std::string file_key = TRY(files_->encryptionKey(scope, kPolicySnapshotPurpose));
  auto plain = decryptGCM(file_key, **sealed);
  if (!plain) return base::Fail(base::Wrap(plain.error(), "decrypt policy snapshot cache"));
  SnapshotMap snapshots = TRY(decodePolicySnapshotFile(*plain));
  auto it = snapshots.find(std::string(key));
  if (it == snapshots.end()) return std::optional<PolicySnapshotCacheEntry>();
  return std::optional<PolicySnapshotCacheEntry>(std::move(it->second));
}

base::Error PolicySnapshotStore::Save(const CacheOwnerScope& scope, std::string_view key,
                                      const gateway::ResolvePolicySnapshot& snapshot,
                                      const base::Time& fetched_at) {
  if (!scope.valid() || base::TrimUnicodeSpace(key).empty() || fetched_at.IsZero() ||
      !gateway::ValidResolvePolicySnapshot(snapshot)) {
    return base::Error::New("valid policy snapshot owner, key, snapshot, and fetch time required");
  }
  std::lock_guard lock(saveMu_);
  fs::path path = TRY(files_->filePath(scope, kPolicySnapshotPurpose, kPolicySnapshotSuffix));
  SnapshotMap snapshots;
  if (auto sealed = readPrivateFile(path); sealed && sealed->has_value()) {
    std::string file_key = TRY(files_->encryptionKey(scope, kPolicySnapshotPurpose));
    // A file that no longer opens is replaced by one holding only the new entry.
    if (auto plain = decryptGCM(file_key, **sealed)) {
      if (auto decoded = decodePolicySnapshotFile(*plain)) snapshots = std::move(*decoded);
    }
  }
  snapshots.insert_or_assign(std::string(key), PolicySnapshotCacheEntry{snapshot, fetched_at.UTC()});
  auto json = EncodeSnapshots(snapshots);
  if (!json) return base::Wrap(json.error(), "encode policy snapshot cache");
  std::string file_key = TRY(files_->encryptionKey(scope, kPolicySnapshotPurpose));
  auto sealed = encryptGCM(file_key, *json);
  if (!sealed) return base::Wrap(sealed.error(), "encrypt policy snapshot cache");
  return base::Wrap(atomicWritePrivateFile(path, *sealed), "write policy snapshot cache");
}

}  // namespace ombrel::resolver
