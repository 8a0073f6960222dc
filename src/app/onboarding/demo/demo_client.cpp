#include "app/onboarding/demo/demo_client.h"

#include <nlohmann/json.hpp>

#include "base/formats/json_encoder.h"
#include "base/text/trim.h"
#include "base/crypto/uuid.h"
#include "engine/speechlang/speechlang.h"

namespace ombrel::app {

using nlohmann::json;

namespace {

constexpr std::chrono::seconds kDemoRequestTimeout{20};
constexpr std::chrono::seconds kCapabilityRenewWindow{20};
constexpr size_t kGameIDMaxChars = 80;

base::Error Superseded() { return base::Error::New("onboarding demo session was superseded"); }

base::Result<std::string> EncodeBody(const json& body) { return base::EncodeJson(body); }

}  // namespace

bool validOnboardingDemoGameID(std::string_view id) {
  id = base::TrimASCIISpace(id);
  if (id.empty() || id.size() > kGameIDMaxChars || id.front() == '-') return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

DemoQualityReviewPolicy validatedDemoQualityReviewPolicy(const json& policy) {
  DemoQualityReviewPolicy p;
  if (!policy.is_object()) return p;
  bool enabled = false;
  demoFields(policy)
      .boolean("enabled", enabled)
      .boolean("required", p.Required)
      .text("capture", p.Capture)
      .integer("retention_days", p.RetentionDays)
      .integer("max_transcript_bytes", p.MaxTranscriptBytes);
  p.Advertised = p.Required && p.Capture == "all_eligible" && p.RetentionDays == 30 && p.MaxTranscriptBytes == 720;
  p.Enabled = p.Advertised && enabled;
  return p;
}

std::string appVersionHeaderValue(std::string_view version) {
  std::string_view v = base::TrimASCIISpace(version);
  return v.empty() ? "0.0.0-dev" : std::string(v);
}

onboardingDemo::onboardingDemo(onboardingDemoOptions options) : options_(std::move(options)) {
  std::string_view base = base::TrimASCIISpace(options_.baseURL);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  options_.baseURL = std::string(base);
  hasClient_ = options_.withClient;
}

onboardingDemo::~onboardingDemo() { shutdownDemoReview(); }

base::Time onboardingDemo::now() const {
  return options_.now ? options_.now() : base::Time::FromTimePoint(std::chrono::system_clock::now());
}

std::string onboardingDemo::newNonce() const {
  if (options_.randomUUID) return options_.randomUUID();
  return base::NewUUID().value_or("");
}

base::Result<base::HttpResponse> onboardingDemo::requestContext(const base::Context& ctx, const std::string& path,
                                                                const std::string& body) {
  if (!hasClient_ || !options_.http || options_.baseURL.empty()) {
    return base::Fail(base::Error::New("onboarding demo transport is unavailable"));
  }
  base::HttpRequest req;
  req.method = "POST";
  req.url = options_.baseURL + path;
  req.AddHeader("Content-Type", "application/json");
  req.AddHeader("Accept", "application/json");
  req.AddHeader("X-Ombrel-App-Version", appVersionHeaderValue(options_.appVersion));
  req.body = body;
  req.timeout = kDemoRequestTimeout;
  // Only the part the decoder reads is kept; the rest of a larger body is read and dropped.
  auto kept = std::make_shared<std::string>();
  req.on_body_chunk = [kept](const base::HttpResponse&, std::string_view chunk) {
    if (kept->size() < kDemoResponseLimit) kept->append(chunk.substr(0, kDemoResponseLimit - kept->size()));
    return base::Error();
  };
  base::HttpResponse resp = TRY(options_.http->Do(ctx, req));
  resp.body = std::move(*kept);
  return resp;
}

base::Result<onboardingDemo::sessionRequestResult> onboardingDemo::requestSession(const std::string& game) {
  auto body = EncodeBody(json{{"game_id", game}, {"diagnostic_privacy_version", 1}});
  if (!body) return base::Fail(base::Wrap(body.error(), "encode onboarding demo session"));
  auto resp = requestContext(base::Context::Background(), "/v1/onboarding/demo/session", *body);
  if (!resp || resp->status == 429 || resp->status == 503) return sessionRequestResult{.unavailable = true};
  if (resp->status != 201) return base::Fail(base::Error::New("onboarding demo session request was rejected"));
  json doc = TRY(decodeBoundedDemoResponse(resp->body, demoSessionResponseSchema()));
  bool enabled = false;
  std::string token, expires;
  int64_t granted = 0;
  demoFields f(doc);
  f.boolean("enabled", enabled).text("capability_token", token).integer("attempts_remaining", granted);
  f.text("expires_at", expires);
  const json* policy = f.member("quality_review_policy");
  if (!f.ok() || (policy && !policy->is_object())) return base::Fail(base::Error::New("onboarding demo response is invalid"));
  if (policy) {
    DemoQualityReviewPolicy typed;  // a member of the wrong type is refused like any other
    bool enabledPolicy = false;
    if (!demoFields(*policy)
             .boolean("enabled", enabledPolicy)
             .boolean("required", typed.Required)
             .text("capture", typed.Capture)
             .integer("retention_days", typed.RetentionDays)
             .integer("max_transcript_bytes", typed.MaxTranscriptBytes)
             .ok()) {
      return base::Fail(base::Error::New("onboarding demo response is invalid"));
    }
  }
  std::string trimmed(base::TrimASCIISpace(token));
  auto expiry = base::ParseRFC3339(expires);
  if (!enabled || trimmed.empty() || trimmed.size() > kDemoTokenMaxBytes || granted < 1 || granted > 3 || !expiry ||
      !(expiry->Sub(now()) > kCapabilityRenewWindow)) {
    return base::Fail(base::Error::New("onboarding demo session response is invalid"));
  }
  return sessionRequestResult{
      .session = {.capability = trimmed, .attempts = granted, .expiresAt = *expiry, .expiresAtText = expires,
                  .policy = validatedDemoQualityReviewPolicy(policy ? *policy : json())}};
}

void onboardingDemo::clearSessionLocked() {
  capability.clear();
  capabilityExpiresAt = {};
  capabilityExpiresAtText.clear();
  capabilityIssuedAttempts = 0;
  capabilityAttemptBudget = 0;
  gameID.clear();
  context.clear();
  contextSpeechLocale.clear();
  contextResponseLocale.clear();
  resolveSequence = 0;
  attempts = 0;
  qualityReviewPolicy = {};
}

void onboardingDemo::applySessionLocked(const validatedDemoSession& s, const std::string& game) {
  capability = s.capability;
  capabilityExpiresAt = s.expiresAt;
  capabilityExpiresAtText = s.expiresAtText;
  capabilityIssuedAttempts = capabilityAttemptBudget = attempts = s.attempts;
  gameID = game;
  qualityReviewPolicy = s.policy;
}

DemoSessionStatus onboardingDemo::sessionStatusLocked() const {
  return DemoSessionStatus{.Enabled = !capability.empty() && !gameID.empty(),
                           .AttemptsRemaining = std::max<int64_t>(attempts, 0),
                           .ExpiresAt = capabilityExpiresAtText,
                           .QualityReviewPolicy = qualityReviewPolicy};
}

DemoQualityReviewPolicy onboardingDemo::currentDemoQualityReviewPolicy() {
  if (!hasClient_) return {};
  std::lock_guard lk(mu);
  return qualityReviewPolicy;
}

base::Result<DemoSessionStatus> onboardingDemo::CreateDemoSession(const std::string& rawGameID) {
  if (!hasClient_) return base::Fail(base::Error::New("onboarding demo client is unavailable"));
  const std::string game(base::TrimASCIISpace(rawGameID));
  if (!validOnboardingDemoGameID(game) || game == "custom") {
    return base::Fail(base::Error::New("game is not available for the onboarding demo"));
  }
  uint64_t mine = 0;
  {
    std::lock_guard lk(mu);
    mine = ++sequence;
    ++contextGeneration;
    clearSessionLocked();
  }
  sessionRequestResult got = TRY(requestSession(game));
  if (got.unavailable) return DemoSessionStatus{.Message = std::string(kDemoUnavailableMessage)};
  std::lock_guard lk(mu);
  if (sequence != mine) return base::Fail(Superseded());
  applySessionLocked(got.session, game);
  return DemoSessionStatus{.Enabled = true, .AttemptsRemaining = got.session.attempts,
                           .ExpiresAt = got.session.expiresAtText, .QualityReviewPolicy = got.session.policy};
}

void onboardingDemo::InvalidateDemoContext() {
  if (!hasClient_) return;
  std::lock_guard lk(mu);
  ++sequence;
  ++contextGeneration;
  context.clear();
  contextSpeechLocale.clear();
  contextResponseLocale.clear();
}

base::Result<onboardingDemo::locales> onboardingDemo::onboardingDemoLocales() {
  std::optional<demoLanguageSettings> s = options_.languages ? options_.languages() : std::nullopt;
  if (!s) return base::Fail(base::Error::New("onboarding demo language settings are unavailable"));
  speechlang::Lookup speech = speechlang::Get(s->engineLanguage);
  if (!speech.ok) return base::Fail(base::Error::New("onboarding demo speech language is invalid"));
  locales out{.speech = speech.language.Locale, .response = speech.language.Locale};
  if (!base::TrimASCIISpace(s->responseLanguage).empty()) {
    speechlang::Lookup response = speechlang::Get(s->responseLanguage);
    if (!response.ok) return base::Fail(base::Error::New("onboarding demo response language is invalid"));
    out.response = response.language.Locale;
  }
  return out;
}

base::Result<bool> onboardingDemo::ensureFreshDemoSession(const std::string& game, uint64_t seq) {
  int64_t remembered = 0;
  {
    std::lock_guard lk(mu);
    if (seq != sequence) return base::Fail(Superseded());
    if (capability.empty() || gameID != game) return base::Fail(base::Error::New("onboarding demo session is unavailable"));
    if (attempts <= 0 || capabilityExpiresAt.Sub(now()) > kCapabilityRenewWindow) return true;
    ++contextGeneration;
    resolveSequence = 0;
    context.clear();
    contextSpeechLocale.clear();
    contextResponseLocale.clear();
    remembered = attempts;
  }
  auto got = requestSession(game);
  std::lock_guard lk(mu);
  if (seq != sequence) return base::Fail(Superseded());
  if (!got || got->unavailable) {
    clearSessionLocked();
    if (!got) return base::Fail(got.error());
    return false;
  }
  capability = got->session.capability;
  capabilityExpiresAt = got->session.expiresAt;
  capabilityExpiresAtText = got->session.expiresAtText;
  qualityReviewPolicy = got->session.policy;
  capabilityIssuedAttempts = got->session.attempts;
  capabilityAttemptBudget = attempts = std::min(got->session.attempts, remembered);
  return true;
}

base::Error onboardingDemo::ReportDemoPlayback(const std::string& rawToken, const std::string& rawOutcome) {
  if (!hasClient_) return base::Error::New("onboarding demo client is unavailable");
  const std::string token(base::TrimASCIISpace(rawToken));
  const std::string outcome(base::TrimASCIISpace(rawOutcome));
  if (token.empty() || token.size() > kDemoTokenMaxBytes || (outcome != "completed" && outcome != "failed")) {
    return base::Error::New("onboarding demo playback report is invalid");
  }
  std::string storedToken, storedCapability;
  {
    std::lock_guard lk(mu);
    storedToken = playbackToken;
    storedCapability = playbackCapability;
  }
  if (storedCapability.empty() || storedCapability.size() > kDemoTokenMaxBytes || storedToken != token) {
    return base::Error::New("onboarding demo playback authority is unavailable");
  }
  auto body = EncodeBody(json{{"capability_token", storedCapability}, {"playback_token", token}, {"outcome", outcome}});
  if (!body) return base::Wrap(body.error(), "encode onboarding demo playback report");
  auto resp = requestContext(base::Context::Background(), "/v1/onboarding/demo/playback", *body);
  if (!resp) return base::Wrap(resp.error(), "report onboarding demo playback");
  if (resp->status != 204) return base::Error::New("onboarding demo playback report was rejected");
  std::lock_guard lk(mu);
  if (playbackToken == token && playbackCapability == storedCapability) {
    playbackToken.clear();
    playbackCapability.clear();
  }
  return {};
}

}  // namespace ombrel::app
