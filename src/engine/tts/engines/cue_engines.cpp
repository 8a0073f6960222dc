#include "engine/tts/engines/cue_engines.h"

#include "engine/tts/sound/tone.h"

namespace ombrel::tts {

base::Error ToneEngine::Speak(const std::string&, const std::string&) {
  return playTone(base::Context::Background(), audio_.get(), nullptr);
}

base::Error ToneEngine::SpeakContext(const base::Context& ctx, const std::string&,
                                     const std::string&) {
  if (base::Error err = ctx.Err()) return err;
  return playTone(ctx, audio_.get(), nullptr);
}

base::Error ToneEngine::SpeakContextForLocaleWithPlaybackStarted(const base::Context& ctx,
                                                                 const std::string&,
                                                                 const std::string&,
                                                                 const std::string&,
                                                                 std::function<void()> started) {
  if (base::Error err = ctx.Err()) return err;
  return playTone(ctx, audio_.get(), std::move(started));
}

}  // namespace ombrel::tts
