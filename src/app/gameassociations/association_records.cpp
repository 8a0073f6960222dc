#include "app/gameassociations/association_records.h"

#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "app/shell/gamedetection/executable_match.h"
#include "base/formats/bounded_json.h"
#include "base/text/encoding.h"
#include "base/formats/json_encoder.h"
#include "base/text/quote.h"
#include "base/crypto/sha256.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "base/text/winpath.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

void writeEntry(base::JsonWriter& w, const GameExecutableAssociation& e) {
  w.BeginObject()
      .StringField("id", e.ID)
      .StringField("name", e.Name)
      .StringField("path", e.Path)
      .StringField("matchType", e.MatchType)
      .StringField("source", e.Source)
      .BoolField("enabled", e.Enabled)
      .EndObject();
}

// A missing key keeps the default; a value of the wrong type is a decode error.
base::Error readString(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return base::Error::Format("{}: expected a string", key);
  out = it->get<std::string>();
  return {};
}

base::Error readEntries(const json& obj, std::vector<GameExecutableAssociation>& out) {
  auto it = obj.find("executables");
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_array()) return base::Error::New("executables: expected an array");
  for (const json& item : *it) {
    if (!item.is_object()) return base::Error::New("executables: expected objects");
    GameExecutableAssociation e;
    TRY(readString(item, "id", e.ID));
    TRY(readString(item, "name", e.Name));
    TRY(readString(item, "path", e.Path));
    TRY(readString(item, "matchType", e.MatchType));
    TRY(readString(item, "source", e.Source));
    if (auto en = item.find("enabled"); en != item.end() && !en->is_null()) {
      if (!en->is_boolean()) return base::Error::New("enabled: expected a boolean");
      e.Enabled = en->get<bool>();
    }
    out.push_back(std::move(e));
  }
  return {};
}

base::Result<json> parseObject(std::string_view text) {
  json j = base::ParseJson(text);
  if (j.is_discarded()) return base::Failf("invalid JSON");
  if (!j.is_object()) return base::Failf("expected a JSON object");
  return j;
}

std::string hex8(const base::Sha256Digest& d) {
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), 8));
}

}  // namespace

void WriteGameExecutableAssociations(base::JsonWriter& w, const std::vector<GameExecutableAssociation>& entries) {
  w.BeginArray();
  for (const auto& e : entries) writeEntry(w, e);
  w.EndArray();
}

std::string EncodeGameAssociationState(const GameAssociationState& s) {
  base::JsonWriter w;
  w.BeginObject().StringField("gameKey", s.GameKey).StringField("revision", s.Revision).Key("executables");
  WriteGameExecutableAssociations(w, s.Executables);
  w.StringField("installedIconDataUrl", s.InstalledIconDataURL, base::kOmitEmpty).EndObject();
  return w.Finish().value_or("{}");
}

base::Result<GameAssociationState> DecodeGameAssociationState(std::string_view text) {
  json j = TRY(parseObject(text));
  GameAssociationState s;
  TRY(readString(j, "gameKey", s.GameKey));
  TRY(readString(j, "revision", s.Revision));
  TRY(readEntries(j, s.Executables));
  return s;
}

base::Result<std::string> EncodeGameAssociationFile(const std::vector<storedGameAssociationState>& states) {
  base::JsonWriter w;
  w.BeginObject().IntField("version", 1).Key("states").BeginArray();
  for (const auto& s : states) {
    w.BeginObject().StringField("accountId", s.AccountID, base::kOmitEmpty).StringField("gameKey", s.GameKey);
    w.StringArrayField("conversionSourceKeys", s.ConversionSourceKeys, base::kOmitEmpty);
    w.Key("executables");
    WriteGameExecutableAssociations(w, s.Executables);
    w.EndObject();
  }
  w.EndArray().EndObject();
  std::string compact = TRY(w.Finish());
  return base::IndentJson(compact, "", "  ");
}

base::Result<decodedGameAssociationFile> DecodeGameAssociationFile(std::string_view text) {
  json j = TRY(parseObject(text));
  decodedGameAssociationFile out;
  if (auto v = j.find("version"); v != j.end() && !v->is_null()) {
    if (!v->is_number_integer()) return base::Failf("version: expected an integer");
    out.version = v->get<int64_t>();
  }
  auto states = j.find("states");
  if (states == j.end() || states->is_null()) return out;
  if (!states->is_array()) return base::Failf("states: expected an array");
  for (const json& item : *states) {
    if (!item.is_object()) return base::Failf("states: expected objects");
    storedGameAssociationState s;
    TRY(readString(item, "accountId", s.AccountID));
    TRY(readString(item, "gameKey", s.GameKey));
    if (auto keys = item.find("conversionSourceKeys"); keys != item.end() && !keys->is_null()) {
      if (!keys->is_array()) return base::Failf("conversionSourceKeys: expected an array");
      for (const json& k : *keys) {
        if (!k.is_string()) return base::Failf("conversionSourceKeys: expected strings");
        s.ConversionSourceKeys.push_back(k.get<std::string>());
      }
    }
    TRY(readEntries(item, s.Executables));
    out.states.push_back(std::move(s));
  }
  return out;
}

