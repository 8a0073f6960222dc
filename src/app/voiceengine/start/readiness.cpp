#include "app/voiceengine/start/readiness.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>

#include "app/voiceengine/speech/speech_assembly.h"
#include "app/voiceengine/start/component_factories.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/errors/error_reason.h"
#include "base/formats/json_encoder.h"
#include "base/text/unicode.h"
#include "engine/stt/processor_catalogue.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::app {
namespace fs = std::filesystem;
namespace {

constexpr char kReady[] = "Ready";
constexpr char kAssetRepair[] = "Missing or corrupt - download it on the Models page";

// The five processors stand for themselves, "zipformer-streaming" for the streaming one, and
// anything else for the English default.
// A list as %v prints it: its items in square brackets, separated by blanks.
std::string listText(const std::vector<std::string>& items) {
  return fmt::format("[{}]", fmt::join(items, " "));
}

SetupCheck assetCheck(const char* name, const base::Error& err) {
  if (!err) return {name, true, kReady, ""};
  return {name, false, kAssetRepair, kRecoveryVoiceAssets};
}

}  // namespace

std::string wakeWordModelPlace(const models::ModelManager& manager) {
  return (manager.UserDir() / "kws").string() + "/";
}

base::Error checkKWSModelFiles(const models::ModelManager& manager, const modelCheckOptions& opts) {
  const fs::path dir = manager.GetKWSModelDir();
  // The model lives in a folder of its own below "kws"; without one, the files looked for
  // directly in "kws" would be named, a place no model goes.
  if (dir.parent_path().filename() != "kws") {
    return base::WithReason(
        base::Error::Format("KWS model folder missing: put the wake-word model's files in a folder of its own in {}",
                            wakeWordModelPlace(manager)),
        kReasonWakeWordModelMissing);
  }
  return base::WithReason(ensureRequiredFiles(dir, KWSRequiredFiles(), kKindKWS, opts), kReasonWakeWordModelDamaged);
}

SetupCheck wakeWordCheck(const models::ModelManager& manager, const modelCheckOptions& opts, bool listenedFor) {
  if (!checkKWSModelFiles(manager, opts)) return {kCheckWakeWord, true, kReady, ""};
  // The engine starts without the model while push-to-talk stands in for every wake word.
  if (!listenedFor) return {kCheckWakeWord, true, kWakeWordNotNeeded, ""};
  // No download provides it: the check says where to place one by hand, or to talk with
  // push-to-talk instead, and leads nowhere it cannot be had.
  return {kCheckWakeWord, false,
          fmt::format("Missing or corrupt - no download provides it: place a wake-word model in a folder of its own "
                      "in {}, or turn the wake word off and use push-to-talk",
                      wakeWordModelPlace(manager)),
          kRecoveryWakeWordModel};
}

void WriteJson(base::JsonWriter& w, const SetupCheck& c) {
  w.BeginObject()
      .StringField("name", c.Name)
      .BoolField("passed", c.Passed)
      .StringField("detail", c.Detail)
      .StringField("recoveryTarget", c.RecoveryTarget, base::OmitEmpty::kYes)
      .EndObject();
}

void WriteJson(base::JsonWriter& w, const SetupReadiness& r) {
  w.BeginObject()
      .BoolField("ready", r.Ready)
      .BoolField("listenerReady", r.ListenerReady)
      .BoolField("bindingsReady", r.BindingsReady)
      .StringField("activeProfileId", r.ActiveProfileID, base::OmitEmpty::kYes)
      .StringField("liveMicDeviceId", r.LiveMicDeviceID, base::OmitEmpty::kYes);
  w.Key("checks").BeginArray();
  for (const SetupCheck& c : r.Checks) WriteJson(w, c);
  w.EndArray().EndObject();
}

voiceModelsVerdict evaluateVoiceModels(const std::set<std::string>& ids,
                                       const std::function<voiceSpeech(const tts::Voice&)>& speaks) {
  bool missing = false;
  bool corrupted = false;
  std::vector<std::string> named;
  std::map<systemVoiceCause, std::vector<std::string>> bySystemVoice;
  for (const tts::Voice& v : tts::BuiltInVoices()) {
    if (v.Engine == "sapi" || v.Engine == "tone" || v.Engine == "silent" || v.Engine == "openrouter") continue;
    if (!ids.empty() && !ids.contains(v.ID)) continue;
    // The voices are named as the player knows them, so the player knows which one to repair.
    const std::string name = v.Name.empty() ? v.ID : v.Name;
    const voiceSpeech speech = speaks(v);
    if (speech.speaks()) {
      if (!speech.asItself()) bySystemVoice[speech.cause].push_back(name);
      continue;
    }
    (speech.missing ? missing : corrupted) = true;
    named.push_back(name);
  }
  const std::string which = named.empty() ? "" : fmt::format(" ({})", fmt::join(named, ", "));
  if (missing && corrupted) return {false, "Some missing/corrupted - download the voices again on the Models page" + which};
  if (missing) return {false, "Missing - download the voice on the Models page" + which};
  if (corrupted) return {false, "Corrupted - download the voice again on the Models page" + which};
  if (bySystemVoice.empty()) return {true, kReady};
  std::vector<std::string> parts;
  for (const auto& [cause, names] : bySystemVoice) {
    parts.push_back(fmt::format("{} will speak with the system voice: {}", fmt::join(names, ", "),
                                systemVoiceReason(cause, names.size())));
  }
  return {true, fmt::format("Ready - {}", fmt::join(parts, " "))};
}

