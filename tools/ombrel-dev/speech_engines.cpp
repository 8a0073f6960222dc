#include "ombrel-dev/speech_engines.h"

#include "app/voiceengine/speech/speech_assembly.h"
#include "engine/gateway/http_client.h"
#include "engine/models/model_manager.h"
#include "engine/tts/engines/sapi_engine.h"
#include "engine/tts/engines/sherpa_engine.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::dev {
namespace {

namespace fs = std::filesystem;

// The runtime's engine over a folder (--model) that holds a VITS voice in the runtime's layout
// ("model.onnx", "tokens.txt", "espeak-ng-data").
VoiceEngine VitsFolder(const tts::Voice& voice, std::shared_ptr<platform::AudioContext> audio,
                       const fs::path& folder) {
  tts::VoiceConfig vits = voice;
  vits.Engine = "piper";
  vits.ModelFile = "model.onnx";
  vits.TokensFile = "tokens.txt";
  vits.DataDir = "espeak-ng-data";
  vits.SpeakerID = 0;
  return VoiceEngine{voice,
                     std::make_shared<tts::SherpaTTS>(std::move(audio), folder, std::move(vits))};
}

}  // namespace

std::shared_ptr<platform::AudioContext> DevAudioContext() {
  auto audio = platform::InitAudioContext();
  if (!audio) return nullptr;
  return std::shared_ptr<platform::AudioContext>(std::move(*audio));
}

base::Result<VoiceEngine> NewVoiceEngine(const tts::Voice& asked,
                                         std::shared_ptr<platform::AudioContext> audio,
                                         const VoiceEngineOptions& options) {
  tts::Voice voice = asked;
  const std::string& engine = options.engine;
  if (engine == "piper" && voice.Engine != "piper") {
    return base::Failf("voice {} is not a Piper voice", voice.ID);
  }
  if (engine == "cloud" && voice.Engine != "openrouter") {
    return base::Failf("voice {} is not a cloud voice", voice.ID);
  }
  if ((engine == "cloud" || (engine.empty() && voice.Engine == "openrouter")) &&
      options.gateway.empty()) {
    return base::Failf("the cloud voices need --gateway URL");
  }
  if (engine == "sherpa") {
    if (!options.model.empty()) return VitsFolder(voice, std::move(audio), options.model);
    if (voice.Engine != "kokoro") return base::Failf("voice {} is not a Kokoro voice", voice.ID);
  }
  tts::Voice reported = asked;
  if (engine == "tone" || engine == "silent") voice.Engine = engine;
  // "system", "sapi" and every other name: the system voice.
  if (!engine.empty() && engine != "piper" && engine != "cloud" && engine != "sherpa" &&
      engine != "tone" && engine != "silent") {
    voice = reported = *tts::GetVoice("sapi-default");
  }
  // A Piper model given by path stands in for the voice's own file.
  if (voice.Engine == "piper" && !options.model.empty()) {
    voice.ModelFile = fs::absolute(options.model).string();
  }

  // The product's assembly, with the tool's own program, gateway and locale.
  auto locator = models::NewModelManager(app::CatalogueVoiceLookup());
  std::optional<models::ModelManager> models;
  if (locator) models.emplace(std::move(*locator));
  app::SpeechAssemblyInputs in;
  in.audio = std::move(audio);
  in.models = models ? &*models : nullptr;
  if (!options.piper.empty()) in.piperExe = [exe = options.piper](const fs::path&) { return exe; };
  if (!options.gateway.empty()) {
    gateway::Config cfg = gateway::DefaultConfig();
    cfg.BaseURL = options.gateway;
    std::shared_ptr<gateway::Client> client = gateway::NewHTTPClient(cfg, nullptr);
    in.gatewayClient = [client] { return client; };
  }
  in.responseLocale = [locale = options.locale] { return locale; };
  app::SpeechAssembly assembly(std::move(in));
  std::shared_ptr<engine::TTSEngine> built = assembly.buildTTSEngineWithOptions(voice, {});
  if (!built) return base::Failf("voice {}: the Piper engine refused speaker {}", voice.ID, voice.SpeakerID);
  // A local voice whose files are not there (and no model named) speaks with the system voice,
  // as the program's does.
  if (options.model.empty() && (voice.Engine == "piper" || voice.Engine == "kokoro") &&
      app::validateStartTTSVoice(&assembly, &voice)) {
    built = assembly.createFallbackTTSEngine();
  }
  // A voice that fell back to the system voice (no Piper program) says so.
  if (dynamic_cast<tts::SAPIEngine*>(built.get()) && voice.Engine != "sapi") {
    reported = *tts::GetVoice("sapi-default");
  }
  return VoiceEngine{reported, built};
}

}  // namespace ombrel::dev