std::string normaliseAssociationValue(std::string_view matchType, std::string_view value) {
  if (matchType == "file_path") return normaliseExecutablePath(value);
  return base::ToLowerSimple(base::TrimUnicodeSpace(value));
}

std::string stableAssociationID(std::string_view prefix, std::string_view matchType, std::string_view value) {
  std::string hashed = base::TrimLower(matchType);
  hashed.push_back('\0');
  hashed += normaliseAssociationValue(matchType, value);
  return std::string(prefix) + ":" + hex8(base::Sha256(hashed));
}

std::string associationIdentity(const GameExecutableAssociation& e) {
  std::string id = e.MatchType;
  id.push_back('\0');
  id += normaliseAssociationValue(e.MatchType, e.Path);
  id.push_back('\0');
  id += base::TrimLower(e.Name);
  return id;
}

std::string revisionForGameAssociation(std::string_view gameKey,
                                       const std::vector<GameExecutableAssociation>& entries) {
  base::JsonWriter w;
  w.BeginObject().StringField("gameKey", gameKey).Key("executables");
  WriteGameExecutableAssociations(w, entries);
  w.EndObject();
  return base::Sha256Hex(w.Finish().value_or(""));
}

std::string cleanExecutablePath(std::string_view path) {
  std::string_view s = base::TrimUnicodeSpace(path);
  if (s.empty()) return "";
  return base::winpath::Clean(base::winpath::FromSlash(s));
}

GameExecutableAssociation detectedAssociation(std::string_view executablePath) {
  const std::string cleaned = cleanExecutablePath(executablePath);
  return {.ID = stableAssociationID("detected", "file_path", cleaned),
          .Name = base::winpath::Base(cleaned),
          .Path = cleaned,
          .MatchType = "file_path",
          .Source = "detected",
          .Enabled = true};
}

base::Error validateStoredGameAssociation(const storedGameAssociationState& s) {
  if (base::TrimUnicodeSpace(s.GameKey).empty()) return base::Error::New("game key is required");
  if (s.ConversionSourceKeys.size() > kMaxConversionSourceKeys) {
    return base::Error::Format("game association conversion lineage exceeds {} entries", kMaxConversionSourceKeys);
  }
  std::set<std::string_view> lineage;
  for (const std::string& key : s.ConversionSourceKeys) {
    if (key.empty() || base::TrimUnicodeSpace(key) != key) {
      return base::Error::New("game association conversion source key is invalid");
    }
    if (key == s.GameKey) return base::Error::New("game association conversion source cannot equal its target");
    if (!lineage.insert(key).second) {
      return base::Error::Format("duplicate game association conversion source key {}", base::Quote(key));
    }
  }
  if (s.Executables.size() > kMaxGameAssociations) {
    return base::Error::Format("game associations exceed {} entries", kMaxGameAssociations);
  }
  std::set<std::string_view> ids;
  for (const auto& e : s.Executables) {
    if (base::TrimUnicodeSpace(e.ID).empty()) return base::Error::New("executable association id is required");
    if (!ids.insert(e.ID).second) {
      return base::Error::Format("duplicate executable association id {}", base::Quote(e.ID));
    }
    if (e.MatchType != "process_name" && e.MatchType != "window_title" && e.MatchType != "file_path") {
      return base::Error::Format("invalid executable match type {}", base::Quote(e.MatchType));
    }
    if (e.Source != "configured" && e.Source != "detected") {
      return base::Error::Format("invalid executable source {}", base::Quote(e.Source));
    }
    if (base::TrimUnicodeSpace(e.Name).empty() && base::TrimUnicodeSpace(e.Path).empty()) {
      return base::Error::Format("executable association {} has no matching value", base::Quote(e.ID));
    }
  }
  return {};
}

