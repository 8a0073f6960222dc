// ombrel-dev say: speaks one text through the cached speech player, as the pipeline's speech
// loop does: sanitised, looked up in the audio cache, otherwise synthesised by the voice's
// engine and stored, then played on the default output device. With --out the audio the player
// would play is written to that WAV file instead. Prints one JSON line:
// {"event":"say","voice":ID,"text":SPOKEN,"cached":BOOL,"stored":BOOL[,"out":F]}; "cached" tells
// that the audio came from the cache, "stored" that fresh audio went into it. "voice" is the
// voice that spoke: the system voice stands in for one whose engine this build cannot run.
// --engine picks the engine: "system" (espeak-ng), "piper" (the Piper program, --piper, beside
// ombrel-dev by default, with the voice's model or --model), "sherpa" (the speech runtime: a
// Kokoro voice's folder, or --model DIR holding a VITS voice as "model.onnx", "tokens.txt" and
// "espeak-ng-data") or "cloud" (the AI gateway at --gateway, speaking in --locale).
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "engine/tts/cached_player.h"
#include "engine/tts/cache/file_audio_cache.h"
#include "engine/tts/voices/voice_catalogue.h"
#include "engine/tts/sound/wav_files.h"
#include "ombrel-dev/cli.h"
#include "ombrel-dev/speech_engines.h"
#include "base/errors/log.h"
#include "platform/folders/folders.h"

namespace ombrel::dev {
namespace {

// Notes whether the player found audio in the cache or stored audio in it.
class NotingCache final : public engine::AudioCache {
 public:
  explicit NotingCache(std::shared_ptr<engine::AudioCache> next) : next_(std::move(next)) {}
  base::Error Clear() override { return next_->Clear(); }
  base::Error Evict() override { return next_->Evict(); }
  std::string Get(const std::string& text, const std::string& voice, const std::string& sig,
                  const std::string& personality, const std::string& locale) override {
    std::string path = next_->Get(text, voice, sig, personality, locale);
    if (!path.empty()) hit = true;
    return path;
  }
  std::vector<engine::AudioCacheEntry> GetRecentEntries(int64_t limit, int64_t since) override {
    return next_->GetRecentEntries(limit, since);
  }
  engine::AudioCacheHit GetVariant(const std::string& text, const std::string& voice,
                                   const std::string& sig, const std::string& personality,
                                   const std::string& locale, const std::string& context,
                                   const std::string& policy,
                                   const std::vector<std::string>& producers) override {
    engine::AudioCacheHit h =
        next_->GetVariant(text, voice, sig, personality, locale, context, policy, producers);
    if (!h.Path.empty()) hit = true;
    return h;
  }
  base::Error Put(const std::string& text, const std::string& voice, const std::string& sig,
                  const std::string& personality, const std::string& locale,
                  const std::vector<uint8_t>& audio,
                  const engine::AudioCacheVariant& variant) override {
    base::Error err = next_->Put(text, voice, sig, personality, locale, audio, variant);
    if (!err) stored = true;
    return err;
  }
  base::Error Remove(const std::string& path) override { return next_->Remove(path); }
  CacheStats Stats() override { return next_->Stats(); }

  std::atomic<bool> hit{false};
  std::atomic<bool> stored{false};

 private:
  std::shared_ptr<engine::AudioCache> next_;
};

base::Error Run(const Flags& flags) {
  // The engines' own lines go to standard error, so standard output stays JSON lines.
  base::SetOutSink([](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
  if (auto out = flags.Get("out")) TRY(CheckOutputPath(*out));
  const std::string voice_id = flags.Get("voice").value_or(tts::kDefaultVoiceID);
  std::optional<tts::Voice> voice = tts::GetVoice(voice_id);
  if (!voice) return base::Error::Format("unknown voice {}", voice_id);
  const std::filesystem::path dir =
      flags.Get("cache").value_or((platform::ConfigDir() / "tts_cache").string());
  auto cache = std::make_shared<NotingCache>(TRY(tts::NewFileAudioCache(dir)));
  std::shared_ptr<platform::AudioContext> audio = DevAudioContext();
  VoiceEngineOptions options;
  options.engine = flags.Get("engine").value_or("");
  if (options.engine == "cloud" && !flags.Get("voice")) voice = tts::GetVoice("ombrel-iris");
  options.piper = flags.Get("piper").value_or("");
  options.model = flags.Get("model").value_or("");
  options.gateway = flags.Get("gateway").value_or("");
  options.locale = flags.Get("locale").value_or("en-US");
  VoiceEngine speaker = TRY(NewVoiceEngine(*voice, audio, options));
  voice = speaker.voice;
  std::shared_ptr<engine::TTSEngine> engine = speaker.engine;
  TRY(engine->Start());

  const std::optional<std::string> out = flags.Get("out");
  bool wrote = false;
  if (out) {
    // The player plays a file; this playback copies it instead.
    tts::playerPlayback = [&](const base::Context&, platform::AudioContext*,
                              const std::string& path, int64_t,
                              tts::PlaybackStartedFunc) -> base::Error {
      std::vector<uint8_t> bytes = TRY(tts::ReadFileBytes(path));
      TRY(tts::WriteFileBytes(*out, bytes));
      wrote = true;
      return base::Error();
    };
  }
  tts::cachedTTSPlayer player(engine, cache, audio, 100);
  engine::TTSRequest req;
  req.Text = *flags.Get("text");
  req.VoiceID = voice->ID;
  req.VoiceSettingsSignature = tts::VoiceImplementationSignature(&*voice);
  req.SpeechLocale = flags.Get("locale").value_or(tts::VoicePreviewLocale(&*voice, ""));
  std::string spoken;
  req.OnTextResolved = [&](const std::string& t) { spoken = t; };
  base::Error err = player.Play(base::Context::Background(), req);
  err = base::Join(err, player.Stop());
  TRY(err);
  if (out && !wrote) {
    return base::Error::Format("voice {} synthesises no audio to write", voice->ID);
  }
  nlohmann::ordered_json line{{"event", "say"},         {"voice", voice->ID},
                              {"text", spoken},         {"cached", cache->hit.load()},
                              {"stored", cache->stored.load()}};
  if (out) line["out"] = *out;
  PrintJsonLine(line);
  return {};
}

int RunSay(const Command& self, Args args) {
  static constexpr std::array<std::string_view, 9> kFlags{
      "text", "voice", "out", "cache", "locale", "engine", "piper", "model", "gateway"};
  auto flags = ParseFlags(args, kFlags);
  if (!flags) return ReportUsage(self, flags.error().Message());
  if (!flags->Get("text")) return ReportUsage(self, "--text is required");
  if (auto err = Run(*flags)) return ReportError(self, err);
  return kExitOk;
}

const CommandRegistration kRegistration{Command{
    "say",
    "--text T [--voice ID] [--out F.wav] [--cache DIR] [--locale L] "
    "[--engine system|piper|sherpa|cloud [--piper EXE] [--model F.onnx|DIR] [--gateway URL]]",
    "speak a text through the cached speech player on the default output device, or write the "
    "WAV it would play; tells whether the audio came from the cache",
    RunSay}};

}  // namespace
}  // namespace ombrel::dev