ModelFileChecks readinessModelFileChecks(modelCheckOptions opts) {
  const ModelFileChecks runtime = RuntimeModelFileChecks();
  ModelFileChecks checks;
  checks.validateSileroVADModel = [opts, runtime](const fs::path& model) -> base::Error {
    TRY(validateSileroVADModel(model, opts));
    return runtime.validateSileroVADModel(model);
  };
  checks.ensureRequiredFiles = [opts, runtime](const fs::path& dir, const std::vector<std::string>& files,
                                               std::string_view kind) -> base::Error {
    TRY(ensureRequiredFiles(dir, files, kind, opts));
    return runtime.ensureRequiredFiles(dir, files, kind);
  };
  return checks;
}

// --- The service's checks ---

modelCheckOptions EngineStart::currentModelCheckOptions() const { return modelCheckOptionsFromEnv(shared_.env); }

ModelFileChecks EngineStart::modelFileChecks() const {
  ModelFileChecks checks;
  checks.validateSileroVADModel = [this](const fs::path& model) {
    return readinessModelFileChecks(currentModelCheckOptions()).validateSileroVADModel(model);
  };
  checks.ensureRequiredFiles = [this](const fs::path& dir, const std::vector<std::string>& files,
                                      std::string_view kind) {
    return readinessModelFileChecks(currentModelCheckOptions()).ensureRequiredFiles(dir, files, kind);
  };
  return checks;
}

models::FileValidator EngineStart::modelFileValidator() const {
  return [opts = currentModelCheckOptions()](const fs::path& file) { return ensureValidModelFile(file, opts); };
}

base::Result<fs::path> EngineStart::ensureVADModelReady() {
  if (!shared_.modelManager) return base::Fail(base::Error::New("model manager not initialized"));
  const fs::path path = shared_.modelManager->GetVADModelPath();
  if (base::Error err = validateSileroVADModel(path, currentModelCheckOptions())) {
    return base::Fail(base::Wrap(err, "VAD model file missing or invalid"));
  }
  return path;
}

base::Result<fs::path> EngineStart::ensureSTTModelsReadyForProcessor(const std::string& processorID) {
  if (!shared_.modelManager) return base::Fail(base::Error::New("model manager not initialized"));
  const std::string id = stt::NormalizeProcessorID(processorID);
  const models::STTProcessorStatus status =
      shared_.modelManager->CheckSTTProcessorWithValidator(id, modelFileValidator());
  if (!status.Installed) {
    // A folder that is there holds files of the wrong kind or size: its first bad file's own
    // cause (too small, not a model), not "missing".
    if (!status.ModelDir.empty() && dirExists(status.ModelDir)) {
      if (base::Error err = ensureRequiredFiles(status.ModelDir, stt::mustProcessorConfig(id).RequiredFiles, kKindSTT,
                                                currentModelCheckOptions())) {
        return base::Fail(base::WithReason(
            base::WrapWithMessage(err, fmt::format("STT processor {} unavailable: {}", id, err.Message())),
            kReasonSpeechModelDamaged));
      }
    }
    return base::Fail(base::WithReason(
        base::Error::Format("STT processor {} unavailable: missing {}", id, listText(status.Missing)),
        kReasonSpeechModelMissing));
  }
  const fs::path folder = status.ModelDir;
  TRY(ensureRequiredFiles(folder, stt::mustProcessorConfig(id).RequiredFiles, kKindSTT,
                          currentModelCheckOptions()));
  return folder;
}

base::Result<std::pair<std::string, fs::path>> EngineStart::ensureStartupSTTModelsReady() {
  Settings s = shared_.settingsService ? shared_.settingsService->GetSettings() : Settings{};
  const std::string chosen = effectiveSTTModel(s);
  auto first = ensureSTTModelsReadyForProcessor(chosen);
  if (first) return std::pair{chosen, *first};
  const std::string fallback = stt::DefaultProcessorForLanguage(s.Engine.Language);
  if (fallback == chosen) return base::Fail(first.error());
  auto second = ensureSTTModelsReadyForProcessor(fallback);
  if (second) return std::pair{fallback, *second};
  const std::string text = fmt::format("{}; {} fallback unavailable: {}", first.error().Message(), fallback,
                                       second.error().Message());
  return base::Fail(base::WrapWithMessage(first.error(), text));
}

