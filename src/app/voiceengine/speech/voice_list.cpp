// The voice list the settings screens show, and the locale rules of previews and tests: every
// locale here is one of the speech-language catalogue's six, "en-US" wherever a lookup fails.
#include "app/settings/normalize.h"

#include <nlohmann/json.hpp>

#include "app/voiceengine/speech/speech_assembly.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "engine/speechlang/speechlang.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::app {
namespace {

const base::ContextKey<std::string> previewSpeechLocaleContextKey;
const base::ContextKey<std::string> previewResponseLocaleContextKey;

bool externalEngine(const std::string& engine) {
  return engine == "sapi" || engine == "tone" || engine == "silent" || engine == "openrouter";
}

std::string localeFromContext(const base::Context* ctx, const base::ContextKey<std::string>& key,
                              const std::string& fallback) {
  if (ctx) {
    if (const std::string* v = ctx->Value(key); v && !base::TrimUnicodeSpace(*v).empty()) {
      return speechlang::Locale(*v);
    }
  }
  return speechlang::Locale(fallback);
}

}  // namespace

nlohmann::json VoiceEngineService::GetVoices() {
  nlohmann::json list = nlohmann::json::array();
  const SpeechAssembly& assembly = engineStart_.startSpeechAssembly();
  for (const tts::Voice& v : tts::GetAllVoices()) {
    models::VoiceModelStatus status;
    if (modelManager) {
      status = modelManager->CheckVoiceModelStatus(models::VoiceConfig{
          v.ID, v.Engine, v.ModelFile, v.ModelConfigFile, v.TokensFile, v.DataDir, v.VocoderFile, v.VoicesFile,
          v.LexiconFile, v.StorageID});
    } else if (externalEngine(v.Engine)) {
      status.Installed = true;
      status.Source = "external";
    }
    // A catalogue model voice without an asset ID of its own downloads as "voice:" and its ID.
    std::string asset = v.AssetID;
    if (asset.empty() && !externalEngine(v.Engine) && !v.UserImported) asset = "voice:" + v.ID;
    // Held to the rule the engine start holds it to: a voice whose files are there but damaged
    // cannot speak, and one that speaks with the system voice says why.
    voiceSpeech speech;
    if (modelManager && !externalEngine(v.Engine) && status.Installed) {
      speech = assembly.voiceSpeaks(v);
      if (!speech.speaks()) status.Installed = false;
    }
    const bool systemVoice = status.Installed && speech.cause != systemVoiceCause::kNone;
    std::string note;
    if (systemVoice) note = "Speaks with the system voice: " + systemVoiceReason(speech.cause, 1);
    else if (!speech.speaks() && !speech.missing) note = "Damaged: repair this voice on the Models page.";
    std::string source = status.Source;
    if (source.empty()) source = externalEngine(v.Engine) ? "external" : "none";
    list.push_back({
        {"id", v.ID},
        {"name", v.Name},
        {"gender", v.Gender},
        {"engine", v.Engine},
        {"description", v.Description},
        {"sampleRate", v.SampleRate},
        {"implementationVersion", v.ImplementationVersion},
        {"languages", v.Languages.empty() ? nlohmann::json::array() : nlohmann::json(v.Languages)},
        {"userImported", v.UserImported},
        {"assetId", asset},
        {"installed", status.Installed},
        {"assetState", status.Installed && !base::TrimUnicodeSpace(status.Source).empty() ? "downloaded" : "missing"},
        {"installSource", source},
        {"removable", status.Source == "user"},
        {"missing", status.Missing.empty() ? nlohmann::json(nullptr) : nlohmann::json(status.Missing)},
        {"previewUrl", v.PreviewURL},
        {"speaksWithSystemVoice", systemVoice},
        {"speechNote", note},
    });
  }
  return list;
}

base::Result<std::string> ServiceSpeech::responseLocaleForPreview(const std::string& language) {
  if (base::TrimUnicodeSpace(language).empty()) return engineStart_.selectedGlobalResponseLocale();
  speechlang::Lookup found = speechlang::Get(language);
  if (!found.ok) return base::Failf("unsupported response language {}", base::Quote(language));
  return found.language.Locale;
}

base::Context ServiceSpeech::withPreviewSpeechLocale(const base::Context& ctx, const std::string& tag) {
  return base::WithValue(ctx, previewSpeechLocaleContextKey, speechlang::Locale(tag));
}

base::Context ServiceSpeech::withPreviewResponseLocale(const base::Context& ctx, const std::string& tag) {
  return base::WithValue(ctx, previewResponseLocaleContextKey, speechlang::Locale(tag));
}

std::string ServiceSpeech::previewSpeechLocaleFromContext(const base::Context* ctx, const std::string& fallback) {
  return localeFromContext(ctx, previewSpeechLocaleContextKey, fallback);
}

std::string ServiceSpeech::previewResponseLocaleFromContext(const base::Context* ctx, const std::string& fallback) {
  return localeFromContext(ctx, previewResponseLocaleContextKey, fallback);
}

}  // namespace ombrel::app
