#include "engine/resolver/resolve_content.h"

#include "base/json_encoder.h"
#include "base/sha256.h"

namespace ombrel::resolver {

void WriteJson(base::JsonWriter& w, const ResolveContent& v) {
  using base::kOmitEmpty;
  w.BeginObject()
      .StringField("source", v.Source)
      .StringField("packageId", v.PackageID, kOmitEmpty)
      .StringField("releaseId", v.ReleaseID, kOmitEmpty)
      .StringField("digest", v.Digest, kOmitEmpty)
      .RawField("pack", v.Pack)
      .EndObject();
}

std::string ContentIdentity(const ResolveContent* content) {
  if (content == nullptr) return "";
  base::JsonWriter w;
  WriteJson(w, *content);
  auto bytes = w.Finish();
  if (!bytes) return "invalid-content";
  return base::Sha256Hex(*bytes);
}

}  // namespace ombrel::resolver
