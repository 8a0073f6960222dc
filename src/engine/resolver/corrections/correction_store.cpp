#include "engine/resolver/corrections/correction_store.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/files/stored_file.h"
#include "configfile/atomic_write.h"
#include "configversion/chains.h"
#include "configversion/load.h"
#include "base/formats/json_record.h"
#include "engine/json/json_record_read.h"
#include "engine/resolver/sealed/scoped_cache_files.h"

namespace ombrel::resolver {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using base::JsonKey;
using base::kOmitIfEmpty;

}  // namespace

constexpr auto JsonFieldsOf(const CorrectionEntry*) {
  using V = CorrectionEntry;
  return std::tuple{
      JsonKey("phrase", &V::Phrase),
      JsonKey("canonical_phrase", &V::CanonicalPhrase, kOmitIfEmpty),
      JsonKey("wrong_action", &V::WrongAction),
      JsonKey("correct_action", &V::CorrectAction),
      JsonKey("action_type", &V::ActionType),
      JsonKey("profile_id", &V::ProfileID),
      JsonKey("game_id", &V::GameID, kOmitIfEmpty),
      JsonKey("speech_locale", &V::SpeechLocale, kOmitIfEmpty),
      JsonKey("input_context_id", &V::InputContextID, kOmitIfEmpty),
      JsonKey("input_policy_id", &V::InputPolicyID, kOmitIfEmpty),
      JsonKey("created_at", &V::CreatedAt),
      JsonKey("synced", &V::Synced),
      JsonKey("owner_id", &V::OwnerID, kOmitIfEmpty),
  };
}

void WriteJson(base::JsonWriter& w, const CorrectionEntry& v) { base::WriteJsonRecord(w, v); }

// Read in place: members the file does not hold keep their values.
base::Error ReadJson(const json& j, CorrectionEntry& out) {
  return engine::ReadJsonTable(j, out, engine::kJsonPathReader);
}

namespace {
// The file: "version" is the migration's, written here and read by it; "items" is null for a
// profile whose corrections were cleared.
struct CorrectionsFile {
  int64_t version = kCorrectionsFileVersion;
  std::optional<std::vector<CorrectionEntry>> items;
};
constexpr auto JsonFieldsOf(const CorrectionsFile*) {
  return std::tuple{base::JsonKey("version", &CorrectionsFile::version, base::kNeverRead),
                    base::JsonKey("items", &CorrectionsFile::items)};
}
}  // namespace

base::Result<fs::path> FileCorrectionStore::pathFor(const std::string& profile_id) const {
  if (!safeLegacyCacheIdentifier(profile_id)) {
    return base::Failf("invalid correction profile ID {:?}", profile_id);
  }
  return dataDir_ / ("corrections_" + profile_id + ".json");
}

base::Result<std::optional<std::vector<CorrectionEntry>>> FileCorrectionStore::Load(
    const std::string& profile_id) {
  fs::path path = TRY(pathFor(profile_id));
  auto data = configversion::LoadAndMigrate(path, configversion::CorrectionsChain());
  if (!data) return base::Fail(base::Wrap(data.error(), "load corrections"));
  if (!data->has_value()) return std::optional<std::vector<CorrectionEntry>>();

  json j = base::ParseJson(**data);
  std::vector<CorrectionEntry> entries;
  base::Error first;
  if (j.is_discarded()) {
    first = base::Error::New("invalid JSON");
  } else if (j.is_object()) {
    CorrectionsFile file;
    first = engine::ReadJsonTable(j, file, engine::kJsonPathReader);
    if (!first && file.items) entries = std::move(*file.items);
  } else {
    first = engine::JsonTypeError("an object", j);
  }
  if (first && j.is_array()) {
    entries.clear();
    base::Error second;
    for (const json& item : j) {
      CorrectionEntry e;
      if ((second = ReadJson(item, e))) break;
      entries.push_back(std::move(e));
    }
    if (!second) first = {};
  }
  if (first) return base::Fail(base::Wrap(first, "unmarshal corrections"));
  return std::optional<std::vector<CorrectionEntry>>(std::move(entries));
}

base::Result<platform::StoreFileLock> FileCorrectionStore::LockForChange(const std::string& profile_id) {
  return platform::LockStoreFile(TRY(pathFor(profile_id)));
}

base::Error FileCorrectionStore::Save(const std::string& profile_id,
                                      const std::optional<std::vector<CorrectionEntry>>& entries) {
  fs::path path = TRY(pathFor(profile_id));
  std::error_code ec;
  if (fs::create_directories(dataDir_, ec)) {
    fs::permissions(dataDir_, fs::perms::owner_all, ec);
  }
  if (ec) return base::Wrap(base::Error::New(ec.message()), "mkdir corrections");
  base::JsonWriter w;
  base::WriteJsonRecordWith(w, CorrectionsFile{}, &CorrectionsFile::items, entries);
  auto bytes = w.Finish();
  if (!bytes) return base::Wrap(bytes.error(), "marshal corrections");
  // Never a file the next load would refuse to read.
  TRY_WRAP(base::CheckStoredFileSize(*bytes, configversion::CorrectionsChain().FileLimit), "save corrections");
  return configfile::WriteAtomic(path, *bytes);
}

}  // namespace ombrel::resolver
