#include "engine/gateway/gateway_error.h"

#include <charconv>

#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/text/trim.h"
#include "engine/gateway/records/records_json.h"
#include "engine/json/json_record_read.h"

namespace ombrel::gateway {

base::Error GatewayError::ToError() const {
  return base::Error(std::make_shared<GatewayError>(*this));
}

std::string_view StatusText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    default: return "";
  }
}

int parseRetryAfterSeconds(std::string_view text) {
  std::string_view t = base::TrimASCIISpace(text);
  long long v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || v < 1) return 1;
  return v > 30 ? 30 : static_cast<int>(v);
}

namespace {

struct RestErrorBody {
  std::string error, message, current_version, minimum_allowed_version, latest_version,
      upgrade_url, command_id;
  bool hard_block = false;
  std::optional<ResolvePolicySnapshot> policy_snapshot;
};

// Reads as much as decodes; says whether the whole body decoded.
bool DecodeRestErrorBody(const std::string& body, RestErrorBody& b) {
  nlohmann::json j = base::ParseJson(body);
  if (j.is_discarded() || !(j.is_object() || j.is_null())) return false;
  bool ok = true;
  auto field = [&](std::string_view key, auto& out) {
    if (ok && engine::ReadJsonTableField(j, key, out, base::kJsonPlain, engine::kJsonMessageReader)) ok = false;
  };
  field("error", b.error);
  field("message", b.message);
  field("current_version", b.current_version);
  field("minimum_allowed_version", b.minimum_allowed_version);
  field("latest_version", b.latest_version);
  field("upgrade_url", b.upgrade_url);
  field("hard_block", b.hard_block);
  field("command_id", b.command_id);
  field("policy_snapshot", b.policy_snapshot);
  return ok;
}

}  // namespace

GatewayError mapGatewayError(const base::HttpResponse& reply) {
  GatewayError e;
  e.StatusCode = reply.status;
  e.MessageText = std::string(StatusText(reply.status));
  RestErrorBody b;
  if (DecodeRestErrorBody(reply.body, b) && !b.message.empty()) e.MessageText = b.message;
  e.Code = std::string(base::TrimASCIISpace(b.error));
  e.CurrentVersion = std::string(base::TrimASCIISpace(b.current_version));
  e.MinimumAllowedVersion = std::string(base::TrimASCIISpace(b.minimum_allowed_version));
  e.LatestVersion = std::string(base::TrimASCIISpace(b.latest_version));
  e.UpgradeURL = std::string(base::TrimASCIISpace(b.upgrade_url));
  e.HardBlock = b.hard_block;
  e.PolicySnapshot = std::move(b.policy_snapshot);
  e.RetryAfterSeconds = parseRetryAfterSeconds(reply.Header("Retry-After"));
  e.CommandID = std::string(base::TrimASCIISpace(b.command_id));
  return e;
}

void WriteJson(base::JsonWriter& w, const GatewayError& v) {
  using base::kOmitEmpty;
  w.BeginObject()
      .IntField("status_code", v.StatusCode)
      .StringField("message", v.MessageText)
      .StringField("code", v.Code, kOmitEmpty)
      .StringField("current_version", v.CurrentVersion, kOmitEmpty)
      .StringField("minimum_allowed_version", v.MinimumAllowedVersion, kOmitEmpty)
      .StringField("latest_version", v.LatestVersion, kOmitEmpty)
      .StringField("upgrade_url", v.UpgradeURL, kOmitEmpty)
      .BoolField("hard_block", v.HardBlock, kOmitEmpty);
  if (v.PolicySnapshot) {
    w.Key("policy_snapshot");
    WriteJson(w, *v.PolicySnapshot);
  }
  w.IntField("retry_after_seconds", v.RetryAfterSeconds, kOmitEmpty)
      .StringField("command_id", v.CommandID, kOmitEmpty)
      .EndObject();
}

base::Error ReadJson(const nlohmann::json& j, GatewayError& v) {
  const engine::JsonTableReader& r = engine::kJsonMessageReader;
  auto field = [&](std::string_view key, auto& out) {
    return engine::ReadJsonTableField(j, key, out, base::kJsonPlain, r);
  };
  TRY(engine::RequireJsonObject(j, r));
  TRY(field("status_code", v.StatusCode));
  TRY(field("message", v.MessageText));
  TRY(field("code", v.Code));
  TRY(field("current_version", v.CurrentVersion));
  TRY(field("minimum_allowed_version", v.MinimumAllowedVersion));
  TRY(field("latest_version", v.LatestVersion));
  TRY(field("upgrade_url", v.UpgradeURL));
  TRY(field("hard_block", v.HardBlock));
  TRY(field("policy_snapshot", v.PolicySnapshot));
  TRY(field("retry_after_seconds", v.RetryAfterSeconds));
  return field("command_id", v.CommandID);
}

}  // namespace ombrel::gateway
