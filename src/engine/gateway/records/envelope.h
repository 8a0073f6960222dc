// How gateway request bodies and streaming frames are encoded. Bodies that carry game content
// travel as canonical JSON (no HTML escapes, raw U+2028/U+2029) within a size limit; all
// others take the standard encoding, which escapes "<", ">" and "&" and has no limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "engine/gateway/records/records.h"

namespace ombrel::gateway {

inline constexpr size_t kEnrichmentEnvelopeLimit = 6291456;
inline constexpr size_t kContentEnvelopeLimit = 2097152;
inline constexpr size_t kStreamingFrameLimit = 2098176;
// The largest message of the protocol; no reply body may be longer.
inline constexpr size_t kMaxReplyBodyBytes = kEnrichmentEnvelopeLimit;

// "game content request exceeds envelope limit"
const base::Error& ErrContentEnvelopeTooLarge();

// Standard encoded JSON re-written without the HTML and line-separator escapes.
std::string CanonicalFromStandard(std::string_view standard);

// The standard encoding of a record with a WriteJson.
template <typename T>
base::Result<std::string> MarshalStandard(const T& v);
template <typename T>
base::Result<std::string> MarshalCanonical(const T& v) {
  auto standard = MarshalStandard(v);
  if (!standard) return standard;
  return CanonicalFromStandard(*standard);
}

// Whether the body carries game content (a present content member).
template <typename T>
bool gatewayEnvelopeHasContent(const T& v) {
  if constexpr (requires { v.GameContent.has_value(); }) {
    return v.GameContent.has_value();
  } else {
    return false;
  }
}
template <typename T>
bool gatewayEnvelopeHasContent(const T* v) {
  return v != nullptr && gatewayEnvelopeHasContent(*v);
}

// Canonical JSON within the limit of the value's kind.
template <typename T>
base::Result<std::string> MarshalContentEnvelope(const T& v);

template <typename T>
base::Result<std::string> marshalGatewayEnvelope(const T& v) {
  if (gatewayEnvelopeHasContent(v)) return MarshalContentEnvelope(v);
  return MarshalStandard(v);
}

// One streaming frame. Without content the request is the fourth member; with content it is
// canonical and last.
base::Result<std::string> marshalStreamingEnvelope(int64_t protocol_version, std::string_view type,
                                                   std::string_view request_id,
                                                   const ResolveRequest* request,
                                                   std::string_view clarification_id,
                                                   std::string_view answer);

// Checks an encoded content body against a limit.
base::Result<std::string> CheckEnvelopeLimit(std::string bytes, size_t limit);

}  // namespace ombrel::gateway

#include "engine/gateway/records/envelope_impl.h"
