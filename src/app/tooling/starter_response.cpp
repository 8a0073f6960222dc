#include "app/tooling/starter_response.h"

#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "app/tooling/starter_text.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/formats/json_record.h"
#include "base/text/unicode.h"
#include "engine/json/json_record_read.h"
#include "engine/resolver/learned/duration_template.h"
#include "engine/speechlang/speechlang.h"

namespace ombrel::app {

base::Error ReadJson(const nlohmann::json& j, starterAPIMapping& m);

namespace {

constexpr auto kMaxAge = std::chrono::seconds(120);
constexpr auto kMaxSkew = std::chrono::seconds(30);
constexpr auto kValidity = std::chrono::seconds(604800);
constexpr size_t kPhraseRunes = 160;
constexpr size_t kKeywordRunes = 40;
constexpr size_t kMaxKeywords = 8;
constexpr int64_t kMaxGap = 8;
constexpr int64_t kMaxEntriesPerAction = 3;
constexpr size_t kMaxActions = 10;

// A time of the answer: RFC 3339 text, or "" for none.
struct starterTime {
  base::Time value;
};

base::Error ReadJsonValue(const nlohmann::json& v, starterTime& out) {
  if (!v.is_string()) return engine::JsonTypeError("a string", v);
  const std::string& text = v.get_ref<const std::string&>();
  if (text.empty()) return {};
  base::Result<base::Time> t = base::ParseRFC3339(text);
  if (!t) return base::Error(std::make_shared<engine::JsonFieldError>("", t.error().Message()));
  out.value = *t;
  return {};
}

// A count of refused entries: an integer as sent (null refused).
struct starterCount {
  int64_t value = 0;
};

base::Error ReadJsonValue(const nlohmann::json& v, starterCount& out) {
  if (!v.is_number_integer()) return engine::JsonTypeError("an integer", v);
  out.value = v.get<int64_t>();
  return {};
}

// The answer as read: its times and counts by the rules above.
struct starterResponseRead : starterAPIResponse {
  starterTime generatedAt, expiresAt;
  std::map<std::string, starterCount> rejected;
};

constexpr auto JsonFieldsOf(const starterResponseRead*) {
  using V = starterResponseRead;
  using base::JsonKey;
  return std::tuple{JsonKey("request_id", &V::RequestID),
                    JsonKey("version", &V::Version),
                    JsonKey("generation_version", &V::GenerationVersion),
                    JsonKey("prompt_version", &V::PromptVersion),
                    JsonKey("binding_scope_fingerprint", &V::BindingScopeFingerprint),
                    JsonKey("action_schema_fingerprint", &V::ActionSchemaFingerprint),
                    JsonKey("generated_at", &V::generatedAt),
                    JsonKey("expires_at", &V::expiresAt),
                    JsonKey("status", &V::Status),
                    JsonKey("mappings", &V::Mappings),
                    JsonKey("guide_entry_id", &V::GuideEntryID),
                    JsonKey("classifier_used", &V::ClassifierUsed),
                    JsonKey("input_policy_id", &V::InputPolicyID),
                    JsonKey("output_policy_id", &V::OutputPolicyID),
                    JsonKey("producer_policy_id", &V::ProducerPolicyID),
                    JsonKey("rejected", &V::rejected)};
}

// Null elements are read by the element's own reader: a null mapping reads as an empty one, a
// null count is refused.
constexpr engine::JsonTableReader kResponseReader{.refuse = engine::JsonPathRefusal};

base::Error fail(const char* text) { return base::Error::New(text); }

void writeRejections(base::JsonWriter& w, const StarterRejections& counts) {
  w.BeginObject();
  for (std::string_view code : kStarterRejectionCodes) {
    auto it = counts.find(std::string(code));
    if (it != counts.end() && it->second > 0) w.IntField(code, it->second);
  }
  w.EndObject();
}

}  // namespace

constexpr auto JsonFieldsOf(const starterAPIMapping*) {
  using V = starterAPIMapping;
  using base::JsonKey;
  using base::kOmitIfEmpty;
  return std::tuple{JsonKey("entry_id", &V::EntryID),
                    JsonKey("action_id", &V::ActionID),
                    JsonKey("action_type", &V::ActionType),
                    JsonKey("category", &V::Category),
                    JsonKey("kind", &V::Kind),
                    JsonKey("phrase", &V::Phrase),
                    JsonKey("confidence", &V::Confidence),
                    JsonKey("keywords", &V::Keywords),
                    JsonKey("max_gap", &V::MaxGap),
                    JsonKey("strict_order", &V::StrictOrder),
                    JsonKey("duration_ms", &V::DurationMs, kOmitIfEmpty),
                    JsonKey("variable_template", &V::VariableTemplate, kOmitIfEmpty),
                    JsonKey("variable_template_version", &V::VariableTemplateVersion, kOmitIfEmpty),
                    JsonKey("variable_duration_min_ms", &V::VariableDurationMinMs, kOmitIfEmpty),
                    JsonKey("variable_duration_max_ms", &V::VariableDurationMaxMs, kOmitIfEmpty)};
}

// A null keyword reads as an empty text.
base::Error ReadJson(const nlohmann::json& j, starterAPIMapping& m) {
  return engine::ReadJsonTable(j, m, engine::kJsonPathReader);
}

base::Result<starterAPIResponse> DecodeStarterResponse(std::string_view body) {
  const nlohmann::json j = base::ParseJson(body);
  if (j.is_discarded() || !j.is_object()) {
    return base::Fail(base::Error::New("starter response is not a JSON object"));
  }
  starterResponseRead v;
  if (base::Error err = engine::ReadJsonTable(j, v, kResponseReader)) return base::Fail(err);
  v.GeneratedAt = v.generatedAt.value;
  v.ExpiresAt = v.expiresAt.value;
  for (const auto& [code, count] : v.rejected) v.Rejected[code] = count.value;
  return static_cast<starterAPIResponse&&>(std::move(v));
}

void WriteJson(base::JsonWriter& w, const starterAPIMapping& m) { base::WriteJsonRecord(w, m); }

void WriteJson(base::JsonWriter& w, const starterAPIResponse& v) {
  w.BeginObject()
      .StringField("request_id", v.RequestID)
      .IntField("version", v.Version)
      .StringField("generation_version", v.GenerationVersion)
      .StringField("prompt_version", v.PromptVersion)
      .StringField("binding_scope_fingerprint", v.BindingScopeFingerprint)
      .StringField("action_schema_fingerprint", v.ActionSchemaFingerprint)
      .StringField("generated_at", base::FormatRFC3339Nano(v.GeneratedAt))
      .StringField("expires_at", base::FormatRFC3339Nano(v.ExpiresAt))
      .StringField("status", v.Status)
      .ArrayField("mappings", v.Mappings,
                  [](base::JsonWriter& jw, const starterAPIMapping& m) { WriteJson(jw, m); })
      .StringField("guide_entry_id", v.GuideEntryID, base::kOmitEmpty)
      .BoolField("classifier_used", v.ClassifierUsed)
      .MapField("rejected", v.Rejected, base::WriteInt)
      .StringField("input_policy_id", v.InputPolicyID)
      .StringField("output_policy_id", v.OutputPolicyID)
      .StringField("producer_policy_id", v.ProducerPolicyID)
      .EndObject();
}

void WriteJson(base::JsonWriter& w, const StarterGenerationResult& v) {
  w.BeginObject().StringField("status", v.Status).IntField("accepted", v.Accepted).Key("rejected");
  writeRejections(w, v.Rejected);
  w.StringField("expiresAt", v.ExpiresAt, base::kOmitEmpty)
      .StringField("guideEntryId", v.GuideEntryID, base::kOmitEmpty)
      .BoolField("reused", v.Reused)
      .EndObject();
}

void countStarterRejection(StarterRejections& counts, std::string_view code) {
  ++counts[std::string(code)];
}

int64_t starterRejectionTotal(const StarterRejections& counts) {
  int64_t total = 0;
  for (const auto& [code, n] : counts) total += n;
  return total;
}

StarterRejections knownStarterRejections(const std::map<std::string, int64_t>& counts) {
  StarterRejections out;
  for (std::string_view code : kStarterRejectionCodes) {
    auto it = counts.find(std::string(code));
    if (it != counts.end() && it->second > 0) out[it->first] = it->second;
  }
  return out;
}

std::optional<std::vector<std::string>> validateStarterKeywords(
    const std::vector<std::string>& keywords) {
  if (keywords.size() > kMaxKeywords) return std::nullopt;
  std::vector<std::string> keys;
  for (const std::string& k : keywords) {
    if (k.empty() || normaliseStarterText(k, kKeywordRunes) != k) return std::nullopt;
    std::string key = starterPhraseKey(k);
    if (key.empty()) return std::nullopt;
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  return keys;
}

base::Result<validatedStarterResponse> validateStarterResponse(
    const StarterProfile& profile, const std::vector<engine::EffectiveAction>& actions,
    const starterAPIResponse* response, base::Time now, const starterAPIRequest& request) {
  if (!response || (response->Status != "successful" && response->Status != "partial") ||
      response->Version != 1 || response->GenerationVersion != kStarterGenerationVersion ||
      response->PromptVersion != kStarterPromptVersion ||
      response->BindingScopeFingerprint != request.BindingScopeFingerprint ||
      response->ActionSchemaFingerprint != request.ActionSchemaFingerprint) {
    return base::Fail(fail("starter generation response did not match the current request"));
  }
  const starterAPIResponse& a = *response;
  std::set<std::string> namespaceIDs;
  for (int n = 1; n <= kStarterMaxMappings; ++n) namespaceIDs.insert(starterEntryID(a.RequestID, n));
  if (namespaceIDs.contains("")) {
    return base::Fail(fail("starter generation response had an invalid entry namespace"));
  }
  if (a.GeneratedAt.IsZero() || a.ExpiresAt.IsZero() || a.GeneratedAt < now.Add(-kMaxAge) ||
      a.GeneratedAt > now.Add(kMaxSkew) || a.ExpiresAt.Sub(a.GeneratedAt) != kValidity ||
      !(now < a.ExpiresAt)) {
    return base::Fail(fail("starter generation response was stale"));
  }
  if (a.Mappings.empty() || a.Mappings.size() > static_cast<size_t>(kStarterMaxMappings)) {
    return base::Fail(fail("starter generation response contained an invalid mapping count"));
  }

  StarterRejections rejected = knownStarterRejections(a.Rejected);
  std::map<std::string, const engine::EffectiveAction*> eligible;
  for (const engine::EffectiveAction& e : actions) eligible.emplace(e.ID, &e);
  const std::set<std::string> confirm(profile.AlwaysConfirmActions.begin(),
                                      profile.AlwaysConfirmActions.end());
  const std::map<std::string, std::string> translations =
      effectiveActionTranslationFingerprints(actions);
  const auto tf = translations.find(request.SpeechLocale);
  const std::string translationFingerprint = tf == translations.end() ? "" : tf->second;
  std::map<std::string, std::string> phrases;  // phrase key to action
  for (const StarterManualCommand& c : profile.ManualCommands) {
    phrases.emplace(starterPhraseKey(c.Phrase), c.Action);
    for (const std::string& alias : c.Aliases) phrases.emplace(starterPhraseKey(alias), c.Action);
  }
  for (const std::string& trigger : profile.SequenceTriggers) {
    phrases.emplace(starterPhraseKey(trigger), "sequence");
  }
  phrases.erase("");

  validatedStarterResponse out;
  std::set<std::string> usedIDs;
  std::map<std::string, int64_t> perAction;
  bool guideAccepted = false;
  for (const starterAPIMapping& m : a.Mappings) {
    auto reject = [&](std::string_view code) { countStarterRejection(rejected, code); };
    auto it = eligible.find(m.ActionID);
    if (it == eligible.end()) {
      reject("unknown_action");
      continue;
    }
    const engine::EffectiveAction& action = *it->second;
    if (confirm.contains(m.ActionID)) {
      reject("policy_ineligible");
      continue;
    }
    if (m.ActionType != starterActionType(action) ||
        m.Category != normaliseStarterText(action.Category, 120)) {
      reject("action_mismatch");
      continue;
    }
    const std::string entryID(base::TrimUnicodeSpace(m.EntryID));
    if (!namespaceIDs.contains(entryID) || !usedIDs.insert(entryID).second) {
      reject("invalid_mapping");
      continue;
    }
    const std::string key = starterPhraseKey(m.Phrase);
    if (m.Phrase.empty() || normaliseStarterText(m.Phrase, kPhraseRunes) != m.Phrase || key.empty()) {
      reject("invalid_mapping");
      continue;
    }
    if (auto p = phrases.find(key); p != phrases.end()) {
      reject(p->second == m.ActionID ? "invalid_mapping" : "phrase_collision");
      continue;
    }
    if (!std::isfinite(m.Confidence) || m.Confidence < 0 || m.Confidence > 1) {
      reject("invalid_mapping");
      continue;
    }
    const auto keywords = validateStarterKeywords(m.Keywords);
    if (!keywords || m.MaxGap < 0 || m.MaxGap > kMaxGap) {
      reject("invalid_proximity");
      continue;
    }
    resolver::ValidatedDurationTemplate tmpl;
    if (m.Kind == "exact") {
      const bool durationSet = m.DurationMs != 0 || !m.VariableTemplate.empty() ||
                               m.VariableTemplateVersion != 0 || m.VariableDurationMinMs != 0 ||
                               m.VariableDurationMaxMs != 0;
      if (durationSet || resolver::CacheDurationIntentConflicts(m.Phrase, 0)) {
        reject("invalid_mapping");
        continue;
      }
    } else if (m.Kind == "duration_template") {
      tmpl = resolver::ValidateDurationTemplate(m.Phrase, m.DurationMs, m.VariableTemplate);
      if (!tmpl.ok || m.VariableTemplateVersion != tmpl.Version ||
          m.VariableDurationMinMs != tmpl.MinMs || m.VariableDurationMaxMs != tmpl.MaxMs) {
        reject("invalid_template");
        continue;
      }
    } else {
      reject("invalid_mapping");
      continue;
    }
    const bool newAction = !perAction.contains(m.ActionID);
    if ((!newAction && perAction[m.ActionID] >= kMaxEntriesPerAction) ||
        (newAction && perAction.size() >= kMaxActions)) {
      reject("output_limit");
      continue;
    }

    resolver::CacheEntry e;
    e.EntryID = entryID;
    e.Phrase = m.Phrase;
    e.Action = m.ActionID;
    e.ActionType = m.ActionType;
    e.EntryKind = m.Kind;
    e.Source = "starter_generated";
    e.PromotionState = "provisional";
    e.BindingSetID = std::string(base::TrimUnicodeSpace(action.BindingSetID));
    e.Confidence = m.Confidence;
    e.Keywords = *keywords;
    e.MaxGap = m.MaxGap;
    e.StrictOrder = m.StrictOrder;
    if (tmpl.ok) {
      e.DurationMs = m.DurationMs;
      e.VariableTemplate = tmpl.Template;
      e.VariableTemplateVersion = tmpl.Version;
      e.VariableDurationMinMs = tmpl.MinMs;
      e.VariableDurationMaxMs = tmpl.MaxMs;
    }
    e.SpeechLocale = request.SpeechLocale;
    e.ResponseLocale = request.ResponseLocale;
    e.InputPolicyID = request.InputPolicyID;
    e.OutputPolicyID = request.OutputPolicyID;
    e.ProducerPolicyID = a.ProducerPolicyID;
    e.CreatedAt = a.GeneratedAt;
    e.UpdatedAt = a.GeneratedAt;
    e.ExpiresAt = a.ExpiresAt;
    e.ProfileID = profile.ID;
    e.SemanticGameFingerprint = request.SemanticGameFingerprint;
    e.ActionSchemaFingerprint = request.ActionSchemaFingerprint;
    e.BindingScopeFingerprint = request.BindingScopeFingerprint;
    e.TranslationFingerprint = translationFingerprint;
    e.GenerationVersion = kStarterGenerationVersion;
    e.PromptVersion = kStarterPromptVersion;
    e.HitCount = 0;
    out.entries.push_back(std::move(e));
    ++perAction[m.ActionID];
    phrases.emplace(key, m.ActionID);
    if (entryID == base::TrimUnicodeSpace(a.GuideEntryID)) guideAccepted = true;
  }
  if (out.entries.empty()) return base::Fail(fail("starter generation produced no valid entries"));

  out.response = a;
  const std::string guide(base::TrimUnicodeSpace(a.GuideEntryID));
  if (!guideAccepted || !namespaceIDs.contains(guide)) {
    out.response.GuideEntryID.clear();
    if (!rejected.contains("invalid_guide")) countStarterRejection(rejected, "invalid_guide");
  } else {
    out.response.GuideEntryID = guide;
  }
  out.response.Status =
      a.Status == "partial" || starterRejectionTotal(rejected) > 0 ? "partial" : "successful";
  out.response.Rejected = rejected;
  return out;
}

}  // namespace ombrel::app