base::Error validateGameAssociationSave(const storedGameAssociationState& previous,
                                        const storedGameAssociationState& candidate) {
  TRY(validateStoredGameAssociation(candidate));
  for (const auto& e : candidate.Executables) {
    if (e.Name.size() > kMaxAssociationNameBytes) {
      return base::Error::Format("executable association name exceeds {} bytes", kMaxAssociationNameBytes);
    }
    if (e.Path.size() > kMaxAssociationPathBytes) {
      return base::Error::Format("executable association path exceeds {} bytes", kMaxAssociationPathBytes);
    }
  }
  std::map<std::string_view, const GameExecutableAssociation*> byID;
  for (const auto& e : candidate.Executables) byID.emplace(e.ID, &e);
  std::set<std::string_view> detectedBefore;
  for (const auto& old : previous.Executables) {
    if (old.Source != "detected") continue;
    detectedBefore.insert(old.ID);
    auto it = byID.find(old.ID);
    if (it == byID.end()) return base::Error::Format("detected executable {} cannot be removed", base::Quote(old.ID));
    const GameExecutableAssociation& now = *it->second;
    if (now.Name != old.Name || now.Path != old.Path || now.MatchType != old.MatchType || now.Source != old.Source) {
      return base::Error::Format("detected executable {} has immutable matching fields", base::Quote(old.ID));
    }
  }
  for (const auto& e : candidate.Executables) {
    if (e.Source == "detected" && !detectedBefore.contains(e.ID)) {
      return base::Error::Format("detected executable {} must come from game discovery", base::Quote(e.ID));
    }
  }
  return {};
}

std::vector<GameExecutableAssociation> configuredAssociationsForApps(const std::vector<std::string>& apps,
                                                                     std::string_view owner) {
  std::vector<GameExecutableAssociation> out;
  std::set<std::string> seen;
  const std::string prefix = "configured:" + std::string(owner);
  for (const std::string& app : apps) {
    const std::string name(base::TrimUnicodeSpace(app));
    if (name.empty() || !seen.insert(base::ToLowerSimple(name)).second) continue;
    out.push_back({.ID = stableAssociationID(prefix, "process_name", name),
                   .Name = name,
                   .Path = name,
                   .MatchType = "process_name",
                   .Source = "configured",
                   .Enabled = true});
  }
  return out;
}

std::vector<std::string> mergeConversionSourceKeys(const std::vector<std::string>& a,
                                                   const std::vector<std::string>& b) {
  std::set<std::string> keys;
  for (const auto* list : {&a, &b}) {
    for (const std::string& k : *list) {
      std::string_view t = base::TrimUnicodeSpace(k);
      if (!t.empty()) keys.emplace(t);
    }
  }
  return {keys.begin(), keys.end()};
}

std::string legacyCustomAssociationSignature(const Profile& p) {
  std::set<std::string> identities;
  for (const LinkedExecutable& link : p.LinkedExecutables) {
    std::string matchType(base::TrimUnicodeSpace(link.matchType));
    if (matchType.empty()) matchType = "process_name";
    identities.insert(associationIdentity({.Name = std::string(base::TrimUnicodeSpace(link.name)),
                                           .Path = std::string(base::TrimUnicodeSpace(link.path)),
                                           .MatchType = matchType}));
  }
  std::string sig = base::TrimLower(p.AccountID);
  sig.push_back('\0');
  sig += base::TrimLower(p.Game);
  sig.push_back('\0');
  bool first = true;
  for (const std::string& id : identities) {
    if (!first) sig.push_back('\x01');
    sig += id;
    first = false;
  }
  return sig;
}

std::vector<Profile> assignAssociationMigrationIDs(const std::vector<Profile>& profiles) {
  auto pendingCustom = [](const Profile& p) {
    return isCustomGameID(p.GameID) && base::TrimUnicodeSpace(p.GameAssociationID).empty();
  };
  std::vector<Profile> out = profiles;
  std::map<std::string, std::string> owners;  // signature to the smallest profile ID
  for (const Profile& p : out) {
    if (!pendingCustom(p) || p.LinkedExecutables.empty()) continue;
    const std::string id(base::TrimUnicodeSpace(p.ID));
    auto [it, inserted] = owners.emplace(legacyCustomAssociationSignature(p), id);
    if (!inserted && id < it->second) it->second = id;
  }
  for (Profile& p : out) {
    if (!pendingCustom(p)) continue;
    std::string owner = p.LinkedExecutables.empty() ? std::string(base::TrimUnicodeSpace(p.ID))
                                                    : owners[legacyCustomAssociationSignature(p)];
    if (!owner.empty()) p.GameAssociationID = "custom:" + owner;
  }
  return out;
}

}  // namespace ombrel::app
