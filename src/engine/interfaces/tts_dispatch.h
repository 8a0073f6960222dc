// How the cached player drives whatever engine it holds: the most capable way the engine
// offers, tested at each call. It lives with the engine contract, below both the pipeline and
// the engines. A cancelled context is checked before the call and, except for
// an engine that reports its own playback start, again after it; a cancellation then replaces
// the engine's own result, so a cancelled utterance never reports success.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/interfaces/speech_output.h"

namespace ombrel::engine {

// Audio for the cache, through the first of ContextLocalizedTTSSynthesizer,
// LocalizedTTSSynthesizer, ContextTTSSynthesizer, TTSSynthesizer. None (and no call) when the
// engine cannot synthesise: it is then spoken through directly.
base::Result<std::optional<SynthesizedAudio>> SynthesizeThroughEngine(
    const base::Context& ctx, const std::shared_ptr<TTSEngine>& engine, const std::string& text,
    const std::string& voice_id, const std::string& locale);

// Speaks through the first of PlaybackStartingTTSEngine, ContextLocalizedTTSEngine,
// LocalizedTTSEngine, ContextTTSEngine, and finally the plain Speak (which gets no locale).
// Only a PlaybackStartingTTSEngine is handed playback_started.
base::Error SpeakThroughEngine(const base::Context& ctx, const std::shared_ptr<TTSEngine>& engine,
                               const std::string& text, const std::string& voice_id,
                               const std::string& locale, std::function<void()> playback_started);

// The engine's SpeakingEngineIdentity, or "" for an engine that speaks only as its voice.
std::string SpokenBy(const TTSEngine* engine);

// The cache's signature of audio engine made for a voice of this settings signature: the
// signature alone for "" (so audio cached before stays found), else "<signature>|spoken-by:<who>".
std::string SpokenSignature(const std::string& signature, const std::string& spoken_by);
// The parts of a cached signature: the voice's settings signature, and who spoke.
std::pair<std::string, std::string> SplitSpokenSignature(const std::string& cached);

// The player still speaks directly after a failed synthesis (a wrapping engine may answer with
// its fallback voice), but says on the context which text failed and how: an engine whose
// speaking is that same synthesis followed by playback returns the failure at once instead of
// running it a second time (a stalled program would block for twice its time-out).
base::Context WithFailedSynthesis(const base::Context& ctx, const std::string& text,
                                  base::Error failure);
// The failure recorded for exactly this text on ctx, or none.
base::Error FailedSynthesisOf(const base::Context& ctx, const std::string& text);

}  // namespace ombrel::engine
