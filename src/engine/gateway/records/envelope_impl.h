// Template definitions of envelope.h.
#pragma once

#include "base/formats/json_encoder.h"
#include "engine/gateway/records/records_json.h"

namespace ombrel::gateway {

template <typename T>
base::Result<std::string> MarshalStandard(const T& v) {
  base::JsonWriter w;
  WriteJson(w, v);
  return w.Finish();
}

template <typename T>
base::Result<std::string> MarshalContentEnvelope(const T& v) {
  const size_t limit = std::is_same_v<T, ResolveEnrichmentRequest> ? kEnrichmentEnvelopeLimit
                                                                   : kContentEnvelopeLimit;
  std::string bytes = TRY(MarshalCanonical(v));
  return CheckEnvelopeLimit(std::move(bytes), limit);
}

}  // namespace ombrel::gateway
