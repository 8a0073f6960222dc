#include "engine/pipeline/resolution/gateway_resolve_checks.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/crypto/sha256.h"
#include "base/text/trim.h"
#include "engine/gateway/gateway_error.h"
#include "engine/gateway/request_context.h"
#include "engine/pipeline/core/text.h"
#include "engine/pipeline/speech/tts_variant_request_context.h"

namespace ombrel::engine {
namespace {

bool blank(std::string_view s) { return base::TrimUnicodeSpace(s).empty(); }

bool operationReplayError(const gateway::GatewayError& g) {
  return (g.StatusCode == 504 && g.Code == "operation_deadline_exceeded") ||
         (g.StatusCode == 409 &&
          (g.Code == "idempotency_conflict" || g.Code == "operation_in_progress" ||
           g.Code == "operation_replay_expired"));
}

}  // namespace

template <typename T>
base::Result<T> parseCommands(const std::string& raw) {
  // An absent list (no "commands", or null) is as empty as "[]".
  const bool absent = raw.find_first_not_of(" \t\r\n") == std::string::npos;
  nlohmann::json j = absent ? nlohmann::json::array() : base::ParseJson(raw);
  if (j.is_null()) j = nlohmann::json::array();
  if (j.is_discarded() || !j.is_array()) return base::Fail(base::Error::New("commands is not a JSON array"));
  if (j.empty()) return base::Fail(base::Error::New("empty commands array"));
  T out;
  if (base::Error err = gateway::ReadJson(j.front(), out)) return base::Fail(err);
  return out;
}

template base::Result<gateway::SingleActionCommand> parseCommands(const std::string&);
template base::Result<gateway::CompositeActionCommand> parseCommands(const std::string&);
template base::Result<gateway::MultiActionCommand> parseCommands(const std::string&);
template base::Result<gateway::DynamicActionCommand> parseCommands(const std::string&);
template base::Result<gateway::UnverifiedActionCommand> parseCommands(const std::string&);

const base::Error& ErrResponseIdentityMismatch() {
  static const base::Error err = base::Error::New("natural command response identity mismatch");
  return err;
}

std::chrono::nanoseconds firstAttemptTimeout(std::chrono::nanoseconds budget) {
  return budget - std::min(budget / 2, std::chrono::nanoseconds(std::chrono::seconds(10)));
}

base::Error validateNaturalCommandResponseIdentity(const std::string& commandID,
                                                   const gateway::ResolveRequest& req) {
  if (req.ProtocolVersion != 1) return {};
  const std::string want = base::TrimmedUnicode(req.CommandID);
  if (want.empty() || want != base::TrimmedUnicode(commandID)) return ErrResponseIdentityMismatch();
  return {};
}

base::Result<gateway::AIResponse> resolveNaturalCommandWithRetry(
    const base::Context& parent, gateway::Client& client, std::chrono::nanoseconds budget,
    const gateway::ResolveRequest& req, base::Clock& clock) {
  base::CancelableContext deadline = base::WithTimeout(parent, budget);
  base::ScopedCancel release(deadline.cancel);
  const base::Context op = gateway::WithResolveOperationBudget(deadline.ctx);
  bool first = true, deadlineRetried = false;
  for (;;) {
    base::Result<gateway::AIResponse> answer;
    if (first) {
      base::CancelableContext attempt = base::WithTimeout(op, firstAttemptTimeout(budget));
      answer = client.ResolveIntent(attempt.ctx, gateway::ResolveRequest(req));
      attempt.cancel();
      first = false;
    } else {
      answer = client.ResolveIntent(op, gateway::ResolveRequest(req));
    }
    if (base::Error err = op.Err()) return base::Fail(err);
    if (answer) {
      if (base::Error err = validateNaturalCommandResponseIdentity(answer->CommandID, req)) {
        return base::Fail(err);
      }
      return answer;
    }
    const base::Error& err = answer.error();
    if (parent.IsDone() || op.IsDone()) return base::Fail(err);
    if (base::Is(err, base::DeadlineExceeded()) && !deadlineRetried) {
      deadlineRetried = true;
      continue;
    }
    const auto* g = base::As<gateway::GatewayError>(err);
    if (!g) return base::Fail(err);
    if (operationReplayError(*g)) {
      if (base::Error idErr = validateNaturalCommandResponseIdentity(g->CommandID, req)) {
        return base::Fail(idErr);
      }
    }
    if (g->StatusCode != 409 || g->Code != "operation_in_progress") return base::Fail(err);
    const int wait = std::clamp(g->RetryAfterSeconds, 1, 30);
    if (base::Error waitErr = clock.Sleep(op, std::chrono::seconds(wait))) {
      return base::Fail(waitErr);
    }
    if (base::Error e = op.Err()) return base::Fail(e);
  }
}

bool policySnapshotMatchesResolveContext(const std::string& gameID,
                                         const std::string& speechLocale,
                                         const std::string& responseLocale,
                                         const std::string& inputContextID,
                                         const gateway::ResolvePolicySnapshot& s) {
  return gateway::ValidResolvePolicySnapshot(s) && base::TrimmedUnicode(s.GameID) == base::TrimmedUnicode(gameID) &&
         s.SpeechLocale == speechLocale && s.ResponseLocale == responseLocale &&
         s.InputContextID == inputContextID;
}

bool producerAllowed(const std::string& producer, const std::vector<std::string>& allowed) {
  const std::string p = base::TrimmedUnicode(producer);
  if (p.empty()) return false;
  return std::any_of(allowed.begin(), allowed.end(),
                     [&](const std::string& a) { return base::TrimmedUnicode(a) == p; });
}

bool gatewayResponseProducerAllowed(const gateway::AIResponse& r) {
  if (!r.PolicySnapshot) return false;
  if (blank(r.ProducerPolicyID)) return r.Type != "lookup";
  return producerAllowed(r.ProducerPolicyID, r.Type == "lookup"
                                                 ? r.PolicySnapshot->OutputProducerPolicyIDs
                                                 : r.PolicySnapshot->ProducerPolicyIDs);
}

bool lookupCapabilityGranted(const std::optional<gateway::ResolveLookupCapability>& c) {
  return c && c->Version == 1 && c->Revision == "lookup-v1" && c->Enabled;
}

bool lookupResponseHasNoActionArtifacts(const gateway::AIResponse& r) {
  const std::string commands = base::TrimmedUnicode(r.Commands);
  return (commands.empty() || commands == "null") && !r.Ambiguous && blank(r.Scope) &&
         r.Arguments.empty() && !r.ConfirmationRequired && blank(r.ConfirmationSummary) &&
         blank(r.RefusalReason) && !r.NewRule && !r.InverseRule && !r.TTSSeed &&
         r.TTSVariants.empty() && blank(r.ActionID) && r.Draft.empty() &&
         blank(r.EnrichmentToken) && !r.PreviousContextRelevant &&
         blank(r.PreviousContextActionID);
}

std::map<std::string, std::string> gatewayResponseTelemetryMetadata(const gateway::AIResponse* r,
                                                                    const std::string& source) {
  std::map<std::string, std::string> m{{"source", source}};
  if (!r) return m;
  m["type"] = r->Type;
  if (r->ResolveTimings) {
    const auto& t = *r->ResolveTimings;
    m["restyle_called"] = t.contains("restyle_ms") ? "true" : "false";
    for (const char* key : {"cache_lookup_ms", "local_resolve_ms", "classify_ms",
                            "resolve_fast_ms", "resolve_pro_ms", "restyle_ms", "total_ms"}) {
      if (auto it = t.find(key); it != t.end()) m[key] = std::to_string(it->second);
    }
  }
  return m;
}

bool gatewayCompositeRuleMatchesExecution(const gateway::NewRule* rule,
                                          const std::string& executedActionID,
                                          std::optional<int64_t> executedDelayMs,
                                          const std::string& first, const std::string& second) {
  if (!rule) return false;
  if (blank(executedActionID)) {
    if (!rule->Composite || base::TrimmedLowerASCII(rule->ActionType) != "composite_action") {
      return false;
    }
    const auto& actions = rule->Composite->Actions;
    return actions.size() == 2 && base::TrimmedUnicode(actions[0]) == first &&
           base::TrimmedUnicode(actions[1]) == second &&
           rule->Composite->InterActionDelayMs.value_or(300) == executedDelayMs.value_or(300);
  }
  return !rule->Composite && base::TrimmedLowerASCII(rule->ActionType) == "single_action" &&
         base::TrimmedUnicode(rule->ActionID) == base::TrimmedUnicode(executedActionID);
}

gateway::NewRule gatewayLearnRuleWithGenericText(const gateway::TTSSeed* seed,
                                                 gateway::NewRule rule) {
  if (!blank(rule.GenericText)) return rule;
  if (seed && !blank(seed->GenericText)) {
    rule.GenericText = base::TrimmedUnicode(seed->GenericText);
  } else {
    rule.GenericText = base::TrimmedUnicode(rule.TTSText);
  }
  return rule;
}

gateway::NewRule gatewayLearnRuleWithLocales(gateway::NewRule rule,
                                             const ttsVariantRequestContext& speech) {
  if (blank(rule.SpeechLocale)) rule.SpeechLocale = speech.speechLocale;
  if (blank(rule.ResponseLocale)) {
    rule.ResponseLocale = blank(speech.responseLocale) ? speech.speechLocale : speech.responseLocale;
  }
  return rule;
}

bool gatewayResponseUsesPreviousContext(const gateway::AIResponse* r,
                                        const std::optional<gateway::PreviousContext>& previous) {
  return r && previous && r->PreviousContextRelevant && !blank(r->PreviousContextActionID) &&
         base::TrimmedUnicode(r->PreviousContextActionID) == base::TrimmedUnicode(previous->ActionID);
}

resolverRequestSnapshot buildResolverRequestSnapshot(const BindingCatalogue& bindings,
                                                     const std::set<std::string>& alwaysConfirm) {
  resolverRequestSnapshot s;
  s.facts.Version = 1;
  s.facts.Locale = "en-GB";
  for (const auto& [id, value] : bindings) {
    s.bindings[id] = value.dump();
    s.facts.Actions[id] = gateway::ResolutionActionFacts{alwaysConfirm.contains(id), true, true};
  }
  return s;
}

base::Result<nlohmann::json> canonicalJSONValue(const nlohmann::json& value) {
  try {
    nlohmann::json j = nlohmann::json::parse(value.dump());
    // Every number reads back as a double, as a generic decoder gives it.
    std::function<void(nlohmann::json&)> numbers = [&](nlohmann::json& v) {
      if (v.is_number()) {
        v = v.get<double>();
      } else if (v.is_structured()) {
        for (auto& e : v) numbers(e);
      }
    };
    numbers(j);
    return j;
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Error::Format("canonical json: {}", e.what()));
  }
}

