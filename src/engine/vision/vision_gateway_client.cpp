#include "engine/vision/vision_gateway_client.h"

#include <nlohmann/json.hpp>

#include "base/text/ascii.h"
#include "base/formats/bounded_json.h"
#include "base/text/encoding.h"
#include "base/text/quote.h"
#include "base/formats/json_encoder.h"
#include "base/text/trim.h"
#include "base/http/url.h"
#include "base/crypto/uuid.h"
#include "engine/gateway/records/envelope.h"
#include "engine/gateway/gateway_error.h"
#include "engine/vision/service_fault.h"

namespace ombrel::vision {
namespace {

constexpr auto kExchangeLimit = std::chrono::seconds(15);
constexpr int kMaxRedirects = 5;

std::string providerValueOrUnknown(const std::function<std::string()>& p) {
  if (!p) return "unknown";
  std::string v = base::TrimmedUnicode(p());
  return v.empty() ? "unknown" : v;
}

std::string firstNonEmptyVision(std::initializer_list<std::string_view> values) {
  for (std::string_view v : values) {
    std::string t = base::TrimmedUnicode(v);
    if (!t.empty() && t != "unknown") return t;
  }
  return "";
}

base::Result<std::string> decodeBase64URL(std::string_view text) {
  std::string t = base::TrimmedUnicode(text);
  while (!t.empty() && t.back() == '=') t.pop_back();
  if (t.empty()) return base::Failf("empty base64");
  if (auto raw = base::Base64RawUrlDecode(t)) return raw;
  while (t.size() % 4 != 0) t += '=';
  return base::Base64UrlDecode(t);
}

// The scheme, host and port of a URL, for telling the gateway's own origin from others.
std::string Origin(const std::string& url) {
  auto u = base::ParseURL(url);
  if (!u) return "";
  return base::ToLowerASCII(u->scheme) + "://" + base::ToLowerASCII(u->host) + ":" + u->port;
}

// A 2xx body is JSON only when the gateway says so: a proxy's text or HTML page is no answer.
base::Error CheckJSONReply(const base::HttpResponse& r) {
  if (r.body.empty()) return {};
  const std::string header = r.Header("Content-Type");
  const std::string_view type = std::string_view(header).substr(0, header.find(';'));
  const std::string media = base::ToLowerASCII(std::string(base::TrimASCIISpace(type)));
  if (media == "application/json" || (media.size() > 5 && media.ends_with("+json"))) return {};
  return base::Error::Format("unexpected content type {}", base::Quote(header));
}

base::Error StatusError(const base::HttpResponse& r, bool trim_message) {
  gateway::GatewayError e;
  e.StatusCode = r.status;
  auto body = base::ParseJson(r.body);
  std::string message;
  if (!body.is_discarded() && body.is_object()) {
    if (auto it = body.find("message"); it != body.end() && it->is_string()) message = it->get<std::string>();
    if (auto it = body.find("error"); it != body.end() && it->is_string()) e.Code = base::TrimmedUnicode(it->get<std::string>());
  }
  if (base::TrimmedUnicode(message).empty()) {
    e.MessageText = std::string(gateway::StatusText(r.status));
  } else {
    e.MessageText = trim_message ? base::TrimmedUnicode(message) : message;
  }
  return e.ToError();
}

bool Is401(const base::Error& err) {
  auto* g = base::As<gateway::GatewayError>(err);
  return g && g->StatusCode == 401;
}

std::string Str(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : "";
}
double Num(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_number() ? it->get<double>() : 0;
}
bool Bool(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::string jwtSubject(const std::string& token) {
  auto dot = token.find('.');
  if (dot == std::string::npos) return "";
  auto end = token.find('.', dot + 1);
  std::string part = base::TrimmedUnicode(token.substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1));
  if (part.empty()) return "";
  auto payload = decodeBase64URL(part);
  if (!payload) return "";
  auto j = base::ParseJson(*payload);
  if (j.is_discarded() || !j.is_object()) return "";
  return base::TrimmedUnicode(Str(j, "sub"));
}

struct VisionGatewayHTTPClient::Reply {
  nlohmann::json body;  // an object; empty for an empty 2xx body
};

VisionGatewayHTTPClient::VisionGatewayHTTPClient(std::string base_url, std::shared_ptr<gateway::TokenProvider> tokens,
                                                 Provider profile_id, Provider game_id,
                                                 std::shared_ptr<base::HttpDoer> http)
    : tokens_(std::move(tokens)), profileID_(std::move(profile_id)), gameID_(std::move(game_id)),
      http_(std::move(http)) {
  baseURL_ = base::TrimmedUnicode(base_url);
  while (!baseURL_.empty() && baseURL_.back() == '/') baseURL_.pop_back();
}

void VisionGatewayHTTPClient::SetAppVersion(std::string version) { appVersion_ = base::TrimmedUnicode(version); }
void VisionGatewayHTTPClient::SetRuntimeContextProvider(std::function<VisionRuntimeContext()> p) {
  runtime_ = std::move(p);
}

VisionRuntimeContext VisionGatewayHTTPClient::runtimeContext() {
  if (!runtime_) return {};
  VisionRuntimeContext rc = runtime_();
  for (std::string* f : {&rc.GameID, &rc.GameName, &rc.ProfileID, &rc.ProfileName, &rc.PersonalityID,
                         &rc.PersonalityPrompt, &rc.SpeechLocale, &rc.ResponseLocale}) {
    *f = base::TrimmedUnicode(*f);
  }
  return rc;
}

base::Result<std::string> VisionGatewayHTTPClient::userID(const std::string& token) {
  std::function<std::string()> provider;
  if (auto* ids = dynamic_cast<UserIDSource*>(tokens_.get())) provider = [ids] { return ids->GetUserID(); };
  std::string id = providerValueOrUnknown(provider);
  // The token's own claim is read unverified: it names the user to the gateway (which checks the
  // token itself) and is never taken as proof of who is signed in.
  if (id == "unknown") id = jwtSubject(token);
  if (id.empty()) return base::Fail(base::Mark(base::Error::New("vision gateway: user id unavailable"), ErrSignedOut()));
  return id;
}

base::Result<base::HttpResponse> VisionGatewayHTTPClient::exchange(const base::Context& ctx, const std::string& token,
                                                                   const std::string& path, std::string body) {
  if (!base::ParseURL(baseURL_ + path)) return base::Failf("create request: invalid URL {:?}", baseURL_ + path);
  const std::string origin = Origin(baseURL_);
  std::string url = baseURL_ + path;
  auto deadline = base::WithTimeout(ctx, kExchangeLimit);
  for (int hop = 0;; ++hop) {
    base::HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.body = body;
    req.SetHeader("Content-Type", "application/json");
    base::SetOmbrelUserAgent(req);
    if (!appVersion_.empty()) req.SetHeader(std::string(base::kAppVersionHeader), appVersion_);
    // The token goes to the gateway's own origin only.
    if (!token.empty() && Origin(url) == origin) req.bearer_token = token;
    req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kExchangeLimit);
    // No answer of the gateway is longer than its largest envelope; a longer one is not read.
    req.max_body_bytes = gateway::kMaxReplyBodyBytes;
    auto resp = http_->Do(deadline.ctx, req);
    if (!resp && base::Is(resp.error(), base::BodyTooLarge())) {
      return base::Fail(base::Mark(base::Wrap(resp.error(), "read response"), ErrUnreadableAnswer()));
    }
    if (!resp) return base::Fail(base::Wrap(resp.error(), "http request"));
    const bool redirect = resp->status == 307 || resp->status == 308;
    if (!redirect || hop == kMaxRedirects || resp->Header("Location").empty()) return resp;
    auto next = base::ResolveReference(url, resp->Header("Location"));
    if (!next) return base::Fail(base::Wrap(next.error(), "follow redirect"));
    url = std::move(*next);
  }
}

base::Result<VisionGatewayHTTPClient::Reply> VisionGatewayHTTPClient::sendVision(const base::Context& ctx,
                                                                                const std::string& token,
                                                                                const engine::VisionRequest& in) {
  const std::string user = TRY(userID(token));
  const std::string profile_fallback = providerValueOrUnknown(profileID_);
  const std::string game_fallback = providerValueOrUnknown(gameID_);
  const VisionRuntimeContext rc = runtimeContext();
  engine::VisionRequest r = in;
  r.ImagePresentation = base::TrimmedUnicode(r.ImagePresentation);
  r.CurrentOCRText = base::TrimmedUnicode(r.CurrentOCRText);
  r.PreviousOCRText = base::TrimmedUnicode(r.PreviousOCRText);
  if (r.LookupCapability == 1) {
    r.RequestID = base::TrimmedUnicode(r.RequestID);
    r.SpeechLocale = base::TrimmedUnicode(r.SpeechLocale);
    if (r.SpeechLocale.empty()) r.SpeechLocale = firstNonEmptyVision({rc.SpeechLocale, "en-US"});
    r.ResponseLocale = base::TrimmedUnicode(r.ResponseLocale);
    if (r.ResponseLocale.empty()) r.ResponseLocale = firstNonEmptyVision({rc.ResponseLocale, r.SpeechLocale});
  } else {
    r.RequestID.clear();
    r.SpeechLocale.clear();
    r.ResponseLocale.clear();
  }
  auto& c = r.Context;
  c.GameID = base::TrimmedUnicode(c.GameID);
  if (c.GameID.empty()) c.GameID = !rc.GameID.empty() ? rc.GameID : game_fallback;
  c.GameName = base::TrimmedUnicode(c.GameName);
  c.ProfileID = base::TrimmedUnicode(c.ProfileID);
  if (c.ProfileID.empty()) c.ProfileID = !rc.ProfileID.empty() ? rc.ProfileID : profile_fallback;
  c.ProfileName = base::TrimmedUnicode(c.ProfileName);
  c.UserID = user;
  c.WatcherID = base::TrimmedUnicode(c.WatcherID);
  c.WatcherType = base::TrimmedUnicode(c.WatcherType);
  c.PersonalityID = base::TrimmedUnicode(c.PersonalityID);
  c.PersonalityPrompt = base::TrimmedUnicode(c.PersonalityPrompt);
  if (c.ProfileID == rc.ProfileID) {
    if (c.GameName.empty()) c.GameName = rc.GameName;
    if (c.ProfileName.empty()) c.ProfileName = rc.ProfileName;
    if (c.PersonalityID.empty()) c.PersonalityID = rc.PersonalityID;
    if (c.PersonalityPrompt.empty()) c.PersonalityPrompt = rc.PersonalityPrompt;
  }
  base::JsonWriter w;
  engine::WriteJson(w, r);
  auto body = w.Finish();
  if (!body) return base::Fail(base::Wrap(body.error(), "marshal request"));
  auto resp = TRY(exchange(ctx, token, "/vision", std::move(*body)));
  if (resp.status < 200 || resp.status > 299) return base::Fail(StatusError(resp, false));
  if (base::Error err = CheckJSONReply(resp)) return base::Fail(base::Mark(base::Wrap(err, "parse response"), ErrUnreadableAnswer()));
  Reply reply;
  if (resp.body.empty()) {
    reply.body = nlohmann::json::object();
    return reply;
  }
  reply.body = base::ParseJson(resp.body);
  if (reply.body.is_discarded() || !reply.body.is_object()) {
    return base::Fail(base::Mark(base::Error::New("parse response: invalid JSON"), ErrUnreadableAnswer()));
  }
  return reply;
}

base::Result<VisionGatewayHTTPClient::Reply> VisionGatewayHTTPClient::doVision(const base::Context& ctx,
                                                                              const engine::VisionRequest& req) {
  // Whatever fails here is the gateway's or the account's doing, never the caller's.
  if (!tokens_) {
    return AsServiceFault<Reply>(
        base::Fail(base::Mark(base::Error::New("vision gateway: token provider not configured"), ErrSignedOut())));
  }
  auto first = sendVision(ctx, tokens_->AccessToken(), req);
  if (first || !Is401(first.error())) return AsServiceFault(std::move(first));
  auto fresh = tokens_->RefreshToken();
  if (!fresh) return AsServiceFault(std::move(first));
  return AsServiceFault(sendVision(ctx, *fresh, req));
}

base::Result<engine::VisionResponse> VisionGatewayHTTPClient::AnalyzeVision(const base::Context& ctx,
                                                                            const engine::VisionRequest& req) {
  auto reply = TRY(doVision(ctx, req));
  const auto& b = reply.body;
  engine::VisionResponse out;
  out.Type = Str(b, "type");
  out.Content = Str(b, "content");
  out.Confidence = Num(b, "confidence");
  out.State = Str(b, "state");
  out.Renotify = Bool(b, "renotify");
  if (auto it = b.find("active"); it != b.end() && it->is_boolean()) {
    out.Active = it->get<bool>();
  } else {
    out.Active = !base::TrimmedUnicode(out.Content).empty();
  }
  return out;
}

base::Result<engine::FocusAnalysisResult> VisionGatewayHTTPClient::AnalyzeFocusCapture(const base::Context& ctx,
                                                                                       engine::VisionRequest req) {
  req.Mode = "analysis";
  req.LookupCapability = 1;
  req.PreviousImage.clear();
  req.PreviousOCRText.clear();
  req.Compare = false;
  if (base::TrimmedUnicode(req.RequestID).empty()) req.RequestID = base::NewUUID().value_or("");
  if (base::TrimmedUnicode(req.Context.WatcherType).empty()) req.Context.WatcherType = "sniper";
  auto reply = TRY(doVision(ctx, req));
  const auto& b = reply.body;
  const std::string type = Str(b, "type");
  if (type != "analysis") {
    return base::Fail(AsServiceFault(base::Mark(base::Error::Format("unexpected vision response type: {}", type), ErrUnreadableAnswer())));
  }
  engine::FocusAnalysisResult out;
  out.Content = Str(b, "content");
  out.Confidence = Num(b, "confidence");
  if (auto it = b.find("lookup"); it != b.end() && it->is_object()) {
    engine::VisionLookupMetadata m;
    m.Status = Str(*it, "status");
    m.Answer = Str(*it, "answer");
    m.Confidence = Num(*it, "confidence");
    m.RetrievedAt = Str(*it, "retrieved_at");
    m.SourceTime = Str(*it, "source_time");
    m.ExpiresAt = Str(*it, "expires_at");
    m.Cache = Str(*it, "cache");
    if (auto s = it->find("sources"); s != it->end() && s->is_array()) {
      for (const auto& src : *s) {
        if (src.is_object()) m.Sources.push_back({Str(src, "title"), Str(src, "url"), Str(src, "domain")});
      }
    }
    out.Lookup = std::move(m);
  }
  return out;
}

base::Result<engine::FocusAnalysisResult> VisionGatewayHTTPClient::AnalyzeRegion(const base::Context& ctx,
                                                                                 const std::string& prompt,
                                                                                 const std::string& image) {
  engine::VisionRequest req;
  req.Image = image;
  req.Prompt = base::TrimmedUnicode(prompt);
  req.RequestID = base::NewUUID().value_or("");
  req.Context.WatcherType = "sniper";
  return AnalyzeFocusCapture(ctx, std::move(req));
}

base::Result<WatcherPlanResponse> VisionGatewayHTTPClient::PlanWatcher(const base::Context& ctx, WatcherPlanRequest req) {
  if (!tokens_) return base::Failf("vision gateway: token provider not configured");
  auto send = [&](const std::string& token) -> base::Result<WatcherPlanResponse> {
    WatcherPlanRequest r = req;
    r.Context.UserID = TRY(userID(token));
    if (r.Version == 0) r.Version = 1;
    r.Description = base::TrimmedUnicode(r.Description);
    const VisionRuntimeContext rc = runtimeContext();
    if (base::TrimmedUnicode(r.Context.ProfileID).empty()) {
      r.Context.ProfileID = firstNonEmptyVision({rc.ProfileID, providerValueOrUnknown(profileID_)});
    }
    if (base::TrimmedUnicode(r.Context.GameID).empty()) r.Context.GameID = firstNonEmptyVision({rc.GameID, providerValueOrUnknown(gameID_)});
    if (r.Context.ProfileID == rc.ProfileID) {
      r.Context.ProfileName = firstNonEmptyVision({r.Context.ProfileName, rc.ProfileName});
      r.Context.GameName = firstNonEmptyVision({r.Context.GameName, rc.GameName});
    }
    r.Context.WindowProcessName = base::TrimmedUnicode(r.Context.WindowProcessName);
    base::JsonWriter w;
    w.BeginObject().IntField("version", r.Version).StringField("description", r.Description);
    w.StringField("image", r.Image, base::kOmitEmpty);
    w.Key("context").BeginObject().StringField("userId", r.Context.UserID).StringField("profileId", r.Context.ProfileID);
    w.StringField("profileName", r.Context.ProfileName, base::kOmitEmpty).StringField("gameId", r.Context.GameID);
    w.StringField("gameName", r.Context.GameName, base::kOmitEmpty);
    w.StringField("windowProcessName", r.Context.WindowProcessName, base::kOmitEmpty);
    w.EndObject().EndObject();
    auto body = w.Finish();
    if (!body) return base::Fail(base::Wrap(body.error(), "marshal watcher plan request"));
    auto resp = TRY(exchange(ctx, token, "/vision/watcher-plan", std::move(*body)));
    if (resp.status < 200 || resp.status > 299) return base::Fail(StatusError(resp, true));
    if (base::Error err = CheckJSONReply(resp)) return base::Fail(base::Wrap(err, "parse watcher plan response"));
    auto j = base::ParseJson(resp.body);
    if (j.is_discarded() || !j.is_object()) return base::Failf("parse watcher plan response: invalid JSON");
    WatcherPlanResponse out;
    out.RequestID = Str(j, "request_id");
    out.Status = Str(j, "status");
    if (auto d = j.find("draft"); d != j.end() && d->is_object()) {
      out.Draft.Name = Str(*d, "name");
      if (auto rs = d->find("result"); rs != d->end() && rs->is_object()) {
        out.Draft.Result = {Str(*rs, "kind"), Str(*rs, "speechMode"), Str(*rs, "fixedText"), Str(*rs, "systemCommand"),
                            Bool(*rs, "visualNotification")};
      }
      if (auto dt = d->find("detector"); dt != d->end() && dt->is_object()) {
        out.Draft.Detector = {Str(*dt, "kind"), Str(*dt, "intent"), Num(*dt, "changeThresholdPercent"),
                              Bool(*dt, "allowUsefulFollowUps"), Bool(*dt, "requiresComparison")};
      }
      out.Draft.Frequency = static_cast<int64_t>(Num(*d, "frequency"));
      out.Draft.AFKTimeoutMinutes = static_cast<int64_t>(Num(*d, "afkTimeoutMinutes"));
      if (auto rg = d->find("region"); rg != d->end() && rg->is_object()) {
        // Fractions of the window: kept as they are, never rounded to whole pixels.
        out.Draft.Region = engine::NormalizedRect{Num(*rg, "x"), Num(*rg, "y"), Num(*rg, "width"), Num(*rg, "height")};
      }
      out.Draft.RegionConfidence = Num(*d, "regionConfidence");
    }
    if (out.Status != "draft") return base::Failf("unexpected watcher plan status: {}", out.Status);
    return out;
  };
  auto first = send(tokens_->AccessToken());
  if (first || !Is401(first.error())) return first;
  auto fresh = tokens_->RefreshToken();
  if (!fresh) return first;
  return send(*fresh);
}

}  // namespace ombrel::vision
