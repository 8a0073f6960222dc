#include "app/onboarding/demo/demo_result.h"

#include <array>
#include <nlohmann/json.hpp>

#include "app/onboarding/demo/demo_decode.h"
#include "base/time/time.h"
#include "base/text/trim.h"
#include "base/http/url.h"
#include "base/crypto/uuid.h"

namespace ombrel::app {

using nlohmann::json;

namespace {

base::Error Invalid() { return base::Error::New("onboarding demo response is invalid"); }
base::Error Rule(const char* text) { return base::Error::New(text); }

bool ReadStep(const json& j, DemoPreviewStep& s) {
  if (!j.is_object()) return j.is_null();
  demoFields f(j);
  f.text("type", s.Type).text("action_id", s.ActionID).text("display_name", s.DisplayName);
  f.number("confidence", s.Confidence).integer("duration_ms", s.DurationMS).number("value", s.Value);
  f.text("smoothing", s.Smoothing).text("text", s.Text).text("tts", s.TTS);
  return f.ok();
}

bool ReadLookup(const json& j, DemoLookupAnswer& l) {
  demoFields f(j);
  f.text("answer", l.Answer).number("confidence", l.Confidence);
  f.text("retrieved_at", l.RetrievedAt).text("source_time", l.SourceTime).text("expires_at", l.ExpiresAt);
  f.text("cache", l.Cache);
  if (!f.ok()) return false;
  if (const json* sources = f.member("sources")) {
    if (!sources->is_array()) return false;
    for (const json& s : *sources) {
      DemoLookupSource src;
      if (!s.is_null()) {
        if (!s.is_object()) return false;
        demoFields sf(s);
        sf.text("title", src.Title).text("url", src.URL).text("domain", src.Domain);
        if (!sf.ok()) return false;
      }
      l.Sources.push_back(std::move(src));
    }
  }
  return true;
}

bool ReadResult(const json& j, DemoSemanticResult& r) {
  if (!j.is_object()) return false;
  demoFields f(j);
  f.text("type", r.Type).text("text", r.Text).text("sequence_name", r.SequenceName);
  f.boolean("save_sequence", r.SaveSequence);
  if (!f.ok()) return false;
  if (const json* steps = f.member("steps")) {
    if (!steps->is_array()) return false;
    for (const json& s : *steps) {
      DemoPreviewStep step;
      if (!ReadStep(s, step)) return false;
      r.Steps.push_back(std::move(step));
    }
  }
  if (const json* lookup = f.member("lookup")) {
    if (!lookup->is_object()) return false;
    DemoLookupAnswer answer;
    if (!ReadLookup(*lookup, answer)) return false;
    r.Lookup = std::move(answer);
  }
  return true;
}

bool IsRFC3339(std::string_view s) { return bool(base::ParseRFC3339(s)); }

bool OneOf(std::string_view v, std::initializer_list<std::string_view> set) {
  for (std::string_view s : set) {
    if (v == s) return true;
  }
  return false;
}

bool SourceURLValid(std::string_view text) {
  auto u = base::ParseURL(text);
  return u && (u->scheme == "http" || u->scheme == "https") && !u->host.empty();
}

base::Error CheckSteps(std::vector<DemoPreviewStep>& steps) {
  for (DemoPreviewStep& s : steps) {
    s.Type = base::TrimmedASCII(s.Type);
    s.ActionID = base::TrimmedASCII(s.ActionID);
    s.DisplayName = base::TrimmedASCII(s.DisplayName);
    s.Smoothing = base::TrimmedASCII(s.Smoothing);
    if (s.Confidence && !(*s.Confidence >= 0 && *s.Confidence <= 1)) return Rule("onboarding demo step confidence is invalid");
    if (s.DurationMS && *s.DurationMS < 0) return Rule("onboarding demo step duration is invalid");
    if (!OneOf(s.Smoothing, {"", "none", "linear", "ease_in", "ease_out", "ease_in_out"})) {
      return Rule("onboarding demo step smoothing is invalid");
    }
    if (!OneOf(s.Type, {"tts", "wait", "confirmation", "command"})) return Rule("onboarding demo step type is invalid");
    if (s.Type == "command" && (s.ActionID.empty() || s.DisplayName.empty())) {
      return Rule("onboarding demo command preview is invalid");
    }
  }
  return {};
}

base::Error CheckLookup(const DemoLookupAnswer& l) {
  if (!OneOf(l.Cache, {"exact", "canonical", "miss"}) || base::TrimUnicodeSpace(l.Answer).empty() ||
      !(l.Confidence >= 0 && l.Confidence <= 1) || l.Sources.empty() || l.Sources.size() > 3) {
    return Rule("onboarding demo lookup response is invalid");
  }
  auto retrieved = base::ParseRFC3339(l.RetrievedAt);
  auto expires = base::ParseRFC3339(l.ExpiresAt);
  if (!retrieved || !expires || !(*expires > *retrieved)) return Rule("onboarding demo lookup freshness is invalid");
  if (!l.SourceTime.empty() && !IsRFC3339(l.SourceTime)) return Rule("onboarding demo lookup source date is invalid");
  for (const DemoLookupSource& s : l.Sources) {
    if (!SourceURLValid(s.URL) || base::TrimUnicodeSpace(s.Title).empty() || base::TrimUnicodeSpace(s.Domain).empty()) {
      return Rule("onboarding demo lookup source is invalid");
    }
  }
  return {};
}

base::Error CheckOutcome(const std::string& outcome, const DemoSemanticResult& r) {
  const bool steps = !r.Steps.empty(), lookup = r.Lookup.has_value();
  if (outcome == "matched") {
    if (!OneOf(r.Type, {"single_action", "multi_action", "dynamic_action", "composite_action"})) {
      return Rule("onboarding demo matched result type is invalid");
    }
    if (!steps || lookup) return Rule("onboarding demo matched result is invalid");
  } else if (outcome == "lookup") {
    if (r.Type != "lookup" || steps || !lookup) return Rule("onboarding demo lookup result is invalid");
  } else if (outcome == "communication") {
    if (r.Type != "communication" || steps || lookup) return Rule("onboarding demo communication result is invalid");
  } else if (outcome == "noop") {
    if (r.Type != "noop" || steps || lookup) return Rule("onboarding demo noop result is invalid");
  } else {
    return Rule("onboarding demo outcome is invalid");
  }
  return {};
}

}  // namespace

base::Result<onboardingDemoResolveResponse> readDemoResolveResponse(const json& body, std::string_view raw) {
  if (!body.is_object()) return base::Fail(Invalid());
  onboardingDemoResolveResponse r;
  demoFields f(body);
  f.text("outcome", r.outcome).text("request_id", r.requestID).text("playback_token", r.playbackToken);
  f.text("context", r.context).integer("attempts_remaining", r.attemptsRemaining);
  f.text("diagnostic_data_reference", r.diagnosticDataReference);
  f.text("diagnostic_data_expires_at", r.diagnosticDataExpiresAt);
  f.text("diagnostic_review_phrase", r.diagnosticReviewPhrase).text("error", r.error);
  if (!f.ok()) return base::Fail(Invalid());
  if (f.has("diagnostic_review_result")) {
    r.diagnosticReviewResult = demoRawMember(raw, "diagnostic_review_result");
    if (!r.diagnosticReviewResult) return base::Fail(Invalid());
  }
  if (const json* result = f.member("result")) {
    if (!ReadResult(*result, r.result)) return base::Fail(Invalid());
  }
  return r;
}

base::Result<DemoResolveResult> validatedDemoResolveResult(const onboardingDemoResolveResponse& r) {
  const int64_t attempts = r.attemptsRemaining.value_or(0);
  if (r.outcome == "exhausted" && attempts == 0) return DemoResolveResult{.Outcome = "exhausted"};
  const std::string requestID = base::TrimmedASCII(r.requestID);
  if (!base::IsValidUUID(requestID)) return base::Fail(Rule("onboarding demo request ID is invalid"));
  const std::string playback = base::TrimmedASCII(r.playbackToken);
  if ((playback.empty() && r.outcome != "noop") || playback.size() > kDemoTokenMaxBytes || attempts < 0 ||
      attempts > 3 || r.context.size() > kDemoTokenMaxBytes) {
    return base::Fail(Rule("onboarding demo resolve response is invalid"));
  }
  DemoSemanticResult result = r.result;
  TRY(CheckSteps(result.Steps));
  if (result.Lookup) TRY(CheckLookup(*result.Lookup));
  result.Type = base::TrimmedASCII(result.Type);
  if (result.Type.empty() || (r.outcome != "noop" && base::TrimUnicodeSpace(result.Text).empty()) ||
      result.Text.size() > 16384) {
    return base::Fail(Rule("onboarding demo semantic result is invalid"));
  }
  TRY(CheckOutcome(r.outcome, result));
  return DemoResolveResult{.Outcome = r.outcome, .RequestID = requestID, .PlaybackToken = playback,
                           .Result = std::move(result), .AttemptsRemaining = attempts};
}

}  // namespace ombrel::app
