// Placeholders of the profile runtime until it is applied to the engine for real: every one
// leaves the engine as it is.
#include "app/voiceengine/voice_engine_service.h"
#include "engine/tts/voice_catalogue.h"

namespace ombrel::app {

base::Error VoiceEngineService::SetProfile(const std::string&) {
  return base::Error::New("profile application not available in this build");
}
base::Error VoiceEngineService::applyProfileToPipelineLocked(const std::optional<Profile>&) {
  return {};
}
void VoiceEngineService::clearProfileFromPipelineLocked() {}
void VoiceEngineService::loadResolverProfileWithAuthorityLocked(
    const std::optional<Profile>&, const std::optional<engine::BindingDefMap>&,
    const std::optional<cacheOperationAuthority>&) {}
void VoiceEngineService::applyPTTProfileLocked(const Profile&) {}
void VoiceEngineService::clearPTTProfileLocked() {}
std::map<int, base::Error> VoiceEngineService::applyVJoyProfileHardwareLocked(
    const std::optional<Profile>&) {
  return {};
}
std::string VoiceEngineService::getProfileVoiceID(const std::string&) { return tts::kDefaultVoiceID; }

}  // namespace ombrel::app
