#include "engine/tts/voices/voice_catalogue.h"

#include <fmt/format.h>

#include "base/crypto/sha256.h"
#include "base/text/unicode.h"
#include "engine/speechlang/speechlang.h"
#include "engine/tts/voices/imported_voices.h"

namespace ombrel::tts {
namespace {

constexpr char kKokoroStorage[] = "kokoro-multi-lang-v1_0";
constexpr char kNotice[] = "THIRD_PARTY_NOTICES.txt";

// A model's version marker: a digest naming the model file and its revision. Bump the
// revision whenever the shipped files of that model change.
std::string ModelRevision(std::string_view file, int revision) {
  return base::Sha256Hex(fmt::format("{}#{}", file, revision));
}

std::vector<std::string> AllLanguages() {
  std::vector<std::string> out;
  for (const speechlang::Language& l : speechlang::SupportedLanguages) out.push_back(l.Code);
  return out;
}

struct PiperRow {
  const char* given;
  const char* locale;  // en-US
  const char* quality;  // medium or x-low
  int rate;
  const char* gender;
  const char* description;
  bool notice;
};

Voice Piper(const PiperRow& r) {
  Voice v;
  const std::string lower = base::ToLowerSimple(r.given);
  const std::string quality = r.quality;
  std::string file_locale = r.locale;
  file_locale[2] = '_';
  std::string file_quality = quality == "x-low" ? "x_low" : quality;
  v.ID = "piper-" + lower + "-" + quality;
  v.Engine = "piper";
  v.ModelFile = file_locale + "-" + lower + "-" + file_quality + ".onnx";
  v.ModelConfigFile = v.ModelFile + ".json";
  if (r.notice) v.NoticeFile = kNotice;
  v.SampleRate = r.rate;
  v.ImplementationVersion =
      ModelRevision(v.ModelFile, 1) + ":" + ModelRevision(v.ModelConfigFile, 1);
  v.Name = r.given;
  if (quality == "x-low") v.Name += " (Low quality)";
  v.Gender = r.gender;
  v.Description = r.description;
  v.Languages = {r.locale};
  return v;
}

struct KokoroRow {
  const char* code;  // language letter and gender letter
  const char* given;
  const char* locale;
  const char* language;  // the engine's own code
  int speaker;
  const char* gender;
  const char* suffix;  // for a name that serves two languages
};

Voice Kokoro(const KokoroRow& r) {
  Voice v;
  v.ID = fmt::format("kokoro-{}-{}", r.code, base::ToLowerSimple(r.given));
  v.Engine = "kokoro";
  v.ModelFile = "model.onnx";
  v.TokensFile = "tokens.txt";
  v.DataDir = "espeak-ng-data";
  v.VoicesFile = "voices.bin";
  v.NoticeFile = kNotice;
  v.Language = r.language;
  v.SampleRate = 24000;
  v.SpeakerID = r.speaker;
  v.ImplementationVersion = ModelRevision(kKokoroStorage, 1);
  v.AssetID = std::string("voice:") + kKokoroStorage;
  v.StorageID = kKokoroStorage;
  v.SpeakerCount = 44;
  v.Name = std::string(r.given) + r.suffix;
  v.Gender = r.gender;
  v.Description = "On-device voice";
  v.Languages = {r.locale};
  return v;
}

Voice Plain(const char* id, const char* engine, const char* name, int rate, const char* gender,
            const char* description, std::vector<std::string> languages,
            const char* version = "") {
  Voice v;
  v.ID = id;
  v.Engine = engine;
  v.SampleRate = rate;
  v.ImplementationVersion = version;
  v.Name = name;
  v.Gender = gender;
  v.Description = description;
  v.Languages = std::move(languages);
  return v;
}

Voice Cloud(const char* given, const char* gender, const char* description,
            std::vector<std::string> languages) {
  const std::string id = "ombrel-" + base::ToLowerSimple(given);
  return Plain(id.c_str(), "openrouter", given, 24000, gender, description, std::move(languages),
               "1");
}

std::vector<Voice> MakeCatalogue() {
  const std::vector<std::string> all = AllLanguages();
  std::vector<Voice> v;
  for (const PiperRow& r : {
           PiperRow{"Amy", "en-US", "medium", 22050, "female", "Warm, clear American voice", false},
           PiperRow{"Alba", "en-GB", "medium", 22050, "female", "Composed, refined British voice", true},
           PiperRow{"Ryan", "en-US", "medium", 22050, "male", "Clear, responsive American voice", false},
           PiperRow{"Faber", "pt-BR", "medium", 22050, "male", "Clear, natural Brazilian Portuguese voice", false},
           PiperRow{"Paola", "it-IT", "medium", 22050, "female", "Warm, natural Italian voice", true},
           PiperRow{"Carlfm", "es-ES", "x-low", 16000, "neutral", "Compact Spanish voice with lower speech quality", false},
       }) {
    v.push_back(Piper(r));
  }
  for (const KokoroRow& r : {
           KokoroRow{"af", "Heart", "en-US", "en-us", 3, "female", ""},
           KokoroRow{"am", "Michael", "en-US", "en-us", 16, "male", ""},
           KokoroRow{"ef", "Dora", "es-ES", "es", 28, "female", " (Spanish)"},
           KokoroRow{"em", "Alex", "es-ES", "es", 29, "male", " (Spanish)"},
           KokoroRow{"ff", "Siwis", "fr-FR", "fr-fr", 30, "female", ""},
           KokoroRow{"if", "Sara", "it-IT", "it", 35, "female", ""},
           KokoroRow{"im", "Nicola", "it-IT", "it", 36, "male", ""},
           KokoroRow{"pf", "Dora", "pt-BR", "pt-br", 42, "female", " (Portuguese)"},
           KokoroRow{"pm", "Alex", "pt-BR", "pt-br", 43, "male", " (Portuguese)"},
       }) {
    v.push_back(Kokoro(r));
  }
  v.push_back(Plain("sapi-default", "sapi", "Windows System", 0, "neutral",
                    "Windows fallback voice", {"en"}));
  v.push_back(Plain("silent", "silent", "Silent", 0, "neutral", "No spoken feedback", all));
  v.push_back(Plain("tone-only", "tone", "Tone", 16000, "neutral", "Brief confirmation tone", all));
  v.push_back(Cloud("Iris", "female", "Calm, subtle voice", all));
  v.push_back(Cloud("Maple", "female", "Warm, friendly voice", all));
  v.push_back(Cloud("Orion", "male", "Clear, confident voice", all));
  v.push_back(Cloud("Sterling", "male", "Refined, composed voice", all));
  v.push_back(Cloud("Quartz", "neutral", "Clear, crisp voice", {"en"}));
  return v;
}

std::string CatalogueLocale(std::string_view tag) { return speechlang::Locale(tag); }

}  // namespace

const std::vector<Voice>& BuiltInVoices() {
  static const std::vector<Voice> catalogue = MakeCatalogue();
  return catalogue;
}

std::vector<Voice> GetAllVoices() {
  std::vector<Voice> out = BuiltInVoices();
  std::vector<Voice> imported = importedVoiceSnapshot();
  out.insert(out.end(), std::make_move_iterator(imported.begin()),
             std::make_move_iterator(imported.end()));
  return out;
}

std::optional<Voice> GetVoice(std::string_view id) {
  for (const Voice& v : BuiltInVoices()) {
    if (v.ID == id) return v;
  }
  return importedVoiceByID(id);
}

std::string VoicePreviewLocale(const Voice* voice, std::string_view requested_language) {
  if (!base::TrimUnicodeSpace(requested_language).empty()) return CatalogueLocale(requested_language);
  if (voice && !voice->Languages.empty()) return CatalogueLocale(voice->Languages.front());
  return "en-US";
}

std::string VoicePreviewTextForLanguage(const Voice* voice, std::string_view requested_language) {
  return speechlang::Greetings.at(speechlang::NormalizeOrDefault(VoicePreviewLocale(voice, requested_language)));
}

std::string VoiceImplementationSignature(const Voice* voice) {
  if (!voice) return "";
  const std::string version(base::TrimUnicodeSpace(voice->ImplementationVersion));
  if (voice->Engine == "piper" || voice->Engine == "kokoro") {
    const std::string marker =
        version.empty() ? std::string(base::TrimUnicodeSpace(voice->ModelFile)) : version;
    if (marker.empty()) return "";
    return fmt::format("voice:{}:{}:{}:speaker:{}", voice->ID, voice->Engine, marker,
                       voice->SpeakerID);
  }
  if (version.empty()) return "";
  return fmt::format("voice:{}:{}", voice->ID, version);
}

}  // namespace ombrel::tts
