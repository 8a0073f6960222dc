#include "engine/gateway/records/envelope.h"

#include <fmt/format.h>

namespace ombrel::gateway {

const base::Error& ErrContentEnvelopeTooLarge() {
  static const base::Error e = base::Error::New("game content request exceeds envelope limit");
  return e;
}

std::string CanonicalFromStandard(std::string_view in) {
  // The standard encoder writes a backslash only inside strings and always as a complete
  // escape, so each escape can be read whole here.
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c != '\\' || i + 1 >= in.size()) {
      out.push_back(c);
      continue;
    }
    if (in[i + 1] == 'u' && i + 5 < in.size()) {
      std::string_view hex = in.substr(i + 2, 4);
      const char* raw = nullptr;
      if (hex == "003c") raw = "<";
      else if (hex == "003e") raw = ">";
      else if (hex == "0026") raw = "&";
      else if (hex == "2028") raw = "\xE2\x80\xA8";
      else if (hex == "2029") raw = "\xE2\x80\xA9";
      if (raw) {
        out.append(raw);
        i += 5;
        continue;
      }
    }
    out.push_back(c);
    out.push_back(in[i + 1]);
    ++i;
  }
  return out;
}

base::Result<std::string> CheckEnvelopeLimit(std::string bytes, size_t limit) {
  if (bytes.size() > limit) {
    return base::Fail(base::WrapWithMessage(
        ErrContentEnvelopeTooLarge(),
        fmt::format("{} ({} bytes; maximum {})", ErrContentEnvelopeTooLarge().Message(),
                    bytes.size(), limit)));
  }
  return bytes;
}

base::Result<std::string> marshalStreamingEnvelope(int64_t protocol_version, std::string_view type,
                                                   std::string_view request_id,
                                                   const ResolveRequest* request,
                                                   std::string_view clarification_id,
                                                   std::string_view answer) {
  base::JsonWriter w;
  w.BeginObject()
      .IntField("protocol_version", protocol_version)
      .StringField("type", type)
      .StringField("request_id", request_id);
  if (!gatewayEnvelopeHasContent(request)) {
    if (request) {
      w.Key("request");
      WriteJson(w, *request);
    }
    w.StringField("clarification_id", clarification_id, base::kOmitEmpty)
        .StringField("answer", answer, base::kOmitEmpty)
        .EndObject();
    return w.Finish();
  }
  std::string embedded = TRY(MarshalContentEnvelope(*request));
  w.StringField("clarification_id", clarification_id, base::kOmitEmpty)
      .StringField("answer", answer, base::kOmitEmpty);
  // The frame without "request", then the enveloped request bytes spliced in as its last
  // member, so the request travels exactly as enveloped.
  std::string frame = CanonicalFromStandard(TRY(w.EndObject().Finish()));
  frame.pop_back();  // the closing "}"
  frame += ",\"request\":";
  frame += embedded;
  frame += '}';
  if (frame.size() > kStreamingFrameLimit) {
    return base::Fail(base::WrapWithMessage(
        ErrContentEnvelopeTooLarge(),
        fmt::format("{} ({}-byte streaming frame; maximum {})",
                    ErrContentEnvelopeTooLarge().Message(), frame.size(), kStreamingFrameLimit)));
  }
  return frame;
}

}  // namespace ombrel::gateway
