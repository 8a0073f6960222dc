// How a profile's actions are described to the AI gateway: one object per action with its
// description, category, successive-call policy, composite and translations; the one
// translation sent for a speech locale; and the bindings of a resolve-policy request for a
// game whose content the cloud does not ship.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "app/voiceengine/profile/game_identity.h"
#include "engine/gateway/records/resolve_records.h"
#include "engine/records/profile_configuration.h"

namespace ombrel::bindings {
class BindingService;
}
namespace ombrel::engine {
class Pipeline;
}

namespace ombrel::app {

// None without a binding service, for a blank profile ID, or when the profile has no actions.
std::optional<engine::BindingCatalogue> buildGatewayBindingsMap(bindings::BindingService* bindings,
                                                                const std::string& profile_id);

// The one translation of the speech locale's catalogue locale ("en-US" when unknown), trimmed;
// none for English or when that translation is blank.
std::optional<std::map<std::string, std::string>> effectiveSemanticTranslations(
    const std::map<std::string, std::string>& translations, const std::string& speech_locale);

// The bindings of a resolve-policy request for the profile's content: those the running
// pipeline resolves with when it runs this profile with the same game, locale and content;
// else rebuilt from the binding service for the locale. None without content.
std::optional<gateway::JsonValueMap> contentPolicyBindings(const ProfileIdentity* profile,
                                                           const std::string& speech_locale,
                                                           const GameConfigLookup& games,
                                                           bindings::BindingService* bindings,
                                                           engine::Pipeline* running);

}  // namespace ombrel::app
