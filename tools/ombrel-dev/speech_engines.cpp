#include "ombrel-dev/speech_engines.h"

#include "engine/gateway/http_client.h"
#include "engine/models/model_manager.h"
#include "engine/tts/cloud_synthesis.h"
#include "engine/tts/cue_engines.h"
#include "engine/tts/model_voice_lookup.h"
#include "engine/tts/openrouter_engine.h"
#include "engine/tts/piper_engine.h"
#include "engine/tts/sapi_engine.h"
#include "engine/tts/sherpa_engine.h"
#include "engine/tts/voice_catalogue.h"

namespace ombrel::dev {
namespace {

namespace fs = std::filesystem;

fs::path VoiceDir(const tts::Voice& voice) {
  auto locator = models::NewModelManager(tts::ModelVoiceLookup());
  return locator ? locator->GetTTSVoiceDir(voice.ID) : fs::path();
}

VoiceEngine SystemVoice() {
  return {*tts::FindVoice("sapi-default"), std::make_shared<tts::SAPIEngine>()};
}

base::Result<VoiceEngine> Piper(const tts::Voice& voice,
                                std::shared_ptr<platform::AudioContext> audio,
                                const VoiceEngineOptions& options) {
  fs::path model = options.model;
  const fs::path dir = VoiceDir(voice);
  if (model.empty()) model = dir / voice.ModelFile;
  fs::path exe = options.piper.empty() ? tts::resolvePiperExePath(dir) : options.piper;
  if (exe.empty()) return SystemVoice();  // as the product does without the program
  auto piper = std::make_shared<tts::PiperCLI>(std::move(audio), exe, model, voice.SampleRate);
  TRY(piper->SetSpeakerID(voice.SpeakerID));
  return VoiceEngine{voice, piper};
}


// The runtime's engine: a Kokoro voice from its folder, or a folder (--model) that holds a
// VITS voice in the runtime's layout ("model.onnx", "tokens.txt", "espeak-ng-data").
base::Result<VoiceEngine> Sherpa(const tts::Voice& voice,
                                 std::shared_ptr<platform::AudioContext> audio,
                                 const VoiceEngineOptions& options) {
  if (!options.model.empty()) {
    tts::VoiceConfig vits = voice;
    vits.Engine = "piper";
    vits.ModelFile = "model.onnx";
    vits.TokensFile = "tokens.txt";
    vits.DataDir = "espeak-ng-data";
    vits.SpeakerID = 0;
    return VoiceEngine{voice, std::make_shared<tts::SherpaTTS>(std::move(audio), options.model,
                                                               std::move(vits))};
  }
  if (voice.Engine != "kokoro") return base::Failf("voice {} is not a Kokoro voice", voice.ID);
  return VoiceEngine{voice,
                     std::make_shared<tts::SherpaTTS>(std::move(audio), VoiceDir(voice), voice)};
}

}  // namespace

std::shared_ptr<platform::AudioContext> DevAudioContext() {
  auto audio = platform::InitAudioContext();
  if (!audio) return nullptr;
  return std::shared_ptr<platform::AudioContext>(std::move(*audio));
}

base::Result<VoiceEngine> NewVoiceEngine(const tts::Voice& voice,
                                         std::shared_ptr<platform::AudioContext> audio,
                                         const VoiceEngineOptions& options) {
  std::string engine = options.engine;
  if (engine.empty()) {
    engine = voice.Engine == "openrouter" ? "cloud" : voice.Engine == "kokoro" ? "sherpa" : voice.Engine;
  }
  if (engine == "tone") return VoiceEngine{voice, std::make_shared<tts::ToneEngine>(audio)};
  if (engine == "silent") return VoiceEngine{voice, std::make_shared<tts::SilentEngine>()};
  if (engine == "piper") {
    if (voice.Engine != "piper") return base::Failf("voice {} is not a Piper voice", voice.ID);
    return Piper(voice, std::move(audio), options);
  }
  if (engine == "cloud") {
    if (voice.Engine != "openrouter") return base::Failf("voice {} is not a cloud voice", voice.ID);
    if (options.gateway.empty()) return base::Failf("the cloud voices need --gateway URL");
    gateway::Config cfg = gateway::DefaultConfig();
    cfg.BaseURL = options.gateway;
    auto client = gateway::NewHTTPClient(cfg, nullptr);
    return VoiceEngine{voice, std::make_shared<tts::OpenRouterTTS>(
                                  tts::GatewaySynthesizeFn(client, options.locale), audio)};
  }
  if (engine == "sherpa") return Sherpa(voice, std::move(audio), options);
  // "system", "sapi", and every other name: the system voice, with its own audio output.
  return SystemVoice();
}

}  // namespace ombrel::dev