base::Result<fs::path> EngineStart::ensureKWSModelsReady() {
  if (!shared_.modelManager) return base::Fail(base::Error::New("model manager not initialized"));
  const fs::path dir = shared_.modelManager->GetKWSModelDir();
  TRY(checkKWSModelFiles(*shared_.modelManager, currentModelCheckOptions()));
  return dir;
}

bool EngineStart::wakeWordListenedFor() {
  const Settings settings = currentSettings();
  auto listens = [&settings](const std::optional<Profile>& profile) {
    const auto [system, own] = resolvedWakeWordsForSettings(profile, settings);
    return !system.empty() || !own.empty();
  };
  if (std::optional<Profile> active = shared_.findProfileWithoutCommandsByIDOrActive("")) return listens(active);
  if (listens(std::nullopt)) return true;
  // With none active, any profile may be the next to run: set-up activates its own, and a
  // game that starts switches to its profile.
  if (!shared_.profileService) return false;
  for (const Profile& p : shared_.profileService->GetProfiles()) {
    if (listens(p)) return true;
  }
  return false;
}

std::vector<std::string> EngineStart::startupVoiceModelIDs() {
  std::vector<std::string> ids;
  if (tts::GetVoice(tts::kDefaultVoiceID)) ids.emplace_back(tts::kDefaultVoiceID);
  if (auto profile = shared_.findProfileWithoutCommandsByIDOrActive("")) {
    std::string voice(base::TrimUnicodeSpace(profile->VoiceID));
    if (!voice.empty() && tts::GetVoice(voice)) ids.push_back(voice);
  }
  return ids;
}

SetupReadiness VoiceEngineService::RunChecks() {
  SetupReadiness r;
  if (!modelManager) {
    r.Checks.push_back({kCheckSystem, false, "Failed to initialise", kRecoverySettings});
    return r;
  }
  r.Checks.push_back({kCheckSystem, true, kReady, ""});
  const modelCheckOptions opts = engineStart_.currentModelCheckOptions();
  r.Checks.push_back(assetCheck(kCheckVoiceDetection, validateSileroVADModel(modelManager->GetVADModelPath(), opts)));
  auto stt = engineStart_.ensureStartupSTTModelsReady();
  r.Checks.push_back(assetCheck(kCheckSpeechRecognition, stt ? base::Error() : stt.error()));
  r.Checks.push_back(wakeWordCheck(*modelManager, opts, engineStart_.wakeWordListenedFor()));
  const std::vector<std::string> voiceIDs = engineStart_.startupVoiceModelIDs();
  const SpeechAssembly& assembly = engineStart_.startSpeechAssembly();
  const voiceModelsVerdict voices =
      evaluateVoiceModels(std::set<std::string>(voiceIDs.begin(), voiceIDs.end()),
                          [&assembly](const tts::Voice& v) { return assembly.voiceSpeaks(v); });
  r.Checks.push_back({kCheckVoiceModels, voices.passed, voices.detail, voices.passed ? "" : kRecoveryVoiceAssets});
  r.Ready = true;
  for (const SetupCheck& c : r.Checks) r.Ready = r.Ready && c.Passed;
  return r;
}

SetupReadiness VoiceEngineService::GetSetupReadiness() {
  SetupReadiness r = RunChecks();
  {
    std::lock_guard lk(mu);
    if (pipeline) {
      const engine::VoiceEngineState state = pipeline->GetState();
      r.ListenerReady = state.State == engine::EngineState::kListening;
      r.LiveMicDeviceID = pipeline->CaptureDeviceID();
      r.BindingsReady = pipeline->HasExecutableBindings();
      r.ActiveProfileID = std::string(base::TrimUnicodeSpace(state.ActiveProfileID));
    }
  }
  // A saved microphone that is gone (an unplugged headset) fails the start: said here, so the
  // player chooses one that is there rather than waiting on checks that all passed.
  if (!devices_.missingCaptureDevice().empty()) {
    r.Ready = false;
    r.Checks.push_back({kCheckMicrophone, false, kMicrophoneMissing, kRecoverySettings});
  }
  if (!r.ActiveProfileID.empty() && !r.BindingsReady) {
    r.Ready = false;
    r.Checks.push_back({kCheckBindings, false, "Active profile has no executable bindings", kRecoveryProfiles});
  }
  return r;
}

}  // namespace ombrel::app