namespace {

// Compact, keys in byte order (std::map), shortest round-trip numbers, no HTML escapes.
base::Error appendCanonical(std::string& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool firstKey = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!firstKey) out += ',';
        firstKey = false;
        out += nlohmann::json(it.key()).dump();
        out += ':';
        TRY(appendCanonical(out, it.value()));
      }
      out += '}';
      return {};
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        TRY(appendCanonical(out, v[i]));
      }
      out += ']';
      return {};
    }
    case nlohmann::json::value_t::number_float:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: {
      base::JsonWriter w;
      w.Float64(v.get<double>());
      out += TRY(w.Finish());
      return {};
    }
    default:
      out += v.dump();
      return {};
  }
}

}  // namespace

std::string resolveBindingsHash(const BindingCatalogue& bindings) {
  if (bindings.empty()) return "";
  try {
    nlohmann::json map = nlohmann::json::object();
    for (const auto& [k, v] : bindings) map[k] = v;
    auto generic = canonicalJSONValue(map);
    if (!generic) return "";
    std::string text;
    if (appendCanonical(text, *generic)) return "";
    if (text.empty()) return "";
    return base::Sha256Hex(text);
  } catch (const nlohmann::json::exception&) {
    return "";
  }
}

}  // namespace ombrel::engine
