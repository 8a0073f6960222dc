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
#include "engine/json/json_read.h"
#include "engine/resolver/sealed/scoped_cache_files.h"

namespace ombrel::resolver {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

base::Error ReadTimeField(const engine::JsonObjectReader& r, const json& j, const char* key,
                          base::Time& out) {
  std::string text;
  TRY(r.String(key, text));
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  auto t = base::ParseRFC3339(text);
  if (!t) return base::Wrapf(t.error(), "{}", key);
  out = *t;
  return {};
}

}  // namespace

void WriteJson(base::JsonWriter& w, const CorrectionEntry& v) {
  using base::OmitEmpty;
  w.BeginObject()
      .StringField("phrase", v.Phrase)
      .StringField("canonical_phrase", v.CanonicalPhrase, OmitEmpty::kYes)
      .StringField("wrong_action", v.WrongAction)
      .StringField("correct_action", v.CorrectAction)
      .StringField("action_type", v.ActionType)
      .StringField("profile_id", v.ProfileID)
      .StringField("game_id", v.GameID, OmitEmpty::kYes)
      .StringField("speech_locale", v.SpeechLocale, OmitEmpty::kYes)
      .StringField("input_context_id", v.InputContextID, OmitEmpty::kYes)
      .StringField("input_policy_id", v.InputPolicyID, OmitEmpty::kYes)
      .TimeField("created_at", v.CreatedAt);
  w.Key("synced").Bool(v.Synced);
  w.StringField("owner_id", v.OwnerID, OmitEmpty::kYes);
  w.EndObject();
}

base::Error ReadJson(const json& j, CorrectionEntry& out) {
  auto r = TRY(engine::JsonObjectReader::Open(j));
  TRY(r.String("phrase", out.Phrase));
  TRY(r.String("canonical_phrase", out.CanonicalPhrase));
  TRY(r.String("wrong_action", out.WrongAction));
  TRY(r.String("correct_action", out.CorrectAction));
  TRY(r.String("action_type", out.ActionType));
  TRY(r.String("profile_id", out.ProfileID));
  TRY(r.String("game_id", out.GameID));
  TRY(r.String("speech_locale", out.SpeechLocale));
  TRY(r.String("input_context_id", out.InputContextID));
  TRY(r.String("input_policy_id", out.InputPolicyID));
  TRY(ReadTimeField(r, j, "created_at", out.CreatedAt));
  TRY(r.Bool("synced", out.Synced));
  TRY(r.String("owner_id", out.OwnerID));
  return {};
}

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
    auto r = engine::JsonObjectReader::Open(j);
    first = r ? r->List("items", entries) : r.error();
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
  w.BeginObject();
  w.Key("version").Int(kCorrectionsFileVersion);
  w.Key("items");
  if (entries) {
    w.BeginArray();
    for (const CorrectionEntry& e : *entries) WriteJson(w, e);
    w.EndArray();
  } else {
    w.Null();
  }
  w.EndObject();
  auto bytes = w.Finish();
  if (!bytes) return base::Wrap(bytes.error(), "marshal corrections");
  // Never a file the next load would refuse to read.
  TRY_WRAP(base::CheckStoredFileSize(*bytes, configversion::CorrectionsChain().FileLimit), "save corrections");
  return configfile::WriteAtomic(path, *bytes);
}

}  // namespace ombrel::resolver
