#include "app/profiles/profile_fields.h"

#include <algorithm>

namespace ombrel::app {
namespace {

struct Field {
  std::string key;
  void (*copy)(const Profile& src, Profile& dst);
};

const std::vector<Field>& Table() {
  static const std::vector<Field> table{
      {"name", [](const Profile& s, Profile& d) { d.Name = s.Name; }},
      {"game", [](const Profile& s, Profile& d) { d.Game = s.Game; }},
      {"wakeWord", [](const Profile& s, Profile& d) { d.WakeWord = s.WakeWord; }},
      {"voiceId", [](const Profile& s, Profile& d) { d.VoiceID = s.VoiceID; }},
      {"feedbackMode", [](const Profile& s, Profile& d) { d.FeedbackMode = s.FeedbackMode; }},
      {"personalityId", [](const Profile& s, Profile& d) { d.PersonalityID = s.PersonalityID; }},
      {"responseLanguage", [](const Profile& s, Profile& d) { d.ResponseLanguage = s.ResponseLanguage; }},
      {"bindings", [](const Profile& s, Profile& d) { d.Bindings = s.Bindings; }},
      {"autoSwitchMode", [](const Profile& s, Profile& d) { d.AutoSwitchMode = s.AutoSwitchMode; }},
      {"includeGameDefaults", [](const Profile& s, Profile& d) { d.IncludeGameDefaults = s.IncludeGameDefaults; }},
      {"gameDefaultsOrder", [](const Profile& s, Profile& d) { d.GameDefaultsOrder = s.GameDefaultsOrder; }},
      {"autoListen", [](const Profile& s, Profile& d) { d.AutoListen = s.AutoListen; }},
      {"pttEnabled", [](const Profile& s, Profile& d) { d.PttEnabled = s.PttEnabled; }},
      {"pttBinding", [](const Profile& s, Profile& d) { d.PttBinding = s.PttBinding; }},
      {"pttReleaseDelay", [](const Profile& s, Profile& d) { d.PttReleaseDelay = s.PttReleaseDelay; }},
      {"pttToneEnabled", [](const Profile& s, Profile& d) { d.PttToneEnabled = s.PttToneEnabled; }},
      {"quickReactEnabled", [](const Profile& s, Profile& d) { d.QuickReactEnabled = s.QuickReactEnabled; }},
      {"sequencesEnabled", [](const Profile& s, Profile& d) { d.SequencesEnabled = s.SequencesEnabled; }},
      {"sequenceInterruptionMode", [](const Profile& s, Profile& d) { d.SequenceInterruptionMode = s.SequenceInterruptionMode; }},
      {"sniperEnabled", [](const Profile& s, Profile& d) { d.SniperEnabled = s.SniperEnabled; }},
      {"sniperBinding", [](const Profile& s, Profile& d) { d.SniperBinding = s.SniperBinding; }},
      {"sniperCaptureMode", [](const Profile& s, Profile& d) { d.SniperCaptureMode = s.SniperCaptureMode; }},
      {"sniperQuickWidth", [](const Profile& s, Profile& d) { d.SniperQuickWidth = s.SniperQuickWidth; }},
      {"sniperQuickHeight", [](const Profile& s, Profile& d) { d.SniperQuickHeight = s.SniperQuickHeight; }},
      {"bindingFiles", [](const Profile& s, Profile& d) { d.BindingFiles = s.BindingFiles; }},
      {"bindingSets", [](const Profile& s, Profile& d) { d.BindingSets = s.BindingSets; }},
      {"activeBindingSetId", [](const Profile& s, Profile& d) { d.ActiveBindingSetID = s.ActiveBindingSetID; }},
      {"cacheWarmingEnabled", [](const Profile& s, Profile& d) { d.CacheWarmingEnabled = s.CacheWarmingEnabled; }},
      {"bindingExecutionTimings", [](const Profile& s, Profile& d) { d.BindingExecutionTimings = s.BindingExecutionTimings; }},
      {"manualCommands", [](const Profile& s, Profile& d) { d.ManualCommands = s.ManualCommands; }},
      {"learnedCommands", [](const Profile& s, Profile& d) { d.LearnedCommands = s.LearnedCommands; }},
      {"sequences", [](const Profile& s, Profile& d) { d.Sequences = s.Sequences; }},
      {"waitForTts", [](const Profile& s, Profile& d) { d.WaitForTTS = s.WaitForTTS; }},
      {"stopSequenceOnNewAction", [](const Profile& s, Profile& d) { d.StopSequenceOnNewAction = s.StopSequenceOnNewAction; }},
      {"alwaysConfirmActions", [](const Profile& s, Profile& d) { d.AlwaysConfirmActions = s.AlwaysConfirmActions; }},
      {"allowUnverifiedActions", [](const Profile& s, Profile& d) { d.AllowUnverifiedActions = s.AllowUnverifiedActions; }},
      {"allowLongerResponses", [](const Profile& s, Profile& d) { d.AllowLongerResponses = s.AllowLongerResponses; }},
      {"dynamicWaitingResponses", [](const Profile& s, Profile& d) { d.DynamicWaitingResponses = s.DynamicWaitingResponses; }},
      {"addressMeAs", [](const Profile& s, Profile& d) { d.AddressMeAs = s.AddressMeAs; }},
      {"gameId", [](const Profile& s, Profile& d) { d.GameID = s.GameID; }},
      {"vjoyMappings", [](const Profile& s, Profile& d) { d.VjoyMappings = s.VjoyMappings; }},
      {"watchers", [](const Profile& s, Profile& d) { d.Watchers = s.Watchers; }},
  };
  return table;
}

}  // namespace

const std::vector<std::string>& editableProfileFieldKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const Field& f : Table()) out.push_back(f.key);
    return out;
  }();
  return keys;
}

const std::vector<std::string>& serviceOwnedProfileFieldKeys() {
  static const std::vector<std::string> keys{"id",        "accountId",         "gameAssociationId",
                                             "active",    "linkedExecutables", "automaticDiscoveryConfigured",
                                             "createdAt", "updatedAt",         "packConfirmationState"};
  return keys;
}

bool isEditableProfileField(std::string_view key) {
  const auto& t = Table();
  return std::any_of(t.begin(), t.end(), [&](const Field& f) { return f.key == key; });
}

bool copyEditableProfileField(std::string_view key, const Profile& src, Profile& dst) {
  for (const Field& f : Table()) {
    if (f.key == key) {
      f.copy(src, dst);
      return true;
    }
  }
  return false;
}

}  // namespace ombrel::app
