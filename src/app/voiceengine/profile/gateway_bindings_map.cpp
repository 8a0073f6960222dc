#include "app/voiceengine/profile/gateway_bindings_map.h"

#include <nlohmann/json.hpp>

#include "base/text/unicode.h"
#include "bindings/binding_service.h"
#include "engine/pipeline/core/profile_normalise.h"
#include "engine/pipeline/pipeline.h"
#include "engine/speechlang/speechlang.h"

namespace ombrel::app {

std::optional<engine::BindingCatalogue> buildGatewayBindingsMap(bindings::BindingService* bindings,
                                                                const std::string& profile_id) {
  if (!bindings || base::TrimUnicodeSpace(profile_id).empty()) return std::nullopt;
  const std::map<std::string, bindings::BindingEntry> entries =
      bindings->GetCategorizedBindings(profile_id);
  if (entries.empty()) return std::nullopt;
  engine::BindingCatalogue out;
  for (const auto& [id, entry] : entries) {
    nlohmann::json action{{"description", entry.Description},
                          {"category", entry.Category},
                          {"successiveCalls", engine::NormaliseSuccessiveCalls(entry.SuccessiveCalls)}};
    if (entry.Composite) {
      nlohmann::json composite{{"actions", entry.Composite->Actions}};
      if (entry.Composite->InterActionDelayMs) {
        composite["inter_action_delay_ms"] = *entry.Composite->InterActionDelayMs;
      }
      action["composite"] = std::move(composite);
    }
    if (!entry.Translations.empty()) action["translations"] = entry.Translations;
    out[id] = std::move(action);
  }
  return out;
}

std::optional<std::map<std::string, std::string>> effectiveSemanticTranslations(
    const std::map<std::string, std::string>& translations, const std::string& speech_locale) {
  speechlang::Lookup lookup = speechlang::Get(speech_locale);
  const std::string tag = lookup.ok ? lookup.language.Locale : "en-US";
  if (tag == "en-US") return std::nullopt;
  auto it = translations.find(tag);
  if (it == translations.end()) return std::nullopt;
  std::string text(base::TrimUnicodeSpace(it->second));
  if (text.empty()) return std::nullopt;
  return std::map<std::string, std::string>{{tag, std::move(text)}};
}

std::optional<gateway::JsonValueMap> contentPolicyBindings(const ProfileIdentity* profile,
                                                           const std::string& speech_locale,
                                                           const GameConfigLookup& games,
                                                           bindings::BindingService* bindings,
                                                           engine::Pipeline* running) {
  std::optional<gateway::ResolveContent> content = profileResolveContent(profile, games);
  if (!profile || !content) return std::nullopt;
  if (running && running->GetState().ActiveProfileID == profile->ID) {
    gateway::ResolvePolicyRequest current = running->CurrentResolveContentContext();
    if (current.GameID == profileResolveGameID(profile) && current.SpeechLocale == speech_locale &&
        gateway::ContentIdentity(current.GameContent) == gateway::ContentIdentity(content)) {
      return std::move(current.Bindings);
    }
  }
  gateway::JsonValueMap out;
  if (std::optional<engine::BindingCatalogue> map = buildGatewayBindingsMap(bindings, profile->ID)) {
    for (const auto& [id, value] : engine::GatewayBindingsForSpeechLocale(*map, speech_locale)) {
      out[id] = value.dump();
    }
  }
  return out;
}

}  // namespace ombrel::app
