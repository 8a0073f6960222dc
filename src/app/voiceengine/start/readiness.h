// The setup readiness report: the five asset checks in their fixed order, then the running
// engine's listener and bindings. The service's RunChecks and GetSetupReadiness build it.
#pragma once

#include "app/voiceengine/speech/voice_speech.h"

#include <functional>

#include <set>
#include <string>
#include <vector>

#include "app/voiceengine/start/model_checks.h"
#include "app/voiceengine/start/model_file_checks.h"
#include "engine/models/model_manager.h"

namespace ombrel::base {
class JsonWriter;
}

namespace ombrel::app {

struct SetupCheck {
  std::string Name{};            // "name"
  bool Passed = false;           // "passed"
  std::string Detail{};          // "detail"
  std::string RecoveryTarget{};  // "recoveryTarget", left out when empty
};

struct SetupReadiness {
  bool Ready = false;              // "ready"
  bool ListenerReady = false;      // "listenerReady"
  bool BindingsReady = false;      // "bindingsReady"
  std::string ActiveProfileID{};   // "activeProfileId", left out when empty
  std::string LiveMicDeviceID{};   // "liveMicDeviceId", left out when empty
  std::vector<SetupCheck> Checks{};  // "checks"
};

void WriteJson(base::JsonWriter& w, const SetupCheck& c);
void WriteJson(base::JsonWriter& w, const SetupReadiness& r);

inline constexpr char kCheckSystem[] = "System";
inline constexpr char kCheckVoiceDetection[] = "Voice Detection";
inline constexpr char kCheckSpeechRecognition[] = "Speech Recognition";
inline constexpr char kCheckWakeWord[] = "Wake Word Engine";
inline constexpr char kCheckVoiceModels[] = "Voice models";
inline constexpr char kCheckBindings[] = "Bindings";
inline constexpr char kCheckMicrophone[] = "Microphone";
inline constexpr char kMicrophoneMissing[] =
    "Not connected - plug it back in, or choose a microphone that is there";
inline constexpr char kRecoverySettings[] = "settings";
inline constexpr char kRecoveryVoiceAssets[] = "voice-assets";
inline constexpr char kRecoveryProfiles[] = "profiles";
// Placed by hand: no download provides it, so no page can fix it.
inline constexpr char kRecoveryWakeWordModel[] = "wake-word-model";

inline constexpr char kWakeWordNotNeeded[] = "Not needed - push-to-talk is on";

// The folder a wake-word model is placed in by hand: the user's model root's "kws", with "/".
std::string wakeWordModelPlace(const models::ModelManager& manager);
// The wake-word model's files, in the folder of its own where the model manager finds it.
base::Error checkKWSModelFiles(const models::ModelManager& manager, const modelCheckOptions& opts);

// The wake-word check: the model is needed only while a wake word is listened for.
SetupCheck wakeWordCheck(const models::ModelManager& manager, const modelCheckOptions& opts, bool listenedFor);

// The checks the component factories and the voices' check run before a component is built on
// a model file: the sizes and headers above first, then the speech runtime's own model rules, which read the whole
// model and so also refuse a test model that the test model root let past the size minimums.
ModelFileChecks readinessModelFileChecks(modelCheckOptions opts);

// The reasons start and readiness errors carry for the window (base::WithReason), which says
// them in the player's words.
inline constexpr char kReasonSpeechModelMissing[] = "speech-model-missing";
inline constexpr char kReasonSpeechModelDamaged[] = "speech-model-damaged";
inline constexpr char kReasonWakeWordModelMissing[] = "wake-word-model-missing";
inline constexpr char kReasonWakeWordModelDamaged[] = "wake-word-model-damaged";

struct voiceModelsVerdict {
  bool passed = false;
  std::string detail;
};
// The built-in voices that need local files, restricted to ids when it is not empty, each held
// to speaks (the speech assembly's voiceSpeaks). The detail names the failing voices by their
// names; voices that speak, but with the system voice, still pass, and the detail says so and
// why.
voiceModelsVerdict evaluateVoiceModels(const std::set<std::string>& ids,
                                       const std::function<voiceSpeech(const tts::Voice&)>& speaks);

}  // namespace ombrel::app
