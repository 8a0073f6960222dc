// One transcript of the demo sent within the current session, with the client's own count of
// attempts: it never spends more than the server granted, even when answers are lost, late or
// superseded, and gets an attempt back when the server's count shows it was not used.
#include "app/onboarding/demo/demo_client.h"

#include <nlohmann/json.hpp>
#include "app/onboarding/demo/demo_result.h"
#include "base/formats/json_encoder.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"

namespace ombrel::app {

using nlohmann::json;

namespace {

constexpr std::chrono::seconds kCapabilityRenewWindow{20};
constexpr size_t kTranscriptMaxCodePoints = 180;

base::Error ResolveSuperseded() { return base::Error::New("onboarding demo resolve was superseded"); }

bool UncountedError(int status, const std::string& error) {
  if (status == 502) return error == "resolver_invalid_response";
  if (status == 503) {
    return error == "global_limit_exceeded" || error == "resolver_unavailable" || error == "resolver_rate_limited" ||
           error == "resolver_invalid_response";
  }
  return false;
}

size_t CodePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

struct onboardingDemo::captured {
  uint64_t sequence = 0, resolveSequence = 0, contextGeneration = 0;
  std::string capability, context, game;
  DemoQualityReviewPolicy policy;
  int64_t issued = 0, budget = 0;
};

void onboardingDemo::reserveUnknownAttemptLocked() {
  if (attempts > 0) --attempts;
}

void onboardingDemo::resyncAttemptsLocked(int64_t issued, int64_t budget, int64_t serverAttempts) {
  attempts = std::max<int64_t>(budget - (issued - serverAttempts), 0);
}

bool onboardingDemo::resolveAuthorityCurrentLocked(const captured& c, const locales& l) const {
  return sequence == c.sequence && resolveSequence == c.resolveSequence && contextGeneration == c.contextGeneration &&
         capability == c.capability && gameID == c.game && contextSpeechLocale == l.speech &&
         contextResponseLocale == l.response;
}

DemoResolveResult onboardingDemo::unavailableDemoResult() const {
  DemoSessionStatus status = sessionStatusLocked();
  return DemoResolveResult{.Outcome = "unavailable", .AttemptsRemaining = status.AttemptsRemaining,
                           .Message = std::string(kDemoUnavailableMessage), .Session = status};
}

base::Result<DemoResolveResult> onboardingDemo::ResolveDemo(const std::string& rawGameID,
                                                            const std::string& rawTranscript) {
  if (!hasClient_) return base::Fail(base::Error::New("onboarding demo client is unavailable"));
  const std::string game(base::TrimASCIISpace(rawGameID));
  const std::string transcript(base::TrimUnicodeSpace(rawTranscript));
  const size_t n = CodePoints(transcript);
  if (!validOnboardingDemoGameID(game) || n < 1 || n > kTranscriptMaxCodePoints) {
    return base::Fail(base::Error::New("onboarding demo request is invalid"));
  }
  locales call = TRY(onboardingDemoLocales());
  uint64_t seq = 0;
  {
    std::lock_guard lk(mu);
    seq = sequence;
  }
  return resolveDemoForSession(game, transcript, seq, call);
}

base::Result<DemoResolveResult> onboardingDemo::resolveDemoForSession(const std::string& game,
                                                                      const std::string& transcript,
                                                                      uint64_t sessionSequence, const locales& call) {
  std::lock_guard resolving(resolveMu);
  {
    std::lock_guard lk(mu);
    if (sequence != sessionSequence) return base::Fail(ResolveSuperseded());
  }
  captured c;
  bool reviewAllowed = false;
  uint64_t reviewGeneration = 0;
  std::string body;
  for (;;) {
    if (!TRY(ensureFreshDemoSession(game, sessionSequence))) {
      std::lock_guard lk(mu);
      return unavailableDemoResult();
    }
    if (TRY(onboardingDemoLocales()) != call) return base::Fail(ResolveSuperseded());
    {
      std::lock_guard lk(mu);
      if (!context.empty() && (contextSpeechLocale != call.speech || contextResponseLocale != call.response)) {
        ++contextGeneration;
        context.clear();
      }
      contextSpeechLocale = call.speech;
      contextResponseLocale = call.response;
      if (sequence != sessionSequence || capability.empty() || gameID != game) {
        return base::Fail(base::Error::New("onboarding demo session is unavailable"));
      }
      if (attempts < 1) return DemoResolveResult{.Outcome = "exhausted", .Session = sessionStatusLocked()};
      ++resolveSequence;
      c = captured{sequence, resolveSequence, contextGeneration, capability, context, gameID,
                   qualityReviewPolicy, capabilityIssuedAttempts, capabilityAttemptBudget};
    }
    reviewAllowed = false;
    if (c.policy.Advertised && c.policy.Enabled && options_.store) {
      auto authority = options_.store->reviewAuthority();
      if (authority && !authority->objected) {
        reviewAllowed = true;
        reviewGeneration = authority->generation;
      }
    }
    auto encoded = base::EncodeJson(json{{"capability_token", c.capability},
                                         {"game_id", game},
                                         {"transcript", transcript},
                                         {"request_nonce", newNonce()},
                                         {"speech_locale", call.speech},
                                         {"response_locale", call.response},
                                         {"context", c.context.empty() ? json(nullptr) : json(c.context)}});
    if (!encoded) return base::Fail(base::Wrap(encoded.error(), "encode onboarding demo resolve"));
    body = std::move(*encoded);
    std::lock_guard lk(mu);
    if (!resolveAuthorityCurrentLocked(c, call)) return base::Fail(ResolveSuperseded());
    if (capabilityExpiresAt.Sub(now()) > kCapabilityRenewWindow) break;
  }

  auto resp = requestContext(base::Context::Background(), "/v1/onboarding/demo/resolve", body);
  if (!resp) {
    auto now = onboardingDemoLocales();
    std::lock_guard lk(mu);
    if (now && *now == call && resolveAuthorityCurrentLocked(c, call)) {
      reserveUnknownAttemptLocked();
      return unavailableDemoResult();
    }
    if (capability == c.capability) reserveUnknownAttemptLocked();
    return base::Fail(ResolveSuperseded());
  }

  const int status = resp->status;
  auto doc = decodeBoundedDemoResponse(resp->body, demoResolveResponseSchema());
  base::Result<onboardingDemoResolveResponse> parsed =
      doc ? readDemoResolveResponse(*doc, resp->body) : base::Result<onboardingDemoResolveResponse>(base::Fail(doc.error()));
  const bool decoded = parsed.has_value();
  const int64_t serverAttempts = decoded ? parsed->attemptsRemaining.value_or(0) : 0;
  const bool uncounted = decoded && serverAttempts >= 0 && serverAttempts <= c.issued && UncountedError(status, parsed->error);
  const bool demoDisabled = decoded && parsed->error == "demo_disabled";
  auto handOff = [&] {
    if (!reviewAllowed || !decoded) return;
    std::string reference(base::TrimASCIISpace(parsed->diagnosticDataReference));
    std::string phrase(base::TrimUnicodeSpace(parsed->diagnosticReviewPhrase));
    if (reference.empty() || phrase.empty() || !parsed->diagnosticReviewResult) return;
    enqueueDemoReview(std::move(reference), parsed->diagnosticDataExpiresAt, std::move(phrase),
                      *parsed->diagnosticReviewResult, reviewGeneration);
  };

  auto localesAfter = onboardingDemoLocales();
  std::unique_lock lk(mu);
  const bool current = localesAfter && *localesAfter == call && resolveAuthorityCurrentLocked(c, call);
  if (!current) {
    if (capability == c.capability) {
      std::optional<DemoResolveResult> valid;
      if (status == 200 && decoded) {
        if (auto v = validatedDemoResolveResult(*parsed); v && v->AttemptsRemaining <= c.issued) valid = std::move(*v);
      }
      if (valid) {
        resyncAttemptsLocked(c.issued, c.budget, valid->AttemptsRemaining);
      } else if ((status == 200 || status >= 500) && !(decoded && status >= 500 && demoDisabled)) {
        reserveUnknownAttemptLocked();
      }
    }
    return base::Fail(ResolveSuperseded());
  }
  if (status == 502 || status == 503 || status == 429) {
    if (uncounted) {
      resyncAttemptsLocked(c.issued, c.budget, serverAttempts);
    } else if (status != 429 && !demoDisabled) {
      reserveUnknownAttemptLocked();
    }
    DemoResolveResult result = unavailableDemoResult();
    lk.unlock();
    handOff();
    return result;
  }
  if (status == 200) {
    if (!decoded) {
      reserveUnknownAttemptLocked();
      return base::Fail(parsed.error());
    }
    auto v = validatedDemoResolveResult(*parsed);
    if (!v) {
      reserveUnknownAttemptLocked();
      return base::Fail(v.error());
    }
    if (v->AttemptsRemaining > c.issued) {
      reserveUnknownAttemptLocked();
      return base::Fail(base::Error::New("onboarding demo resolve response is invalid"));
    }
    resyncAttemptsLocked(c.issued, c.budget, v->AttemptsRemaining);
    v->AttemptsRemaining = attempts;
    context = parsed->context;
    contextSpeechLocale = call.speech;
    contextResponseLocale = call.response;
    if (!v->PlaybackToken.empty()) {
      playbackToken = v->PlaybackToken;
      playbackCapability = c.capability;
    }
    v->Session = sessionStatusLocked();
    lk.unlock();
    handOff();
    return std::move(*v);
  }
  if (status >= 500) reserveUnknownAttemptLocked();
  return base::Fail(base::Error::New("onboarding demo resolve request was rejected"));
}

}  // namespace ombrel::app
