#include "engine/gateway/content.h"

#include "base/formats/json_encoder.h"
#include "base/crypto/sha256.h"
#include "engine/json/json_fields.h"
#include "gamepack/record/pack_fields.h"

namespace ombrel::bindings {

base::Error ReadJson(const nlohmann::json& j, DefaultKeyBinding& v) {
  return gateway::json::ReadJsonFields(j, v);
}
base::Error ReadJson(const nlohmann::json& j, DefaultActionDef& v) {
  return gateway::json::ReadJsonFields(j, v);
}
base::Error ReadJson(const nlohmann::json& j, ActionDefaultMap& v) {
  return gateway::json::ReadJsonFields(j, v);
}

}  // namespace ombrel::bindings

namespace ombrel::gamepack {

namespace {

// The entries by their two keys: the game library reads terminology case-folded, and a record
// has one ReadJson, so the gateway's reading of it stays here.
base::Error readTerminology(const nlohmann::json& j, std::string_view key, std::vector<TerminologyEntry>& out) {
  const nlohmann::json* list = gateway::json::Member(j, key);
  if (!list) return {};
  if (!list->is_array()) return gateway::json::TypeError(key, "an array");
  std::vector<TerminologyEntry> entries;
  for (const nlohmann::json& e : *list) {
    TerminologyEntry entry;
    base::Error err;
    base::ForEachJsonField<TerminologyEntry>([&](const auto& f) {
      err = gateway::json::Field(e, f.key, entry.*(f.member));
      return !err;
    });
    if (err) return err;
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
      err = gateway::json::Field(j, f.key, member);
    }
    return !err;
  });
  return err;
}
base::Error ReadJson(const nlohmann::json& j, ResolveContent& v) {
  return gateway::json::ReadJsonObjectFields(j, v);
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
