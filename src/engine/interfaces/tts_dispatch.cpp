#include "engine/interfaces/tts_dispatch.h"

#include <string_view>
#include <utility>

namespace ombrel::engine {
namespace {

struct FailedSynthesis {
  std::string text;
  base::Error failure;
};
const base::ContextKey<FailedSynthesis> kFailedSynthesis;

template <typename Cap>
std::shared_ptr<Cap> As(const std::shared_ptr<TTSEngine>& engine) {
  return std::dynamic_pointer_cast<Cap>(engine);
}

constexpr std::string_view kSpokenBy = "|spoken-by:";

}  // namespace

std::string SpokenBy(const TTSEngine* engine) {
  auto* who = dynamic_cast<const SpeakingEngineIdentity*>(engine);
  return who ? who->SpokenBy() : std::string();
}

std::string SpokenSignature(const std::string& signature, const std::string& spoken_by) {
  if (spoken_by.empty()) return signature;
  return signature + std::string(kSpokenBy) + spoken_by;
}

std::pair<std::string, std::string> SplitSpokenSignature(const std::string& cached) {
  const size_t at = cached.rfind(kSpokenBy);
  if (at == std::string::npos) return {cached, ""};
  return {cached.substr(0, at), cached.substr(at + kSpokenBy.size())};
}

base::Result<std::optional<SynthesizedAudio>> SynthesizeThroughEngine(
    const base::Context& ctx, const std::shared_ptr<TTSEngine>& engine, const std::string& text,
    const std::string& voice_id, const std::string& locale) {
  std::function<base::Result<SynthesizedAudio>()> call;
  if (auto s = As<ContextLocalizedTTSSynthesizer>(engine)) {
    call = [&, s] { return s->SynthesizeContextForLocale(ctx, text, voice_id, locale); };
  } else if (auto s = As<LocalizedTTSSynthesizer>(engine)) {
    call = [&, s] { return s->SynthesizeForLocale(text, voice_id, locale); };
  } else if (auto s = As<ContextTTSSynthesizer>(engine)) {
    call = [&, s] { return s->SynthesizeContext(ctx, text, voice_id); };
  } else if (auto s = As<TTSSynthesizer>(engine)) {
    call = [&, s] { return s->Synthesize(text, voice_id); };
  } else {
    return std::optional<SynthesizedAudio>();
  }
  if (base::Error err = ctx.Err()) return base::Fail(err);
  base::Result<SynthesizedAudio> audio = call();
  if (base::Error err = ctx.Err()) return base::Fail(err);
  if (!audio) return base::Fail(audio.error());
  return std::optional<SynthesizedAudio>(std::move(*audio));
}

base::Error SpeakThroughEngine(const base::Context& ctx, const std::shared_ptr<TTSEngine>& engine,
                               const std::string& text, const std::string& voice_id,
                               const std::string& locale, std::function<void()> playback_started) {
  if (!engine) return base::Error::New("no speech engine");
  if (base::Error err = ctx.Err()) return err;
  // An engine that reports its playback start also reports its own end: its result stands.
  if (auto e = As<PlaybackStartingTTSEngine>(engine)) {
    return e->SpeakContextForLocaleWithPlaybackStarted(ctx, text, voice_id, locale,
                                                       std::move(playback_started));
  }
  base::Error result;
  if (auto e = As<ContextLocalizedTTSEngine>(engine)) {
    result = e->SpeakContextForLocale(ctx, text, voice_id, locale);
  } else if (auto e = As<LocalizedTTSEngine>(engine)) {
    result = e->SpeakForLocale(text, voice_id, locale);
  } else if (auto e = As<ContextTTSEngine>(engine)) {
    result = e->SpeakContext(ctx, text, voice_id);
  } else {
    result = engine->Speak(text, voice_id);
  }
  if (base::Error err = ctx.Err()) return err;
  return result;
}

base::Context WithFailedSynthesis(const base::Context& ctx, const std::string& text,
                                  base::Error failure) {
  return base::WithValue(ctx, kFailedSynthesis, FailedSynthesis{text, std::move(failure)});
}

base::Error FailedSynthesisOf(const base::Context& ctx, const std::string& text) {
  const FailedSynthesis* f = ctx.Value(kFailedSynthesis);
  if (!f || f->text != text) return {};
  return f->failure;
}

}  // namespace ombrel::engine
