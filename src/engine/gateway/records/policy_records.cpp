#include "engine/gateway/records/policy_records.h"

#include "base/formats/json_encoder.h"
#include "base/crypto/sha256.h"
#include "base/text/trim.h"

namespace ombrel::gateway {

bool validOpaqueIdentity(std::string_view value, std::string_view prefix) {
  std::string_view v = base::TrimASCIISpace(value);
  if (v.size() != prefix.size() + 64 || !v.starts_with(prefix)) return false;
  for (char c : v.substr(prefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool ValidLanguagePolicyID(std::string_view value) { return validOpaqueIdentity(value, "lp1_"); }

bool ValidResolveLookupCapability(const ResolveLookupCapability& c) {
  return c.Version == 1 && c.Revision == "lookup-v1" && c.Enabled;
}

bool ValidResolvePolicySnapshot(const ResolvePolicySnapshot& s) {
  if (s.Version != 1 || !validOpaqueIdentity(s.InputContextID, "si1_")) return false;
  if (!ValidLanguagePolicyID(s.InputPolicyID) || !ValidLanguagePolicyID(s.OutputPolicyID)) return false;
  if (s.ProducerPolicyIDs.empty() || s.OutputProducerPolicyIDs.empty()) return false;
  if (s.RefreshAfterMs < 1 || s.RefreshAfterMs > 3600000) return false;
  for (const auto& id : s.ProducerPolicyIDs)
    if (!ValidLanguagePolicyID(id)) return false;
  for (const auto& id : s.OutputProducerPolicyIDs)
    if (!ValidLanguagePolicyID(id)) return false;
  return !s.LookupCapability || ValidResolveLookupCapability(*s.LookupCapability);
}

std::string ResolvePolicyRequest::CacheIdentity() const {
  if (!GameContent) return GameID;
  base::JsonWriter w;
  w.BeginObject().Key("content");
  WriteJson(w, *GameContent);
  w.Key("bindings");
  if (Bindings.empty()) {
    w.Null();
  } else {
    w.BeginObject();
    for (const auto& [id, value] : Bindings) w.RawField(id, value.empty() ? "null" : value);
    w.EndObject();
  }
  w.EndObject();
  auto bytes = w.Finish();
  if (!bytes) return "invalid-content";
  return GameID + ":" + base::Sha256Hex(*bytes);
}

}  // namespace ombrel::gateway
