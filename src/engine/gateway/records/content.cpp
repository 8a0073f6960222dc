#include "engine/gateway/records/content.h"

#include "base/formats/json_encoder.h"
#include "base/crypto/sha256.h"
#include "engine/json/json_record_read.h"
#include "gamepack/record/pack_fields.h"

namespace ombrel::bindings {

base::Error ReadJson(const nlohmann::json& j, DefaultKeyBinding& v) {
  return engine::ReadJsonTableMembers(j, v, engine::kJsonMessageReader);
}
base::Error ReadJson(const nlohmann::json& j, DefaultActionDef& v) {
  return engine::ReadJsonTableMembers(j, v, engine::kJsonMessageReader);
}
base::Error ReadJson(const nlohmann::json& j, ActionDefaultMap& v) {
  return engine::ReadJsonTableMembers(j, v, engine::kJsonMessageReader);
}

}  // namespace ombrel::bindings

namespace ombrel::gamepack {

namespace {

// The entries by their two keys: the game library reads terminology case-folded, and a record
// has one ReadJson, so the gateway's reading of it stays here.
base::Error readTerminology(const nlohmann::json& j, std::string_view key, std::vector<TerminologyEntry>& out) {
  auto list = j.find(key);
  if (list == j.end() || list->is_null()) return {};
  if (!list->is_array()) return engine::JsonFieldBelow(key, engine::JsonPathRefusal(key, engine::JsonWant::kList, *list));
  std::vector<TerminologyEntry> entries;
  for (size_t i = 0; i < list->size(); i++) {
    TerminologyEntry entry;
    base::Error err = engine::ReadJsonTableMembers((*list)[i], entry, engine::kJsonMessageReader);
    if (err) return engine::JsonFieldBelow(key, engine::JsonElementBelow(i, std::move(err)));
    entries.push_back(std::move(entry));
  }
  out = std::move(entries);
  return {};
}

}  // namespace

base::Error ReadJson(const nlohmann::json& j, Pack& v) {
  base::Error err;
  base::ForEachJsonField<Pack>([&](const auto& f) {
    auto& member = v.*(f.member);
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, std::vector<TerminologyEntry>>) {
      err = readTerminology(j, f.key, member);
    } else {
      err = engine::ReadJsonTableField(j, f.key, member, f.rules, engine::kJsonMessageReader);
    }
    return !err;
  });
  return err;
}
base::Error ReadJson(const nlohmann::json& j, ResolveContent& v) {
  return engine::ReadJsonTable(j, v, engine::kJsonMessageReader);
}

}  // namespace ombrel::gamepack

namespace ombrel::gateway {

std::string ContentIdentity(const ResolveContent* content) {
  if (!content) return "";
  base::JsonWriter w;
  WriteJson(w, *content);
  auto bytes = w.Finish();
  if (!bytes) return "invalid-content";
  return base::Sha256Hex(*bytes);
}

std::optional<ResolveContent> CloneContent(const ResolveContent* content) {
  // Every member is a value, so a copy already owns its lists, maps and optionals.
  if (!content) return std::nullopt;
  return ResolveContent(*content);
}

}  // namespace ombrel::gateway
